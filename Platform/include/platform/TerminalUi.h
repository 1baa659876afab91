#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/Ui.h"

namespace platform {

// Prompts on the terminal; the progress bar is redrawn only when its whole
// percentage changes. Without a terminal on stdin every dialog takes its
// keyboard default, which is printed.
class TerminalUi final : public Ui {
 public:
  // `display`: the X display whose keyboard tells the modifier keys held
  // ("": none are ever held).
  explicit TerminalUi(RunLoop& loop, std::FILE* in = stdin, std::FILE* out = stdout, std::string display = {});

  std::unique_ptr<ProgressWindow> createProgressWindow() override;
  Rect mainScreenFrame() const override { return {0, 0, 1440, 900}; }
  void activateIgnoringOtherApps() override {}
  int runModal(const AlertSpec& alert) override;
  void beginSheet(ProgressWindow& window, const AlertSpec& alert, std::function<void(int)> completion) override;
  void beginSheet(const AlertSpec& alert, std::function<void(int)> completion) override;
  InstallerAction runInstallerPane(const InstallerPaneDisplay& pane) override;
  unsigned currentKeyModifiers() const override;

 private:
  RunLoop& loop_;
  std::FILE* in_;
  std::FILE* out_;
  std::string display_;
};

}  // namespace platform
