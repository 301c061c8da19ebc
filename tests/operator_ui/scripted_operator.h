// A window back end for tests: records what each request shows, and lets a
// scripted operator answer at given virtual times, on the virtual clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <utility>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operator_ui/dialog_backend.h"
#include "platform/platform.h"

namespace zvtest {

class ScriptedOperator : public operator_ui::Backend {
 public:
  struct Shown {
    operator_ui::DialogKind kind;
    bool created;  // made by this request (else an update of the same window)
    operator_ui::WindowContent content;
    const void* window;
  };
  struct Press {
    int answer;
    DWORD tick;  // the virtual tick from which the operator has pressed
  };

  // The next shown window of `kind` is answered `answer` once the virtual
  // clock has reached `tick`.
  void Answer(operator_ui::DialogKind kind, int answer, DWORD tick) {
    std::lock_guard<std::mutex> lock(lock_);
    presses_[static_cast<int>(kind)].push_back({answer, tick});
  }
  // An answer the window gives as soon as it is shown (before the asking
  // item's first read), as a stale key press would.
  void AnswerOnShow(int answer) { answerOnShow_ = answer; }
  void FailCreation(const std::string& why) { creationFailure_ = why; }
  void FailThreads(const std::string& why) { threadFailure_ = why; }
  // Request threads start only after this much real time.
  void DelayThreads(std::chrono::milliseconds delay) { threadDelay_ = delay; }
  // The next request thread waits before its body until ReleaseHeld(), as a
  // thread the system schedules late.
  void HoldNextThread() {
    std::lock_guard<std::mutex> lock(lock_);
    holdNext_ = true;
  }
  // Lets the held thread run, and waits until its body has returned.
  void ReleaseHeld() {
    std::unique_lock<std::mutex> lock(lock_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return heldDone_; });
  }
  // Runs once on the asking thread, at its next look at the answer, after
  // a press that is due.
  void AtNextRead(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(lock_);
    atNextRead_ = std::move(action);
  }

  std::vector<Shown> shown() const {
    std::lock_guard<std::mutex> lock(lock_);
    return shown_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(lock_);
    return threads_;
  }

  void CreateAndServe(operator_ui::DialogKind kind, const operator_ui::WindowContent& content,
                      operator_ui::AnswerWord& answer,
                      const std::function<void(operator_ui::DialogWindow*)>& shown,
                      const std::function<void(const std::string&)>& failed) override {
    if (!creationFailure_.empty()) {
      failed(creationFailure_);
      return;
    }
    windows_.emplace_back(new Window(*this, kind, answer));
    Record(kind, true, content, windows_.back().get());
    if (answerOnShow_) answer.Give(answerOnShow_);
    shown(windows_.back().get());
  }

  bool StartThread(std::function<void()> body, std::string* why) override {
    if (!threadFailure_.empty()) {
      *why = threadFailure_;
      return false;
    }
    auto delay = threadDelay_;
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      hold = std::exchange(holdNext_, false);
    }
    // The product's own way of starting a request thread, around the body.
    return operator_ui::Backend::StartThread(
        [this, delay, body, hold] {
          {
            std::unique_lock<std::mutex> lock(lock_);
            threads_.push_back(std::this_thread::get_id());
            if (hold) changed_.wait(lock, [this] { return released_; });
          }
          std::this_thread::sleep_for(delay);
          body();
          if (hold) {
            std::lock_guard<std::mutex> lock(lock_);
            heldDone_ = true;
            changed_.notify_all();
          }
        },
        why);
  }

  void BeforeAnswerRead(operator_ui::DialogKind kind, operator_ui::AnswerWord& answer) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto& queue = presses_[static_cast<int>(kind)];
      if (!queue.empty() && plat::GetTickCount() >= queue.front().tick) {
        answer.Give(queue.front().answer);
        queue.pop_front();
      }
      action = std::exchange(atNextRead_, nullptr);
    }
    if (action) action();
  }

 private:
  class Window : public operator_ui::DialogWindow {
   public:
    Window(ScriptedOperator& owner, operator_ui::DialogKind kind, operator_ui::AnswerWord& answer)
        : owner_(owner), kind_(kind), answer_(answer) {}
    bool Update(const operator_ui::WindowContent& content, std::string*) override {
      owner_.Record(kind_, false, content, this);
      if (owner_.answerOnShow_) answer_.Give(owner_.answerOnShow_);
      return true;
    }

   private:
    ScriptedOperator& owner_;
    operator_ui::DialogKind kind_;
    operator_ui::AnswerWord& answer_;
  };

  void Record(operator_ui::DialogKind kind, bool created, const operator_ui::WindowContent& c,
              const void* window) {
    std::lock_guard<std::mutex> lock(lock_);
    shown_.push_back({kind, created, c, window});
  }

  mutable std::mutex lock_;
  std::vector<Shown> shown_;
  std::vector<std::thread::id> threads_;
  std::deque<Press> presses_[2];
  std::vector<std::unique_ptr<Window>> windows_;
  int answerOnShow_ = 0;
  std::string creationFailure_;
  std::string threadFailure_;
  std::chrono::milliseconds threadDelay_{0};
  std::condition_variable changed_;
  bool holdNext_ = false, released_ = false, heldDone_ = false;
  std::function<void()> atNextRead_;
};

}  // namespace zvtest
