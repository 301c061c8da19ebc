// The floor of the CPU benchmark: the pyserial station of python_station.py
// written plainly in C++, every request, poll, pause, row and file write the
// same, each request after the purge of both queues that the protocol's write
// makes, and nothing else (no plug-in, no checks, no console table). What a
// station cannot go below on this machine while it speaks the same protocol
// and stores the same rows with one synced commit each.
//
// Usage: floor_station DEVICE WORKDIR HANDSETS
// Prints "handset N SERIAL: PASS|FAIL | cpu MS ms, wall S s" per handset.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Request sleeps this long before its first read, so even an instant reply costs 100 ms of wall
// time.
constexpr int kPollMs = 100;

// pauseMs counts only when request is null. A step that sends something ignores it, and the table
// gives 0 there.
struct Step {
  const char* request;  // nullptr: a pause of pauseMs
  int pauseMs;
};

// command is the name that is stored and printed, not always what is sent: HW@SIM sends two
// AT^ESIMT requests. The item passes only if each of its requests succeeds; pauses have no say in
// it.
struct Item {
  const char* command;
  std::vector<Step> steps;
};

// The table is built on the first call, which comes inside the first handset, and its order is the
// order in which the items run.
const std::vector<Item>& Items() {
  static const std::vector<Item> items = {
      {"HW@GETID", {{"HW@GETID", 0}}},
      {"HW@LCM", {{"HW@LCM /MONO /FUN 3", 0}}},
      {"HW@BLT", {{"HW@BLT /MSK 0F", 0}}},
      {"HW@BLTEX", {{"HW@BLTEX /PIN 3 /ERF 28", 0}}},
      {"HW@KBD", {{"HW@KBD /ROW 8 /COL 8", 0}}},
      {"HW@TCH", {{"HW@TCH", 0}}},
      {"HW@SPK", {{"HW@SPK /SP1", 0}}},
      {"HW@MIC", {{"HW@MIC", 0}}},
      {"HW@FM", {{"HW@FM", 0}}},
      {"HW@EARPHONE", {{"HW@EARPHONE", 0}}},
      {"HW@MOT", {{"HW@MOT /PWM", 0}}},
      {"HW@JOG", {{"HW@JOG", 0}}},
      {"HW@SKEY", {{"HW@SKEY /NUM 2 /TIM 3000", 0}}},
      {"HW@SIM", {{"AT^ESIMT#", 0}, {"AT^ESIMT!#", 0}}},
      {"HW@TCARD", {{"AT^ESDT#", 0}, {"AT^ESDT!#", 0}}},
      {"HW@CHG", {{"AT^ECHARGE#", 0}, {"AT^ECHARGE!#", 0}}},
      {"HW@BLUTOTH", {{"AT^EBLUTOTH#", 0}, {nullptr, 1500}, {"AT^EBLUTOTH!#", 0}}},
      {"HW@MUSIC",
       {{"AT+CSCS=\"UCS2\"", 0},
        {"AT+EFSL=\"0044003A005C0041007500640069006F\"", 0},
        {"AT+EFS=68", 0}}},
  };
  return items;
}

// WAL with synchronous=FULL makes SQLite sync the log at each commit, which is the cost being
// measured. IF NOT EXISTS lets a results.db from an earlier start be opened again.
constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS item_results ("
    "  id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, command TEXT, passed INTEGER NOT NULL,"
    "  elapsed_ms INTEGER NOT NULL, info TEXT, text1 TEXT, text2 TEXT, text3 TEXT, flag INTEGER "
    "NOT NULL,"
    "  window_no INTEGER NOT NULL, station TEXT, run_no INTEGER, local_time TEXT);"
    "CREATE TABLE IF NOT EXISTS run_results ("
    "  id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, station_tag INTEGER NOT NULL, serial "
    "TEXT,"
    "  failed INTEGER NOT NULL, duration_sec INTEGER NOT NULL, summary TEXT, flag INTEGER NOT NULL,"
    "  window_no INTEGER NOT NULL, station TEXT, run_no INTEGER, local_time TEXT);"
    "CREATE INDEX IF NOT EXISTS run_results_serial ON run_results (serial);"
    "CREATE INDEX IF NOT EXISTS item_results_run ON item_results (run_no);"
    "CREATE INDEX IF NOT EXISTS run_results_run ON run_results (run_no);";

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the whole process in milliseconds: 1 s and 500,000,000 ns give 1000 + 500 = 1500.
// Sleeping between polls adds nothing to it.
double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Local time to the second. The format must expand to at most 31 characters to fit the buffer with
// its terminator; the ones used here give 19.
std::string Now(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "floor_station: %s\n", why.c_str());
  std::exit(1);
}

class Station {
 public:
  Station(const char* device, std::string work) : work_(std::move(work)) {
    // O_NONBLOCK makes read return at once when the queue is empty, which is what ends the inner
    // read loop in Request. O_NOCTTY keeps the device from becoming the controlling terminal.
    port_ = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port_ < 0) Die(std::string("cannot open ") + device + ": " + std::strerror(errno));
    termios tio{};
    tcgetattr(port_, &tio);
    // Raw mode turns off echo, line editing and CR/LF translation, so replies arrive with the
    // "\r\n" that Request and Escaped look for.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(port_, TCSANOW, &tio);
    // The order matters: the schema has to run before the two inserts can be prepared against its
    // tables. The first failure skips the rest and ends the program. In both inserts ?1 fills
    // recorded_at and local_time alike.
    if (sqlite3_open((work_ + "/results.db").c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(
            db_,
            "INSERT INTO item_results (recorded_at, command, passed, elapsed_ms, info, text1,"
            " text2, text3, flag, window_no, station, run_no, local_time)"
            " VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL, NULL, 0, 1, 'floor', ?6, ?1)",
            -1, &item_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(
            db_,
            "INSERT INTO run_results (recorded_at, station_tag, serial, failed, duration_sec,"
            " summary, flag, window_no, station, run_no, local_time)"
            " VALUES (?1, 6, ?2, ?3, ?4, '', 0, 1, 'floor', ?5, ?1)",
            -1, &run_, nullptr) != SQLITE_OK)
      Die(std::string("results.db: ") + sqlite3_errmsg(db_));
    // Needs the schema's switch to WAL to have happened, because the journal file it extends is
    // then the write-ahead log.
    PreallocateLog();
    mkdir((work_ + "/MmiErrDir").c_str(), 0777);
    mkdir((work_ + "/MmiDeviceId").c_str(), 0777);
  }

  // As the station's results store does: the log's space up to the checkpoint written once, so
  // that each row's sync writes in place and never grows the file (without it, this floor's syncs
  // cost more than the station's).
  void PreallocateLog() {
    sqlite3_file* log = nullptr;
    sqlite3_int64 size = 0;
    // The header and 1000 frames (SQLite's checkpoint threshold) of a 4 KiB page and its 24-byte head.
    const sqlite3_int64 target = 32 + 1000LL * (4096 + 24);
    // The write lock keeps other connections from appending to the log while it is being extended.
    // Failing to get it is not fatal: the log is simply left as it is.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK &&
        log != nullptr && log->pMethods != nullptr && log->pMethods->xFileSize(log, &size) == SQLITE_OK) {
      static const char zeros[65536] = {};
      // Starts at the present end, so frames already in the log are kept. From an empty log the
      // target of 4,120,032 bytes takes 62 full blocks and a last one of 56,800; a log already
      // that long gets no write.
      for (sqlite3_int64 at = size; at < target; at += sizeof zeros)
        log->pMethods->xWrite(log, zeros, static_cast<int>(std::min<sqlite3_int64>(sizeof zeros, target - at)), at);
      log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

  // One request and its reply, polled every 100 ms until it shows OK or ERROR.
  bool Request(const std::string& line, std::string& reply, double timeout = 3.0) {
    // The modem line is set before any byte goes out: on for HW@ requests and INVALID_CMD, off for
    // the AT ones.
    Point(line.rfind("HW@", 0) == 0 || line == "INVALID_CMD");
    const std::string out = line + "\r\n";
    // The protocol's write discards both queues first, so a late reply is never read as this one's.
    tcflush(port_, TCIOFLUSH);
    // A failed or short write returns before reply is cleared, so the caller's string still holds
    // the earlier reply. Handset therefore uses the text only when the request succeeded.
    if (write(port_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
    reply.clear();
    const double start = Seconds();
    // The limit is checked only before each sleep, so a wait can overrun it by about one poll.
    while (Seconds() - start < timeout) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      char buffer[4096];
      ssize_t n;
      // Text gathers in reply across reads and polls, so an OK split between two reads is still
      // found.
      while ((n = read(port_, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
      // Success is tested first, so a reply holding both OK and ERROR passes. "K\r\n" also accepts
      // an ending whose O is missing.
      if (reply.find("OK") != std::string::npos || reply.find("K\r\n") != std::string::npos)
        return true;
      if (reply.find("ERROR") != std::string::npos) return false;
    }
    return false;
  }

  bool Request(const std::string& line, double timeout = 3.0) {
    std::string reply;
    return Request(line, reply, timeout);
  }

  // The serial number and whether every item passed.
  std::pair<std::string, bool> Handset(int run) {
    const double start = Seconds();
    std::vector<std::string> failed;
    // The start-up request gets 20 s instead of the default 3 s. Its result is held back until the
    // serial is read, because both requests make up the HW@INIT row.
    const bool started = Request("HW@INIT " + AuthField() + " /PWT 1500 /TMT 10000", 20.0);
    std::string reply;
    const bool read = Request("AT+EGMR=0, 5", reply);
    std::string record;
    const size_t open = reply.find('"');
    const size_t close = open == std::string::npos ? open : reply.find('"', open + 1);
    // The record is the text between the first two quotes, and the serial is its part before the
    // first space: "SN1 10" gives SN1. Without a space the whole record is the serial; after a
    // failed read both are empty.
    if (read && close != std::string::npos) record = reply.substr(open + 1, close - open - 1);
    const std::string serial = record.substr(0, record.find(' '));
    Log("<<<<========================= SN: " + serial + " ====================================");
    OldFailures(serial);
    Result("HW@INIT", started && read, start, run, failed);
    for (const Item& item : Items()) {
      const double t0 = Seconds();
      bool passed = true;
      for (const Step& step : item.steps) {
        if (step.request == nullptr) {
          std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
          continue;
        }
        const bool ok = Request(step.request, reply);
        // A failed step does not end the item: the remaining steps are still sent, and one failure
        // is enough to fail it.
        passed = ok && passed;
        const size_t q = reply.find('"');
        const size_t e = q == std::string::npos ? q : reply.find('"', q + 1);
        if (ok && std::strcmp(item.command, "HW@GETID") == 0 && e != std::string::npos) {
          const std::string id = reply.substr(q + 1, e - q - 1);
          Log(id, "MmiDeviceId/Window1_" + id);
        }
        if (ok && std::strncmp(step.request, "AT+EFSL=", 8) == 0) Log(Escaped(reply));
      }
      Result(item.command, passed, t0, run, failed);
    }
    std::string padded = record;
    // Pads the record to 59 characters so that the verdict, Y or N, lands as the 60th: a
    // 20-character record gets 39 spaces. A longer record is not cut, and the verdict then follows
    // its last character.
    if (padded.size() < 59) padded.resize(59, ' ');
    Request("AT+EGMR=1,5,\"" + padded + (failed.empty() ? "Y" : "N") + "\"");
    const std::string recordFile = work_ + "/MmiErrDir/" + serial;
    if (!failed.empty()) {
      // Opening with "w" replaces the list of an earlier run, so the file names only this run's
      // failures. A run that passes removes it instead.
      std::FILE* f = std::fopen(recordFile.c_str(), "w");
      if (f) {
        for (const std::string& c : failed) std::fprintf(f, "%s\n", c.c_str());
        std::fclose(f);
      }
    } else if (access(recordFile.c_str(), F_OK) == 0) {
      unlink(recordFile.c_str());
    }
    // Whole seconds, cut and not rounded: 41.9 s is stored as 41.
    StoreRun(serial, !failed.empty(), static_cast<int>(Seconds() - start), run);
    return {serial, failed.empty()};
  }

 private:
  void Point(bool controller) {
    const int rts = TIOCM_RTS;
    ioctl(port_, controller ? TIOCMBIS : TIOCMBIC, &rts);  // a pseudo-terminal has no modem lines
  }

  // Sixteen random letters, then sixteen computed from them by letter and position. A first letter
  // A gives (0*7 + 0 + 11) % 26 = 11, an L; a C in second place gives (14 + 3 + 11) % 26 = 2, a C.
  // The generator is seeded once per process.
  static std::string AuthField() {
    static std::mt19937 random(std::random_device{}());
    std::string first, second;
    for (int i = 0; i < 16; ++i) first += static_cast<char>('A' + random() % 26);
    for (int i = 0; i < 16; ++i)
      second += static_cast<char>('A' + ((first[i] - 'A') * 7 + i * 3 + 11) % 26);
    return first + second;
  }

  // Turns each "\r\n" into a backslash and an n, so that a reply of several lines stays on one log
  // line. A lone CR or LF is copied as it is.
  static std::string Escaped(const std::string& reply) {
    std::string out;
    for (size_t i = 0; i < reply.size(); ++i) {
      if (reply.compare(i, 2, "\r\n") == 0) {
        out += "\\n";
        ++i;
      } else {
        out += reply[i];
      }
    }
    return out;
  }

  // The path is relative to the work folder. The file is opened and closed for each entry, and an
  // entry is dropped silently if the file cannot be opened.
  void Log(const std::string& text, const std::string& path = "Tolvaren_Window1.log") {
    std::FILE* f = std::fopen((work_ + "/" + path).c_str(), "a");
    if (!f) return;
    std::fprintf(f, "[%s]------> %s\n", Now("%Y-%m-%d %H:%M:%S").c_str(), text.c_str());
    std::fclose(f);
  }

  std::vector<std::string> OldFailures(const std::string& serial) {
    std::vector<std::string> items;
    std::FILE* f = std::fopen((work_ + "/MmiErrDir/" + serial).c_str(), "r");
    if (!f) return items;
    char line[256];
    while (std::fscanf(f, "%255s", line) == 1) items.emplace_back(line);
    std::fclose(f);
    return items;
  }

  // All parameters must be bound beforehand. Each call is one transaction of one row, and the
  // reset readies the statement for its next use; any database error ends the program.
  void Commit(sqlite3_stmt* st) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_DONE ||
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      Die(std::string("results.db: ") + sqlite3_errmsg(db_));
    sqlite3_reset(st);
  }

  void StoreItem(const char* command, bool passed, int elapsedMs, int run) {
    const std::string now = Now("%Y-%m-%dT%H:%M:%S");
    sqlite3_bind_text(item_, 1, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(item_, 2, command, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(item_, 3, passed ? 1 : 0);
    sqlite3_bind_int(item_, 4, elapsedMs);
    sqlite3_bind_text(item_, 5, "", -1, SQLITE_STATIC);
    sqlite3_bind_int(item_, 6, run);
    Commit(item_);
  }

  void StoreRun(const std::string& serial, bool failed, int seconds, int run) {
    const std::string now = Now("%Y-%m-%dT%H:%M:%S");
    sqlite3_bind_text(run_, 1, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(run_, 2, serial.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(run_, 3, failed ? 1 : 0);
    sqlite3_bind_int(run_, 4, seconds);
    sqlite3_bind_int(run_, 5, run);
    Commit(run_);
  }

  void Result(const char* command, bool passed, double t0, int run,
              std::vector<std::string>& failed) {
    // Taken before the row is stored, so the commit's sync is not part of the item's own time,
    // though it does count in the handset's.
    const int elapsed = static_cast<int>((Seconds() - t0) * 1000);
    StoreItem(command, passed, elapsed, run);
    if (!passed) {
      failed.emplace_back(command);
      Log(std::string(command) + " FAIL");
    }
    std::printf("%-14s %-6s %5.2fS\n", command, passed ? "PASS" : "FAIL", elapsed / 1000.0);
    std::fflush(stdout);
  }

  std::string work_;
  int port_ = -1;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* item_ = nullptr;
  sqlite3_stmt* run_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Die("usage: floor_station DEVICE WORKDIR HANDSETS");
  // The folder must exist before Station opens its database in it. An existing one is fine, since
  // the result is not checked.
  mkdir(argv[2], 0777);
  Station station(argv[1], argv[2]);
  // The answer is ignored, so a timeout here costs about half a second and stops nothing.
  station.Request("INVALID_CMD", 0.5);
  std::string version;
  station.Request("HW@GETVER", version, 1.0);
  std::printf("controller version %s\n", version.substr(0, version.find("\r\n")).c_str());
  std::fflush(stdout);
  // Text that is not a number gives 0, and then no handset runs.
  const int count = std::atoi(argv[3]);
  for (int n = 1; n <= count; ++n) {
    // Read just before the handset, so opening the port, preparing the database and the version
    // request stay out of its figures.
    const double cpu0 = CpuMs(), wall0 = Seconds();
    const auto [serial, passed] = station.Handset(n);
    std::printf("handset %d %s: %s | cpu %.3f ms, wall %.3f s\n", n, serial.c_str(),
                passed ? "PASS" : "FAIL", CpuMs() - cpu0, Seconds() - wall0);
    std::fflush(stdout);
  }
  // The exit status is 0 even when handsets failed; the verdicts are only in the printed lines and
  // the stored results.
  return 0;
}
