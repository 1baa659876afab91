/*
 * Implements the user interface on a pair of stdio streams: alerts and installer panes are printed
 * as numbered menus and answered by typing a line, and progress windows draw a text bar. Input may
 * be a terminal or a pipe; at end of input, or after 20 unusable answers, each prompt settles on a
 * fallback choice instead of waiting. Sheets are answered synchronously, and only their completion
 * is posted to the run loop.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/KeyboardState.h"
#include "platform/TerminalUi.h"

namespace platform {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Uses the key when the text is empty.
std::string shown(const UiText& t) { return t.text.empty() ? t.key : t.text; }

class TerminalProgressWindow final : public ProgressWindow {
 public:
  TerminalProgressWindow(RunLoop& loop, std::FILE* in, std::FILE* out) : loop_(loop), in_(in), out_(out) {
    // On a terminal the bar is redrawn in place; otherwise lines are appended.
    tty_ = isatty(fileno(out_));
  }
  ~TerminalProgressWindow() override {
    if (watch_) loop_.removeWatch(watch_);
    // Ends the line the in-place bar was left on.
    if (drawn_ && tty_) std::fputc('\n', out_);
  }
  void setDelegate(ProgressWindowDelegate* delegate) override { delegate_ = delegate; }
  void setTitle(const UiText& title) override { title_ = shown(title); }
  void setIcon(const std::string&) override {}
  void setDescription(const UiText& text) override { description_ = shown(text); }
  void setCancelTitle(const UiText& title) override { cancelTitle_ = shown(title); }
  void setIndeterminate(bool) override {}
  // Only stores the value; drawing waits for display() or new percentage text.
  void setProgress(double percent) override { percent_ = std::clamp(percent, 0.0, 100.0); }
  void setPercentageText(const std::string& text) override {
    percentage_ = text;
    display();
  }
  void display() override {
    if (!visible_) return;
    // lastDrawn_ starts at -1, so the first display always draws.
    int whole = static_cast<int>(percent_);
    // Redraw only when something visible changed, so a fast transfer does
    // not spend its time writing to the terminal.
    if (whole == lastDrawn_ && percentage_ == lastText_) return;
    lastDrawn_ = whole;
    lastText_ = percentage_;
    constexpr int kWidth = 40;
    // At 37 percent, 37 * 40 / 100 = 14 of the 40 cells are filled.
    int filled = whole * kWidth / 100;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '-');
    if (tty_) {
      std::fprintf(out_, "\r  [%s] %5s", bar.c_str(), percentage_.c_str());
    } else if (whole / 10 != lastLine_ || whole == 100) {
      lastLine_ = whole / 10;
      std::fprintf(out_, "  [%s] %s\n", bar.c_str(), percentage_.c_str());
    }
    std::fflush(out_);
    drawn_ = true;
  }
  Rect frame() const override { return frame_; }
  void setFrameOrigin(double x, double y) override {
    frame_.x = x;
    frame_.y = y;
  }
  void makeKeyAndOrderFront() override {
    // The header is printed once, however often this is called.
    if (visible_) return;
    visible_ = true;
    std::fprintf(out_, "== %s ==\n%s\n", title_.c_str(), description_.c_str());
    if (isatty(fileno(in_))) {
      std::fprintf(out_, "(press Enter to %s)\n", cancelTitle_.c_str());
      // Enter plays the Cancel button.
      watch_ = loop_.watchFd(fileno(in_), RunLoop::kReadable, [this](unsigned) {
        char line[256];
        // End of input removes the watch so a closed stream does not keep firing.
        if (!std::fgets(line, sizeof line, in_)) {
          loop_.removeWatch(watch_);
          watch_ = 0;
          return;
        }
        if (delegate_) delegate_->cancel();
      });
    }
    std::fflush(out_);
  }

 private:
  RunLoop& loop_;
  std::FILE* in_;
  std::FILE* out_;
  bool tty_ = false;
  bool visible_ = false;
  bool drawn_ = false;
  RunLoop::Id watch_ = 0;
  ProgressWindowDelegate* delegate_ = nullptr;
  std::string title_, description_, cancelTitle_, percentage_, lastText_;
  double percent_ = 0;
  int lastDrawn_ = -1;
  int lastLine_ = -1;
  Rect frame_{0, 0, 420, 140};
};

}  // namespace

TerminalUi::TerminalUi(RunLoop& loop, std::FILE* in, std::FILE* out, std::string display)
    : loop_(loop), in_(in), out_(out), display_(std::move(display)) {}

unsigned TerminalUi::currentKeyModifiers() const { return x11ModifierKeys(display_); }

std::unique_ptr<ProgressWindow> TerminalUi::createProgressWindow() {
  return std::make_unique<TerminalProgressWindow>(loop_, in_, out_);
}

int TerminalUi::runModal(const AlertSpec& alert) {
  const int count = static_cast<int>(alert.buttons.size());
  // The default button is kept in range, and is 0 when there are no buttons.
  const int fallback = std::clamp(alert.keyboardDefault, 0, std::max(count - 1, 0));
  std::fprintf(out_, "\n%s %s\n", alert.style == AlertStyle::Critical ? "(!)" : "(i)", shown(alert.title).c_str());
  std::string message = shown(alert.message);
  // A message that is empty or all spaces is not printed.
  if (message.find_first_not_of(' ') != std::string::npos) std::fprintf(out_, "    %s\n", message.c_str());
  for (int i = 0; i < count; ++i) {
    std::fprintf(out_, "    %d) %s%s\n", i + 1, shown(alert.buttons[i]).c_str(), i == fallback ? "  [Enter]" : "");
  }
  // Answers may come from a terminal or a pipe; at the end of input nobody
  // is there to answer. A bounded number of attempts: junk must not spin.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::fprintf(out_, "> ");
    std::fflush(out_);
    char line[256];
    if (!std::fgets(line, sizeof line, in_)) break;
    std::string answer(line);
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    // Echoing piped answers keeps the printed dialog readable as a log.
    if (!isatty(fileno(in_))) std::fprintf(out_, "%s\n", answer.c_str());  // show piped answers
    if (answer.empty()) return kAlertFirstButtonReturn + fallback;
    char* end = nullptr;
    long n = std::strtol(answer.c_str(), &end, 10);
    // A button number answers, so "2" gives kAlertFirstButtonReturn + 1; otherwise a button label
    // is compared case-insensitively.
    if (*end == '\0' && n >= 1 && n <= count) return kAlertFirstButtonReturn + static_cast<int>(n - 1);
    for (int i = 0; i < count; ++i) {
      if (lower(shown(alert.buttons[i])) == lower(answer)) return kAlertFirstButtonReturn + i;
    }
    std::fprintf(out_, "    Please answer 1 to %d.\n", count);
  }
  // Unanswered dialogs take the unattended choice when it names a button, else the default.
  int unattended = alert.unattendedChoice >= 0 && alert.unattendedChoice < count ? alert.unattendedChoice : fallback;
  std::fprintf(out_, "    -> %s (no answer given)\n", count ? shown(alert.buttons[unattended]).c_str() : "");
  std::fflush(out_);
  return kAlertFirstButtonReturn + unattended;
}

void TerminalUi::beginSheet(ProgressWindow&, const AlertSpec& alert, std::function<void(int)> completion) {
  beginSheet(alert, std::move(completion));
}

InstallerAction TerminalUi::runInstallerPane(const InstallerPaneDisplay& pane) {
  std::fprintf(out_, "\n");
  for (int i = 0; i < static_cast<int>(pane.sections.size()); ++i) {
    // The current section is marked with '>'.
    std::fprintf(out_, "%s %s\n", i == pane.currentSection ? "  >" : "   ", pane.sections[i].c_str());
  }
  std::fprintf(out_, "== %s ==\n", pane.paneTitle.c_str());
  for (const auto& [name, text] : pane.fields) {
    if (!text.empty()) std::fprintf(out_, "%s\n", text.c_str());
  }
  for (std::size_t i = 0; i < pane.buttons.size(); ++i) {
    std::fprintf(out_, "    %zu) %s\n", i + 1, pane.buttons[i].second.c_str());
  }
  std::fprintf(out_, "    c) %s%s    q) Quit\n", pane.lastPane ? "Close" : "Continue", pane.nextEnabled ? "  [Enter]" : " (unavailable)");
  if (pane.previousEnabled) std::fprintf(out_, "    b) Go Back\n");
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::fprintf(out_, "> ");
    std::fflush(out_);
    char line[256];
    if (!std::fgets(line, sizeof line, in_)) break;
    // Lowercased so "C", "B" and "Q" work too.
    std::string answer = lower(line);
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    if (!isatty(fileno(in_))) std::fprintf(out_, "%s\n", answer.c_str());
    // Enter or "c" continues only when Continue is available; otherwise the line counts as a
    // failed attempt.
    if ((answer.empty() || answer == "c") && pane.nextEnabled) return {InstallerAction::Continue, {}};
    if (answer == "b" && pane.previousEnabled) return {InstallerAction::Back, {}};
    if (answer == "q") return {InstallerAction::Quit, {}};
    char* end = nullptr;
    long n = std::strtol(answer.c_str(), &end, 10);
    if (!answer.empty() && *end == '\0' && n >= 1 && n <= static_cast<long>(pane.buttons.size())) {
      // A number picks that pane button and returns its identifier.
      return {InstallerAction::Button, pane.buttons[n - 1].first};
    }
    std::fprintf(out_, "    Please answer with one of the letters or numbers shown.\n");
  }
  // With no usable answer the installer quits.
  std::fprintf(out_, "    -> Quit (no answer given)\n");
  std::fflush(out_);
  return {InstallerAction::Quit, {}};
}

void TerminalUi::beginSheet(const AlertSpec& alert, std::function<void(int)> completion) {
  // Blocks on the terminal here; the completion is still posted so it runs after beginSheet
  // returns.
  int result = runModal(alert);
  loop_.post([completion = std::move(completion), result] { completion(result); });
}

}  // namespace platform
