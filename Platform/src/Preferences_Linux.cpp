#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <plist/plist.h>

#include "platform/AtomicFile.h"
#include "platform/Preferences.h"
#include "platform/PropertyList.h"
#include "platform/Services.h"
#include "platform/StandardFolders.h"

namespace platform {

namespace {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

constexpr std::string_view kSuffix = ".plist";
// Appended to ".<domain>.plist" for the temporary file of a write.
constexpr std::string_view kTempSuffix = ".XXXXXX";

// The domain names a file of its own in the folder: nothing that walks out
// of it, nothing the C calls would cut short, and room for the temporary
// file's longer name.
bool isSafeDomain(const std::string& domain) {
  if (domain.empty() || domain == "." || domain == "..") return false;
  if (domain.find('/') != std::string::npos || domain.find('\0') != std::string::npos) return false;
  return 1 + domain.size() + kSuffix.size() + kTempSuffix.size() <= NAME_MAX;
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

enum class ReadState { kMissing, kRead, kCorrupt, kUnreadable };

struct ReadResult {
  ReadState state = ReadState::kMissing;
  PlistPtr dict;  // set only for kRead
};

// The domain's file as a dictionary. Bytes that are no property list, or
// one that is not a dictionary, are "corrupt"; a file that exists but
// cannot be read (rights, I/O, not a regular file, too large) is
// "unreadable", which a write must not paper over.
ReadResult readDomainFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {errno == ENOENT ? ReadState::kMissing : ReadState::kUnreadable, nullptr};
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxPropertyFileBytes) {
    return {ReadState::kUnreadable, nullptr};
  }
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      // Grew since fstat: allow up to the limit, no further.
      if (bytes.size() > kMaxPropertyFileBytes) return {ReadState::kUnreadable, nullptr};
      bytes.resize(std::min(bytes.size() * 2, kMaxPropertyFileBytes + 1));
    }
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {ReadState::kUnreadable, nullptr};
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxPropertyFileBytes) return {ReadState::kUnreadable, nullptr};
  if (used == 0) return {ReadState::kCorrupt, nullptr};
  // Capped in nesting as well as size: a deep file must not take the
  // parser's stack with it.
  auto parsed = parsePlistCapped(std::string_view(bytes.data(), used));
  PlistPtr owned(parsed ? parsed->release() : nullptr);
  if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT) return {ReadState::kCorrupt, nullptr};
  return {ReadState::kRead, std::move(owned)};
}

// libplist 2.2 has only unsigned integer nodes; it keeps the two's
// complement bits and writes and reads negative values as such (XML
// "-5", binary 16-byte integers), so the cast round-trips every int64.
// The price: an integer above INT64_MAX written by another program reads
// back as a negative number.
plist_t toNode(const Preferences::Value& value) {
  return std::visit(
      [](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(v.c_str());
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return plist_new_uint(static_cast<std::uint64_t>(v));
        } else {
          return plist_new_real(v);
        }
      },
      value);
}

std::optional<Preferences::Value> fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (text == nullptr) return std::nullopt;
      return Preferences::Value(std::string(text, static_cast<std::size_t>(length)));
    }
    case PLIST_UINT: {
      std::uint64_t bits = 0;
      plist_get_uint_val(node, &bits);
      return Preferences::Value(static_cast<std::int64_t>(bits));
    }
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Preferences::Value(b != 0);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Preferences::Value(d);
    }
    default:
      // Arrays, data, dates, ...: kept in the file, not ours to interpret.
      return std::nullopt;
  }
}

using Changes = std::map<std::string, std::optional<Preferences::Value>, std::less<>>;

void applyChanges(plist_t dict, const Changes& changes) {
  for (const auto& [key, value] : changes) {
    if (value) {
      plist_dict_set_item(dict, key.c_str(), toNode(*value));
    } else if (plist_dict_get_item(dict, key.c_str()) != nullptr) {
      plist_dict_remove_item(dict, key.c_str());
    }
  }
}

// Serialises read-merge-write among our own processes sharing the folder,
// so two writers do not drop each other's keys. Bounded: a writer stuck
// while holding it costs us that protection, not the write.
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

class FilePreferences final : public Preferences {
 public:
  explicit FilePreferences(std::string dir) : dir_(std::move(dir)) {
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
  }

  std::optional<Value> copyValue(const std::string& key, const std::string& domain) override {
    if (!isSafeDomain(domain) || hasNul(key)) return std::nullopt;
    Domain& d = load(domain);
    plist_t node = plist_dict_get_item(d.memory.get(), key.c_str());
    return node ? fromNode(node) : std::nullopt;
  }

  void setValue(const std::string& key, std::optional<Value> value, const std::string& domain) override {
    // A NUL would cut the key or text short in the file: refuse rather than store something else.
    if (!isSafeDomain(domain) || hasNul(key)) return;
    if (value && std::holds_alternative<std::string>(*value) && hasNul(std::get<std::string>(*value))) return;
    Domain& d = load(domain);
    Changes one{{key, value}};
    applyChanges(d.memory.get(), one);
    d.pending[key] = std::move(value);
  }

  bool synchronize(const std::string& domain) override {
    if (!isSafeDomain(domain)) return false;
    Domain& d = load(domain);
    const std::string fileName = domain + std::string(kSuffix);
    const std::string path = dir_ + "/" + fileName;

    if (d.pending.empty()) {
      // Only re-read: a corrupt file stays as it is until there is something to write.
      auto read = readDomainFile(path);
      d.memory = read.state == ReadState::kRead ? std::move(read.dict) : PlistPtr(plist_new_dict());
      return true;
    }

    if (!ensurePrivateFolder(dir_)) return false;
    FolderLock lock(dir_);
    auto read = readDomainFile(path);
    // Writing over a file we cannot read would lose whatever it holds.
    if (read.state == ReadState::kUnreadable) return false;
    // A corrupt file is replaced: our changes are worth more than bytes nobody can read.
    PlistPtr merged = read.state == ReadState::kRead ? std::move(read.dict) : PlistPtr(plist_new_dict());
    applyChanges(merged.get(), d.pending);

    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(merged.get(), &xml, &length);
    if (xml == nullptr) return false;
    std::string text(xml, length);
    plist_to_xml_free(xml);
    // The document-type line names a vendor's DTD that nothing here reads.
    if (auto at = text.find("<!DOCTYPE"); at != std::string::npos) {
      auto end = text.find('\n', at);
      text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    bool written = replaceFileAtomically(dir_, fileName, text, 0600);
    // What others wrote is worth seeing even when our write failed; our
    // own changes are in `merged` either way.
    d.memory = std::move(merged);
    if (!written) return false;
    d.pending.clear();
    return true;
  }

 private:
  struct Domain {
    PlistPtr memory;  // the file as last read, with pending changes applied
    Changes pending;  // set or removed since the last successful write
  };

  Domain& load(const std::string& domain) {
    auto it = domains_.find(domain);
    if (it != domains_.end()) return it->second;
    auto read = readDomainFile(dir_ + "/" + domain + std::string(kSuffix));
    Domain d;
    d.memory = read.state == ReadState::kRead ? std::move(read.dict) : PlistPtr(plist_new_dict());
    return domains_.emplace(domain, std::move(d)).first->second;
  }

  std::string dir_;
  std::map<std::string, Domain, std::less<>> domains_;
};

}  // namespace

std::unique_ptr<Preferences> makePreferences(const Environment& env) {
  return std::make_unique<FilePreferences>(env.preferencesDir());
}

}  // namespace platform
