#pragma once

#include <string>

#include "platform/Ui.h"

// The lines a UI writes to its transcript (TSL_UI_TRANSCRIPT), one per
// dialog, pane and action, in the one format tests and people read.
namespace platform::transcript {

const char* styleName(AlertStyle style);
// A text by its localisation key, or quoted when it has none.
std::string textField(const UiText& text);
// In double quotes, with '"', '\\' and line ends escaped.
std::string quoted(const std::string& text);
const char* actionName(InstallerAction::Kind kind);
// "KIND style=... title=... message=... buttons=a,b default=a answer=b".
std::string alertLine(const char* kind, const AlertSpec& alert, int chosen);
// "pane section=N/M "..." title=... fields=... buttons=... previous=.. next=.."
std::string paneLine(const InstallerPaneDisplay& pane);
// "press continue modifiers=0x1900", with the button's name for a button.
std::string pressLine(const InstallerAction& action, unsigned modifiers);

}  // namespace platform::transcript
