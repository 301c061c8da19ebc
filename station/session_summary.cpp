/*
 * Turns the outcomes of a session's runs into one summary line and an exit status. Add feeds two
 * records: the list of runs, and each handset's latest verdict by key, which a stopped run leaves
 * alone. Text and ExitStatus only read them, so both reflect the runs added so far.
 */
#include "session_summary.h"

#include "exit_status.h"

namespace zvstation {

void SessionSummary::Add(const HandsetOutcome& outcome) {
  // A later run overwrites the verdict: fail then pass counts as passed, pass then fail as failed.
  if (!outcome.stopped) lastPassed_[outcome.key] = outcome.passed;
  outcomes_.push_back(outcome);
}

std::string SessionSummary::Text(const RunFigures& session, bool simulated) const {
  std::vector<RunFiguresEntry> runs;
  int stoppedRuns = 0;
  for (const HandsetOutcome& o : outcomes_) {
    runs.push_back({o.figures, o.retest, !o.stopped});
    stoppedRuns += o.stopped ? 1 : 0;
  }
  int failedHandsets = 0;
  for (const auto& [key, passed] : lastPassed_) failedHandsets += passed ? 0 : 1;
  int handsets = static_cast<int>(lastPassed_.size());
  int passedOnRetest = 0;
  {
    std::map<std::string, int> runsOf;
    for (const HandsetOutcome& o : outcomes_)
      if (!o.stopped) ++runsOf[o.key];
    // A handset that passed twice counts here too. at() cannot throw, as Add stored a verdict for
    // each key in runsOf.
    for (const auto& [key, n] : runsOf) passedOnRetest += n > 1 && lastPassed_.at(key) ? 1 : 0;
  }
  const int counted = static_cast<int>(outcomes_.size()) - stoppedRuns;
  // Fail then pass for A and a pass for B give "3 runs of 2 handsets, every handset passed (1 on
  // its retest)".
  std::string verdict = handsets == 0 ? "no handset was tested"
                        : failedHandsets == 0
                            ? (handsets == 1 ? "the handset passed" : "every handset passed") +
                                  (passedOnRetest ? " (" + std::to_string(passedOnRetest) + " on its retest)" : std::string())
                            : std::to_string(failedHandsets) + " of " + std::to_string(handsets) +
                                  (handsets == 1 ? " handset" : " handsets") + " failed";
  return "summary: " + std::to_string(counted) + (counted == 1 ? " run of " : " runs of ") + std::to_string(handsets) +
         (handsets == 1 ? " handset, " : " handsets, ") + verdict +
         (stoppedRuns ? " (" + std::to_string(stoppedRuns) + (stoppedRuns == 1 ? " run" : " runs") +
                            " stopped, not counted)"
                      : std::string()) +
         ". " + SessionFigures(runs, session, simulated);
}

int SessionSummary::ExitStatus() const {
  // One stopped run outranks the verdicts; a session without runs ends as failed.
  for (const HandsetOutcome& o : outcomes_)
    if (o.stopped) return kExitStopped;
  int failedHandsets = 0;
  for (const auto& [key, passed] : lastPassed_) failedHandsets += passed ? 0 : 1;
  return !lastPassed_.empty() && failedHandsets == 0 ? kExitPassed : kExitFailed;
}

}  // namespace zvstation
