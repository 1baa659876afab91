#pragma once

#include <string_view>

namespace platform {

// Whether a tool was started only to show its usage ("--help" or "-h").
inline bool asksForHelp(int argc, char** argv) {
  if (argc != 2 || argv[1] == nullptr) return false;
  std::string_view arg = argv[1];
  return arg == "--help" || arg == "-h";
}

}  // namespace platform
