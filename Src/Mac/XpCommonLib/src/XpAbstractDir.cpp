/*
 * Sums sizes and counts entries through the StartEnum, EnumNext, FinishEnum sequence, and decides
 * whether one entry passes the filter and pattern set for enumeration.
 */
#include "XpAbstractDir.h"

#include <cstring>

long long XpAbstractDir::GetSize() const {
  if (StartEnum(enumAll, XpStringT<char>("")) != xperrOk) return -1;
  long long total = 0;
  for (XpSharedPtr<XpAbstractFSObj> entry = EnumNext(); entry; entry = EnumNext()) {
    long long size = entry->GetSize();
    // Negative sizes are skipped, so the total covers only sizes known; -1 means only that
    // enumeration could not start.
    if (size >= 0) total += size;
  }
  FinishEnum();
  return total;
}

std::uint64_t XpAbstractDir::GetCountOfObjects(bool recursive) {
  // A failed start also returns 0, indistinguishable from an empty folder.
  if (StartEnum(enumAll, XpStringT<char>("")) != xperrOk) return 0;
  std::uint64_t count = 0;
  for (XpSharedPtr<XpAbstractFSObj> entry = EnumNext(); entry; entry = EnumNext()) {
    ++count;
    // Links are never folders here, so the walk cannot loop.
    if (recursive && entry->IsDir()) {
      // A folder entry that is not an XpAbstractDir is counted but not descended into.
      XpAbstractDir* dir = dynamic_cast<XpAbstractDir*>(entry.get());
      if (dir != nullptr) count += dir->GetCountOfObjects(true);
    }
  }
  FinishEnum();
  return count;
}

bool XpAbstractDir::isMatchEnumCondition(bool isDir, const char* name) const {
  if (!(m_filter & (isDir ? enumDirs : enumFiles))) return false;
  if (name == nullptr) name = "";
  const char* pattern = m_pattern.GetBuffer() != nullptr ? m_pattern.GetBuffer() : "";
  std::size_t nameLength = std::strlen(name);
  std::size_t length = m_patternLength;
  // Only one name test applies, in this order; with none set, every entry of an allowed kind
  // matches. Example: tail pattern "ab" on "xab" compares from offset 1.
  if (m_filter & enumNameEqual) return std::strcmp(name, pattern) == 0;
  if (m_filter & enumNameHead) return nameLength >= length && std::strncmp(name, pattern, length) == 0;
  if (m_filter & enumNameTail) {
    return nameLength >= length && std::strncmp(name + nameLength - length, pattern, length) == 0;
  }
  return true;
}
