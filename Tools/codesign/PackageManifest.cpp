/*
 * Reads, checks and writes the line-based manifest of a signed package. Entries are collected
 * through add, which rejects duplicates and keeps byPath_ mapping each path to its position.
 * finish then sorts them by encoded path, rebuilds that map, and checks each path, its parent
 * folder, its mode and any link target. serialize writes the sorted form. parse accepts a manifest
 * only if serializing what it read gives back exactly the same bytes, so each manifest has one
 * valid spelling.
 */
#include "PackageManifest.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace codesign {
namespace {

constexpr std::string_view kHeader = "tessel-package-manifest 1\n";
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Printable ASCII except '%'; space is outside the range, so an encoded path never contains the
// field separator, for example "a b" becomes "a%20b" and "%" becomes "%25".
bool keptAsIs(unsigned char c) { return c >= '!' && c <= '~' && c != '%'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void fail(std::size_t line, const std::string& what) {
  throw ManifestError("manifest line " + std::to_string(line) + ": " + what);
}

std::string decode(std::string_view text, std::size_t line, const char* what) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Needs two more characters after '%': for "%4" at the end, i + 2 equals the size and the
    // escape is cut.
    if (i + 2 >= text.size()) fail(line, std::string("a cut escape in the ") + what);
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) fail(line, std::string("a bad escape in the ") + what);
    // Lowercase hex is decoded here, but the canonical check in parse later rejects it because
    // encoding writes uppercase.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    // Returns every piece, empty ones included: "a//b" gives a, empty, b, and "" gives one empty
    // piece.
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Empty when `path` is acceptable, else why not.
std::string pathProblem(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.size() > PackageManifest::kMaxPathBytes) return "a path longer than 4096 bytes";
  if (path.find('\0') != std::string_view::npos) return "a path with a NUL byte";
  if (path.front() == '/') return "an absolute path";
  auto parts = split(path, '/');
  if (parts.size() > PackageManifest::kMaxDepth) return "a path deeper than 64 folders";
  for (auto part : parts) {
    if (part.empty()) return "a path with an empty component";
    if (part == "." || part == "..") return "a path with a \".\" or \"..\" component";
  }
  std::string_view reserved = kSignatureFolder;
  // Refuses the reserved folder and anything below it, but not a sibling whose name merely starts
  // the same; the index is in range because a longer path with that prefix has a character there.
  if (path == reserved || (path.starts_with(reserved) && path[reserved.size()] == '/')) {
    return "a path inside the signature folder";
  }
  return {};
}

std::string_view parentOf(std::string_view path) {
  auto slash = path.rfind('/');
  // Top-level paths have an empty parent, which finish treats as needing no folder entry.
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::uint64_t parseSize(std::string_view text, std::size_t line) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars rejects signs and empty text, and trailing characters and values above INT64_MAX
  // are refused too; leading zeros pass here but fail the canonical check, since "007" is written
  // back as "7".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > INT64_MAX) {
    fail(line, "a bad size");
  }
  return value;
}

mode_t parseMode(std::string_view text, std::size_t line) {
  if (text.size() != 4) fail(line, "a bad mode");
  mode_t mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') fail(line, "a bad mode");
    // Four octal digits, for example "0755" gives 7*64 + 5*8 + 5 = 493.
    mode = mode * 8 + static_cast<mode_t>(c - '0');
  }
  // A first digit above 0, as in "4755", carries set-id or sticky bits.
  if (mode > 0777) fail(line, "a mode with set-id or sticky bits");
  return mode;
}

std::array<unsigned char, 32> parseDigest(std::string_view text, std::size_t line) {
  std::array<unsigned char, 32> digest{};
  if (text.size() != 64) fail(line, "a bad SHA-256");
  for (std::size_t i = 0; i < 32; ++i) {
    int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) fail(line, "a bad SHA-256");
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

}  // namespace

std::string encodeManifestPath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (keptAsIs(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Uppercase hex, for example byte 0x0A becomes %0A.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void PackageManifest::add(ManifestEntry entry) {
  if (entries_.size() >= kMaxEntries) throw ManifestError("more than 100000 items");
  // The index recorded is the position the entry is about to take; on a duplicate nothing is
  // appended.
  auto [it, added] = byPath_.emplace(entry.path, entries_.size());
  if (!added) throw ManifestError("\"" + encodeManifestPath(entry.path) + "\" is listed twice");
  entries_.push_back(std::move(entry));
}

void PackageManifest::index() {
  byPath_.clear();
  // Positions change whenever entries_ is reordered, so the map is rebuilt from scratch.
  for (std::size_t i = 0; i < entries_.size(); ++i) byPath_.emplace(entries_[i].path, i);
}

const ManifestEntry* PackageManifest::find(std::string_view path) const {
  auto it = byPath_.find(std::string(path));
  return it == byPath_.end() ? nullptr : &entries_[it->second];
}

void PackageManifest::finish() {
  std::vector<std::pair<std::string, ManifestEntry>> keyed;
  keyed.reserve(entries_.size());
  for (auto& e : entries_) keyed.emplace_back(encodeManifestPath(e.path), std::move(e));
  // Sorted by encoded text, the order serialize writes, so parse's canonical check also enforces
  // the order.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  entries_.clear();
  for (auto& [key, e] : keyed) entries_.push_back(std::move(e));
  // The map still held pre-sort positions; the find calls below depend on this rebuild.
  index();

  for (const auto& e : entries_) {
    const std::string name = "\"" + encodeManifestPath(e.path) + "\"";
    if (auto problem = pathProblem(e.path); !problem.empty()) throw ManifestError(name + ": " + problem);
    if (auto parent = parentOf(e.path); !parent.empty()) {
      const ManifestEntry* folder = find(parent);
      // Every non-top-level entry needs its parent listed as a directory; looking it up in the map
      // makes the parent's position irrelevant.
      if (folder == nullptr || folder->type != ManifestEntry::Type::Directory) {
        throw ManifestError(name + ": its folder is not listed");
      }
    }
    // Entries given to add directly never passed parseMode, so the mode limit is checked again
    // here.
    if (e.type != ManifestEntry::Type::Link && e.mode > 0777) throw ManifestError(name + ": set-id or sticky bits");
    if (e.type != ManifestEntry::Type::Link) continue;

    // Follow the target by name from the link's folder: it must stay inside
    // the package and never pass through a link, so that what the names say
    // is where the kernel goes too.
    if (e.target.empty() || e.target.size() > kMaxPathBytes || e.target.find('\0') != std::string::npos) {
      throw ManifestError(name + ": a bad link target");
    }
    if (e.target.front() == '/') throw ManifestError(name + ": a link to an absolute path");
    // at is the folder stack, starting from the link's own folder.
    std::vector<std::string_view> at;
    for (auto part : split(parentOf(e.path), '/')) {
      if (!part.empty()) at.push_back(part);
    }
    auto parts = split(e.target, '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto part = parts[i];
      // Empty and "." pieces do not move, so "a//b/./c" walks a, b, c.
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // ".." at the package root would leave the package.
        if (at.empty()) throw ManifestError(name + ": a link leading out of the package");
        at.pop_back();
        continue;
      }
      at.push_back(part);
      if (at.size() > kMaxDepth) throw ManifestError(name + ": a link target too deep");
      // Trailing empty or "." pieces do not change the final name, so the walk stops at the last
      // real component without looking it up.
      bool last = std::all_of(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end(),
                              [](std::string_view p) { return p.empty() || p == "."; });
      if (last) break;
      std::string so_far;
      for (auto a : at) so_far.append(so_far.empty() ? "" : "/").append(a);
      // Each intermediate folder reached is looked up; for link "a/b/l" with target "../c/d", at
      // becomes [a] then [a, c], and "a/c" must not be a link before d is reached.
      const ManifestEntry* through = find(so_far);
      if (through != nullptr && through->type == ManifestEntry::Type::Link) {
        throw ManifestError(name + ": a link that goes through another link");
      }
    }
  }
}

std::string PackageManifest::serialize() const {
  std::string out(kHeader);
  for (const auto& e : entries_) {
    out += encodeManifestPath(e.path);
    switch (e.type) {
      case ManifestEntry::Type::Directory:
      case ManifestEntry::Type::File: {
        char mode[8];
        mode[0] = ' ';
        // Shifts of 9, 6, 3 and 0 give one octal digit each, so 0755 is written "0755"; mode[0] is
        // the separating space and the remaining bytes go unused.
        for (int i = 0; i < 4; ++i) mode[1 + i] = static_cast<char>('0' + ((e.mode >> (3 * (3 - i))) & 7));
        out += e.type == ManifestEntry::Type::Directory ? " dir" : " file";
        out.append(mode, 5);
        if (e.type == ManifestEntry::Type::File) {
          out += ' ';
          out += std::to_string(e.size);
          out += ' ';
          for (unsigned char b : e.sha256) {
            out.push_back(kLowerHex[b >> 4]);
            out.push_back(kLowerHex[b & 15]);
          }
        }
        break;
      }
      case ManifestEntry::Type::Link:
        out += " link ";
        out += encodeManifestPath(e.target);
        break;
    }
    out += '\n';
  }
  return out;
}

PackageManifest PackageManifest::parse(std::string_view bytes) {
  if (bytes.size() > kMaxBytes) throw ManifestError("the manifest is larger than 16 MiB");
  if (!bytes.starts_with(kHeader)) throw ManifestError("not a package manifest of version 1");
  // With the last byte a newline, every find below succeeds, so end is never npos.
  if (!bytes.ends_with('\n')) throw ManifestError("the manifest's last line is cut");
  PackageManifest manifest;
  std::string_view rest = bytes.substr(kHeader.size());
  std::size_t line = 1;
  while (!rest.empty()) {
    ++line;
    std::size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // Splitting on single spaces means a doubled space makes an empty field, and the field count
    // then matches no kind of item.
    auto fields = split(text, ' ');
    if (fields.size() < 3) fail(line, "too few fields");
    ManifestEntry e;
    e.path = decode(fields[0], line, "path");
    if (fields[1] == "dir" && fields.size() == 3) {
      e.type = ManifestEntry::Type::Directory;
      e.mode = parseMode(fields[2], line);
    } else if (fields[1] == "file" && fields.size() == 5) {
      e.type = ManifestEntry::Type::File;
      e.mode = parseMode(fields[2], line);
      e.size = parseSize(fields[3], line);
      e.sha256 = parseDigest(fields[4], line);
    } else if (fields[1] == "link" && fields.size() == 3) {
      e.type = ManifestEntry::Type::Link;
      e.target = decode(fields[2], line, "link target");
    } else {
      fail(line, "an unknown kind of item or a wrong number of fields");
    }
    try {
      manifest.add(std::move(e));
    } catch (const ManifestError& error) {
      // Errors from add gain the line number; errors from finish below carry the path instead.
      fail(line, error.what());
    }
  }
  // finish sorts the entries, so out-of-order input is caught only by the comparison that follows.
  manifest.finish();
  // One form only: anything serialize() would write otherwise (order,
  // escapes, digits) is not this manifest's signed form.
  if (manifest.serialize() != bytes) throw ManifestError("the manifest is not in its canonical form");
  return manifest;
}

}  // namespace codesign
