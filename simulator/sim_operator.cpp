// Built with the plug-in's text encoding (GBK): the questions below are
// compared byte for byte with what the plug-in asks.
#include "sim_operator.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "sim_camera.h"
#include "sim_core.h"

namespace zvsim {

// Answer looks the last column up in Sight::switchedOn when it observes, so the two spellings must
// agree. The size 7 is repeated in the header's declaration, and a new question has to change
// both.
const KnownQuestion kKnownQuestions[7] = {
    {"keypad-light", "请观察键盘灯是否全亮!", "keypad-light"},
    {"three-colour-light", "请观察键盘三色灯是否交替点亮!", "three-colour-light"},
    {"earphone", "请插入耳机!", "headset"},
    {"hall", "请测试霍尔传感器!", ""},
    {"motor", "请观察马达是否振动!", "motor"},
    {"running-lights", "请观察跑马灯是否全亮!", "running-lights"},
    {"torch", "请观察手电筒是否打开!", "headset"},
};

std::string QuestionName(const std::string& text) {
  for (const KnownQuestion& q : kKnownQuestions)
    if (text == q.text) return q.name;
  return "";
}

bool IsQuestionName(const std::string& name) {
  if (name == kPictureQuestion) return true;
  for (const KnownQuestion& q : kKnownQuestions)
    if (name == q.name) return true;
  return false;
}

namespace {

const KnownQuestion* Known(const std::string& name) {
  for (const KnownQuestion& q : kKnownQuestions)
    if (name == q.name) return &q;
  return nullptr;
}

// The plug-in hands the path in the system's own form.
bool PictureLooksRight(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodesAsJpeg(bytes);
}

}  // namespace

SimOperator::SimOperator(Look look, Pause pause) : look_(std::move(look)), pause_(std::move(pause)) {
  if (!pause_)
    pause_ = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

// The lambda keeps a reference, so the simulator must outlive the operator. It leaves
// Sight::handset at 1, so after the first question the answer counts no longer restart by
// themselves.
SimOperator::SimOperator(const Simulator& sim, Pause pause)
    : SimOperator(
          [&sim](Sight& s) {
            s.switchedOn = sim.SwitchedOn();
            s.script = sim.profile().operatorAnswers;
          },
          std::move(pause)) {}

int SimOperator::Handler(void* self, int kind, const char* text) {
  return static_cast<SimOperator*>(self)->Answer(kind, text ? text : "");
}

void SimOperator::Script(const std::string& name, OperatorAnswers answers) {
  std::lock_guard<std::mutex> lock(mu_);
  script_[name] = std::move(answers);
  // Forgetting the count makes the new list start at its first answer, however often the question
  // was asked before.
  used_.erase(name);
}

std::vector<SimOperator::Asked> SimOperator::Questions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return asked_;
}

// The caller must hold mu_. The result points into script_ or into sight, so it is good only until
// one of them changes. A test's list hides the profile's list completely: once it is used up the
// result is null, not the profile's answer.
const OperatorAnswer* SimOperator::NextAnswer(const std::string& name, const Sight& sight) {
  auto it = script_.find(name);
  const OperatorAnswers* answers = nullptr;
  if (it != script_.end()) {
    answers = &it->second;
  } else {
    auto p = sight.script.find(name);
    if (p != sight.script.end()) answers = &p->second;
  }
  if (!answers) return nullptr;
  long long use = used_[name]++;
  // upTo is the running sum of times. With "no times 2, yes", uses 0 and 1 are below 2 and give
  // no; use 2 goes on to yes, whose times of 0 has no limit.
  long long upTo = 0;
  for (const OperatorAnswer& a : *answers) {
    if (a.times <= 0) return &a;
    upTo += a.times;
    if (use < upTo) return &a;
  }
  return nullptr;
}

int SimOperator::Answer(int kind, const std::string& text) {
  Sight sight;
  if (look_) look_(sight);
  std::string name = kind == 1 ? kPictureQuestion : QuestionName(text);
  OperatorAnswer how;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (sight.handset != handset_) {
      handset_ = sight.handset;
      used_.clear();
    }
    const OperatorAnswer* a = NextAnswer(name, sight);
    // Copied under the lock, because Script may replace the list during the delay. Without a
    // scripted answer how keeps its default, which is to observe at once.
    if (a) how = *a;
  }
  // The wait runs without mu_, so Script and Questions can still be called from another thread
  // meanwhile.
  if (how.delayMs) pause_(how.delayMs);
  int answer = kAnswerNo;
  switch (how.kind) {
    case OperatorAnswer::Kind::Yes: answer = kAnswerYes; break;
    case OperatorAnswer::Kind::No: answer = kAnswerNo; break;
    case OperatorAnswer::Kind::Close: answer = kAnswerClosed; break;
    case OperatorAnswer::Kind::Observe: {
      // Looked at after the delay: what is on when the operator answers.
      if (how.delayMs && look_) look_(sight);
      bool good = false;
      if (kind == 1) {
        good = PictureLooksRight(text);
      } else if (const KnownQuestion* q = Known(name)) {
        // Without a view of the devices (a fixture served from elsewhere)
        // the operator takes every function for working.
        good = !look_ || !*q->function || sight.switchedOn.count(q->function) != 0;
      }
      answer = good ? kAnswerYes : kAnswerNo;
      break;
    }
  }
  // The log is written once the answer is known, so questions that overlap are listed in the order
  // they were answered.
  std::lock_guard<std::mutex> lock(mu_);
  asked_.push_back({kind, text, name, answer});
  return answer;
}

}  // namespace zvsim
