// One batch of the station's rows to the line: the one place rows are sent.
// One transaction that takes the station's advisory lock, agrees with the
// server on how far it has got, and sends only the rows after that with
// COPY, table by table; the count of rows waiting moves only once the
// server has committed them.
#ifndef PLENKOR_LINE_BATCH_H
#define PLENKOR_LINE_BATCH_H

#include <string>

#include "line_link.h"
#include "stored_rows.h"
#include "waiting_rows.h"

namespace plenkor {

class LineBatch {
 public:
  enum class End { kDone, kLink, kFile };  // sent; the link or the file failed

  End Send(LineLink& link, StoredRows& file, WaitingRows& waiting);

 private:
  End Abandon(LineLink& link, StoredRows& file, End why);

  std::string piece_;
};

}  // namespace plenkor

#endif
