#include <stdexcept>

#include "platform/ScriptedUi.h"
#include "platform/TerminalUi.h"
#include "platform/Services.h"

namespace platform {
namespace {

// Set by programs that link the window UI; the platform library itself
// stays free of any toolkit.
WindowUiFactory windowUiFactory = nullptr;

}  // namespace

void setWindowUiFactory(WindowUiFactory factory) { windowUiFactory = factory; }

std::unique_ptr<Ui> makeUi(const Environment& env, RunLoop& loop) {
  std::string kind = env.getOr(env::kUi, "");
  if (kind.empty()) {
    // Nobody chose: a window where a display can be opened, else the terminal.
    if (windowUiFactory && !env.getOr("DISPLAY", "").empty()) {
      if (auto ui = windowUiFactory(env, loop)) return ui;
    }
    kind = "terminal";
  }
  if (kind == "terminal") {
    return std::make_unique<TerminalUi>(loop, stdin, stdout, env.getOr("DISPLAY", ""));
  }
  if (kind == "scripted") {
    return ScriptedUi::fromFile(loop, env.getOr(env::kUiScript, ""), env.getOr(env::kUiTranscript, ""));
  }
  if (kind == "window") {
    if (!windowUiFactory) throw std::runtime_error("this program has no window UI");
    if (auto ui = windowUiFactory(env, loop)) return ui;
    throw std::runtime_error("the window UI cannot open the display \"" + env.getOr("DISPLAY", "") + "\"");
  }
  throw std::runtime_error("unknown " + std::string(env::kUi) + " value \"" + kind +
                           "\" (use terminal, scripted or window)");
}

}  // namespace platform
