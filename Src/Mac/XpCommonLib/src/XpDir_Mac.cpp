/*
 * Lists a folder's entries one at a time. StartEnum opens the folder and keeps the stream in a
 * heap EnumState, EnumNext returns the next matching entry as a new XpDir or XpFile, and
 * FinishEnum closes the stream. Each object has at most one enumeration open; starting another,
 * changing the path or destroying the object ends the current one first.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "XpDir.h"
#include "XpFile.h"
#include "XpFileOperation.h"
#include "XpLocalAutoreleasePool.h"
#include "XpPathUtil.h"
#include "_XpFileDates_Mac.h"

// The enumeration in progress: the open directory stream, the folder's
// path ready for appending names, and the scope standing for the pool the
// enumeration's objects live in.
struct XpDir::EnumState {
  DIR* dir = nullptr;
  std::string base;
  XpLocalAutoreleasePool pool;
};

// A new object enumerates nothing, so SetPath(path) would only store it.
XpDir::XpDir(XpStringT<char> path) : XpAbstractDir(std::move(path)), m_enumState(nullptr) {}

XpDir::~XpDir() { FinishEnum(); }

void XpDir::SetPath(const XpStringT<char>& path) {
  FinishEnum();
  SetIdentifier(path);
}

XpStringT<char> XpDir::GetVisibleName() const { return XpPathUtil::GetFileName(m_identifier); }

bool XpDir::IsReadOnly() const { return XpFileOperation::IsReadOnly(m_identifier); }

bool XpDir::IsHidden() const { return XpFileOperation::IsHidden(m_identifier); }

XpErr XpDir::GetDateTime(XpDateTime* creation, XpDateTime* modified, XpDateTime* access) const {
  // A path that names nothing cannot be resolved to ask for its dates.
  return _XpFileDates::Read(m_identifier.GetBuffer(), creation, modified, access, xperrPathUnresolved);
}

XpErr XpDir::SetDateTime(const XpDateTime* creation, const XpDateTime* modified, const XpDateTime* access) {
  return _XpFileDates::Write(m_identifier.GetBuffer(), creation, modified, access);
}

XpErr XpDir::StartEnum(enumType filter, const XpStringT<char>& pattern) const {
  FinishEnum();
  // Kept for isMatchEnumCondition, which EnumNext asks about each entry.
  m_filter = filter;
  m_pattern = pattern;
  m_patternLength = static_cast<std::uint32_t>(pattern.Length());
  EnumState* state = new (std::nothrow) EnumState;
  if (state == nullptr) return xperrNoMemory;
  const char* path = m_identifier.GetBuffer();
  // A folder that cannot be opened, an empty path included, returns the same xperrNoMemory as a
  // failed allocation.
  state->dir = (path != nullptr && path[0] != '\0') ? ::opendir(path) : nullptr;
  if (state->dir == nullptr) {
    delete state;
    return xperrNoMemory;
  }
  // The same join as XpPathUtil::Concatenate, made once instead of per
  // entry.
  state->base.assign(path);
  // path is non-empty here, so base has a last character; '/' is added only when missing, so /tmp
  // becomes /tmp/ and / stays /.
  if (state->base.back() != '/') state->base += '/';
  m_enumState = state;
  return xperrOk;
}

XpSharedPtr<XpAbstractFSObj> XpDir::EnumNext() const {
  if (m_enumState == nullptr) return XpSharedPtr<XpAbstractFSObj>();
  DIR* dir = m_enumState->dir;
  std::string& full = m_enumState->base;
  const std::string::size_type baseLength = full.size();
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool isDir = entry->d_type == DT_DIR;
    // When the file system leaves d_type unknown, fstatat is asked beside the open stream without
    // following links. A link to a folder therefore comes back as an XpFile, as it does when
    // d_type reports a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      isDir = ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (!isMatchEnumCondition(isDir, name)) continue;
    // The entry's path is built on the shared base and cut back right after the copy, so base ends
    // in '/' again for the next call.
    full.append(name);
    XpStringT<char> entryPath = XpStringT<char>::WithLength(full.data(), static_cast<int>(full.size()));
    full.resize(baseLength);
    if (isDir) return XpSharedPtr<XpAbstractFSObj>::Create<XpDir>(std::move(entryPath));
    return XpSharedPtr<XpAbstractFSObj>::Create<XpFile>(std::move(entryPath));
  }
  // An empty pointer marks the end of the listing, as it does when no enumeration is open.
  return XpSharedPtr<XpAbstractFSObj>();
}

XpErr XpDir::FinishEnum() const {
  // Returns xperrFileInvalidHandle when nothing is open; the destructor, SetPath and StartEnum
  // call it without checking the result.
  if (m_enumState == nullptr) return xperrFileInvalidHandle;
  ::closedir(m_enumState->dir);
  delete m_enumState;
  m_enumState = nullptr;
  return xperrOk;
}
