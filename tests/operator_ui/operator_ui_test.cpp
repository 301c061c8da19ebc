// The questions to the operator through a scripted back end on the virtual
// clock: the windows' states and re-use, the answers, the request block's
// texts, the run log lines, the host's answerer and the order of answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <condition_variable>
#include <mutex>

#include "dispatch/plugin_state.h"
#include "exports/zv_exports.h"
#include "operator_ui/operator_ui.h"
#include "platform/virtual_io.h"
#include "scripted_operator.h"
#include "support/plugin_state.h"
#include "support/temp_dir.h"

namespace {

using operator_ui::DialogKind;
using zvtest::ScriptedOperator;

constexpr DWORD kStart = 1000;

// The run log's texts without their time stamps. Before the set-up the
// plug-in logs to "log.txt".
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  std::istringstream in(zvtest::ReadBytes("log.txt"));
  std::string line;
  const std::string arrow = "]------> ";
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' text mode
    size_t at = line.find(arrow);
    lines.push_back(at == std::string::npos ? line : line.substr(at + arrow.size()));
  }
  return lines;
}

void FillRequest(const char* parent, const char* window, const char* colour) {
  kinds::DialogRequest& r = dispatch::State().dialog;
  std::snprintf(r.parentRef, sizeof r.parentRef, "%s", parent);
  std::snprintf(r.windowName, sizeof r.windowName, "%s", window);
  std::snprintf(r.bkColor, sizeof r.bkColor, "%s", colour);
}

class OperatorUiTest : public zvtest::PluginTest {
 protected:
  void SetUp() override {
    zvtest::PluginTest::SetUp();
    operator_ui::UseBackendForTesting(&scripted);
    FillRequest("0", "1", "255");
    // The pictures the questions show: only a file that is there is asked about.
    std::filesystem::create_directories("Image");
    for (const char* name : {"Image/a.jpg", "Image/b.jpg", "Image/c.jpg", "p.jpg"})
      zvtest::WriteBytes(name, "\xFF\xD8\xFF\xD9");
  }
  void TearDown() override {
    operator_ui::UseBackendForTesting(nullptr);
    zvtest::PluginTest::TearDown();
  }
  zvtest::TempDir dir;
  ScriptedOperator scripted;
};

TEST_F(OperatorUiTest, OneWindowPerKindShowsEachQuestionAndWaitsForTheAnswer) {
  scripted.Answer(DialogKind::kPrompt, 1, kStart);
  EXPECT_EQ(dispatch::ItemServices().AskOperator("键盘灯全亮吗?"), 1);
  EXPECT_EQ(plat::GetTickCount() - kStart, 1000u);  // the first look, right after the wait

  FillRequest("0", "7", "0");  // later requests do not change the title
  DWORD second = plat::GetTickCount();
  scripted.Answer(DialogKind::kPrompt, 2, second + 1250);
  EXPECT_EQ(dispatch::ItemServices().AskOperator("马达振动吗?"), 2);
  EXPECT_EQ(plat::GetTickCount() - second, 1300u);  // 1000 ms, then 100 ms looks

  DWORD third = plat::GetTickCount();
  scripted.Answer(DialogKind::kPrompt, 3, third + 1000);
  EXPECT_EQ(dispatch::ItemServices().AskOperator("耳机插好了吗?"), 3);

  auto shown = scripted.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(shown[0].created);
  EXPECT_EQ(shown[0].content.title, "Window:1");
  EXPECT_EQ(shown[0].content.text, "键盘灯全亮吗?");
  EXPECT_EQ(shown[0].content.bkColor, 255u);
  for (size_t i : {1u, 2u}) {
    EXPECT_FALSE(shown[i].created);
    EXPECT_EQ(shown[i].window, shown[0].window);
    EXPECT_EQ(shown[i].content.bkColor, 0u);
  }
  EXPECT_EQ(shown[1].content.text, "马达振动吗?");
  EXPECT_EQ(shown[2].content.text, "耳机插好了吗?");
  // Every question has a request thread of its own, none the asking one.
  auto threads = scripted.threads();
  ASSERT_EQ(threads.size(), 3u);
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(OperatorUiTest, PictureWindowLogsEachRequestAndShowsTheCurrentPicture) {
  scripted.Answer(DialogKind::kPicture, 1, kStart);
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture("Image\\a.jpg"), 1);
  scripted.Answer(DialogKind::kPicture, 2, 0);
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture("Image\\b.jpg"), 2);
  EXPECT_EQ(operator_ui::CurrentPicturePath(), "Image\\b.jpg");

  auto shown = scripted.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].created);
  EXPECT_EQ(shown[0].content.title, "请根据图片判断拍照是否成功？");
  // The window opens the file by the system's own name for it.
  EXPECT_EQ(shown[0].content.text, plat::NativePath("Image\\a.jpg"));
  EXPECT_FALSE(shown[1].created);
  EXPECT_EQ(shown[1].window, shown[0].window);
  EXPECT_EQ(shown[1].content.text, plat::NativePath("Image\\b.jpg"));

  // The request thread's lines and the asking item's may interleave; each
  // question's three lines come before the next question's.
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 6u);
  std::multiset<std::string> first(lines.begin(), lines.begin() + 3);
  EXPECT_EQ(first, (std::multiset<std::string>{"Create ImgDialog thread success",
                                                "Initializing image dialog...",
                                                "Create image Dialog success"}));
  std::multiset<std::string> second(lines.begin() + 3, lines.end());
  EXPECT_EQ(second, (std::multiset<std::string>{"Create ImgDialog thread success",
                                                "Seting image file path: " + plat::NativePath("Image\\b.jpg"),
                                                "Create image Dialog success"}));
}

// The answer the asking item reads first is never the one of the question
// before, however late the request thread takes the new one over.
TEST_F(OperatorUiTest, ALateRequestThreadNeverLetsTheItemReadTheLastAnswer) {
  scripted.Answer(DialogKind::kPrompt, 1, kStart);
  ASSERT_EQ(dispatch::ItemServices().AskOperator("第一个问题"), 1);
  scripted.DelayThreads(std::chrono::milliseconds(300));  // real time, past the virtual 1000 ms
  scripted.Answer(DialogKind::kPrompt, 2, 0);
  DWORD asked = plat::GetTickCount();
  EXPECT_EQ(dispatch::ItemServices().AskOperator("第二个问题"), 2);
  EXPECT_EQ(plat::GetTickCount() - asked, 1000u);
  EXPECT_EQ(scripted.shown().back().content.text, "第二个问题");
}

// A request thread that comes after its item stopped waiting for it shows
// nothing, and leaves the next question and its answer alone: the operator
// answers that one once.
TEST_F(OperatorUiTest, ARequestThreadPastItsHandOffLimitNeitherShowsNorTakesTheNextAnswer) {
  for (DialogKind kind : {DialogKind::kPrompt, DialogKind::kPicture}) {
    SCOPED_TRACE(kind == DialogKind::kPrompt ? "prompt" : "picture");
    ScriptedOperator late;
    operator_ui::UseBackendForTesting(&late);
    const bool prompt = kind == DialogKind::kPrompt;
    auto ask = [&](const char* text) {
      return prompt ? dispatch::ItemServices().AskOperator(text) : dispatch::ItemServices().AskAboutPicture(text);
    };
    const char* first = prompt ? "第一个问题" : "Image\\a.jpg";
    const char* second = prompt ? "第二个问题" : "Image\\b.jpg";

    operator_ui::SetHandOffLimitForTesting(50);
    late.HoldNextThread();
    EXPECT_EQ(ask(first), operator_ui::kClosed);
    operator_ui::SetHandOffLimitForTesting(30000);

    // The operator answers the second question at once; just then the first
    // question's thread runs. Should the window come back unanswered, the
    // operator answers it again, differently.
    const DWORD asked = plat::GetTickCount();
    late.Answer(kind, 1, 0);
    late.Answer(kind, 2, asked + 5000);
    late.AtNextRead([&] { late.ReleaseHeld(); });
    EXPECT_EQ(ask(second), 1);
    EXPECT_EQ(plat::GetTickCount() - asked, 1000u);
    auto shown = late.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].content.text, prompt ? std::string(second) : plat::NativePath(second));
    operator_ui::UseBackendForTesting(&scripted);
  }
}

// Every request thread runs, also when each is started as the one before
// it ends, as questions follow one another: a thread that never started
// would leave its question unserved.
TEST(OperatorUiThreads, EveryRequestThreadRuns) {
  constexpr int kThreads = 300;
  struct Count {  // shared, so that a late thread never finds it gone
    std::mutex lock;
    std::condition_variable ran;
    int value = 0;
  };
  auto count = std::make_shared<Count>();
  for (int i = 1; i <= kThreads; ++i) {
    std::string why;
    ASSERT_TRUE(operator_ui::StartDetachedThread(
        [count] {
          std::lock_guard<std::mutex> held(count->lock);
          ++count->value;
          count->ran.notify_all();
        },
        &why))
        << why;
    std::unique_lock<std::mutex> held(count->lock);
    ASSERT_TRUE(count->ran.wait_for(held, std::chrono::seconds(30),
                                    [&] { return count->value == i; }))
        << "thread " << i << " of " << kThreads << " never ran";
  }
}

TEST_F(OperatorUiTest, AnAnswerGivenOnShowIsTheFirstRead) {
  scripted.AnswerOnShow(2);
  EXPECT_EQ(dispatch::ItemServices().AskOperator("是否?"), 2);
  EXPECT_EQ(plat::GetTickCount() - kStart, 1000u);
}

struct NoWindowCase {
  const char* name;
  bool failThread;
  DialogKind kind;
  std::vector<std::string> log;
  DWORD waited;
};

class NoWindowTest : public OperatorUiTest,
                     public ::testing::WithParamInterface<NoWindowCase> {};

// Never a silent endless wait: an answer that counts as failed, and why.
TEST_P(NoWindowTest, TheItemGetsAFailedAnswerAndTheLogSaysWhy) {
  const NoWindowCase& c = GetParam();
  if (c.failThread) scripted.FailThreads("no more threads");
  else scripted.FailCreation("template missing");
  // An item that read its answer before the hand-off would wait here for
  // ever, since no window shows the question: it is given 10 s of real time.
  auto asking = std::async(std::launch::async, [&] {
    return c.kind == DialogKind::kPrompt ? dispatch::ItemServices().AskOperator("好吗?")
                                         : dispatch::ItemServices().AskAboutPicture("p.jpg");
  });
  if (asking.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the item looks at its answer before its question was taken over";
    scripted.Answer(c.kind, 2, 0);  // lets it end
  }
  int answer = asking.get();
  EXPECT_EQ(answer, operator_ui::kClosed);
  EXPECT_EQ(plat::GetTickCount() - kStart, c.waited);
  // The reason comes last; the lines before it may interleave.
  auto lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), c.log.back());
  EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
            std::multiset<std::string>(c.log.begin(), c.log.end()));
  EXPECT_TRUE(scripted.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoWindowTest,
    ::testing::Values(
        NoWindowCase{"PromptTemplate", false, DialogKind::kPrompt,
                     {"Operator prompt not shown (template missing): the answer counts as failed"},
                     1000},
        NoWindowCase{"PromptThread", true, DialogKind::kPrompt,
                     {"Operator prompt not shown (no thread: no more threads): the answer counts "
                      "as failed"},
                     0},
        NoWindowCase{"PictureTemplate", false, DialogKind::kPicture,
                     {"Create ImgDialog thread success", "Initializing image dialog...",
                      "Create image Dialog success",
                      "Image dialog not shown (template missing): the answer counts as failed"},
                     1000},
        NoWindowCase{"PictureThread", true, DialogKind::kPicture,
                     {"Image dialog not shown (no thread: no more threads): the answer counts as "
                      "failed"},
                     0}),
    [](const ::testing::TestParamInfo<NoWindowCase>& info) { return info.param.name; });

TEST_F(OperatorUiTest, AWindowThatCouldNotBeMadeIsTriedAgainByTheNextQuestion) {
  scripted.FailCreation("template missing");
  EXPECT_EQ(dispatch::ItemServices().AskOperator("一"), 3);
  scripted.FailCreation("");
  scripted.Answer(DialogKind::kPrompt, 1, 0);
  EXPECT_EQ(dispatch::ItemServices().AskOperator("二"), 1);
  ASSERT_EQ(scripted.shown().size(), 1u);
  EXPECT_TRUE(scripted.shown()[0].created);
}

// The request block's texts as the windows read them.
TEST(OperatorUiTexts, ColourAndParentAreReadFromTheStartOfTheirTexts) {
  struct Colour {
    const char* text;
    uint32_t value;
  } colours[] = {{"0", 0},          {"255", 0x0000FF},    {"16777215", 0xFFFFFF},
                 {"65280xyz", 0xFF00}, {"abc", 0},        {"", 0},
                 {"-1", 0},         {"0xC0C0C0", 0},      {"4294967296", 0},
                 {" 255", 0}};
  for (const Colour& c : colours) EXPECT_EQ(operator_ui::ParseBkColor(c.text), c.value) << c.text;

  struct Parent {
    const char* text;
    uintptr_t value;
  } parents[] = {{"0", 0},   {"1234", 1234}, {"  +42", 42}, {"-5", 0},
                 {"abc", 0}, {"", 0},        {"77 px", 77}};
  for (const Parent& p : parents) EXPECT_EQ(operator_ui::ParseParentRef(p.text), p.value) << p.text;
}

TEST_F(OperatorUiTest, AQuestionIsCutTo127BytesBetweenCharacters) {
  std::string ascii(127, 'a');
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "是";  // 200 bytes of GBK
  scripted.Answer(DialogKind::kPrompt, 1, 0);
  scripted.Answer(DialogKind::kPrompt, 1, 0);
  scripted.Answer(DialogKind::kPrompt, 1, 0);
  dispatch::ItemServices().AskOperator(ascii.c_str());
  dispatch::ItemServices().AskOperator((ascii + "bcd").c_str());
  dispatch::ItemServices().AskOperator(chinese.c_str());
  auto shown = scripted.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].content.text, ascii);
  EXPECT_EQ(shown[1].content.text, ascii);
  EXPECT_EQ(shown[2].content.text, chinese.substr(0, 126));
}

struct HostCall {
  int kind;
  std::string text;
  std::thread::id thread;
};
struct HostOperator {
  std::vector<HostCall> calls;
  int reply = 1;
  static int Answer(void* context, int kind, const char* text) {
    auto* self = static_cast<HostOperator*>(context);
    self->calls.push_back({kind, text, std::this_thread::get_id()});
    return self->reply;
  }
};

TEST_F(OperatorUiTest, AHostAnswererTakesTheQuestionsOnTheAskingThread) {
  HostOperator host;
  OperatorSetHandler(&HostOperator::Answer, &host);
  struct Reply {
    int given, answer;
  } replies[] = {{1, 1}, {2, 2}, {3, 3}, {0, 3}, {7, 3}, {-1, 3}};
  for (const Reply& r : replies) {
    host.reply = r.given;
    DWORD asked = plat::GetTickCount();
    EXPECT_EQ(dispatch::ItemServices().AskOperator("喇叭响吗?"), r.answer) << r.given;
    EXPECT_EQ(plat::GetTickCount() - asked, 1000u);
  }
  host.reply = 2;
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture("Image\\c.jpg"), 2);
  ASSERT_EQ(host.calls.size(), 7u);
  EXPECT_EQ(host.calls[0].kind, 0);
  EXPECT_EQ(host.calls[0].text, "喇叭响吗?");
  EXPECT_EQ(host.calls[6].kind, 1);
  EXPECT_EQ(host.calls[6].text, plat::NativePath("Image\\c.jpg"));
  for (const HostCall& call : host.calls) EXPECT_EQ(call.thread, std::this_thread::get_id());
  EXPECT_TRUE(scripted.shown().empty());
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Create ImgDialog thread success",
                                                  "Seting image file path: " + plat::NativePath("Image\\c.jpg"),
                                                  "Create image Dialog success"}));

  // A null handler puts the windows back.
  OperatorSetHandler(nullptr, &host);
  scripted.Answer(DialogKind::kPrompt, 1, 0);
  EXPECT_EQ(dispatch::ItemServices().AskOperator("灯亮吗?"), 1);
  EXPECT_EQ(host.calls.size(), 7u);
  EXPECT_EQ(scripted.shown().size(), 1u);
}

// The windows keep the host's answerer and the current picture themselves;
// the plug-in's reset still takes them back to their load-time values.
TEST_F(OperatorUiTest, ThePlugInsResetForgetsTheHostAnswererAndThePicture) {
  HostOperator host;
  OperatorSetHandler(&HostOperator::Answer, &host);
  EXPECT_EQ(dispatch::ItemServices().AskAboutPicture("Image\\a.jpg"), 1);
  ASSERT_EQ(host.calls.size(), 1u);

  dispatch::ResetPluginState();
  EXPECT_EQ(operator_ui::CurrentPicturePath(), "");
  scripted.Answer(DialogKind::kPrompt, 2, 0);
  EXPECT_EQ(dispatch::ItemServices().AskOperator("灯亮吗?"), 2);
  EXPECT_EQ(host.calls.size(), 1u);
  ASSERT_EQ(scripted.shown().size(), 1u);
  EXPECT_EQ(scripted.shown()[0].content.text, "灯亮吗?");
}

// A picture that cannot be shown is no question: nothing is shown, nobody is
// asked, the answer counts as failed and the run log says why.
TEST_F(OperatorUiTest, APictureThatCannotBeShownIsAnsweredAsFailed) {
  zvtest::WriteBytes("Image/empty.jpg", "");
  HostOperator host;
  host.reply = 1;
  const struct {
    const char* path;
    const char* why;
  } cases[] = {{"Image\\missing.jpg", "cannot be opened"}, {"Image\\empty.jpg", "is empty"}, {"", "cannot be opened"}};
  for (bool byHost : {false, true}) {
    OperatorSetHandler(byHost ? &HostOperator::Answer : nullptr, &host);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (byHost ? " by the host" : " in the window"));
      std::filesystem::remove("log.txt");
      scripted.Answer(DialogKind::kPicture, 1, 0);
      EXPECT_EQ(dispatch::ItemServices().AskAboutPicture(c.path), operator_ui::kClosed);
      EXPECT_EQ(LogLines(), (std::vector<std::string>{"Image dialog not shown (the picture " +
                                                      std::string(c.path) + " " + c.why +
                                                      "): the answer counts as failed"}));
    }
  }
  OperatorSetHandler(nullptr, &host);
  EXPECT_TRUE(scripted.shown().empty());
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
