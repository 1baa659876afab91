#include "platform/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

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

// ---- Caps checked before libplist is given a property list ----

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-';
}

bool hasOddQuotes(std::string_view s) {
  auto count = [&](char q) { return std::count(s.begin(), s.end(), q); };
  return count('"') % 2 != 0 || count('\'') % 2 != 0;
}

// 'd' for "dict", 'a' for "array", 0 for any other name; nothing for those
// two in another case, which a reader might or might not take for them.
std::optional<char> containerKind(std::string_view name) {
  auto sameIgnoringCase = [&](std::string_view lower) {
    return name.size() == lower.size() && std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  for (auto [lower, kind] : {std::pair<std::string_view, char>{"dict", 'd'}, {"array", 'a'}}) {
    if (name == lower) return kind;
    if (sameIgnoringCase(lower)) return std::nullopt;
  }
  return char{0};
}

// One pass over XML property-list text that counts <dict> and <array>
// nesting (see parsePlistCapped). It must never count less than libplist
// will nest, so where two readers could disagree on where some markup ends
// it refuses rather than guesses.
std::optional<PlistProblem> scanXml(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return PlistProblem::Malformed;
  std::size_t i = 0;
  while (i < text.size() && isXmlSpace(text[i])) ++i;
  if (i == text.size() || text[i] != '<') return PlistProblem::Malformed;

  std::string open;  // the kinds of the open containers, innermost last
  std::size_t values = 0;
  for (i = text.find('<', i); i != std::string_view::npos; i = text.find('<', i)) {
    std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      // "<!-->" and "<!--->" end at once for some readers and not for
      // others; "--" is allowed only in the closing "-->".
      std::string_view body = rest.substr(4);
      if (body.starts_with(">") || body.starts_with("->")) return PlistProblem::Malformed;
      std::size_t dashes = body.find("--");
      if (dashes == std::string_view::npos || body.substr(dashes, 3) != "-->") return PlistProblem::Malformed;
      i += 4 + dashes + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      std::size_t end = rest.find("]]>", 9);
      if (end == std::string_view::npos) return PlistProblem::Malformed;
      i += end + 3;
    } else if (rest.starts_with("<!DOCTYPE")) {
      // Only the plain form: an internal subset, or a quote around '>',
      // lets readers end the declaration in different places.
      std::size_t end = rest.find('>');
      if (end == std::string_view::npos) return PlistProblem::Malformed;
      std::string_view declaration = rest.substr(1, end - 1);
      if (declaration.find_first_of("[<") != std::string_view::npos || hasOddQuotes(declaration)) {
        return PlistProblem::Malformed;
      }
      i += end + 1;
    } else if (rest.starts_with("<!")) {
      return PlistProblem::Malformed;
    } else if (rest.starts_with("<?")) {
      // "<?>" is a whole instruction to some readers only.
      if (rest.substr(2, 1) == ">") return PlistProblem::Malformed;
      std::size_t end = rest.find("?>", 2);
      if (end == std::string_view::npos) return PlistProblem::Malformed;
      i += end + 2;
    } else {
      // An element's tag ends at its first '>'; a '<' or an unpaired quote
      // before it could make another reader end it elsewhere.
      std::size_t end = rest.find('>');
      if (end == std::string_view::npos) return PlistProblem::Malformed;
      std::string_view tag = rest.substr(1, end - 1);
      if (tag.find('<') != std::string_view::npos || hasOddQuotes(tag)) return PlistProblem::Malformed;
      bool closing = tag.starts_with('/');
      if (closing) tag.remove_prefix(1);
      // The name ends at the first byte no XML name has, whatever a reader
      // takes for the end of it: "<dict\f>" counts as a dictionary. A tag
      // without one ("< dict>") could be read as anything.
      std::string_view name = tag.substr(0, std::find_if_not(tag.begin(), tag.end(), isNameChar) - tag.begin());
      auto kind = containerKind(name);
      if (name.empty() || !kind) return PlistProblem::Malformed;
      if (closing) {
        if (*kind != 0) {
          // Counted only where it closes the innermost container, so that no
          // stray closing tag can make up for an opening one.
          if (tag.find_first_not_of(" \t\r\n", name.size()) != std::string_view::npos) return PlistProblem::Malformed;
          if (open.empty() || open.back() != *kind) return PlistProblem::Malformed;
          open.pop_back();
        }
      } else {
        if (++values > kMaxPlistNodes) return PlistProblem::TooLarge;
        if (*kind != 0) {
          if (open.size() >= kMaxPlistDepth) return PlistProblem::TooDeep;
          if (!tag.ends_with('/')) open.push_back(*kind);
        }
      }
      i += end + 1;
    }
  }
  return std::nullopt;
}

constexpr std::string_view kBinaryMagic = "bplist00";

std::uint64_t bigEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < n; ++k) value = (value << 8) | p[k];
  return value;
}

// The checks of a binary property list (see parsePlistCapped): trailer,
// offset table and the extent of every object reachable from the root,
// then depth, size and cycles by a walk that keeps its own stack, at most
// kMaxPlistDepth containers high, and visits each object once.
class BinaryPlistCheck {
 public:
  explicit BinaryPlistCheck(std::string_view bytes)
      : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

  std::optional<PlistProblem> run() {
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (size_ < kHeader + kTrailer) return PlistProblem::Malformed;
    const unsigned char* trailer = data_ + size_ - kTrailer;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    count_ = bigEndian(trailer + 8, 8);
    std::uint64_t root = bigEndian(trailer + 16, 8);
    table_ = bigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return PlistProblem::Malformed;
    if (table_ < kHeader || table_ > size_ - kTrailer) return PlistProblem::Malformed;
    if (count_ == 0 || count_ > (size_ - kTrailer - table_) / offsetSize_ || root >= count_) {
      return PlistProblem::Malformed;
    }
    if (count_ > kMaxPlistNodes) return PlistProblem::TooLarge;
    seen_.assign(static_cast<std::size_t>(count_), Seen{});
    path_.reserve(kMaxPlistDepth);

    if (auto problem = enter(root)) return problem;
    while (!path_.empty()) {
      Frame& top = path_.back();
      if (top.next < top.object.refs) {
        std::uint64_t child = bigEndian(data_ + top.object.refsAt + top.next * refSize_, refSize_);
        const bool key = top.object.dict && top.next < top.object.refs / 2;
        ++top.next;
        if (child >= count_) return PlistProblem::Malformed;
        // Keys are strings, as every reader of them assumes.
        if (key && !isString(child)) return PlistProblem::Malformed;
        if (seen_[child].state == kOpen) return PlistProblem::TooDeep;  // a cycle: endlessly deep
        if (seen_[child].state == kUnseen) {
          std::size_t height = path_.size();
          if (auto problem = enter(child)) return problem;
          if (path_.size() > height) continue;  // a container: its children first
        }
        if (auto problem = addTo(path_.back(), seen_[child])) return problem;
        continue;
      }
      Seen& done = seen_[top.index];
      done = {kDone, static_cast<std::uint8_t>(top.depth + 1), static_cast<std::uint32_t>(top.nodes),
              static_cast<std::uint32_t>(top.bytes)};
      path_.pop_back();
      if (!path_.empty()) {
        if (auto problem = addTo(path_.back(), done)) return problem;
      }
    }
    return std::nullopt;
  }

 private:
  enum : std::uint8_t { kUnseen, kOpen, kDone };
  // What is known of an object: its totals once done, each within the caps.
  struct Seen {
    std::uint8_t state = kUnseen;
    std::uint8_t depth = 0;
    std::uint32_t nodes = 0;
    std::uint32_t bytes = 0;
  };
  struct Object {
    bool container = false;
    bool dict = false;
    std::uint64_t size = 0;    // encoded bytes
    std::uint64_t refs = 0;    // references held (a dictionary's keys and values)
    std::uint64_t refsAt = 0;  // where they start
  };
  struct Frame {
    std::uint64_t index;
    Object object;
    std::uint64_t next = 0;  // the next reference to follow
    std::uint64_t depth = 0;  // of the deepest child so far
    std::uint64_t nodes = 1;
    std::uint64_t bytes = 0;
  };

  std::optional<Object> object(std::uint64_t index) const {
    std::uint64_t at = offsetOf(index);
    if (at < 8 || at >= table_) return std::nullopt;
    const std::uint64_t room = table_ - at;  // objects end before the offset table
    unsigned type = data_[at] >> 4, low = data_[at] & 0x0F;
    std::uint64_t header = 1, count = 0;
    if (type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xD) {
      count = low;
      if (low == 0x0F) {
        // The count follows as an integer object of 1, 2, 4 or 8 bytes.
        if (room < 2 || (data_[at + 1] & 0xF0) != 0x10 || (data_[at + 1] & 0x0F) > 3) return std::nullopt;
        std::uint64_t width = std::uint64_t{1} << (data_[at + 1] & 0x03);
        if (room < 2 + width) return std::nullopt;
        count = bigEndian(data_ + at + 2, static_cast<std::size_t>(width));
        header = 2 + width;
      }
      if (count > room) return std::nullopt;  // keeps the products below from overflowing
    }
    Object object;
    std::uint64_t payload = 0;
    switch (type) {
      case 0x0:  // null, false, true, fill
        if (low != 0x0 && low != 0x8 && low != 0x9 && low != 0xF) return std::nullopt;
        break;
      case 0x1:  // integer
        if (low > 4) return std::nullopt;
        payload = std::uint64_t{1} << low;
        break;
      case 0x2:  // real
        if (low != 2 && low != 3) return std::nullopt;
        payload = std::uint64_t{1} << low;
        break;
      case 0x3:  // date
        if (low != 3) return std::nullopt;
        payload = 8;
        break;
      case 0x4:  // data
      case 0x5:  // ASCII string
        payload = count;
        break;
      case 0x6:  // UTF-16 string
        payload = count * 2;
        break;
      case 0x8:  // UID
        payload = low + 1;
        break;
      case 0xA:  // array
        object.container = true;
        object.refs = count;
        payload = count * refSize_;
        break;
      case 0xD:  // dictionary: the keys' references, then the values'
        object.container = true;
        object.dict = true;
        object.refs = count * 2;
        payload = count * 2 * refSize_;
        break;
      default:
        return std::nullopt;
    }
    if (payload > room - header) return std::nullopt;
    // A NUL inside a string makes libplist assert when the string is read
    // (its length is no longer the C string's).
    const unsigned char* text = data_ + at + header;
    if (type == 0x5 && std::find(text, text + payload, 0) != text + payload) return std::nullopt;
    if (type == 0x6) {
      for (std::uint64_t k = 0; k < payload; k += 2) {
        if (text[k] == 0 && text[k + 1] == 0) return std::nullopt;
      }
    }
    object.size = header + payload;
    object.refsAt = at + header;
    return object;
  }

  std::uint64_t offsetOf(std::uint64_t index) const {
    return bigEndian(data_ + table_ + index * offsetSize_, offsetSize_);
  }

  // Whether the object is a string (ASCII or UTF-16); the rest of it is
  // checked where the walk reaches it.
  bool isString(std::uint64_t index) const {
    std::uint64_t at = offsetOf(index);
    if (at < 8 || at >= table_) return false;
    unsigned type = data_[at] >> 4;
    return type == 0x5 || type == 0x6;
  }

  // A leaf is done at once; a container goes on the path.
  std::optional<PlistProblem> enter(std::uint64_t index) {
    auto found = object(index);
    if (!found) return PlistProblem::Malformed;
    if (found->size > kMaxPropertyFileBytes) return PlistProblem::TooLarge;
    if (!found->container) {
      seen_[index] = {kDone, 0, 1, static_cast<std::uint32_t>(found->size)};
      return std::nullopt;
    }
    if (path_.size() >= kMaxPlistDepth) return PlistProblem::TooDeep;
    seen_[index].state = kOpen;
    path_.push_back(Frame{index, *found, 0, 0, 1, found->size});
    return std::nullopt;
  }

  std::optional<PlistProblem> addTo(Frame& parent, const Seen& child) {
    parent.depth = std::max<std::uint64_t>(parent.depth, child.depth);
    parent.nodes += child.nodes;
    parent.bytes += child.bytes;
    // The root's totals are at least any container's.
    if (parent.nodes > kMaxPlistNodes || parent.bytes > kMaxPropertyFileBytes) return PlistProblem::TooLarge;
    return std::nullopt;
  }

  const unsigned char* data_;
  std::size_t size_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, table_ = 0;
  std::vector<Seen> seen_;
  std::vector<Frame> path_;
};

}  // namespace

void PlistNodeFree::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

std::optional<PlistProblem> checkPlistCaps(std::string_view bytes) {
  if (bytes.size() > kMaxPropertyFileBytes) return PlistProblem::TooLarge;
  return bytes.starts_with(kBinaryMagic) ? BinaryPlistCheck(bytes).run() : scanXml(bytes);
}

std::optional<OwnedPlist> parsePlistCapped(std::string_view bytes, PlistProblem* problem) {
  auto refuse = [&](PlistProblem why) -> std::optional<OwnedPlist> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  if (auto found = checkPlistCaps(bytes)) return refuse(*found);
  const bool binary = bytes.starts_with(kBinaryMagic);
  // The parser gets a terminated copy: its XML side must never run past the
  // end. Each form goes to its own reader, so that libplist cannot take the
  // bytes for some form that was not checked.
  std::string copy(bytes);
  plist_t raw = nullptr;
  if (binary) {
    plist_from_bin(copy.data(), static_cast<uint32_t>(copy.size()), &raw);
  } else {
    plist_from_xml(copy.data(), static_cast<uint32_t>(copy.size()), &raw);
  }
  OwnedPlist root(raw);
  if (!root) return refuse(PlistProblem::Malformed);
  return root;
}

std::optional<StringMap> parsePlistStrings(std::string_view bytes) {
  auto root = parsePlistCapped(bytes);
  if (!root) return std::nullopt;
  plist_t raw = root->get();
  if (plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;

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
