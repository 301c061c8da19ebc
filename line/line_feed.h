// The page's data: a thread reads the line database's change mark every
// poll and, when it moved (or at least every few seconds, as the last hour
// and silences move with the clock), the whole snapshot; every new one is
// an event for the pages watching.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "line_options.h"

namespace zvline {

class Feed {
 public:
  explicit Feed(const Options& o) : o_(o) {}
  ~Feed() { Stop(); }
  void Start();
  void Stop();

  // Waits up to `ms` for an event after number `seen`; returns the newest
  // number (`seen` itself on a timeout or when stopping) and its payload:
  // {"ok":true,"data":{...}} or {"ok":false,"why":"...","staleSince":"...",
  // "data":<the last figures, or null>}.
  long long Wait(long long seen, int ms, std::string& payload);
  bool stopping();

 private:
  void Run();
  void Publish(const std::string& payload);

  const Options o_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable news_, wake_;
  bool stop_ = false;
  long long number_ = 0;
  std::string payload_ = "{\"ok\":false,\"why\":\"connecting to the line database\",\"data\":null}";
};

}  // namespace zvline
