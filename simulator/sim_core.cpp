/*
 * Passes each received line to the controller or the handset model, adds the profile's answer
 * delay and logs the exchange. One mutex guards both models and the log, so another thread can
 * script replies or read state while a serving thread answers. The mutex is not recursive, so no
 * method that holds it may call another that takes it. Queries return copies, which stay usable
 * after the lock is released.
 */
#include "sim_core.h"

namespace zvsim {

Path RouteByContent(const std::string& line) {
  // A line shorter than a prefix compares unequal, so an empty line or "HW" goes to the handset.
  // Case matters.
  if (line.compare(0, 3, "HW@") == 0 || line.compare(0, 11, "INVALID_CMD") == 0)
    return Path::Controller;
  return Path::Handset;
}

// Both models are built from the member because the parameter has been moved from by then; this
// relies on profile_ being declared before them.
Simulator::Simulator(Profile profile)
    : profile_(std::move(profile)), controller_(profile_), handset_(profile_) {}

Reply Simulator::Handle(const std::string& line, Path path, uint32_t tick) {
  std::lock_guard<std::mutex> lock(mu_);
  Reply reply = path == Path::Controller ? controller_.Answer(line) : handset_.Answer(line);
  // Added before logging, so the log holds the same delay the caller gets; a silent reply keeps
  // its delay unchanged.
  if (!reply.silent) reply.delayMs += profile_.answerDelayMs;
  log_.push_back({path, line, tick, reply});
  return reply;
}

std::vector<Exchange> Simulator::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::vector<std::string> Simulator::Lines(Path path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> lines;
  for (const Exchange& e : log_)
    if (e.path == path) lines.push_back(e.line);
  return lines;
}

std::string Simulator::HandsetRecord() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handset_.Record();
}

void Simulator::SetHandsetRecord(std::string record) {
  std::lock_guard<std::mutex> lock(mu_);
  handset_.SetRecord(std::move(record));
}

void Simulator::Script(Path path, const std::string& key, const Verdicts& replies) {
  std::lock_guard<std::mutex> lock(mu_);
  (path == Path::Controller ? controller_.Book() : handset_.Book()).Script(key, replies);
}

size_t Simulator::Scripted(Path path, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  return (path == Path::Controller ? controller_.Book() : handset_.Book()).Scripted(key);
}

std::vector<std::string> Simulator::RecordWrites() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handset_.RecordWrites();
}

std::set<std::string> Simulator::SwitchedOn() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::set<std::string> on = controller_.SwitchedOn();
  on.insert(handset_.SwitchedOn().begin(), handset_.SwitchedOn().end());
  return on;
}

int Simulator::PhotosTaken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handset_.PhotosTaken();
}

SimFileSystem Simulator::Files() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handset_.Files();
}

void Simulator::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

}  // namespace zvsim
