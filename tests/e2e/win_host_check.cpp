// What a Windows station does with Zentravolis.dll: load it, resolve every
// export, read its version and dialog resources, then open the COM ports
// that Wine links to pseudo-terminals and talk to the device behind them.
// Prints one line per check; exits 0 only when every check passed.
#include <windows.h>

#include "exports/zv_exports.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A name the module lacks comes back as a null pointer, so the caller has to test the result
// before calling through it. Fn isn't compared with the DLL's real signature: a wrong type still
// compiles and shows up only when the call is made.
template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Every C export the Windows library ships, from the export list.
const char* const kCExports[] = {
#define ZV_NEXT ,
#define ZV_EXPORT(where, result, name, params) ZV_SHIPS_##where(#name ZV_NEXT)
#include "exports/export_list.h"
#undef ZV_EXPORT
#undef ZV_NEXT
};

// Grows by one for each failed check and is never reset, since main derives the exit code from it
// at the end.
int failures = 0;

// A failed check doesn't stop the run. Any step that can't go on without the checked result needs
// its own test, as main does for the module handle.
void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// The context must be the address of a std::vector<std::string>. The text is copied into the
// vector, so it outlives the caller's buffer.
void __cdecl Collect(void* context, const char* text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Every name in the module's export table.
std::vector<std::string> ExportNames(HMODULE module) {
  std::vector<std::string> names;
  // A loaded module's handle is the address its image is mapped at, so the relative addresses in
  // its headers become pointers by adding this base.
  auto* base = reinterpret_cast<const unsigned char*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A zero address means the module has no export table. The empty list then fails main's check on
  // the names.
  if (!dir.VirtualAddress) return names;
  auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto* nameRvas = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  // Covers named exports only; one exported by ordinal alone has no entry in this array.
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    names.push_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  return names;
}

void CheckVersion(const char* path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  std::vector<char> info(size ? size : 1);
  bool have = size && GetFileVersionInfoA(path, 0, size, info.data());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  have = have && VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &len);
  // The project's version (CMakeLists.txt), as the build hands it over.
  const DWORD ms = (ZV_VERSION_MAJOR << 16) | ZV_VERSION_MINOR;
  const DWORD ls = (ZV_VERSION_PATCH << 16) | ZV_VERSION_TWEAK;
  // Testing have first keeps the null fixed pointer from being read. The pointer leads into info,
  // so info has to stay alive and unchanged until here.
  Check(have && fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls &&
            fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls,
        std::string("file and product version ") + ZV_VERSION);
  WORD* translation = nullptr;
  have = size && VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                                reinterpret_cast<void**>(&translation), &len);
  // The block holds pairs of WORDs, language then code page, and len counts bytes: 4 is one whole
  // pair. Only the first pair is compared.
  Check(have && len >= 4 && translation[0] == 0x0804 && translation[1] == 936,
        "version language 0x0804, code page 936");
}

}  // namespace

int main() {
  const char* dll = "Zentravolis.dll";
  HMODULE module = LoadLibraryA(dll);
  Check(module != nullptr, "LoadLibrary(Zentravolis.dll)");
  if (!module) return 1;

  std::vector<std::string> names = ExportNames(module);
  int resolved = 0;
  for (const std::string& name : names)
    if (GetProcAddress(module, name.c_str())) ++resolved;
  // Without the test for an empty list, a module exporting nothing would pass as 0 == 0.
  Check(!names.empty() && resolved == static_cast<int>(names.size()),
        "GetProcAddress resolves all " + std::to_string(names.size()) + " exports");
  // The check above only shows that the module agrees with itself; this one finds an export that
  // the list promises and the module lacks.
  for (const char* name : kCExports) Check(GetProcAddress(module, name) != nullptr, name);
  bool classExported = false;
  // In Itanium-style C++ name mangling a name follows its length, and CSerialPort has 11
  // characters. Names mangled the Microsoft way wouldn't contain this text.
  for (const std::string& name : names)
    if (name.find("11CSerialPort") != std::string::npos) classExported = true;
  Check(classExported, "CSerialPort is exported");

  char path[MAX_PATH];
  // Asking the module for its path makes the version check read the file that was actually loaded.
  GetModuleFileNameA(module, path, sizeof path);
  CheckVersion(path);
  // Resource type 5 is RT_DIALOG.
  Check(FindResourceA(module, MAKEINTRESOURCEA(1000), MAKEINTRESOURCEA(5)) != nullptr,
        "dialog template 1000");
  Check(FindResourceA(module, MAKEINTRESOURCEA(1001), MAKEINTRESOURCEA(5)) != nullptr,
        "dialog template 1001");

  auto openEx = Entry<ComPortOpen_Ex_Fn>(module, "ComPortOpen_Ex");
  auto closeEx = Entry<ComPortClose_Ex_Fn>(module, "ComPortClose_Ex");
  auto atCmd = Entry<AT_CMD_Fn>(module, "AT_CMD");
  if (!openEx || !closeEx || !atCmd) return 1;
  std::vector<std::string> messages;
  Check(openEx("<Item SerialPort=\"COM5\" Baudrate=\"115200\"/>", Collect, &messages) == 0,
        "ComPortOpen_Ex on COM5");
  Check(openEx("<Item SerialPortMobile=\"COM6\" Baudrate=\"115200\"/>", Collect, &messages) == 0,
        "ComPortOpen_Ex on COM6 (handset port)");
  std::vector<char> reply(81920, '\0');
  int outcome = atCmd(5, "HW@GETVER", reply.data(), 2000);
  Check(outcome == 0, "AT_CMD(5, HW@GETVER) gives AT_OK (got " + std::to_string(outcome) + ")");
  // The version has to match the one wine_com_driver.cpp gives its simulated controller. That
  // driver also expects HW@GETVER exactly once on COM5, so another command sent here would fail
  // its check.
  Check(std::strcmp(reply.data(), "V1.02.3\r\nOK\r\n") == 0, "the device's exact reply");
  Check(closeEx("<Item SerialPortMobile=\"COM6\"/>", Collect, &messages) == 0,
        "ComPortClose_Ex on COM6");
  Check(closeEx("<Item SerialPort=\"COM5\"/>", Collect, &messages) == 0, "ComPortClose_Ex on COM5");
  // A count of two also proves that both opens stayed silent. The size is tested first, so the
  // indexing never leaves the vector.
  Check(messages.size() == 2 && messages[0] == "Succed close serial port!" &&
            messages[1] == "Succed close serial port!",
        "only the two close messages were shown");
  Check(atCmd(5, "HW@GETVER", reply.data(), 500) == -3, "AT_CMD after the close is AT_SENDFAIL");

  FreeLibrary(module);
  std::printf("%d checks failed\n", failures);
  return failures ? 1 : 0;
}
