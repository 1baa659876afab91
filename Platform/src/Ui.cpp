#include <stdexcept>

#include "platform/ScriptedUi.h"
#include "platform/TerminalUi.h"
#include "platform/Services.h"

namespace platform {

std::unique_ptr<Ui> makeUi(const Environment& env, RunLoop& loop) {
  std::string kind = env.getOr(env::kUi, "terminal");
  if (kind == "terminal" || kind.empty()) {
    return std::make_unique<TerminalUi>(loop, stdin, stdout, env.getOr("DISPLAY", ""));
  }
  if (kind == "scripted") {
    return ScriptedUi::fromFile(loop, env.getOr(env::kUiScript, ""), env.getOr(env::kUiTranscript, ""));
  }
  throw std::runtime_error("unknown " + std::string(env::kUi) + " value \"" + kind +
                           "\" (use terminal or scripted)");
}

}  // namespace platform
