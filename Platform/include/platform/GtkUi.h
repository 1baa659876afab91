#pragma once

#include <memory>
#include <string>

#include "platform/Environment.h"
#include "platform/RunLoop.h"
#include "platform/Ui.h"

namespace platform {

// The windowed UI (GTK 3): the progress window, alerts as dialogs, sheets as
// dialogs attached to their window, and the installer's window.
//
// GLib's main context is driven from the run loop: its descriptors are run
// loop watches and its next time-out a run loop timer, so GTK's events are
// handled on the main thread between the loop's own tasks. runModal and
// runInstallerPane block in a nested GLib loop until the user acts, as the
// terminal UI blocks on its input. Sheets answer on a later pass.
//
// Like the scripted UI it appends one line per dialog (once answered),
// window change, progress value and installer pane to the transcript
// (TSL_UI_TRANSCRIPT), in the same format, so tests can follow what the
// windows show; input comes only from the windows. With
// TSL_UI_SCREENSHOT_DIR set, each window is saved as a PNG there once drawn:
// "progress-window.png", "installer-pane-N.png" (the N-th pane shown).
//
// Keys: Return presses an alert's keyboard default; Escape and the close box
// of an alert choose nothing (the alert stays). The progress window's close
// box asks its delegate and the window never closes by itself. The
// installer's close box is Quit. The modifier keys are those held at the
// last action on the installer window, before any action those held now.
//
// The window UI on `display` (an X display name), or nothing when GTK cannot
// open it. GTK is set up once per process.
std::unique_ptr<Ui> makeGtkUi(RunLoop& loop, const std::string& display, const std::string& transcriptPath,
                              const std::string& screenshotDir);

// Registers the window UI as makeUi's choice (see Services.h), reading
// DISPLAY, TSL_UI_TRANSCRIPT and TSL_UI_SCREENSHOT_DIR from its environment.
// Called by the programs' main() before their services are made.
void enableWindowUi();

}  // namespace platform
