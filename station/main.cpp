// zv-station: the test station program.
#include <clocale>
#include <iostream>
#include <string>

#include "options.h"
#include "runner.h"

int main(int argc, char** argv) {
  // The locale says the terminal's encoding; numbers stay in the C form.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  zvstation::Options options;
  std::string error;
  if (!zvstation::ParseOptions(argc, argv, options, error)) {
    std::cerr << "zv-station: " << error << "\nTry 'zv-station --help'.\n";
    return 2;
  }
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
    std::cerr << "zv-station: " << e.what() << "\n";
    return 3;
  }
}
