// The operator at the test station, simulated: answers the plug-in's yes/no
// questions and picture questions through the plug-in's operator hook
// (OperatorSetHandler), so that tests and the demo run without a person.
//
// Each question is known by a name: the seven questions of the confirmed
// items ("keypad-light", "three-colour-light", "earphone", "hall", "motor",
// "running-lights", "torch") and "picture" for every photo shown. A profile
// (Profile::operatorAnswers, or "operator NAME = ..." in a profile file) or a
// test script says how each is answered: yes, no, close (the close box) or
// observe, each after a delay and for a number of questions. Observing, the
// operator answers as a careful person would: yes to a question about a
// handset function only when the simulated devices have it switched on at
// that moment (the Hall sensor, which nothing switches, always works), yes
// to a picture only when the file decodes as a whole JPEG, and no to a
// question it does not know. An operator given nothing to look at (the
// fixture is served from another process) takes every function for on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim_profile.h"

namespace zvsim {

class Simulator;

// The questions the operator knows: name, the question as the plug-in asks
// it (GBK), and the function of the simulated devices it asks about (empty:
// none to look at).
struct KnownQuestion {
  const char* name;
  const char* text;
  const char* function;
};
extern const KnownQuestion kKnownQuestions[7];
constexpr const char* kPictureQuestion = "picture";
// The name of a question text (GBK); "" for one the operator does not know.
std::string QuestionName(const std::string& text);
bool IsQuestionName(const std::string& name);

// The answers of the plug-in's operator hook: 1 yes, 2 no, 3 closed.
constexpr int kAnswerYes = 1;
constexpr int kAnswerNo = 2;
constexpr int kAnswerClosed = 3;

class SimOperator {
 public:
  // What the operator can see when asked: the handset in front of it (an
  // ordinal; the counts of the script start again for each new one), what is
  // switched on, and how that handset's profile wants it to answer.
  struct Sight {
    unsigned handset = 1;
    std::set<std::string> switchedOn;
    std::map<std::string, OperatorAnswers> script;
  };
  using Look = std::function<void(Sight& sight)>;
  // How the operator waits out a delay; the real clock when not given.
  using Pause = std::function<void(uint32_t ms)>;

  explicit SimOperator(Look look = nullptr, Pause pause = nullptr);
  // Watches one simulator (an in-process test) with its profile's script.
  SimOperator(const Simulator& sim, Pause pause);

  // The plug-in's OperatorHandler: `self` is a SimOperator.
  static int Handler(void* self, int kind, const char* text);
  int Answer(int kind, const std::string& text);

  // A test's own answers for a question name, ahead of the profile's.
  void Script(const std::string& name, OperatorAnswers answers);

  struct Asked {
    int kind;          // 0 a question, 1 a picture
    std::string text;  // the question (GBK) or the picture's path
    std::string name;  // its name, "" when unknown
    int answer;
  };
  std::vector<Asked> Questions() const;

 private:
  const OperatorAnswer* NextAnswer(const std::string& name, const Sight& sight);

  Look look_;
  Pause pause_;
  mutable std::mutex mu_;
  std::map<std::string, OperatorAnswers> script_;
  std::map<std::string, long long> used_;
  unsigned handset_ = 0;
  std::vector<Asked> asked_;
};

}  // namespace zvsim
