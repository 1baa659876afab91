#pragma once

#include <string>

namespace platform {

// The modifier keys held now on the X display `display` ("" or no X
// library: none), as Command 0x0100 (Super), Shift 0x0200, Option 0x0800
// (Alt) and Control 0x1000. The X library is loaded when first needed, so
// programs run without it.
unsigned x11ModifierKeys(const std::string& display);

}  // namespace platform
