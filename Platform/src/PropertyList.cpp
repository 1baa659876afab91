#include "platform/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <plist/plist.h>

namespace platform {

namespace {

using StringMap = std::map<std::string, std::string, std::less<>>;

// The whole of a regular file, or nothing when it cannot be read or is
// larger than `limit` (checked while reading too, as the file may grow).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK so that a FIFO at the path cannot hang us before the type check.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uintmax_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      if (bytes.size() > limit) return std::nullopt;
      bytes.resize(bytes.size() * 2 > limit + 1 ? limit + 1 : bytes.size() * 2);
    }
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return std::nullopt;
  bytes.resize(used);
  return bytes;
}

// ---- Text encodings ----

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) without NUL characters.
bool isCleanUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> char32_t {
    return bigEndian ? (char32_t(p[2 * k]) << 8) | p[2 * k + 1] : (char32_t(p[2 * k + 1]) << 8) | p[2 * k];
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t k = 0; k < units; ++k) {
    char32_t u = unit(k);
    if (u == 0) return std::nullopt;
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= units) return std::nullopt;
      char32_t low = unit(k + 1);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    }
    appendUtf8(out, u);
  }
  return out;
}

// The table's text as UTF-8, the byte-order mark removed.
std::optional<std::string> decodeText(std::string_view bytes) {
  auto startsWith = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  if (startsWith("\xFF\xFE")) return utf16ToUtf8(bytes.substr(2), false);
  if (startsWith("\xFE\xFF")) return utf16ToUtf8(bytes.substr(2), true);
  if (startsWith("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!isCleanUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// ---- The strings table grammar ----

class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : t_(text) {}

  std::optional<StringMap> parse() {
    StringMap table;
    while (true) {
      if (!skipSpaceAndComments()) return std::nullopt;
      if (atEnd()) return table;
      auto key = token();
      if (!key || !skipSpaceAndComments() || atEnd()) return std::nullopt;
      std::string value;
      if (peek() == ';') {
        value = *key;
      } else {
        if (peek() != '=') return std::nullopt;
        ++i_;
        if (!skipSpaceAndComments()) return std::nullopt;
        auto v = token();
        if (!v || !skipSpaceAndComments() || atEnd() || peek() != ';') return std::nullopt;
        value = std::move(*v);
      }
      ++i_;  // the ';'
      table.insert_or_assign(std::move(*key), std::move(value));
    }
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;

  bool atEnd() const { return i_ >= t_.size(); }
  char peek() const { return t_[i_]; }
  bool lookingAt(std::string_view s) const { return t_.substr(i_, s.size()) == s; }

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
  static bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '.' || c == ':' || c == '-';
  }
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // False on an unterminated block comment.
  bool skipSpaceAndComments() {
    while (!atEnd()) {
      if (isSpace(peek())) {
        ++i_;
      } else if (lookingAt("//")) {
        auto nl = t_.find('\n', i_);
        i_ = nl == std::string_view::npos ? t_.size() : nl + 1;
      } else if (lookingAt("/*")) {
        auto close = t_.find("*/", i_ + 2);
        if (close == std::string_view::npos) return false;
        i_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  std::optional<std::string> token() {
    if (atEnd()) return std::nullopt;
    if (peek() == '"') return quoted();
    std::size_t start = i_;
    while (!atEnd() && isWordChar(peek())) ++i_;
    if (i_ == start) return std::nullopt;
    return std::string(t_.substr(start, i_ - start));
  }

  // Four hex digits after "\U" or "\u", the backslash at i_.
  std::optional<char32_t> unicodeEscapeAt(std::size_t at) const {
    if (t_.size() - at < 6 || t_[at] != '\\' || (t_[at + 1] != 'U' && t_[at + 1] != 'u')) return std::nullopt;
    char32_t cp = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int h = hexValue(t_[at + 2 + k]);
      if (h < 0) return std::nullopt;
      cp = (cp << 4) | static_cast<char32_t>(h);
    }
    return cp;
  }

  std::optional<std::string> quoted() {
    ++i_;  // the opening quote
    std::string out;
    while (true) {
      if (atEnd()) return std::nullopt;
      char c = t_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c != '\\') {
        out += c;  // the text is already valid UTF-8
        ++i_;
        continue;
      }
      if (t_.size() - i_ < 2) return std::nullopt;
      char e = t_[i_ + 1];
      switch (e) {
        case '"': case '\\': case '\'':
          out += e;
          i_ += 2;
          continue;
        case 'n': out += '\n'; i_ += 2; continue;
        case 't': out += '\t'; i_ += 2; continue;
        case 'r': out += '\r'; i_ += 2; continue;
        case 'U': case 'u': break;
        default: return std::nullopt;
      }
      auto cp = unicodeEscapeAt(i_);
      if (!cp || *cp == 0 || (*cp >= 0xDC00 && *cp <= 0xDFFF)) return std::nullopt;
      i_ += 6;
      if (*cp >= 0xD800 && *cp <= 0xDBFF) {
        auto low = unicodeEscapeAt(i_);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        i_ += 6;
      }
      appendUtf8(out, *cp);
    }
  }
};

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

}  // namespace

std::optional<StringMap> parsePlistStrings(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxPropertyFileBytes) return std::nullopt;
  // The parser gets a terminated copy: its XML side must never run past the end.
  std::string copy(bytes);
  plist_t raw = nullptr;
  plist_from_memory(copy.data(), static_cast<uint32_t>(copy.size()), &raw);
  std::unique_ptr<void, PlistFree> root(raw);
  if (raw == nullptr || plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;

  StringMap out;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(raw, &iter);
  if (iter == nullptr) return std::nullopt;
  std::unique_ptr<void, decltype(&std::free)> iterOwner(iter, &std::free);
  // Bounded by the dictionary's size, whatever the iterator does.
  for (uint32_t n = plist_dict_get_size(raw), k = 0; k < n; ++k) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(raw, iter, &key, &value);
    std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
    if (key == nullptr || value == nullptr) break;
    if (plist_get_node_type(value) != PLIST_STRING) continue;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr) continue;
    out.insert_or_assign(std::string(key), std::string(text, static_cast<std::size_t>(length)));
  }
  return out;
}

std::optional<StringMap> readPlistStrings(const std::string& path) {
  auto bytes = readSmallFile(path, kMaxPropertyFileBytes);
  if (!bytes) return std::nullopt;
  return parsePlistStrings(*bytes);
}

std::optional<StringMap> parseStringsTable(std::string_view bytes) {
  if (bytes.size() > kMaxPropertyFileBytes) return std::nullopt;
  auto text = decodeText(bytes);
  if (!text) return std::nullopt;
  return StringsParser(*text).parse();
}

std::optional<StringMap> readStringsTable(const std::string& path) {
  auto bytes = readSmallFile(path, kMaxPropertyFileBytes);
  if (!bytes) return std::nullopt;
  return parseStringsTable(*bytes);
}

}  // namespace platform
