/*
 * Holds the dispatcher's single PluginState and the item context through which running items reach
 * it. The context forwards messages to the host callback, log lines to the run log and questions
 * to the operator windows, and notes each answer in the shared evidence. It has no data of its own
 * and reads the state at every call, so it stays usable across a reset.
 */
#include "dispatch/plugin_state.h"

#include "dispatch/outcome.h"
#include "dispatch/run_log.h"
#include "operator_ui/operator_ui.h"
#include "platform/platform.h"
#include "transport/transport.h"

namespace dispatch {
namespace {

PluginState state;

// A plain function, so that its address can travel in QuestionLog's result.
void WriteRunLogLine(const std::string& fileName, const std::string& line) {
  CRunLog(fileName).WriteLine(line);
}

// A question's lines go to the run log of the station window, as every
// item's own lines do.
operator_ui::RunLog QuestionLog() { return {state.setup.runLogName, &WriteRunLogLine}; }

class PluginItemContext final : public kinds::ItemContext {
 public:
  void Message(const std::string& text) override {
    host::Report(state.setup.callback, state.setup.context, text.c_str());
  }
  void LogLine(const std::string& text) override { StampedLine(state.setup.runLogName, text); }
  // Items hand over device text; the log keeps it to one line.
  void StampedLine(const std::string& fileName, const std::string& text) override {
    WriteRunLogLine(fileName, text);
  }
  kinds::HandsetTexts& Handset() override { return state.handset; }
  kinds::DialogRequest& Dialog() override { return state.dialog; }
  int AskOperator(const std::string& question) override {
    // There is one answer field for both kinds of question: a later question or picture overwrites
    // it, while the question text and picture path are kept separately.
    state.evidence.answer = operator_ui::AskOperator(question.c_str(), state.dialog, QuestionLog());
    state.evidence.question = question;
    return state.evidence.answer;
  }
  int AskAboutPicture(const std::string& path) override {
    state.evidence.answer = operator_ui::AskAboutPicture(path.c_str(), state.dialog, QuestionLog());
    state.evidence.picture = path;
    return state.evidence.answer;
  }
  int ControllerPort() const override { return transport::ControllerPort(); }
  kinds::ItemEvidence& Evidence() override { return state.evidence; }
};

PluginItemContext itemContext;

}  // namespace

PluginState& State() { return state; }

void ResetPluginState() {
  // Transport stops noting exchanges before the evidence is replaced.
  transport::NoteExchangesIn(nullptr);
  // Assigned in place: references from State() stay valid, but pointers into the old strings and
  // maps do not.
  state = PluginState();
  ResetOutcomes();
  transport::ResetPortTable();
  operator_ui::ResetQuestions();
  plat::ClearComDevices();
}

kinds::ItemContext& ItemServices() { return itemContext; }

}  // namespace dispatch
