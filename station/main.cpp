// zv-station: the test station program.
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>

#include "console.h"
#include "options.h"
#ifdef _WIN32
#include <windows.h>
#endif
#include "runner.h"

int main(int argc, char** argv) {
  // The locale says the terminal's encoding; numbers stay in the C form.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  zvstation::Options options;
  std::string error;
  if (!zvstation::ParseOptions(argc, argv, options, error)) {
    std::cerr << "zv-station: " << zvstation::PrintableLine(error) << "\nTry 'zv-station --help'.\n";
    return 2;
  }
#ifdef _WIN32
  // The station writes UTF-8 unless --encoding names a code page (CP936,
  // 936); a console left in its own code page (936 on a Chinese Windows)
  // would show UTF-8 as mojibake.
  const std::string& enc = options.encoding;
  unsigned long cp = CP_UTF8;
  if (!enc.empty() && enc != "UTF-8" && enc != "utf-8")
    cp = std::strtoul(enc.c_str() + (enc[0] == 'C' || enc[0] == 'c' ? 2 : 0), nullptr, 10);
  if (cp) SetConsoleOutputCP(static_cast<UINT>(cp));
#endif
  switch (options.command) {
    case zvstation::Command::Help:
      std::cout << zvstation::HelpText();
      return 0;
    case zvstation::Command::Version:
      std::cout << "zv-station " << ZV_VERSION << "\n";
      return 0;
    case zvstation::Command::Items:
      zvstation::ListItems(std::cout);
      return 0;
    default:
      break;
  }
  try {
    return zvstation::RunStation(options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    // Never a stack trace: one line, and a status that says the station failed.
    std::cerr << "zv-station: " << zvstation::PrintableLine(e.what()) << "\n";
    return 3;
  }
}
