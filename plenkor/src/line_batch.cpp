/*
 * Sends one batch as a single server transaction. Begin brings the server's marks, Agree squares
 * the waiting rows with them, and each table with rows past its mark is copied in pieces. A
 * failure after Begin goes through Abandon, and `waiting` hears of sent rows only after Commit.
 */
#include "line_batch.h"

#include <algorithm>

namespace plenkor {
namespace {

// Rows of each table per transaction, and per piece of a COPY: the server
// takes a piece while the next one is read.
constexpr long long kBatchRows = 20000;
constexpr int kPieceRows = 1000;

}  // namespace

LineBatch::End LineBatch::Send(LineLink& link, StoredRows& file, WaitingRows& waiting) {
  WaitingRows::Marks server;
  if (!link.Begin(file.uid(), server)) return End::kLink;
  if (!waiting.Agree(file, server)) return Abandon(link, file, End::kFile);
  long long last[kLineTableCount], sent[kLineTableCount] = {0, 0};
  bool whole[kLineTableCount] = {false, false};
  for (int i = 0; i < kLineTableCount; ++i) {
    // A table with nothing to send thus reports its old mark to Sent.
    last[i] = waiting.mark(i);
    if (waiting.mark(i) >= waiting.top(i)) {
      whole[i] = true;
      continue;
    }
    if (!file.Begin(i, waiting.mark(i), waiting.top(i))) return Abandon(link, file, End::kFile);
    if (!link.CopyStart(i)) return Abandon(link, file, End::kLink);
    while (sent[i] < kBatchRows) {
      piece_.clear();
      const int n = file.Next(static_cast<int>(std::min<long long>(kPieceRows, kBatchRows - sent[i])),
                              piece_, last[i]);
      if (n < 0) return Abandon(link, file, End::kFile);
      if (n == 0) break;
      sent[i] += n;
      if (!link.CopyData(piece_)) return Abandon(link, file, End::kLink);
    }
    // Below the limit the reader ran dry, so nothing is left. With 20500 rows waiting, 20000 go
    // now, `whole` stays false and 500 remain.
    if (sent[i] < kBatchRows) whole[i] = true;
    file.End();
    if (!link.CopyEnd()) return Abandon(link, file, End::kLink);
  }
  if (!link.Commit()) return Abandon(link, file, End::kLink);
  for (int i = 0; i < kLineTableCount; ++i) waiting.Sent(i, sent[i], whole[i], last[i]);
  return End::kDone;
}

LineBatch::End LineBatch::Abandon(LineLink& link, StoredRows& file, End why) {
  file.End();
  link.Rollback();
  return why;
}

}  // namespace plenkor
