/*
 * Edits the launcher's version description file as text, keeping untouched bytes, and then checks
 * the edit with the launcher's own reader. updateVersionFile splits the file into lines and finds
 * the section header line. It then either rewrites the matching mac entry's three keys or inserts
 * a new entry, and joins the lines again. readerLine, isHeader, macVersionText and keyOf look at
 * each line the way CXpdReader does, so placement decisions match what is parsed later. The result
 * is parsed back and compared with the values, and the other entries before and after are
 * compared, so an edit that would read differently throws instead of being returned.
 */
#include "VersionFile.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

#include "CXpdReader.h"
#include "PublishError.h"

namespace publish {
namespace {

// A line as the reader sees it: cut at the comment mark, trailing blanks
// removed unless the line is nothing else.
std::string_view readerLine(std::string_view raw) {
  // The line is cut at the first comment mark. With no mark, find returns npos and substr keeps
  // the whole line.
  std::string_view line = raw.substr(0, raw.find(CXpdReader::kCommentMark));
  size_t last = line.find_last_not_of(CXpdReader::kTrailingBlanks);
  // A line made only of blanks keeps its blanks.
  return last == std::string_view::npos ? line : line.substr(0, last + 1);
}

// Any line starting with '[' counts as a header, whether or not it is well formed.
bool isHeader(std::string_view line) { return !line.empty() && line.front() == '['; }

// The version text of a "[TSLINST2/mac...]" header, or nothing.
std::optional<std::string> macVersionText(std::string_view line) {
  std::string prefix = std::string(CXpdReader::kSubSectionPrefix) + std::string(CXpdReader::kPlatformMac);
  if (!line.starts_with(prefix)) return std::nullopt;
  size_t end = line.find(CXpdReader::kHeaderEnd, prefix.size());
  // A line with the prefix but no header end is not treated as an entry header.
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(prefix.size(), end - prefix.size()));
}

std::optional<std::string> keyOf(std::string_view line) {
  size_t equals = line.find('=');
  // A line starting with '=' has no key.
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  return std::string(line.substr(0, equals));
}

// What the reader takes from `text`, the entries of `release` left out.
std::vector<std::pair<CXpdReader::Version, std::map<std::string, std::string>>> otherEntries(
    std::string_view text, const CXpdReader::Version& release) {
  // Text the reader rejects yields an empty list.
  CXpdReader reader;
  std::vector<std::pair<CXpdReader::Version, std::map<std::string, std::string>>> entries;
  if (!reader.Parse(text.data(), text.size())) return entries;
  for (const auto& entry : reader.Entries()) {
    if (entry->version != release) entries.emplace_back(entry->version, entry->values);
  }
  // Sorting by version and then by values makes the comparison independent of the order the reader
  // returns entries in.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Each value must reach the reader unchanged, which an empty value, a CR or LF, the comment mark
// or trailing blanks would prevent.
void checkValue(const char* name, const std::string& value) {
  if (value.empty()) throw PublishError(std::string(name) + " is empty");
  if (value.find_first_of("\r\n") != std::string::npos) throw PublishError(std::string(name) + " holds a line break");
  if (value.find(CXpdReader::kCommentMark) != std::string::npos) {
    throw PublishError(std::string(name) + " holds \"#\", which starts a comment in the version file");
  }
  // Empty values were rejected above, so size() - 1 cannot wrap here.
  if (value.find_last_not_of(" \t") != value.size() - 1) throw PublishError(std::string(name) + " ends in blanks");
}

}  // namespace

void checkEntryValues(const EntryValues& values) {
  static const std::regex kRelease(R"([0-9]{1,9}(\.[0-9]{1,9}){0,3})");
  if (!std::regex_match(values.systemRelease, kRelease)) {
    throw PublishError("system release \"" + values.systemRelease + "\": expected numbers such as 10.6");
  }
  checkValue(kUriKey, values.uri);
  checkValue(kProtocolVersionKey, values.protocolVersion);
  checkValue(kProductVersionMinKey, values.minimumVersion);
}

std::string updateVersionFile(std::string_view current, const EntryValues& values) {
  // Checked again here because updateVersionFile can be called without makeRelease.
  checkEntryValues(values);
  const CXpdReader::Version release = CXpdReader::ParseVersion(values.systemRelease);

  // Lines with their line feeds; the last may have none.
  std::vector<std::string> lines;
  // The text is split with line feeds kept: "a\r\nb" becomes "a\r\n" and "b". Empty input gives no
  // lines.
  for (size_t pos = 0; pos < current.size();) {
    size_t end = current.find('\n', pos);
    end = end == std::string_view::npos ? current.size() : end + 1;
    lines.emplace_back(current.substr(pos, end - pos));
    pos = end;
  }
  // Only the first line whose reader view equals the section header is used.
  auto section = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return readerLine(l) == CXpdReader::kSectionHeader; });
  // The line ending is taken from the section header line, or else from the first line, or else
  // defaults to "\n".
  std::string eol = "\n";
  if (const std::string& sample = section != lines.end() ? *section : lines.empty() ? std::string() : lines.front();
      sample.ends_with("\r\n")) {
    eol = "\r\n";
  }
  auto keyLines = [&]() {
    return std::vector<std::string>{std::string(kUriKey) + "=" + values.uri + eol,
                                    std::string(kProtocolVersionKey) + "=" + values.protocolVersion + eol,
                                    std::string(kProductVersionMinKey) + "=" + values.minimumVersion + eol};
  };
  // A new entry is the mac header followed by the three key lines.
  std::vector<std::string> entry = keyLines();
  entry.insert(entry.begin(), std::string(CXpdReader::kSubSectionPrefix) + std::string(CXpdReader::kPlatformMac) +
                                  values.systemRelease + std::string(CXpdReader::kHeaderEnd) + eol);

  size_t insertAt = lines.size();
  if (section == lines.end()) {
    // With no section in the file, the section header goes in front of the entry and everything is
    // appended at the end.
    entry.insert(entry.begin(), std::string(CXpdReader::kSectionHeader) + eol);
  } else {
    const size_t first = static_cast<size_t>(section - lines.begin());
    std::vector<size_t> matches;
    size_t lastEntry = first;
    // Every mac header from the section line to the end of the file is considered. Versions are
    // compared after ParseVersion, not as text.
    for (size_t i = first + 1; i < lines.size(); ++i) {
      auto text = macVersionText(readerLine(lines[i]));
      if (!text) continue;
      lastEntry = i;
      if (CXpdReader::ParseVersion(*text) == release) matches.push_back(i);
    }
    // Throws with the file unchanged when the release already has several entries.
    if (matches.size() > 1) {
      throw PublishError(std::string(kVersionFileName) + " has " + std::to_string(matches.size()) +
                         " entries for mac" + values.systemRelease + "; merge them by hand first");
    }
    // Index of the first header line after `from`, or lines.size() when there is none.
    auto nextHeader = [&](size_t from) {
      size_t i = from + 1;
      while (i < lines.size() && !isHeader(readerLine(lines[i]))) ++i;
      return i;
    };
    if (matches.size() == 1) {
      const size_t header = matches.front();
      const size_t end = nextHeader(header);
      // The new body is the three key lines followed by the entry's other lines in their old
      // order; old lines for the three keys are dropped.
      std::vector<std::string> body = keyLines();
      for (size_t i = header + 1; i < end; ++i) {
        auto key = keyOf(readerLine(lines[i]));
        if (key && (*key == kUriKey || *key == kProtocolVersionKey || *key == kProductVersionMinKey)) continue;
        body.push_back(std::move(lines[i]));
      }
      // The old body is removed and the header line kept; the new body is inserted right after it.
      lines.erase(lines.begin() + static_cast<long>(header) + 1, lines.begin() + static_cast<long>(end));
      entry = std::move(body);
      insertAt = header + 1;
    } else {
      // With no entry for this release, insertion goes after the last mac entry's lines. With no
      // mac entry at all, lastEntry is the section line, so the new entry lands before the next
      // header.
      insertAt = nextHeader(lastEntry);
    }
  }
  // The line before the new ones gets the line feed it lacked at the end of the file.
  if (insertAt > 0 && !lines[insertAt - 1].ends_with('\n')) {
    // A final line ending in a bare '\r' gets only "\n", completing "\r\n". Any other final line
    // gets the file's eol.
    lines[insertAt - 1] += lines[insertAt - 1].ends_with('\r') ? "\n" : eol;
  }
  lines.insert(lines.begin() + static_cast<long>(insertAt), entry.begin(), entry.end());

  std::string updated;
  for (const auto& line : lines) updated += line;

  CXpdReader reader;
  CXpdReader::EntryPtr chosen;
  // The launcher must pick exactly this entry for the release and read back all three values
  // unchanged.
  if (!reader.Parse(updated.data(), updated.size()) || !reader.SelectUpdater(values.systemRelease, chosen) ||
      chosen->version != release || CXpdReader::GetValue(*chosen, kUriKey) != values.uri ||
      CXpdReader::GetValue(*chosen, kProtocolVersionKey) != values.protocolVersion ||
      CXpdReader::GetValue(*chosen, kProductVersionMinKey) != values.minimumVersion) {
    throw PublishError(std::string(kVersionFileName) + ": the entry for mac" + values.systemRelease +
                       " would not read back as written; edit the file by hand");
  }
  // Every other entry must read the same before and after, or nothing is returned.
  if (otherEntries(updated, release) != otherEntries(current, release)) {
    throw PublishError(std::string(kVersionFileName) + ": adding the entry for mac" + values.systemRelease +
                       " would change what other entries say (a section header on the last line without a line "
                       "feed?); edit the file by hand");
  }
  return updated;
}

}  // namespace publish
