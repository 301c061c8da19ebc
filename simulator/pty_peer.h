// A device on the far end of a pseudo-terminal pair: it reads the lines the
// station writes and answers each through a reply function, on its own
// thread, in real time. The station opens slavePath() as its serial device.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim_types.h"

namespace zvsim {

class PtyPeer {
 public:
  // Returns the bytes to send back at once for one received line (without
  // CR LF).
  using ReplyFn = std::function<std::string(const std::string& line)>;
  // Returns the answer with its delay, or silence: the bytes leave `delayMs`
  // after the line was complete, as a device that takes its time. Reading
  // goes on meanwhile, so later lines are answered on their own clocks.
  using TimedReplyFn = std::function<Reply(const std::string& line)>;

  explicit PtyPeer(ReplyFn reply);
  explicit PtyPeer(TimedReplyFn reply);
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool ok() const { return master_ >= 0; }
  // Replies leave at most at `baud` (ten bits a byte, as 8N1 on a real
  // line), one after the other: a reply's last byte arrives its bytes' line
  // time after its delay, or after the reply before it has gone. 0: at
  // once, as a pseudo-terminal has no line speed.
  void PaceAt(int baud) { baud_ = baud; }
  // How long `bytes` bytes take on a line of `baud`, in nanoseconds.
  static long long LineNs(size_t bytes, int baud);
  const std::string& slavePath() const { return slavePath_; }
  std::string received() const;  // every byte received so far

  // CPU time the serving threads of every peer in this process have spent
  // so far, in seconds: a station that embeds the simulator subtracts it
  // from its own process time.
  static double ServingCpuSeconds();

 private:
  void Open();
  void Serve();
  int master_ = -1;
  int holdSlave_ = -1;    // our own open of the slave: see Open()
  int wake_[2] = {-1, -1};  // a byte here stops the serving thread
  std::string slavePath_;
  TimedReplyFn reply_;
  mutable std::mutex mu_;
  std::string received_;
  std::atomic<bool> stop_{false};
  std::atomic<int> baud_{0};
  std::thread thread_;
};

// The fixture controller's smallest useful behaviour: its version for
// "HW@GETVER", its refusal (status 4, "INVALID_CMD") for anything it does
// not know.
std::string MinimalControllerReply(const std::string& line, const std::string& version);

}  // namespace zvsim
