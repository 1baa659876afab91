/*
 * Parses the version description text held in memory. Parse reads lines through ReadLine until it
 * finds the exact section header line. It then collects one XpdUpdaterInfo per mac sub-section
 * header, filling in values from key=value lines up to the next header, and finally sorts the
 * entries by version, highest first. SelectUpdater and Evaluate depend on that order to find the
 * newest entry not above a given release. ParseVersion turns both header text and release strings
 * into four saturated numbers, which compare element by element.
 */
#include "CXpdReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool IsHeader(std::string_view line) {
  return !line.empty() && line.front() == '[';
}

// A "[TSLINST2/mac...]" line; `versionText` is what lies before the "]".
bool IsMacHeader(std::string_view line, std::string_view& versionText) {
  // For example "[TSLINST2/mac10.15]" gives "10.15"; whatever follows "mac" up to the first "]" is
  // taken, numeric or not.
  if (!line.starts_with(CXpdReader::kSubSectionPrefix)) {
    return false;
  }
  std::string_view rest = line.substr(CXpdReader::kSubSectionPrefix.size());
  if (!rest.starts_with(CXpdReader::kPlatformMac)) {
    return false;
  }
  rest.remove_prefix(CXpdReader::kPlatformMac.size());
  const size_t close = rest.find(CXpdReader::kHeaderEnd);
  if (close == std::string_view::npos) {
    return false;
  }
  versionText = rest.substr(0, close);
  return true;
}

void ApplyKeyValue(XpdUpdaterInfo& info, const std::string& line) {
  const size_t eq = line.find('=');
  // Lines with no '=', or with '=' as their first character, are ignored.
  if (eq == std::string::npos || eq == 0) {
    return;
  }
  std::string key = line.substr(0, eq);
  if (eq + 1 == line.size()) {
    // An empty value lets a later line withdraw an earlier one.
    info.values.erase(key);
  } else {
    // A later line overwrites an earlier one, and the value is everything after the first '=':
    // "a=b=c" stores "b=c".
    info.values.insert_or_assign(std::move(key), line.substr(eq + 1));
  }
}

// Like strtol in the "C" locale, but saturating at the int32 limits instead
// of overflowing, whatever the length of the digit run.
int32_t LeadingNumber(std::string_view piece) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t i = 0;
  while (i < piece.size() && kSpace.find(piece[i]) != std::string_view::npos) {
    ++i;
  }
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  constexpr int64_t kLimit =
      static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  int64_t magnitude = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    // Growth stops at kLimit but the scan still passes every digit, so "99999999999" gives
    // 2147483647 and "-99999999999" gives -2147483648; text with no digits gives 0.
    if (magnitude < kLimit) {
      magnitude = std::min(kLimit, magnitude * 10 + (piece[i] - '0'));
    }
  }
  if (negative) {
    return static_cast<int32_t>(-magnitude);  // -kLimit is INT32_MIN
  }
  return static_cast<int32_t>(
      std::min<int64_t>(magnitude, std::numeric_limits<int32_t>::max()));
}

}  // namespace

CXpdReader::~CXpdReader() = default;

void CXpdReader::ReadLine() {
  // Past the end, line_ is empty and eof_ is set, so a text ending in a line feed yields one final
  // empty line with eof_ true.
  if (pos_ >= size_) {
    line_.clear();
    eof_ = true;
    return;
  }
  const char* start = data_ + pos_;
  const size_t remaining = size_ - pos_;
  const void* lf = std::memchr(start, '\n', remaining);
  size_t length = remaining;
  if (lf != nullptr) {
    length = static_cast<size_t>(static_cast<const char*>(lf) - start);
    pos_ += length + 1;
  } else {
    pos_ = size_;
    // The last line without a line feed sets eof_ together with its own content, so callers must
    // still use line_ when eof_ is set.
    eof_ = true;
  }
  std::string_view raw(start, length);
  // Everything from the first '#' on is cut, even inside a value.
  const size_t comment = raw.find(kCommentMark);
  if (comment != std::string_view::npos) {
    raw = raw.substr(0, comment);
  }
  const size_t last = raw.find_last_not_of(kTrailingBlanks);
  // A line made only of blanks finds nothing here and is kept as it is; it holds neither '=' nor
  // '[', so it is ignored later.
  if (last != std::string_view::npos) {
    raw = raw.substr(0, last + 1);
  }
  line_.assign(raw);
}

bool CXpdReader::Parse(const char* bytes, size_t length) {
  entries_.clear();
  line_.clear();
  data_ = bytes;
  // A null pointer is read as empty text.
  size_ = bytes != nullptr ? length : 0;
  pos_ = 0;
  eof_ = false;

  bool found = false;
  for (;;) {
    ReadLine();
    // The match is exact after comment and blank removal, so "[TSLINST2]  # note" counts and
    // "[TSLINST2/mac]" does not.
    if (line_ == kSectionHeader) {
      found = true;
      break;
    }
    if (eof_) {
      break;
    }
  }

  if (found) {
    ReadLine();
    do {
      std::string_view versionText;
      // Each branch leaves line_ on the next header or at the end. A header that stopped one
      // section is then judged by the next pass without reading another line.
      if (IsMacHeader(line_, versionText)) {
        auto entry = std::make_shared<XpdUpdaterInfo>();
        entry->version = ParseVersion(std::string(versionText));
        entries_.push_back(entry);
        while (!eof_) {
          ReadLine();
          if (IsHeader(line_)) {
            break;
          }
          // At a final line without a line feed, eof_ is already set, yet that line is still
          // applied.
          ApplyKeyValue(*entry, line_);
        }
      } else if (!IsHeader(line_)) {
        // Non-header lines outside a mac section are skipped.
        ReadLine();
      } else {
        // Other sub-sections, such as other platforms, are skipped line by line up to the next
        // header.
        do {
          ReadLine();
        } while (!IsHeader(line_) && !eof_);
      }
    } while (!eof_);

    // The sort is stable, so entries with equal versions keep their file order; std::array
    // compares element by element.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const EntryPtr& a, const EntryPtr& b) {
                       return a->version > b->version;
                     });
  }

  // The bytes belong to the caller; keep no pointer into them.
  data_ = nullptr;
  size_ = 0;
  pos_ = 0;
  return found;
}

bool CXpdReader::SelectUpdater(const std::string& osVersion,
                               EntryPtr& out) const {
  const Version os = ParseVersion(osVersion);
  for (const EntryPtr& entry : entries_) {
    // Entries run highest first, so the first one not above the release is the best match: with
    // 11.0, 10.15 and 10.13 and the release "10.14", 10.13 is chosen.
    if (entry->version <= os) {
      out = entry;
      return true;
    }
  }
  out.reset();
  return false;
}

int CXpdReader::Evaluate(const std::string& osVersion,
                         const std::string& deviceProtocolVersion,
                         const Version& installed, EntryPtr& out) const {
  if (!SelectUpdater(osVersion, out)) {
    return kNoSuitableEntry;
  }
  // Without a device protocol, the entry is offered with no further checks.
  if (deviceProtocolVersion.empty()) {
    return kUpdateOffered;
  }
  // Compared as text on purpose: the server writes them that way.
  if (GetValue(*out, "C2_ProtocolVersion") > deviceProtocolVersion) {
    // Reached when the entry's protocol text sorts after the device's, for example "2" after "10".
    // A missing key is empty text, which never sorts after anything.
    return kNoUpdate;
  }
  const Version minimum = ParseVersion(GetValue(*out, "C2_ProductVersionMin"));
  return installed < minimum ? kUpdateOffered : kNoUpdate;
}

std::string CXpdReader::GetValue(const XpdUpdaterInfo& info,
                                 const std::string& key) {
  const auto it = info.values.find(key);
  return it != info.values.end() ? it->second : std::string();
}

CXpdReader::Version CXpdReader::ParseVersion(const std::string& text) {
  Version version{};
  // A leading "." keeps the whole text as one piece, which then reads as 0.
  if (!text.empty() && text.front() == '.') {
    // ".5" reads as 0 here, giving {0, 0, 0, 0}.
    version[0] = LeadingNumber(text);
    return version;
  }
  const std::string_view view(text);
  size_t start = 0;
  for (size_t i = 0; i < version.size(); ++i) {
    const size_t dot = view.find('.', start);
    // "10.15.7" gives {10, 15, 7, 0} and "10..3" gives {10, 0, 3, 0}; pieces after the fourth are
    // ignored.
    version[i] = LeadingNumber(view.substr(start, dot == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : dot - start));
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return version;
}
