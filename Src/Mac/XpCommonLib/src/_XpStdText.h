#pragma once

#include <string>

#include "XpString.h"

// Conversions between the library's strings and std::string for the
// sources that work on std::string internally.
namespace _XpStdText {

// The text (null buffer: empty), embedded zeros kept up to its length.
inline std::string str(const XpStringT<char>& text) {
  const char* p = text.GetBuffer();
  return p != nullptr ? std::string(p, static_cast<std::string::size_type>(text.Length())) : std::string();
}

inline XpStringT<char> xp(const std::string& text) { return XpStringT<char>(text.c_str()); }

// "/" stays "/".
inline std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace _XpStdText
