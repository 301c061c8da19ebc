// The error record of one handset: the commands of the items that failed in
// its last run, one per line, so that its next run retests only those.
#pragma once

#include <string>
#include <vector>

#include "platform/zv_station.h"

namespace dispatch {

using TextList = std::vector<std::string>;

// The folder of the error records, in the station's current folder; the
// station makes it, the plug-in never does.
constexpr char kRecordFolderName[] = ZV_RECORD_FOLDER;

// The longest file name a record may have: the name of the file a save
// writes first (the record's name and ".saving") must stay within the
// 255 bytes a file name can hold.
constexpr size_t kMaxRecordNameBytes = 248;

class CRecordFile {
 public:
  explicit CRecordFile(const std::string& path);

  // The file can be opened for reading. A folder is not a record.
  bool Exists() const;
  // Appends every line of the file, without its line end (CR LF or LF); a
  // last line without one counts too. True also for an empty file.
  bool Load();
  // Writes every entry as one line. The lines go to a file beside the record
  // that then replaces it, so a crash or a full disk leaves the previous
  // record whole, and the folder is synced after the rename, so a power loss
  // leaves the old record or the new one; false when anything of that
  // fails, with the reason in `why` (when given).
  bool Save(std::string* why = nullptr) const;
  // Removes what a save cut short by a crash left beside the record.
  void RemoveLeftover() const;
  // The same for every record of `folder`: what crashed saves left there,
  // never a save under way (another station may share the folder).
  static void RemoveAbandonedSaves(const std::string& folder);
  // False, with `list` untouched, while there are no lines.
  bool GetLines(TextList& list) const;
  // False, with the lines untouched, for an empty `list`.
  bool SetLines(const TextList& list);
  // True when the file was deleted.
  bool Remove() const;

  const std::string& path() const { return path_; }
  const TextList& lines() const { return lines_; }

 private:
  std::string path_;
  TextList lines_;
};

}  // namespace dispatch
