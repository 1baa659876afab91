#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One installer entry of the version description file: the lowest
// operating-system release it applies to and its key/value lines.
struct XpdUpdaterInfo {
  std::array<int32_t, 4> version{};
  std::map<std::string, std::string> values;
};

// Reads the version description file ("TSLVersion.xpd") from bytes in
// memory, picks the entry for the running operating-system release and
// decides whether the installed application should be updated.
//
// Contract: one reader per text; Parse once, then query. Any byte sequence
// (binary, embedded NULs, no final line feed) gives a defined result in time
// linear in its length. Entries handed out share ownership with the reader
// and stay valid after it is destroyed. Not thread-safe.
class CXpdReader {
 public:
  static constexpr std::string_view kSectionHeader = "[TSLINST2]";
  static constexpr std::string_view kSubSectionPrefix = "[TSLINST2/";
  static constexpr std::string_view kPlatformMac = "mac";
  static constexpr std::string_view kHeaderEnd = "]";
  static constexpr std::string_view kCommentMark = "#";
  static constexpr std::string_view kTrailingBlanks = " \t\r\n";

  // Evaluate results.
  static constexpr int kUpdateOffered = 0;
  static constexpr int kNoSuitableEntry = 1;
  static constexpr int kNoUpdate = 2;

  using Version = std::array<int32_t, 4>;
  using EntryPtr = std::shared_ptr<XpdUpdaterInfo>;

  CXpdReader() = default;
  virtual ~CXpdReader();
  CXpdReader(const CXpdReader&) = delete;
  CXpdReader& operator=(const CXpdReader&) = delete;

  // True when the "[TSLINST2]" line was found, even if it holds no entry.
  // `bytes` need not be NUL-terminated; it is not kept after the call.
  bool Parse(const char* bytes, size_t length);

  // The entry with the highest version not above `osVersion`. On false,
  // `out` is reset.
  bool SelectUpdater(const std::string& osVersion, EntryPtr& out) const;

  // kUpdateOffered, kNoSuitableEntry or kNoUpdate; `out` receives the chosen
  // entry for the first and last, and is reset otherwise.
  int Evaluate(const std::string& osVersion,
               const std::string& deviceProtocolVersion,
               const Version& installed, EntryPtr& out) const;

  // Empty text when the key is absent.
  static std::string GetValue(const XpdUpdaterInfo& info,
                              const std::string& key);

  // Up to four dot-separated leading decimal numbers; anything unreadable
  // is 0 and out-of-range numbers saturate at the int32 limits.
  static Version ParseVersion(const std::string& text);

  // Entries, highest version first.
  const std::vector<EntryPtr>& Entries() const { return entries_; }

 private:
  // Next line into line_, comment cut and trailing blanks removed; sets
  // eof_ the way a stream's end-of-data flag would be.
  void ReadLine();

  std::string line_;
  std::vector<EntryPtr> entries_;
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool eof_ = false;
};
