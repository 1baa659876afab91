#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class AlertStyle { Informational, Critical };

// Which button ended an alert, counted from the first (default) button.
enum AlertReturn : int {
  kAlertFirstButtonReturn = 1000,
  kAlertSecondButtonReturn = 1001,
  kAlertThirdButtonReturn = 1002,
};

// A text shown to the user together with the localisation key it came
// from; the key is what scripted answers and transcripts refer to.
struct UiText {
  std::string key;
  std::string text;
};

struct AlertSpec {
  UiText title;             // the alert's message text
  UiText message;           // informative text, may be empty
  std::vector<UiText> buttons;  // one to three; the first is the default
  AlertStyle style = AlertStyle::Informational;
  // The button that Return presses (index into buttons).
  int keyboardDefault = 0;
  // What a user who is not there answers (index; -1: the keyboard default).
  // A UI that cannot ask anyone (no input, no scripted answer) takes it, so
  // that an unattended program declines and ends instead of retrying forever.
  int unattendedChoice = -1;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The user's actions on a progress window.
class ProgressWindowDelegate {
 public:
  virtual ~ProgressWindowDelegate() = default;
  virtual void cancel() = 0;                // the Cancel button
  virtual bool windowShouldClose() = 0;     // the close box; false keeps it
};

// A window with a title, an icon, a description line, a determinate bar,
// a percentage text and a Cancel button. Owned by whoever created it.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void setDelegate(ProgressWindowDelegate* delegate) = 0;
  virtual void setTitle(const UiText& title) = 0;
  virtual void setIcon(const std::string& imageName) = 0;
  virtual void setDescription(const UiText& text) = 0;
  virtual void setCancelTitle(const UiText& title) = 0;
  virtual void setIndeterminate(bool indeterminate) = 0;
  virtual void setProgress(double percent) = 0;  // 0..100
  virtual void display() = 0;                    // redraw now
  virtual void setPercentageText(const std::string& text) = 0;
  virtual Rect frame() const = 0;
  virtual void setFrameOrigin(double x, double y) = 0;
  virtual void makeKeyAndOrderFront() = 0;
};

// What the installer's window shows for the pane on screen.
struct InstallerPaneDisplay {
  std::vector<std::string> sections;  // section titles, in order
  int currentSection = 0;
  std::string paneTitle;
  std::vector<std::pair<std::string, std::string>> fields;   // control name, text
  std::vector<std::pair<std::string, std::string>> buttons;  // the pane's own: control name, title
  bool previousEnabled = true;
  bool nextEnabled = true;
  bool lastPane = false;  // Continue closes the installer
};

// What the user did on the installer's window.
struct InstallerAction {
  enum Kind { Continue, Back, Quit, Button };
  Kind kind = Quit;
  std::string button;  // the pane button's control name, for Button
};

// The user interface of a program: modal alerts, sheets, windows.
// Called on the main thread only.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual std::unique_ptr<ProgressWindow> createProgressWindow() = 0;
  virtual Rect mainScreenFrame() const = 0;
  virtual void activateIgnoringOtherApps() = 0;
  // Blocks until a button is chosen; returns its AlertReturn.
  virtual int runModal(const AlertSpec& alert) = 0;
  // Shows the alert attached to `window`; the completion gets the
  // AlertReturn on a later pass of the run loop, never from inside this call.
  virtual void beginSheet(ProgressWindow& window, const AlertSpec& alert,
                          std::function<void(int)> completion) = 0;
  // An alert attached to the program's main window, as beginSheet above.
  virtual void beginSheet(const AlertSpec& alert, std::function<void(int)> completion) = 0;
  // Shows the installer's window with `pane` and blocks until the user
  // acts; the modifier keys held then are what currentKeyModifiers() says
  // until the next action. Nobody there to act: Quit.
  virtual InstallerAction runInstallerPane(const InstallerPaneDisplay& pane) = 0;
  // Modifier keys held now (Command 0x0100, Option 0x0800, Control 0x1000).
  virtual unsigned currentKeyModifiers() const = 0;
};

}  // namespace platform
