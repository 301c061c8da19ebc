/*
 * Cuts the station's writes into CR LF lines per path, passes each complete line to the simulator
 * with the current tick, and queues its reply on the port whole, in timed pieces or as single
 * bytes.
 */
#include "mem_fixture.h"

#include "platform/platform.h"

namespace zvsim {

MemFixture::MemFixture(Profile profile) : sim_(std::move(profile)) {}

MemFixture::~MemFixture() { Detach(); }

std::shared_ptr<plat::MemLine> MemFixture::Attach(int com) {
  Detach();
  line_ = plat::RegisterMemPort(com);
  line_->SetDevice(this);
  return line_;
}

void MemFixture::Detach() {
  // Others may still hold the shared line, so it must forget this object before the reference is
  // dropped.
  if (line_) line_->SetDevice(nullptr);
  line_.reset();
}

void MemFixture::OnWrite(plat::MemLine& line, const std::string& bytes) {
  // The switch routes bytes as they pass, so each device sees only what was
  // written while the path led to it.
  Path path = line.RtsOn() ? Path::Controller : Path::Handset;
  std::string& pending = pending_[path == Path::Controller ? 0 : 1];
  pending += bytes;
  size_t end;
  while ((end = pending.find("\r\n")) != std::string::npos) {
    std::string text = pending.substr(0, end);
    pending.erase(0, end + 2);
    Reply reply = sim_.Handle(text, path, plat::GetTickCount());
    if (reply.silent) continue;
    if (!reply.pieces.empty()) {
      for (const Piece& p : reply.pieces) line.Send(p.bytes, reply.delayMs + p.atMs);
      continue;
    }
    if (reply.dripMs == 0) {
      line.Send(reply.bytes, reply.delayMs);
      continue;
    }
    for (size_t i = 0; i < reply.bytes.size(); ++i)
      line.Send(reply.bytes.substr(i, 1), reply.delayMs + static_cast<uint32_t>(i) * reply.dripMs);
  }
  // Complete lines are gone by now, so only an unfinished remainder counts against the limit.
  if (pending.size() > kMaxLine) pending.clear();
}

}  // namespace zvsim
