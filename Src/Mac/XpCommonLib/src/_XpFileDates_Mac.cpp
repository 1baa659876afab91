/*
 * Reads and writes a path's creation, modification and access dates. readDates gathers all three
 * through statx, taking creation from a stored extended attribute when one is present. Write
 * starts from those current dates, overwrites the ones given and converts them with toTime. It
 * then stores the creation date as an attribute and sets access and modification with utimensat.
 * Only whole seconds pass through XpDateTime.
 */
#include "_XpFileDates_Mac.h"
#include "_XpBrokenDownTime.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct Dates {
  time_t creation;
  struct timespec modified;
  struct timespec access;
};

bool readStoredCreation(const char* path, time_t& value) {
  char text[32];
  // One byte is kept back for the terminator added below; an empty or absent attribute counts as
  // not stored.
  ssize_t length = ::getxattr(path, _XpFileDates::cCreationAttribute, text, sizeof text - 1);
  if (length <= 0) return false;
  text[length] = '\0';
  char* end = nullptr;
  errno = 0;
  long long seconds = std::strtoll(text, &end, 10);
  // The whole text must be one decimal number: "42" reads as 42, while "42x" fails.
  if (errno != 0 || end == text || *end != '\0') return false;
  value = static_cast<time_t>(seconds);
  return true;
}

bool readDates(const char* path, Dates& dates) {
  struct statx info;
  if (path == nullptr || path[0] == '\0' ||
      ::statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_MTIME | STATX_ATIME, &info) != 0) {
    return false;
  }
  dates.modified = {static_cast<time_t>(info.stx_mtime.tv_sec), static_cast<long>(info.stx_mtime.tv_nsec)};
  dates.access = {static_cast<time_t>(info.stx_atime.tv_sec), static_cast<long>(info.stx_atime.tv_nsec)};
  if (!readStoredCreation(path, dates.creation)) {
    // Birth time is used only when statx filled it and it is nonzero; otherwise creation falls
    // back to the modification seconds.
    bool hasBirth = (info.stx_mask & STATX_BTIME) != 0 && info.stx_btime.tv_sec != 0;
    dates.creation = hasBirth ? static_cast<time_t>(info.stx_btime.tv_sec) : dates.modified.tv_sec;
  }
  return true;
}

// The value's fields read as local time, daylight saving as the system
// decides.
bool toTime(const XpDateTime& value, time_t& result) {
  int year, month, day, hour, minute, second, dayOfWeek;
  if (!value.GetDateTime(year, month, day, hour, minute, second, dayOfWeek)) return false;
  struct tm record = XpMakeBrokenDownTime(year, month, day, hour, minute, second);
  record.tm_isdst = -1;
  errno = 0;
  result = ::mktime(&record);
  // -1 is also a valid result, for the second before 1970, so only a set errno marks failure.
  return !(result == static_cast<time_t>(-1) && errno != 0);
}

}  // namespace

namespace _XpFileDates {

XpErr Read(const char* path, XpDateTime* creation, XpDateTime* modified, XpDateTime* access, XpErr missing) {
  Dates dates;
  if (!readDates(path, dates)) return missing;
  if (creation != nullptr) *creation = XpDateTime(dates.creation);
  if (modified != nullptr) *modified = XpDateTime(dates.modified.tv_sec);
  if (access != nullptr) *access = XpDateTime(dates.access.tv_sec);
  return xperrOk;
}

XpErr Write(const char* path, const XpDateTime* creation, const XpDateTime* modified, const XpDateTime* access) {
  if (creation == nullptr && modified == nullptr && access == nullptr) return xperrOk;
  Dates dates;
  // Current dates are read first so that the ones not given are written back unchanged.
  if (!readDates(path, dates)) return xperrFailed;
  time_t converted = 0;
  bool storeCreation = false;
  if (creation != nullptr) {
    if (!toTime(*creation, converted)) return xperrFailed;
    dates.creation = converted;
    storeCreation = true;
  }
  if (modified != nullptr) {
    if (!toTime(*modified, converted)) return xperrFailed;
    // A given date has whole seconds, so its nanoseconds are zero.
    dates.modified = {converted, 0};
  }
  if (access != nullptr) {
    if (!toTime(*access, converted)) return xperrFailed;
    dates.access = {converted, 0};
  }
  // Keeps creation no later than modification: creation 500 with modification 400 becomes 400, and
  // that value is stored.
  if (dates.creation > dates.modified.tv_sec) {
    dates.creation = dates.modified.tv_sec;
    storeCreation = true;
  }
  if (storeCreation) {
    char text[32];
    int length = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(dates.creation));
    // ENOTSUP means the file system keeps no user attributes; the other dates are still written.
    if (::setxattr(path, cCreationAttribute, text, static_cast<size_t>(length), 0) != 0 && errno != ENOTSUP) {
      return xperrFailed;
    }
  }
  // utimensat takes access first, then modification.
  struct timespec times[2] = {dates.access, dates.modified};
  return ::utimensat(AT_FDCWD, path, times, 0) == 0 ? xperrOk : xperrFailed;
}

}  // namespace _XpFileDates
