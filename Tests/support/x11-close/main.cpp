// x11-close NAME
//
// Clicks the close box of the top-level windows titled NAME on $DISPLAY, as
// a window manager would: it sends them WM_DELETE_WINDOW. Tests need it
// because their X server runs without a window manager. Exit status: 0 sent,
// 1 no such window, 2 bad usage or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string windowName(Display* display, Window window) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(display, window, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// The server's top-level windows and their children, a few levels deep,
// since toolkits may wrap their windows.
void collect(Display* display, Window parent, int depth, std::vector<Window>& out) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    out.push_back(children[i]);
    if (depth > 0) collect(display, children[i], depth - 1, out);
  }
  if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11-close NAME\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x11-close: cannot open the display\n");
    return 2;
  }
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  std::vector<Window> windows;
  collect(display, DefaultRootWindow(display), 1, windows);
  int sent = 0;
  for (Window w : windows) {
    if (windowName(display, w) != argv[1]) continue;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    ++sent;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return sent ? 0 : 1;
}
