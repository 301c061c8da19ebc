// Windows: a station that unloads Zentravolis.dll with FreeLibrary while the
// operator's dialog is still up (its thread running in the DLL's code) must
// not pull the code from under that thread: the DLL stays loaded, the
// question is still answered with a real key press, and the item returns
// normally. COM5 is linked to a simulated controller on the Linux side
// (tests/e2e/wine_com_driver), the dialog shown under Wine on Xvfb.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "exports/zv_exports.h"
#include "plenkor.h"
#include "support/results_db.h"
#include "support/temp_dir.h"

namespace {

using Texts = std::vector<std::string>;

void __cdecl Collect(void* context, const char* text) {
  static_cast<Texts*>(context)->push_back(text);
}

template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A real key press (XTEST) by xdotool, which Wine starts as a Unix program.
void PressReturn() {
  std::string command = "Z:\\usr\\bin\\xdotool key Return";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return;
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST(UnloadWhileAsking, TheDllStaysLoadedWhileItsDialogThreadRuns) {
  zvtest::TempDir dir;
  const std::string db = (dir.path() / "results.db").string();
  ASSERT_EQ(PlenkorSetResultsPath(db.c_str()), 0);

  HMODULE lib = LoadLibraryW(L"Zentravolis.dll");
  ASSERT_NE(lib, nullptr) << GetLastError();
  auto openEx = Entry<ComPortOpen_Ex_Fn>(lib, "ComPortOpen_Ex");
  auto closeEx = Entry<ComPortClose_Ex_Fn>(lib, "ComPortClose_Ex");
  auto mmiTest = Entry<AT_MMI_TEST_Fn>(lib, "AT_MMI_TEST");
  ASSERT_TRUE(openEx && closeEx && mmiTest);
  Texts portMessages;
  ASSERT_EQ(openEx("<Item SerialPort=\"COM5\" Baudrate=\"115200\"/>", Collect, &portMessages), 0);

  // The Hall sensor item only asks the operator: the real dialog comes up.
  Texts shown;
  int result = -100;
  std::thread item([&] {
    result = mmiTest("<Item TarVer=\"V1.02.0\" Window=\"1\" Timeout=\"3000\" IsTest=\"1\" "
                     "TestCMD=\"HW@HALL\"/>",
                     Collect, &shown);
  });
  HWND window = nullptr;
  for (int i = 0; i < 400 && !(window && IsWindowVisible(window)); ++i) {
    Sleep(50);
    window = FindWindowW(nullptr, L"Window:1");
  }
  if (!window) {
    // Nobody could answer the question: the item would wait for ever.
    std::fprintf(stderr, "the operator's dialog did not come up\n");
    std::abort();
  }

  // The station unloads the DLL while the question is open.
  ASSERT_TRUE(FreeLibrary(lib));
  if (GetModuleHandleW(L"Zentravolis.dll") == nullptr) {
    // Its code is gone under the waiting item and the dialog's thread:
    // answering would crash the station. Stop with the finding instead.
    std::fprintf(stderr, "Zentravolis.dll was unloaded under its running dialog thread\n");
    std::_Exit(1);
  }

  // The operator answers yes with Return: the item passes as if nothing happened.
  Sleep(300);
  PressReturn();
  item.join();
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "Target Version: V1.02.3");
  EXPECT_EQ(closeEx("<Item SerialPort=\"COM5\"/>", Collect, &portMessages), 0);

  auto rows = zvtest::QueryResults(db, "SELECT passed, window_no FROM item_results");
  using S = std::optional<std::string>;
  EXPECT_EQ(rows, (std::vector<zvtest::DbRow>{{S("1"), S("1")}}));
  EXPECT_NE(GetModuleHandleW(L"Zentravolis.dll"), nullptr);
}

}  // namespace
