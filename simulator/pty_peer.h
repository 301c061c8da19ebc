// A device on the far end of a pseudo-terminal pair: it reads the lines the
// station writes and answers each through a reply function, on its own
// thread, in real time. The station opens slavePath() as its serial device.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zvsim {

class PtyPeer {
 public:
  // Returns the bytes to send back for one received line (without CR LF).
  using ReplyFn = std::function<std::string(const std::string& line)>;

  explicit PtyPeer(ReplyFn reply);
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  std::string received() const;  // every byte received so far

 private:
  void Serve();
  int master_ = -1;
  std::string slavePath_;
  ReplyFn reply_;
  mutable std::mutex mu_;
  std::string received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The fixture controller's smallest useful behaviour: its version for
// "HW@GETVER", "INVALID_CMD" for anything it does not know.
std::string MinimalControllerReply(const std::string& line, const std::string& version);

}  // namespace zvsim
