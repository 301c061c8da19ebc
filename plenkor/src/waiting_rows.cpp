/*
 * Keeps, for each table, how many rows lie above the server's mark and up to the highest id
 * counted, asking the file only about ranges that changed.
 */
#include "waiting_rows.h"

#include <algorithm>

namespace plenkor {

void WaitingRows::Restart(const Marks& hint) {
  for (int i = 0; i < kLineTableCount; ++i) {
    mark_[i] = top_[i] = hint[i];
    pending_[i] = 0;
  }
}

bool WaitingRows::Grow(StoredRows& file) {
  for (int i = 0; i < kLineTableCount; ++i) {
    const long long top = file.MaxId(i);
    if (top < 0) return false;
    // A mark beyond the counted top means those rows are already the server's, so counting starts
    // there.
    const long long from = std::max(top_[i], mark_[i]);
    if (top > from) {
      const long long n = file.CountBetween(i, from, top);
      if (n < 0) return false;
      pending_[i] += n;
    }
    top_[i] = std::max(top_[i], top);
  }
  return true;
}

bool WaitingRows::Agree(StoredRows& file, const Marks& server) {
  for (int i = 0; i < kLineTableCount; ++i)
    if (server[i] != mark_[i] && !MoveMark(file, i, server[i])) return false;
  return true;
}

// With mark 10 and top 50, a server mark of 30 removes rows 11 to 30, and one of 5 adds rows 6 to
// 10.
bool WaitingRows::MoveMark(StoredRows& file, int i, long long mark) {
  const long long lo = std::min(mark, mark_[i]), hi = std::min(std::max(mark, mark_[i]), top_[i]);
  const long long n = file.CountBetween(i, lo, hi);
  if (n < 0) return false;
  pending_[i] += mark > mark_[i] ? -n : n;
  mark_[i] = mark;
  return true;
}

void WaitingRows::Sent(int i, long long rows, bool whole, long long last) {
  pending_[i] = whole ? 0 : pending_[i] - rows;
  mark_[i] = last;
}

}  // namespace plenkor
