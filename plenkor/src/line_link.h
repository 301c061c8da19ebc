// The forwarder's link to the line's PostgreSQL database: libpq's
// non-blocking calls, so that a server that is away, or a network that
// swallows packets, never holds a stop for long; every wait is bounded.
#ifndef PLENKOR_LINE_LINK_H
#define PLENKOR_LINE_LINK_H

#include <libpq-fe.h>

#include <atomic>
#include <string>

#include "stored_rows.h"

namespace plenkor {

class LineLink {
 public:
  // The owner closes it: a child made by fork() has a copy of the object
  // and must not end its parent's session.
  explicit LineLink(const std::atomic<bool>& stopping) : stopping_(stopping) {}
  LineLink(const LineLink&) = delete;
  LineLink& operator=(const LineLink&) = delete;

  // Connects and makes sure the line's tables exist.
  bool Open(const std::string& conninfo);
  void Close();
  bool up() const { return pg_ != nullptr; }

  // Why the last call failed, on one line; `refused`: the server answered
  // and turned the station down (authentication, a database or role that
  // does not exist, missing rights), which waiting will not mend.
  const std::string& why() const { return why_; }
  bool refused() const { return refused_; }

  // The station's file under its name, in the stations table.
  bool Register(const std::string& uid, const std::string& station);
  // How far the server has this station's rows, per table.
  bool Marks(const std::string& uid, long long (&marks)[kLineTableCount]);

  // A transaction holding the station's advisory lock, so that a second
  // process forwarding the same file waits; `marks` as the server has them
  // inside it.
  bool Begin(const std::string& uid, long long (&marks)[kLineTableCount]);
  bool CopyStart(int table);
  bool CopyData(const std::string& lines);
  bool CopyEnd();
  bool Commit();
  void Rollback();
  // A statement of another writer on the same link (the station's live row).
  bool Statement(const std::string& sql, int nParams, const char* const* params) {
    return Exec(sql, nParams, params);
  }

 private:
  struct Result;
  bool AddItemColumns();
  bool CopyStart(const std::string& sql);
  bool Exec(const std::string& sql, int nParams = 0, const char* const* params = nullptr,
            Result* out = nullptr);
  bool Send(const std::string& sql, int nParams, const char* const* params);
  bool Flush();
  bool WaitAnswer();
  bool Wait(bool forWrite);
  bool LinkFailed();
  void StatementFailed(PGresult* r);

  const std::atomic<bool>& stopping_;
  PGconn* pg_ = nullptr;
  long long deadline_ = 0;  // of the statement under way, ms on the steady clock
  std::string why_;
  bool refused_ = false;
};

}  // namespace plenkor

#endif
