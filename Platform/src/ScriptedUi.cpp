/*
 * Plays a user interface from a text script instead of a person, logging every visible change as
 * one line in memory and, optionally, in a transcript file. The constructor parses the script once
 * into answers for alerts, progress-triggered cancel or close actions, key modifiers and an
 * ordered list of installer-pane presses. Each alert consumes the first unused matching answer;
 * panes consume presses in order and end as Quit when none remain. Progress actions and sheet
 * completions are posted to the run loop, so they run after the call that caused them returns.
 */
#include "platform/ScriptedUi.h"
#include "platform/UiTranscript.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platform {
namespace {

using transcript::textField;

// A progress window with no screen: each setter records one transcript line, and setProgress
// triggers the script's on-progress actions.
class ScriptedProgressWindow final : public ProgressWindow {
 public:
  explicit ScriptedProgressWindow(ScriptedUi& ui) : ui_(ui) {}
  void setDelegate(ProgressWindowDelegate* delegate) override { delegate_ = delegate; }
  void setTitle(const UiText& title) override { ui_.record("window title=" + textField(title)); }
  void setIcon(const std::string& name) override { ui_.record("window icon=" + name); }
  void setDescription(const UiText& text) override { ui_.record("window description=" + textField(text)); }
  void setCancelTitle(const UiText& title) override { ui_.record("window cancel=" + textField(title)); }
  void setIndeterminate(bool indeterminate) override {
    ui_.record(std::string("window determinate=") + (indeterminate ? "no" : "yes"));
  }
  void setProgress(double percent) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "progress %.2f", percent);
    ui_.record(buf);
    for (auto& action : ui_.progressActions()) {
      // Each action fires once, at the first progress at or above its threshold; with actions at
      // 50 and 90, a jump from 40 to 95 fires both in one call.
      if (action.done || percent < action.percent) continue;
      action.done = true;
      bool close = action.close;
      // The user acts after the window has been drawn, not inside the update.
      ui_.loop().post([this, close] {
        if (!delegate_) return;
        if (close) {
          // A close-box click records whether the delegate allowed the close; a cancel is recorded
          // before the delegate is told.
          bool closes = delegate_->windowShouldClose();
          ui_.record(std::string("window close-box closes=") + (closes ? "yes" : "no"));
        } else {
          ui_.record("window cancel-pressed");
          delegate_->cancel();
        }
      });
    }
  }
  void display() override {}
  void setPercentageText(const std::string& text) override { ui_.record("percentage " + text); }
  Rect frame() const override { return frame_; }
  void setFrameOrigin(double x, double y) override {
    frame_.x = x;
    frame_.y = y;
    char buf[96];
    std::snprintf(buf, sizeof buf, "window origin=%g,%g", x, y);
    ui_.record(buf);
  }
  void makeKeyAndOrderFront() override { ui_.record("window front"); }

 private:
  ScriptedUi& ui_;
  ProgressWindowDelegate* delegate_ = nullptr;
  Rect frame_{0, 0, 420, 140};
};

// Unknown names give 0, which parseModifiers treats as an error.
unsigned modifierBit(const std::string& name) {
  if (name == "command") return 0x0100;
  if (name == "shift") return 0x0200;
  if (name == "option") return 0x0800;
  if (name == "control") return 0x1000;
  return 0;
}

// Reads a comma-separated list such as "command,shift" and ORs its bits into `bits` without
// clearing them first; an empty item or unknown name returns false.
bool parseModifiers(const std::string& list, unsigned& bits) {
  std::istringstream keys(list);
  std::string key;
  while (std::getline(keys, key, ',')) {
    unsigned bit = modifierBit(key);
    if (!bit) return false;
    bits |= bit;
  }
  return true;
}

}  // namespace

ScriptedUi::ScriptedUi(RunLoop& loop, const std::string& script, const std::string& transcriptPath)
    : loop_(loop) {
  // Parsed before the transcript is opened, so a malformed script throws without creating the
  // file.
  parse(script);
  if (!transcriptPath.empty()) {
    // Opened for append, so several runs can share one transcript; the "e" flag is glibc's
    // close-on-exec.
    transcript_ = std::fopen(transcriptPath.c_str(), "ae");
    if (!transcript_) {
      throw std::runtime_error("cannot write the UI transcript " + transcriptPath + ": " + std::strerror(errno));
    }
  }
}

std::unique_ptr<ScriptedUi> ScriptedUi::fromFile(RunLoop& loop, const std::string& scriptPath,
                                                 const std::string& transcriptPath) {
  std::string script;
  // No script path means an empty script: no answers and no presses.
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the UI script " + scriptPath);
    std::ostringstream text;
    text << in.rdbuf();
    script = text.str();
  }
  return std::make_unique<ScriptedUi>(loop, script, transcriptPath);
}

ScriptedUi::~ScriptedUi() {
  if (transcript_) std::fclose(transcript_);
}

void ScriptedUi::parse(const std::string& script) {
  std::istringstream lines(script);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Everything from '#' on is a comment, and lines left blank are skipped.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb)) continue;
    // Line numbers count from 1, and the message shows the line with its comment removed.
    auto bad = [&] {
      return std::runtime_error("UI script line " + std::to_string(number) + " is malformed: " + line);
    };
    std::string a, b, rest;
    if (verb == "answer") {
      // answer TITLE BUTTON; an extra word makes the line malformed, here and for every verb
      // below.
      if (!(words >> a >> b) || (words >> rest)) throw bad();
      answers_.push_back({a, b});
    } else if (verb == "on-progress") {
      double percent;
      if (!(words >> percent >> a) || (a != "cancel" && a != "close") || (words >> rest)) throw bad();
      progressActions_.push_back({percent, a == "close"});
    } else if (verb == "modifiers") {
      if (!(words >> a) || (words >> rest)) throw bad();
      // Repeated modifiers lines accumulate into the same bits.
      if (!parseModifiers(a, modifiers_)) throw bad();
    } else if (verb == "press") {
      Press press;
      if (!(words >> a)) throw bad();
      if (a == "continue") {
        press.action.kind = InstallerAction::Continue;
      } else if (a == "back") {
        press.action.kind = InstallerAction::Back;
      } else if (a == "quit") {
        press.action.kind = InstallerAction::Quit;
      } else if (a == "button" && (words >> b)) {
        press.action.kind = InstallerAction::Button;
        press.action.button = b;
      } else {
        throw bad();
      }
      // An optional modifier list may follow, as in "press continue option"; any further word is
      // rejected.
      if ((words >> rest) && !parseModifiers(rest, press.modifiers)) throw bad();
      if (words >> rest) throw bad();
      // A pending await belongs to this press and is cleared, so the next press starts without
      // one.
      press.await = std::move(pendingAwait_);
      pendingAwait_.clear();
      presses_.push_back(press);
    } else if (verb == "await") {
      // Only one await may be pending before the next press.
      if (!(words >> a) || (words >> rest) || !pendingAwait_.empty()) throw bad();
      pendingAwait_ = a;
    } else {
      throw bad();
    }
  }
}

void ScriptedUi::record(const std::string& line) {
  lines_.push_back(line);
  if (transcript_) {
    std::fputs(line.c_str(), transcript_);
    std::fputc('\n', transcript_);
    // Flushed per line so a reader of the file sees each event as it happens.
    std::fflush(transcript_);
  }
}

int ScriptedUi::answer(const char* kind, const AlertSpec& alert) {
  const int count = static_cast<int>(alert.buttons.size());
  // Without a usable answer, the unattended choice is taken when it names a button, otherwise the
  // keyboard default.
  int chosen = alert.unattendedChoice >= 0 && alert.unattendedChoice < count ? alert.unattendedChoice
                                                                           : alert.keyboardDefault;
  std::string how = " (unanswered)";
  for (auto& a : answers_) {
    // Only the first unused answer whose title matches, or is "*", is considered, so answers are
    // consumed in script order.
    if (a.used || (a.titleKey != "*" && a.titleKey != alert.title.key)) continue;
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
      if (alert.buttons[i].key == a.buttonKey) {
        a.used = true;
        chosen = static_cast<int>(i);
        how.clear();
        break;
      }
    }
    if (!a.used) {
      // The script names a button this dialog lacks: say so, take the default.
      a.used = true;
      how = " (unanswered; no button " + a.buttonKey + ")";
    }
    break;
  }
  record(transcript::alertLine(kind, alert, chosen) + how);
  // For buttons ok and cancel and an answer "* cancel", chosen is 1 and the result is
  // kAlertFirstButtonReturn + 1.
  return kAlertFirstButtonReturn + chosen;
}

std::unique_ptr<ProgressWindow> ScriptedUi::createProgressWindow() {
  return std::make_unique<ScriptedProgressWindow>(*this);
}

void ScriptedUi::activateIgnoringOtherApps() { record("activate"); }

int ScriptedUi::runModal(const AlertSpec& alert) { return answer("alert", alert); }

void ScriptedUi::beginSheet(ProgressWindow&, const AlertSpec& alert, std::function<void(int)> completion) {
  beginSheet(alert, std::move(completion));
}

InstallerAction ScriptedUi::runInstallerPane(const InstallerPaneDisplay& pane) {
  record(transcript::paneLine(pane));

  // Running out of presses ends the installer as a Quit, with the modifiers cleared.
  if (nextPress_ >= presses_.size()) {
    pressModifiers_ = 0;
    record("press quit (unanswered)");
    return {InstallerAction::Quit, {}};
  }
  const Press& press = presses_[nextPress_++];
  if (!press.await.empty()) {
    // A test acts on the world between two presses; bounded, so a test
    // that never does ends instead of hanging.
    bool there = false;
    // Polls for the file every 10 ms, at most 3000 times, about 30 seconds in all.
    for (int i = 0; i < 3000 && !(there = ::access(press.await.c_str(), F_OK) == 0); ++i) ::usleep(10000);
    record("await " + press.await + (there ? " ok" : " timed out"));
  }
  // Updated before the press line is built from currentKeyModifiers().
  pressModifiers_ = press.modifiers;
  record(transcript::pressLine(press.action, currentKeyModifiers()));
  return press.action;
}

void ScriptedUi::beginSheet(const AlertSpec& alert, std::function<void(int)> completion) {
  int result = answer("sheet", alert);
  // Answered at once, but the completion is posted so it runs from the loop after beginSheet
  // returns, as it would for a real sheet.
  loop_.post([completion = std::move(completion), result] { completion(result); });
}

}  // namespace platform
