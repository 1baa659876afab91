/*
 * Formats one-line text records of what a UI showed and how it was answered: alerts with their
 * buttons, default and chosen answer; installer panes with their section, fields and buttons; and
 * presses of installer actions. A text given by key is written as that bare key, and any other
 * text is written in quotes.
 */
#include "platform/UiTranscript.h"

#include <cstdio>

namespace platform::transcript {

const char* styleName(AlertStyle style) { return style == AlertStyle::Critical ? "critical" : "informational"; }

// A key of ok is written as ok; a text Hello with no key is written as "Hello", with no escaping
// of its contents.
std::string textField(const UiText& text) { return text.key.empty() ? "\"" + text.text + "\"" : text.key; }

std::string quoted(const std::string& text) {
  // Only newline, double quote and backslash are escaped, so the text a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

const char* actionName(InstallerAction::Kind kind) {
  switch (kind) {
    case InstallerAction::Continue: return "continue";
    case InstallerAction::Back: return "back";
    case InstallerAction::Button: return "button";
    case InstallerAction::Quit: break;
  }
  return "quit";
}

std::string alertLine(const char* kind, const AlertSpec& alert, int chosen) {
  // An index outside the button list, such as -1 for no default or no answer, is written as ?.
  auto key = [&](int i) {
    return i >= 0 && i < static_cast<int>(alert.buttons.size()) ? textField(alert.buttons[i]) : std::string("?");
  };
  std::string buttons;
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    if (i) buttons += ",";
    buttons += textField(alert.buttons[i]);
  }
  return std::string(kind) + " style=" + styleName(alert.style) + " title=" + textField(alert.title) +
         " message=" + textField(alert.message) + " buttons=" + buttons + " default=" + key(alert.keyboardDefault) +
         " answer=" + key(chosen);
}

std::string paneLine(const InstallerPaneDisplay& pane) {
  // The shown section number is one-based, so index 0 of 3 sections gives 1/3; an index outside
  // the list gives an empty quoted name.
  bool known = pane.currentSection >= 0 && pane.currentSection < static_cast<int>(pane.sections.size());
  std::string line = "pane section=" + std::to_string(pane.currentSection + 1) + "/" +
                     std::to_string(pane.sections.size()) + " " +
                     quoted(known ? pane.sections[pane.currentSection] : std::string()) +
                     " title=" + quoted(pane.paneTitle) + " fields=";
  for (const auto& [name, text] : pane.fields) line += name + "=" + quoted(text) + ";";
  line += " buttons=";
  for (const auto& [name, title] : pane.buttons) line += name + "=" + quoted(title) + ";";
  line += std::string(" previous=") + (pane.previousEnabled ? "yes" : "no") + " next=" + (pane.nextEnabled ? "yes" : "no");
  if (pane.lastPane) line += " last";
  return line;
}

std::string pressLine(const InstallerAction& action, unsigned modifiers) {
  char mods[16];
  // At least four hex digits are written, so 5 gives 0x0005; the 16-byte buffer holds 0x plus
  // eight digits and the terminator.
  std::snprintf(mods, sizeof mods, "0x%04x", modifiers);
  return std::string("press ") + actionName(action.kind) +
         (action.kind == InstallerAction::Button ? " " + action.button : std::string()) + " modifiers=" + mods;
}

}  // namespace platform::transcript
