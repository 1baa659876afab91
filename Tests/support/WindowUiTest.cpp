/*
 * Sets up the environment for window-UI runs, and tells from the compiler's sanitizer macros
 * whether this build can run them.
 */
#include "WindowUiTest.h"

void useWindowUi(std::map<std::string, std::string>& env, const std::string& display) {
  env["TSL_UI"] = "window";
  env["DISPLAY"] = display;
  // An existing script setting is removed, not just overridden.
  env.erase("TSL_UI_SCRIPT");
  env["LSAN_OPTIONS"] = "suppressions=" TSL_SOURCE_DIR "/Tests/support/gtk-lsan.supp:print_suppressions=0";
}

const char* windowTestsUnsupported() {
#if defined(__SANITIZE_THREAD__)
  return "GTK is not built with the thread sanitizer";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return "GTK is not built with the thread sanitizer";
#endif
#endif
  return nullptr;
}
