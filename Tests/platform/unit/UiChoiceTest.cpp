// Which UI makeUi makes, with and without a window UI registered.
#include <gtest/gtest.h>

#include <stdexcept>

#include "FakeRunLoop.h"
#include "platform/ScriptedUi.h"
#include "platform/Services.h"
#include "platform/TerminalUi.h"

namespace {

// Stands in for the window UI; records that a display was asked for.
class StubWindowUi final : public platform::Ui {
 public:
  // Every override returns an empty or fixed value; the test checks only the dynamic type that
  // makeUi hands back.
  std::unique_ptr<platform::ProgressWindow> createProgressWindow() override { return nullptr; }
  platform::Rect mainScreenFrame() const override { return {}; }
  void activateIgnoringOtherApps() override {}
  int runModal(const platform::AlertSpec&) override { return platform::kAlertFirstButtonReturn; }
  void beginSheet(platform::ProgressWindow&, const platform::AlertSpec&, std::function<void(int)>) override {}
  void beginSheet(const platform::AlertSpec&, std::function<void(int)>) override {}
  platform::InstallerAction runInstallerPane(const platform::InstallerPaneDisplay&) override { return {}; }
  unsigned currentKeyModifiers() const override { return 0; }
};

// Counts calls to either factory below, so each case can tell whether makeUi tried the window UI
// at all; the test resets it to zero before each makeUi.
int factoryCalls = 0;
std::unique_ptr<platform::Ui> opens(const platform::Environment&, platform::RunLoop&) {
  ++factoryCalls;
  return std::make_unique<StubWindowUi>();
}
// A window UI that cannot open: makeUi falls back to the terminal when no UI was named, and throws
// when "window" was named.
std::unique_ptr<platform::Ui> cannotOpen(const platform::Environment&, platform::RunLoop&) {
  ++factoryCalls;
  return nullptr;
}

// Throws means makeUi must throw std::runtime_error, so no object is checked.
enum class Made { Terminal, Scripted, Window, Throws };

struct Case {
  const char* name;
  const char* ui;       // TSL_UI, nullptr: unset
  const char* display;  // DISPLAY, nullptr: unset
  // nullptr registers no window UI at all.
  platform::WindowUiFactory factory;
  Made made;
  // The number of factory calls makeUi is expected to make; it is 0 where the choice is settled
  // without trying a window.
  int factoryCalls;
};

class UiChoiceTest : public ::testing::TestWithParam<Case> {
 protected:
  // The registered factory outlives the test, so it is cleared to keep one case's factory from
  // reaching the next.
  void TearDown() override { platform::setWindowUiFactory(nullptr); }
};

TEST_P(UiChoiceTest, MakesTheChosenUi) {
  const Case& c = GetParam();
  platform::Environment env;
  if (c.ui) env.set(platform::env::kUi, c.ui);
  if (c.display) env.set("DISPLAY", c.display);
  platform::setWindowUiFactory(c.factory);
  // Reset after registering and before makeUi, so the count covers only makeUi's own calls.
  factoryCalls = 0;
  platform::FakeRunLoop loop;
  if (c.made == Made::Throws) {
    EXPECT_THROW(platform::makeUi(env, loop), std::runtime_error);
  } else {
    auto ui = platform::makeUi(env, loop);
    ASSERT_TRUE(ui);
    switch (c.made) {
      case Made::Terminal: EXPECT_TRUE(dynamic_cast<platform::TerminalUi*>(ui.get())); break;
      case Made::Scripted: EXPECT_TRUE(dynamic_cast<platform::ScriptedUi*>(ui.get())); break;
      case Made::Window: EXPECT_TRUE(dynamic_cast<StubWindowUi*>(ui.get())); break;
      // Never reached, since Throws takes the other branch; it is listed so the switch names every
      // enumerator.
      case Made::Throws: break;
    }
  }
  // Checked on the throwing path too: "window" with cannotOpen tries the factory once before
  // throwing, while an unknown name such as "windows" throws without trying it.
  EXPECT_EQ(factoryCalls, c.factoryCalls);
}

// With TSL_UI unset or empty, a window is tried only when DISPLAY is set and a factory is
// registered; each case's name field becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Choices, UiChoiceTest,
    ::testing::Values(
        Case{"UnsetWithDisplayOpensAWindow", nullptr, ":5", &opens, Made::Window, 1},
        Case{"UnsetWithoutDisplayIsTheTerminal", nullptr, nullptr, &opens, Made::Terminal, 0},
        Case{"EmptyIsLikeUnset", "", ":5", &opens, Made::Window, 1},
        Case{"UnsetDisplayThatCannotOpenFallsBack", nullptr, ":5", &cannotOpen, Made::Terminal, 1},
        Case{"UnsetWithoutWindowUiIsTheTerminal", nullptr, ":5", nullptr, Made::Terminal, 0},
        Case{"TerminalNeverOpensAWindow", "terminal", ":5", &opens, Made::Terminal, 0},
        Case{"ScriptedNeverOpensAWindow", "scripted", ":5", &opens, Made::Scripted, 0},
        Case{"WindowAskedFor", "window", ":5", &opens, Made::Window, 1},
        Case{"WindowThatCannotOpenIsAnError", "window", ":5", &cannotOpen, Made::Throws, 1},
        Case{"WindowWithoutWindowUiIsAnError", "window", ":5", nullptr, Made::Throws, 0},
        Case{"UnknownChoiceIsAnError", "windows", ":5", &opens, Made::Throws, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
