// The count of the station's rows the line does not have yet, per table:
// kept, not recounted. It grows by the rows stored after the highest id
// seen and moves with the server's marks, so a backlog of millions drains
// in time linear in its size.
#ifndef PLENKOR_WAITING_ROWS_H
#define PLENKOR_WAITING_ROWS_H

#include "stored_rows.h"

namespace plenkor {

class WaitingRows {
 public:
  using Marks = long long[kLineTableCount];

  // Another file: rows at or below `hint` are the server's, those after it wait.
  void Restart(const Marks& hint);
  // Rows stored after the highest id seen join the count; false when the
  // file cannot say.
  bool Grow(StoredRows& file);
  // The server's marks replace ours: the rows between them leave the count
  // or join it.
  bool Agree(StoredRows& file, const Marks& server);
  // A committed batch: `rows` of table `i` up to id `last`; `whole`: read
  // to the top, so nothing up to it is left.
  void Sent(int i, long long rows, bool whole, long long last);

  long long Total() const { return pending_[0] + pending_[1]; }
  long long mark(int i) const { return mark_[i]; }
  long long top(int i) const { return top_[i]; }
  const Marks& marks() const { return mark_; }

 private:
  bool MoveMark(StoredRows& file, int i, long long mark);

  Marks mark_ = {0, 0};     // the server has rows up to here
  Marks top_ = {0, 0};      // highest id counted
  Marks pending_ = {0, 0};  // mark < id <= top
};

}  // namespace plenkor

#endif
