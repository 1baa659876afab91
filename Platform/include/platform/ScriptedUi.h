#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Ui.h"

namespace platform {

// A UI for tests: dialogs are answered from a script and every dialog and
// progress value is written to a transcript, one line each, flushed at once
// so that the transcript survives the process being killed.
//
// Script lines ('#' starts a comment):
//   answer TITLE_KEY BUTTON_KEY   answers the next dialog titled TITLE_KEY
//   answer * BUTTON_KEY           answers the next dialog of any title
//   on-progress PERCENT cancel    presses Cancel when progress reaches PERCENT
//   on-progress PERCENT close     clicks the close box likewise
//   modifiers KEY[,KEY...]        keys held: command, option, control, shift
//   press continue [KEYS]         the installer window's Continue, with keys held
//   press back | press quit       its Back and Quit
//   press button NAME [KEYS]      a pane's own button (its control name)
//   await PATH                    the next press waits (up to 30 s) until PATH exists
// Each answer and each press is used once, in order. A dialog without an
// answer gets its unattended choice (else its keyboard default); an
// installer window without a press is quit; the transcript says so.
class ScriptedUi final : public Ui {
 public:
  // Throws std::runtime_error for a malformed script or an unwritable
  // transcript. An empty transcript path keeps the transcript in memory only.
  ScriptedUi(RunLoop& loop, const std::string& script, const std::string& transcriptPath);
  static std::unique_ptr<ScriptedUi> fromFile(RunLoop& loop, const std::string& scriptPath,
                                              const std::string& transcriptPath);
  ~ScriptedUi() override;
  ScriptedUi(const ScriptedUi&) = delete;
  ScriptedUi& operator=(const ScriptedUi&) = delete;

  std::unique_ptr<ProgressWindow> createProgressWindow() override;
  Rect mainScreenFrame() const override { return {0, 0, 1440, 900}; }
  void activateIgnoringOtherApps() override;
  int runModal(const AlertSpec& alert) override;
  void beginSheet(ProgressWindow& window, const AlertSpec& alert, std::function<void(int)> completion) override;
  void beginSheet(const AlertSpec& alert, std::function<void(int)> completion) override;
  InstallerAction runInstallerPane(const InstallerPaneDisplay& pane) override;
  unsigned currentKeyModifiers() const override { return modifiers_ | pressModifiers_; }

  void record(const std::string& line);
  const std::vector<std::string>& transcript() const { return lines_; }

  struct ProgressAction {
    double percent;
    bool close;  // else Cancel
    bool done = false;
  };
  std::vector<ProgressAction>& progressActions() { return progressActions_; }
  RunLoop& loop() { return loop_; }

 private:
  void parse(const std::string& script);
  int answer(const char* kind, const AlertSpec& alert);

  struct Answer {
    std::string titleKey;
    std::string buttonKey;
    bool used = false;
  };
  RunLoop& loop_;
  std::FILE* transcript_ = nullptr;
  std::vector<std::string> lines_;
  std::vector<Answer> answers_;
  std::vector<ProgressAction> progressActions_;
  struct Press {
    InstallerAction action;
    unsigned modifiers = 0;
    std::string await;  // a file that must exist before the press
  };
  std::string pendingAwait_;
  std::vector<Press> presses_;
  std::size_t nextPress_ = 0;
  unsigned modifiers_ = 0;
  unsigned pressModifiers_ = 0;
};

}  // namespace platform
