/*
 * Unit tests of the two UIs that need no window. ScriptedUi is built from a script of answer,
 * on-progress, modifiers and press lines, plus an optional transcript path. The tests drive
 * alerts, sheets, progress windows and installer panes through it and check both what it returns
 * and the transcript lines it records. TerminalUi is run over in-memory input and output streams,
 * with the typed answers as the test parameter. Sheet results and progress actions arrive only
 * when the FakeRunLoop is run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "FakeRunLoop.h"
#include "TempDir.h"
#include "platform/ScriptedUi.h"
#include "platform/TerminalUi.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The keyboard default is the first button (Yes) and the unattended choice is the second (No), as
// the Enter and no-input terminal cases and the exhausted script below show.
platform::AlertSpec question(const char* key = "msg_q") {
  return {{key, "Question?"}, {}, {{"msg_yes", "Yes"}, {"msg_no", "No"}}, platform::AlertStyle::Informational, 0, 1};
}

// Counts the delegate calls that the script triggers; refusing to close is what the transcript
// reports as closes=no.
struct WindowUser : platform::ProgressWindowDelegate {
  int cancels = 0;
  int closes = 0;
  void cancel() override { ++cancels; }
  bool windowShouldClose() override {
    ++closes;
    return false;
  }
};

TEST(ScriptedUi, AnswersAreMatchedByTitleAndUsedOnce) {
  platform::FakeRunLoop loop;
  // msg_other's line does not match msg_q, text after # is ignored, and * matches any title.
  platform::ScriptedUi ui(loop, "answer msg_other msg_no\nanswer msg_q msg_no  # first\nanswer * msg_yes\n", "");
  EXPECT_EQ(ui.runModal(question()), platform::kAlertSecondButtonReturn);      // its own line
  EXPECT_EQ(ui.runModal(question()), platform::kAlertFirstButtonReturn);       // the wildcard
  EXPECT_EQ(ui.runModal(question("msg_other")), platform::kAlertSecondButtonReturn);  // still unused
  // Nothing left: the unattended choice.
  EXPECT_EQ(ui.runModal(question()), platform::kAlertSecondButtonReturn);
  // The fallback answer is recorded with an (unanswered) mark.
  EXPECT_THAT(ui.transcript().back(), HasSubstr("answer=msg_no (unanswered)"));
}

TEST(ScriptedUi, UnansweredDialogWithoutUnattendedChoiceTakesTheKeyboardDefault) {
  platform::FakeRunLoop loop;
  // msg_maybe names no button of the alert, so this line answers nothing.
  platform::ScriptedUi ui(loop, "answer msg_q msg_maybe\n", "");
  auto alert = question();
  alert.unattendedChoice = -1;
  alert.keyboardDefault = 1;
  // With no unattended choice, the keyboard default (index 1) is used, which is the second button.
  EXPECT_EQ(ui.runModal(alert), platform::kAlertSecondButtonReturn);
  EXPECT_THAT(ui.transcript().back(), HasSubstr("(unanswered; no button msg_maybe)"));
  EXPECT_THAT(ui.transcript().back(),
              HasSubstr("alert style=informational title=msg_q message=\"\" buttons=msg_yes,msg_no default=msg_no"));
}

TEST(ScriptedUi, SheetCompletesOnALaterPass) {
  platform::FakeRunLoop loop;
  platform::ScriptedUi ui(loop, "answer msg_q msg_yes\n", "");
  auto window = ui.createProgressWindow();
  int result = 0;
  ui.beginSheet(*window, question(), [&](int r) { result = r; });
  // beginSheet returns before the handler runs; the answer is delivered through the loop.
  EXPECT_EQ(result, 0);
  loop.runUntilIdle();
  EXPECT_EQ(result, platform::kAlertFirstButtonReturn);
  EXPECT_THAT(ui.transcript().back(), HasSubstr("sheet "));
}

TEST(ScriptedUi, ProgressActionsPressOnceWhenReached) {
  platform::FakeRunLoop loop;
  platform::ScriptedUi ui(loop, "on-progress 50 cancel\non-progress 20 close\n", "");
  auto window = ui.createProgressWindow();
  WindowUser user;
  window->setDelegate(&user);
  // 10 reaches neither threshold, so nothing is pressed.
  window->setProgress(10);
  loop.runUntilIdle();
  EXPECT_EQ(user.closes + user.cancels, 0);
  // 25 passes 20 and triggers close, and 60 passes 50 and triggers cancel; 70 repeats neither,
  // since each action fires once.
  window->setProgress(25);
  window->setProgress(60);
  window->setProgress(70);
  loop.runUntilIdle();
  EXPECT_EQ(user.closes, 1);
  EXPECT_EQ(user.cancels, 1);
  EXPECT_THAT(ui.transcript(), ::testing::Contains("window close-box closes=no"));
}

TEST(ScriptedUi, ModifiersAndTranscriptFile) {
  TempDir tmp;
  platform::FakeRunLoop loop;
  {
    // The UI is destroyed at the closing brace, before the transcript file is opened and read.
    platform::ScriptedUi ui(loop, "modifiers command,option,control\n", tmp / "t.txt");
    // Command, option and control combine to 0x1900.
    EXPECT_EQ(ui.currentKeyModifiers(), 0x0100u | 0x0800u | 0x1000u);
    ui.runModal(question());
  }
  std::FILE* f = std::fopen((tmp / "t.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_THAT(std::string(line), HasSubstr("title=msg_q"));
}

// currentSection is zero-based, so it is shown as 2/3. The field text holds a newline and quotes,
// which the transcript escapes. Previous is disabled, so the terminal UI offers no Back.
platform::InstallerPaneDisplay paneDisplay() {
  platform::InstallerPaneDisplay pane;
  pane.sections = {"Introduction", "Preparing", "Install"};
  pane.currentSection = 1;
  pane.paneTitle = "Preparing";
  pane.fields = {{"descriptionField_", "Line one\nsays \"hi\""}};
  pane.buttons = {{"buttonSelectFolder_", "Change Folder"}};
  pane.previousEnabled = false;
  return pane;
}

TEST(ScriptedUi, InstallerPressesAreUsedInOrderWithTheirKeys) {
  platform::FakeRunLoop loop;
  // The modifiers line sets keys that are held throughout; a press may add its own keys for that
  // press only.
  platform::ScriptedUi ui(loop, "modifiers shift\npress continue command,option,control\npress button buttonSelectFolder_\npress back\n", "");
  auto a = ui.runInstallerPane(paneDisplay());
  EXPECT_EQ(a.kind, platform::InstallerAction::Continue);
  // 0x1900 from the three keys of the press, ORed with 0x0200 from the modifiers line, gives
  // 0x1b00, as the transcript line shows.
  EXPECT_EQ(ui.currentKeyModifiers(), 0x1900u | 0x0200u);
  EXPECT_THAT(ui.transcript()[0], HasSubstr("pane section=2/3 \"Preparing\" title=\"Preparing\""));
  EXPECT_THAT(ui.transcript()[0], HasSubstr("fields=descriptionField_=\"Line one\\nsays \\\"hi\\\"\";"));
  EXPECT_THAT(ui.transcript()[0], HasSubstr("buttons=buttonSelectFolder_=\"Change Folder\"; previous=no next=yes"));
  EXPECT_EQ(ui.transcript()[1], "press continue modifiers=0x1b00");
  a = ui.runInstallerPane(paneDisplay());
  EXPECT_EQ(a.kind, platform::InstallerAction::Button);
  EXPECT_EQ(a.button, "buttonSelectFolder_");
  EXPECT_EQ(ui.currentKeyModifiers(), 0x0200u);  // the keys of that press only
  EXPECT_EQ(ui.runInstallerPane(paneDisplay()).kind, platform::InstallerAction::Back);
  // With no presses left the pane is quit, and the transcript marks it unanswered.
  EXPECT_EQ(ui.runInstallerPane(paneDisplay()).kind, platform::InstallerAction::Quit);
  EXPECT_EQ(ui.transcript().back(), "press quit (unanswered)");
}

TEST(ScriptedUi, MalformedScriptIsRejected) {
  platform::FakeRunLoop loop;
  // Each script breaks one rule: a wrong word count, an unknown command, a non-numeric threshold,
  // an unknown action or key, or a button press without a name.
  for (const char* script : {"answer only-one\n", "bogus line\n", "on-progress x cancel\n", "on-progress 5 jump\n",
                             "modifiers hyper\n", "answer a b c\n", "press\n", "press sideways\n", "press button\n",
                             "press continue hyper\n", "press back command extra\n"}) {
    SCOPED_TRACE(script);
    // The constructor rejects a bad script by throwing.
    EXPECT_THROW(platform::ScriptedUi(loop, script, ""), std::runtime_error);
  }
}

// The terminal UI over in-memory streams standing for a pipe.
struct TerminalCase {
  const char* name;
  const char* input;
  int expected;  // AlertReturn
};

class TerminalUiTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalUiTest, ReadsTheAnswer) {
  platform::FakeRunLoop loop;
  std::string input = GetParam().input;
  // fmemopen reads from input's buffer, so input must outlive the stream.
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  char* outBuf = nullptr;
  size_t outSize = 0;
  // open_memstream allocates outBuf; the test frees it after closing the stream.
  std::FILE* out = open_memstream(&outBuf, &outSize);
  {
    platform::TerminalUi ui(loop, in, out);
    EXPECT_EQ(ui.runModal(question()), GetParam().expected);
  }
  std::fclose(in);
  std::fclose(out);
  // outBuf and outSize are read after fclose, which leaves them describing everything written.
  std::string shown(outBuf, outSize);
  std::free(outBuf);
  EXPECT_THAT(shown, HasSubstr("Question?"));
  // The first button is listed as 1 and marked as the one taken on Enter.
  EXPECT_THAT(shown, HasSubstr("1) Yes  [Enter]"));
}

struct PaneCase {
  const char* name;
  const char* input;
  platform::InstallerAction::Kind kind;
  const char* button;
};

class TerminalInstallerTest : public ::testing::TestWithParam<PaneCase> {};

TEST_P(TerminalInstallerTest, ReadsTheAction) {
  platform::FakeRunLoop loop;
  std::string input = GetParam().input;
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  // Output is discarded; only the returned action is checked.
  std::FILE* out = std::fopen("/dev/null", "w");
  platform::TerminalUi ui(loop, in, out);
  auto action = ui.runInstallerPane(paneDisplay());  // Back is not offered on this pane
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(action.kind, GetParam().kind);
  EXPECT_EQ(action.button, GetParam().button);
}

// Enter and c continue, and 1 presses the pane's only button. b is refused because Previous is
// disabled, and then q quits. No input, or an out-of-range number followed by end of input, quits.
INSTANTIATE_TEST_SUITE_P(
    Platform, TerminalInstallerTest,
    ::testing::Values(PaneCase{"Enter", "\n", platform::InstallerAction::Continue, ""},
                      PaneCase{"Letter", "c\n", platform::InstallerAction::Continue, ""},
                      PaneCase{"PaneButton", "1\n", platform::InstallerAction::Button, "buttonSelectFolder_"},
                      PaneCase{"BackNotOffered", "b\nq\n", platform::InstallerAction::Quit, ""},
                      PaneCase{"NoInput", "", platform::InstallerAction::Quit, ""},
                      PaneCase{"OutOfRange", "7\n", platform::InstallerAction::Quit, ""}),
    [](const auto& info) { return info.param.name; });

// 2 picks the second button, and yes picks the first by its title. Enter takes the keyboard
// default. Unusable lines are skipped until a valid one, and end of input gives the unattended
// choice, No.
INSTANTIATE_TEST_SUITE_P(Platform, TerminalUiTest,
                         ::testing::Values(TerminalCase{"Number", "2\n", platform::kAlertSecondButtonReturn},
                                           TerminalCase{"Title", "yes\n", platform::kAlertFirstButtonReturn},
                                           TerminalCase{"EnterIsTheDefault", "\n", platform::kAlertFirstButtonReturn},
                                           TerminalCase{"JunkThenAnswer", "7\nmaybe\n2\n", platform::kAlertSecondButtonReturn},
                                           TerminalCase{"NoInputIsUnattended", "", platform::kAlertSecondButtonReturn},
                                           TerminalCase{"OnlyJunkIsUnattended", "x\ny\nz\n", platform::kAlertSecondButtonReturn}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
