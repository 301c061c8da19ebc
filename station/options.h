// zv-station's command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zvstation {

enum class Command { Run, Check, Items, Help, Version };
enum class When { Auto, Always, Never };

struct Options {
  Command command = Command::Help;
  std::string plan;
  int handsets = -1;                  // -1: the plan's, else 1
  bool sim = false;                   // --sim
  bool noSim = false;                 // --no-sim
  std::vector<std::string> simProfiles;
  int simRetests = -1;                // -1: the plan's, else 1
  bool simPaced = false;              // --sim-paced
  std::string plugin;
  std::string workdir;
  std::string results;
  std::string lineDb;                 // --line-db
  std::string station;                // --station
  std::vector<std::pair<int, std::string>> ports;  // COM number, device
  bool prompt = false;
  When progress = When::Auto;
  When color = When::Auto;
  std::string encoding;
  bool verbose = false;
  bool trace = false;                 // --trace
  std::string operatorMode;           // --operator: window, terminal, sim; "" : auto
};

// False with a one-line reason in `error` when the command line is wrong.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

const char* HelpText();

}  // namespace zvstation
