/*
 * Reads the update server's base address from settings text. The whole text must be valid UTF-8;
 * the lines are then scanned in order, and the first exact "Update=<address>" line with a
 * non-empty address wins. readUpdateBaseAddress loads at most 1 MiB from a file and passes it to
 * the parser. appendPathComponent joins a base address with one path component and keeps any query
 * or fragment at the end.
 */
#include "Settings.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "LauncherConstants.h"

namespace {

// The largest accepted settings file is 1 MiB; one extra byte is read to detect larger files.
constexpr std::size_t kMaxSettingsSize = 1u << 20;

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      return false;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1 to 3
    // continuation bytes. For example, C3 A9 gives 0x03, then (0x03<<6)|0x29 = 0xE9.
    std::uint32_t cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      // A sequence cut off by the end of the text is invalid.
      if (i + k >= s.size()) return false;
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, which is below 0x80), values past U+10FFFF and
    // UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> parseUpdateBaseAddress(std::string_view text) {
  if (!validUtf8(text)) return std::nullopt;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Lines ending in CRLF are handled like lines ending in LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto eq = line.find('=');
    // A line with no '=' or with more than one is skipped, so "Update=a=b" is never taken.
    if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos) continue;
    if (line.substr(0, eq) != launcher::kSettingsUpdateKey) continue;
    std::string_view address = line.substr(eq + 1);
    // An empty address would make the request go nowhere; look further.
    if (address.empty()) continue;
    return std::string(address);
  }
  return std::nullopt;
}

std::optional<std::string> readUpdateBaseAddress(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // Reads up to the limit plus one byte. A short read sets failbit and eofbit, so only badbit
  // means a read error. A gcount above the limit means the file is too large: 1048577 bytes is
  // refused.
  text.resize(kMaxSettingsSize + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxSettingsSize) return std::nullopt;
  text.resize(got);
  return parseUpdateBaseAddress(text);
}

std::string appendPathComponent(const std::string& base, const std::string& component) {
  // The search for a query or fragment starts after the scheme separator. For example, base
  // "a/b?q" with "c" gives "a/b/c?q", and an empty base gives "/c".
  auto tailAt = base.find_first_of("?#", base.find("://") == std::string::npos ? 0 : base.find("://") + 3);
  std::string head = base.substr(0, tailAt);
  std::string tail = tailAt == std::string::npos ? std::string() : base.substr(tailAt);
  if (head.empty() || head.back() != '/') head += '/';
  return head + component + tail;
}
