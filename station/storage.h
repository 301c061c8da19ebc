// What the station stores beside the plug-in: the checks that the work
// folder, the error records' folder and the results database can be
// written before any handset is tested, and the record of a run the station
// cut short.
#pragma once

#include <string>
#include <vector>

namespace zvstation {

// True when a file can be made, written and removed in `folder`; else
// false with "PATH: reason".
bool CanWriteFolder(const std::string& folder, std::string& why);
// True when the host library will be able to add rows to `file` (it is made
// at the first upload when missing).
bool CanWriteDatabase(const std::string& file, std::string& why);

// An error record as the plug-in keeps it, one command a line, written
// whole or not at all; false with the reason.
bool WriteErrorRecord(const std::string& path, const std::vector<std::string>& commands, std::string& why);

// Whether the disk holding `path` (a file or a folder; a file need not
// exist yet) has room for the station's files; false with "its disk is
// full: ..." otherwise.
bool DiskHasRoom(const std::string& path, std::string& why);

// A folder the plug-in files into beside the station's program (`what`
// says what for): made when missing, written, and with room left on its
// disk. False with one line naming the folder (and a full disk as such).
bool CheckHostFolder(const std::string& folder, const std::string& what, std::string& why);

// A serial number that can name a file of MmiErrDir, by the plug-in's own
// rule: no separator, no "..", nothing a file name cannot hold, no device
// name, short enough for the file a save writes first.
bool PlainFileName(const std::string& name);

// What stands in MmiErrDir (of the current folder) under a serial number:
// nothing, a file (the handset's record), or something else (a folder). A
// serial number that cannot name a file there has nothing there.
enum class RecordPlace { Empty, File, Other };
RecordPlace ErrorRecordPlace(const std::string& serial);

}  // namespace zvstation
