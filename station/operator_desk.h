// Who answers the plug-in's operator questions at this station: the
// plug-in's own windows, a person at the station's terminal, or the
// simulated operator; and the hand-over of the questions to the plug-in's
// OperatorSetHandler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "sim_operator.h"

namespace zvstation {

class Console;

enum class OperatorMode {
  Auto,      // sim with the embedded simulator; else window where a display exists, else terminal
  Window,    // the plug-in's own yes/no and picture windows
  Terminal,  // the question in the station's console, answered with y, n or Escape
  Sim,       // the simulated operator (simulator/sim_operator.h)
};

bool ParseOperatorMode(const std::string& text, OperatorMode& mode);
const char* OperatorModeName(OperatorMode mode);

// Whether the plug-in's windows can show: always on Windows; on Linux when
// an X or Wayland display is named.
bool DisplayAvailable();

// The camera items keep the picture under review in "Image" beside the
// station's program and never make the folder: made here when missing.
// False with the reason when it cannot be made.
bool MakeReviewFolder(std::string& folder, std::string& error);

class OperatorDesk {
 public:
  // `look` is what the simulated operator sees of the handset in front of it
  // (the embedded simulator); null when the fixture is served elsewhere.
  OperatorDesk(OperatorMode mode, bool embeddedSim, Console& console, zvsim::SimOperator::Look look);
  ~OperatorDesk();
  OperatorDesk(const OperatorDesk&) = delete;
  OperatorDesk& operator=(const OperatorDesk&) = delete;

  OperatorMode mode() const { return mode_; }
  // Gives the plug-in its answerer through `setHandler` (its export
  // OperatorSetHandler); the windows need none. False, with the reason, when
  // an answerer is needed and the plug-in has no such export.
  bool Install(void* setHandler, std::string& error);
  // False with the reason when this answerer cannot answer here: the
  // windows without a display, the terminal without one on standard input.
  bool CanAnswer(std::string& why) const;
  // Called on the asking thread when the terminal is gone (standard input
  // at its end); it does not return when it ends the station.
  void OnNobody(std::function<void()> nobody) { nobody_ = std::move(nobody); }
  // Puts the terminal back as it was before the station (any thread).
  void RestoreTerminal();
  // One line for the station's report: who answers.
  std::string Describe() const;
  // How long the simulated operator has taken to answer so far, in ms: its
  // profile's answer delays (0 for a person or the windows).
  long long simulatedAnswerMs() const { return answerMs_; }

  // The terminal's answer to one question (kind 0, GBK text) or picture
  // (kind 1, a path): 1, 2 or 3.
  int AskAtTerminal(int kind, const char* text);

 private:
  OperatorMode mode_;
  Console& console_;
  std::unique_ptr<zvsim::SimOperator> sim_;
  bool seesDevices_ = false;
  std::atomic<long long> answerMs_{0};
  std::function<void()> nobody_;
  struct SavedTerminal;
  std::unique_ptr<SavedTerminal> terminal_;  // while keys typed ahead are not echoed
};

}  // namespace zvstation
