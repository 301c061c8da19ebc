// Store and forward: every row is first durable in the station's SQLite file
// (results_db.cpp); this thread copies the stored rows to the line's
// PostgreSQL database, in order, in large batches, each exactly once.
//
// The uploads never wait for it: they only wake it. It reads the file on a
// connection of its own (stored_rows.cpp) and talks to the server with
// libpq's non-blocking calls (line_link.cpp), so that a server that is away
// costs the station nothing but a growing count of rows waiting
// (waiting_rows.cpp). This file holds the thread's loop, its one rule for
// a failed link, and what the station asks of it.
//
// Exactly once: every row is keyed in PostgreSQL by the file's station
// identity and its local row id (UNIQUE). Each batch (line_batch.cpp) is one
// transaction that first takes the station's advisory lock and asks how far
// the server has got, then sends only the rows after that. A resend after a
// lost COMMIT acknowledgement, or a second process forwarding the same file,
// therefore skips what is there and keeps the order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "line_batch.h"
#include "line_forwarder.h"
#include "line_link.h"
#include "line_os.h"
#include "live_forward.h"
#include "plenkor.h"
#include "stored_rows.h"
#include "waiting_rows.h"

namespace plenkor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Another process may write the same file: look at it now and then even
// when nobody here wakes us.
constexpr auto kIdlePoll = 1000ms;
constexpr auto kFirstRetry = 250ms;
constexpr auto kLastRetry = 30s;
// How long a status call waits for the count to include the latest row.
constexpr auto kFreshCount = 100ms;

// The pause after a failed link: from kFirstRetry, doubling up to
// kLastRetry; back to the first once the link has carried rows or found
// nothing waiting.
class Backoff {
 public:
  Clock::duration Next() {
    const Clock::duration now = pause_;
    pause_ = std::min<Clock::duration>(pause_ * 2, kLastRetry);
    return now;
  }
  void Reset() { pause_ = kFirstRetry; }

 private:
  Clock::duration pause_ = kFirstRetry;
};

class Forwarder;
Forwarder& TheForwarder();

class Forwarder {
 public:
  // fork() copies our lock as the thread held it, and not the thread: the
  // child (one thread) starts with fresh ones and no forwarder of its own.
  void AfterForkInChild() {
    new (&mu_) std::mutex;
    new (&wake_) std::condition_variable;
    new (&news_) std::condition_variable;
  }

  ~Forwarder() { Stop(); }

  int Configure(const char* conninfo) {
    if (conninfo == nullptr || *conninfo == '\0') return -1;
    std::string missing;
    if (!LineClientReady(&missing)) {
      std::lock_guard<std::mutex> lock(mu_);
      refusal_ = missing;
      return -1;
    }
    // Refuse what libpq would refuse, at once, so a typing error shows in
    // the station's set-up rather than as a link that never comes up.
    char* why = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo, &why);
    if (parsed == nullptr) {
      PQfreemem(why);
      return -1;
    }
    PQconninfoFree(parsed);
    // Asked before our own lock: the writer calls in with its lock held.
    const std::string path = ResultsPath();
    std::lock_guard<std::mutex> lock(mu_);
    conninfo_ = conninfo;
    ++configGeneration_;
    // Counts as news: a count or a flush waits for the new server's marks.
    stored_.fetch_add(1);
    contact_ = PLENKOR_LINE_TRYING;
    state_ = "not connected yet";
    if (path_.empty()) path_ = path;
    if (!running_) {
      stopping_ = false;
      if (!LineStartThread(thread_, &Forwarder::Main, this,
                           [] { TheForwarder().AfterForkInChild(); }))
        return -1;
      running_ = true;
    }
    wake_.notify_all();
    return 0;
  }

  void PathChanged(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    path_ = path;
    // Counts as news: a flush waits until the new file has been looked at.
    stored_.fetch_add(1);
    wake_.notify_all();
  }

  // Under our lock, so the wake-up cannot fall between the thread's check
  // and its wait; the thread never holds it across I/O.
  void Stored() {
    std::lock_guard<std::mutex> lock(mu_);
    stored_.fetch_add(1);
    wake_.notify_all();
  }

  long long Status(char* state, int size) {
    const long long wanted = stored_.load();
    std::unique_lock<std::mutex> lock(mu_);
    if (conninfo_.empty()) {
      Copy(refusal_.empty() ? "no line database" : refusal_, state, size);
      return -1;
    }
    // A row stored a moment ago is counted within milliseconds, whether it
    // is being sent or waits for the server: give it that long.
    news_.wait_for(lock, kFreshCount, [&] { return stopping_ || counted_ >= wanted; });
    Copy(state_, state, size);
    return WaitingNow(wanted);
  }

  int Contact(int timeoutMs, char* state, int size) {
    std::unique_lock<std::mutex> lock(mu_);
    if (conninfo_.empty()) {
      Copy("no line database", state, size);
      return -1;
    }
    news_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                   [&] { return contact_ != PLENKOR_LINE_TRYING; });
    Copy(state_, state, size);
    return contact_;
  }

  // Ends a retry pause at once; returns when nothing waits, when an attempt
  // made after the call failed (the server is still away: waiting longer
  // would only hold the caller up), or at the timeout.
  long long Flush(int timeoutMs) {
    const long long wanted = stored_.load();
    std::unique_lock<std::mutex> lock(mu_);
    if (conninfo_.empty()) return -1;
    const long long failures = failures_;
    ++flushes_;
    wake_.notify_all();
    news_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] {
      return (counted_ >= wanted && waiting_ == 0) || failures_ > failures || stopping_;
    });
    return WaitingNow(wanted);
  }

  void Stop() {
    // A child made by fork() has our memory but not our thread: nothing to
    // join there, and the parent's thread is not the child's to end.
    if (running_ && LineProcessId() != thread_.owner) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      wake_.notify_all();
    }
    if (!running_) return;
    LineJoinThread(thread_);
    running_ = false;
  }

 private:
  static void Main(void* self) { static_cast<Forwarder*>(self)->Run(); }

  static void Copy(const std::string& text, char* out, int size) {
    if (out == nullptr || size <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }


  // Sleeps until stopped, `d` has passed or a row came after the count
  // `seen`; true unless stopping.
  bool Pause(Clock::duration d, long long seen) {
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait_for(lock, d, [&] { return stopping_ || stored_.load() != seen; });
    return !stopping_;
  }

  void Sleep(Clock::duration d) {
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait_for(lock, d, [&] { return stopping_.load(); });
  }

  // `fresh`: the file was just read, so the count holds every row stored
  // up to `counted`. A file that could not be read (busy, not there yet)
  // leaves the last count as it was: it proves nothing about newer rows.
  void Publish(long long counted, bool fresh = true) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fresh && file_.open()) {
      waiting_ = backlog_.Total();
      counted_ = counted;
    }
    news_.notify_all();
  }

  // Rows this process stored after the last count have not been seen by
  // the forwarder, so they wait: never report them as sent. Under mu_.
  long long WaitingNow(long long wanted) const {
    return counted_ >= wanted ? waiting_ : waiting_ + (wanted - std::max(counted_, 0LL));
  }

  void SetState(int contact, const std::string& state) {
    std::lock_guard<std::mutex> lock(mu_);
    contact_ = contact;
    state_ = state;
    news_.notify_all();
  }

  // Opens the file uploads go to and brings the count up to date; a new
  // file starts from its mark hint until the server answers.
  bool Look(const std::string& path) {
    bool changed = false;
    if (!file_.Open(path, changed)) return false;
    if (changed) {
      registered_ = false;
      WaitingRows::Marks hint;
      file_.LoadMarkHint(hint);
      backlog_.Restart(hint);
    }
    if (!backlog_.Grow(file_)) {
      file_.Close();
      return false;
    }
    return true;
  }

  // --- the loop -------------------------------------------------------

  // The one rule for every failure of the link: say why, count what waits,
  // and wait out a pause that doubles up to kLastRetry. Rows stored
  // meanwhile are counted as they come, a new connection string or a flush
  // ends the pause.
  void Retry(const std::string& path, long long stored, bool fileOk) {
    link_.Close();
    registered_ = false;
    SetState(link_.refused() ? PLENKOR_LINE_REFUSED : PLENKOR_LINE_AWAY,
             std::string(link_.refused() ? "line database refused the station: "
                                         : "line database unreachable: ") +
                 link_.why());
    long long config, flushes;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++failures_;
      config = configGeneration_;
      flushes = flushes_;
    }
    Publish(stored, fileOk);
    const Clock::time_point until = Clock::now() + retry_.Next();
    long long seen = stored;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Another process may store rows in the same file: recount now and
        // then even when nobody here wakes us.
        const Clock::time_point slice = std::min(until, Clock::now() + kIdlePoll);
        wake_.wait_until(lock, slice, [&] {
          return stopping_ || stored_.load() != seen || configGeneration_ != config ||
                 flushes_ != flushes;
        });
        if (stopping_ || configGeneration_ != config || flushes_ != flushes ||
            Clock::now() >= until)
          return;
      }
      // Read before counting: a row stored after it wakes us again.
      seen = stored_.load();
      if (Look(path)) Publish(seen);
    }
  }

  enum class Turn { kSent, kIdle, kNoFile, kLinkFailed, kFileFailed };

  // One turn of the loop: the file looked at, the link up and the station
  // registered, then one batch sent when rows wait. `fileOk`: the file
  // could be read.
  Turn TakeTurn(const std::string& path, const std::string& conninfo, long long stored, bool& fileOk) {
    fileOk = Look(path);
    if (!link_.up() && !link_.Open(conninfo)) return Turn::kLinkFailed;
    if (!fileOk) return Turn::kNoFile;
    if (!registered_) {
      WaitingRows::Marks server;
      named_ = file_.StationName();
      if (!link_.Register(file_.uid(), named_) || !link_.Marks(file_.uid(), server) ||
          !backlog_.Agree(file_, server))
        return Turn::kLinkFailed;
      registered_ = true;
      SetState(PLENKOR_LINE_CONNECTED, "connected");
      Publish(stored);
    }
    LiveStateForward(link_, file_.uid());
    if (backlog_.Total() == 0) return Turn::kIdle;
    switch (batch_.Send(link_, file_, backlog_)) {
      case LineBatch::End::kLink: return Turn::kLinkFailed;
      case LineBatch::End::kFile: return Turn::kFileFailed;
      case LineBatch::End::kDone: break;
    }
    file_.SaveMarkHint(backlog_.marks());
    // A file met before its first row had no name to give.
    if (named_.empty() && !(named_ = file_.StationName()).empty()) link_.Register(file_.uid(), named_);
    return Turn::kSent;
  }

  void Run() {
    long long generation = -1;
    while (!stopping_.load()) {
      std::string path, conninfo;
      long long config;
      {
        std::lock_guard<std::mutex> lock(mu_);
        path = path_;
        conninfo = conninfo_;
        config = configGeneration_;
      }
      if (config != generation) {
        link_.Close();
        registered_ = false;
        retry_.Reset();
        generation = config;
      }
      // Read before the file: a row stored after it wakes us again.
      const long long stored = stored_.load();
      bool fileOk = false;
      switch (TakeTurn(path, conninfo, stored, fileOk)) {
        case Turn::kLinkFailed:
          Retry(path, stored, fileOk);
          break;
        case Turn::kFileFailed:
          // The file is busy or was replaced: look again shortly.
          file_.Close();
          Sleep(kFirstRetry);
          break;
        case Turn::kNoFile:
          SetState(PLENKOR_LINE_CONNECTED, "connected; waiting for the results file " + path);
          Publish(stored, false);
          Pause(kIdlePoll, stored);
          break;
        case Turn::kIdle:
          SetState(PLENKOR_LINE_CONNECTED, "connected");
          Publish(stored);
          retry_.Reset();
          Pause(kIdlePoll, stored);
          break;
        case Turn::kSent:
          retry_.Reset();
          SetState(PLENKOR_LINE_CONNECTED, "connected");
          Publish(stored);
          break;
      }
    }
    link_.Close();
    file_.Close();
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable news_;  // count, state or failures changed

  LineThread thread_;
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  std::string conninfo_;
  std::string refusal_;  // why the line database could not be set up
  long long configGeneration_ = 0;
  std::string path_;
  std::string state_ = "not connected yet";
  int contact_ = PLENKOR_LINE_TRYING;
  long long waiting_ = 0;
  long long counted_ = -1;
  long long failures_ = 0, flushes_ = 0;
  std::atomic<long long> stored_{0};

  // The thread's own.
  StoredRows file_;
  LineLink link_{stopping_};
  bool registered_ = false;
  std::string named_;  // the station name registered
  Backoff retry_;
  WaitingRows backlog_;
  LineBatch batch_;
};

Forwarder& TheForwarder() {
#ifdef _WIN32
  // Windows ends a process's other threads before its DLLs' static
  // destructors run, so a join there would wait for ever. Every row is
  // durable in the file already: the thread just ends with the process.
  static Forwarder& forwarder = *new Forwarder;
#else
  static Forwarder forwarder;
#endif
  return forwarder;
}

}  // namespace
}  // namespace plenkor

void plenkor::LineRowStored() noexcept {
  try {
    TheForwarder().Stored();
  } catch (...) {
  }
}

void plenkor::LineResultsPathChanged(const std::string& path) noexcept {
  try {
    TheForwarder().PathChanged(path);
  } catch (...) {
  }
}

extern "C" int PlenkorSetLineDatabase(const char* conninfo) {
  try {
    return plenkor::TheForwarder().Configure(conninfo);
  } catch (...) {
    return -1;
  }
}

extern "C" long long PlenkorLineStatus(char* state, int size) {
  try {
    return plenkor::TheForwarder().Status(state, size);
  } catch (...) {
    return -1;
  }
}

extern "C" int PlenkorLineContact(int timeoutMs, char* state, int size) {
  try {
    return plenkor::TheForwarder().Contact(timeoutMs, state, size);
  } catch (...) {
    return -1;
  }
}

extern "C" void PlenkorLineClose(void) {
  try {
    plenkor::TheForwarder().Stop();
  } catch (...) {
  }
}

extern "C" long long PlenkorLineFlush(int timeoutMs) {
  try {
    return plenkor::TheForwarder().Flush(timeoutMs);
  } catch (...) {
    return -1;
  }
}
