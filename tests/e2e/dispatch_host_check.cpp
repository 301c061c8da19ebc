// What a Windows station does with AT_MMI_TEST: load Zentravolis.dll, open
// COM5 (which Wine links to a fixture controller on a pseudo-terminal), run
// one item and read its row back from the results database. One line per
// check; exit code 0 only when every check passed.
#include <windows.h>

#include <sqlite3.h>

#include "exports/zv_exports.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The calling convention is part of the type: on 32-bit x86 a mismatch with the DLL would corrupt
// the stack at the call.
typedef int(__cdecl* SetPathFn)(const char*);  // the host library's
using Texts = std::vector<std::string>;

// Counts failed checks across the whole run; main turns any count above zero into exit code 1.
int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

void __cdecl Collect(void* context, const char* text) {
  // context is the pointer passed along with the callback, here the Texts to fill. push_back makes
  // a std::string copy, so the text need not outlive the call.
  static_cast<Texts*>(context)->push_back(text);
}

template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  // The step through void* avoids compiler warnings about casting between unrelated function
  // pointer types.
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  Check(fn != nullptr, std::string("GetProcAddress ") + name);
  return fn;
}

// "command|passed|info|window" of every item row.
Texts ItemRows(const std::string& file) {
  Texts rows;
  sqlite3* db = nullptr;
  // Opening read-only never creates the file, so a missing database gives an empty list and not a
  // new, empty file.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // SQLite joins the columns into one text, numbers included, so a row can be compared as a
    // single string. info may contain bars itself, so the result is not meant to be split again.
    const char* sql = "SELECT command || '|' || passed || '|' || info || '|' || window_no "
                      "FROM item_results ORDER BY id";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        rows.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    // Finalizing a null statement does nothing, so this also holds when prepare failed. The handle
    // is closed even after a failed open, because SQLite usually returns one then too.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace

int main() {
  // The station's current directory receives the results database.
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // The process id keeps runs that happen at the same time in separate folders.
  std::string dir = std::string(temp) + "zv-dispatch-host-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  Check(SetCurrentDirectoryA(dir.c_str()) != 0, "a fresh current directory");
  const std::string db = dir + "\\results.db";

  HMODULE plenkor = LoadLibraryA("Plenkor.dll");
  HMODULE module = LoadLibraryA("Zentravolis.dll");
  Check(plenkor && module, "LoadLibrary(Zentravolis.dll)");
  if (!plenkor || !module) return 1;
  auto setPath = Entry<SetPathFn>(plenkor, "PlenkorSetResultsPath");
  auto openEx = Entry<ComPortOpen_Ex_Fn>(module, "ComPortOpen_Ex");
  auto closeEx = Entry<ComPortClose_Ex_Fn>(module, "ComPortClose_Ex");
  auto mmiTest = Entry<AT_MMI_TEST_Fn>(module, "AT_MMI_TEST");
  if (!setPath || !openEx || !closeEx || !mmiTest) return 1;
  // Set before any item runs, so that the results land in the file ItemRows opens later.
  setPath(db.c_str());

  Texts portMessages;
  Check(openEx("<Item SerialPort=\"COM5\" Baudrate=\"115200\"/>", Collect, &portMessages) == 0,
        "ComPortOpen_Ex on COM5");

  Texts refused;
  int result = mmiTest("<Item TarVer=\"V2.0\" Window=\"1\" Timeout=\"3000\" IsTest=\"1\" "
                       "TestCMD=\"HW@LCM\" LcmType=\"MONO\" LcmFunPin=\"3\"/>",
                       Collect, &refused);
  Check(result == -1, "TarVer V2.0 gives -1 (got " + std::to_string(result) + ")");
  Check(refused == Texts{"项目版本不匹配!"}, "and the version mismatch message alone");

  Texts shown;
  result = mmiTest("<Item TarVer=\"V1.02.0\" Window=\"1\" Timeout=\"3000\" IsTest=\"1\" "
                   "TestCMD=\"HW@LCM\" LcmType=\"MONO\" LcmFunPin=\"3\"/>",
                   Collect, &shown);
  Check(result == 0, "TarVer V1.02.0 runs HW@LCM: it passes (got " +
                          std::to_string(result) + ")");
  Check(shown.size() == 3, "three messages (got " + std::to_string(shown.size()) + ")");
  // Check only counts a failure and carries on, so the indexing below needs its own guard.
  if (shown.size() == 3) {
    Check(shown[0] == "Target Version: V1.02.3", "Target Version: V1.02.3");
    const std::string head = "LCD" + std::string(12, ' ') + "成功" + std::string(16, ' ');
    const std::string tail = "N/A\n";
    // With two bytes for each Chinese character, as in GBK, head is 3 + 12 + 4 + 16 = 35 bytes.
    // Bytes 35 to 49 are not compared, and the tail begins at 50. The size test comes first
    // because compare throws when its position lies past the end.
    Check(shown[1].size() == 50 + tail.size() && shown[1].compare(0, head.size(), head) == 0 &&
              shown[1].compare(50, std::string::npos, tail) == 0,
          "the item's result line");
    Check(shown[2] == std::string(73, '-'), "the dash line");
  }
  Check(closeEx("<Item SerialPort=\"COM5\"/>", Collect, &portMessages) == 0,
        "ComPortClose_Ex on COM5");

  Texts rows = ItemRows(db);
  // Two items were asked for but one row is expected: the one refused for its version leaves none.
  Check(rows == Texts{"LCM|1|item=LCD|msg=N/A|1"},
        "one row in the results database");

  FreeLibrary(module);
  FreeLibrary(plenkor);
  // Windows will not remove a directory that is a process's current one, nor one that still holds
  // files, so the program steps out and deletes the database first.
  SetCurrentDirectoryA(temp);
  DeleteFileA(db.c_str());
  RemoveDirectoryA(dir.c_str());
  std::printf("%d checks failed\n", failures);
  return failures ? 1 : 0;
}
