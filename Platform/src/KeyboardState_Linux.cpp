/*
 * Reports which modifier keys are held on a named X display. libX11 is loaded with dlopen on first
 * use and four of its functions are cached; x11ModifierKeys opens the display, reads the modifier
 * mask through the pointer query, closes the display and maps the X mask bits to its own flags,
 * returning 0 on any failure.
 */
#include <X11/Xlib.h>
#include <dlfcn.h>

#include "platform/KeyboardState.h"

namespace platform {
namespace {

struct X11 {
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
  decltype(&XQueryPointer) queryPointer = nullptr;

  static const X11* get() {
    // Runs once: a failed load stays nullptr for the process's lifetime, and the library is never
    // closed because the cached pointers keep using it.
    static const X11* loaded = [] () -> const X11* {
      void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
      if (!lib) return nullptr;
      static X11 x;
      x.openDisplay = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(lib, "XOpenDisplay"));
      x.closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(lib, "XCloseDisplay"));
      x.defaultRootWindow = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(lib, "XDefaultRootWindow"));
      x.queryPointer = reinterpret_cast<decltype(&XQueryPointer)>(dlsym(lib, "XQueryPointer"));
      if (!x.openDisplay || !x.closeDisplay || !x.defaultRootWindow || !x.queryPointer) return nullptr;
      return &x;
    }();
    return loaded;
  }
};

}  // namespace

unsigned x11ModifierKeys(const std::string& display) {
  if (display.empty()) return 0;
  const X11* x = X11::get();
  if (!x) return 0;
  Display* d = x->openDisplay(display.c_str());
  if (!d) return 0;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  // The display is closed before `ok` is checked, so it is released on both paths.
  bool ok = x->queryPointer(d, x->defaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  x->closeDisplay(d);
  if (!ok) return 0;
  unsigned keys = 0;
  // Shift with Control held gives 0x0200 | 0x1000 = 0x1200.
  if (mask & Mod4Mask) keys |= 0x0100;  // Super
  if (mask & ShiftMask) keys |= 0x0200;
  if (mask & Mod1Mask) keys |= 0x0800;  // Alt
  if (mask & ControlMask) keys |= 0x1000;
  return keys;
}

}  // namespace platform
