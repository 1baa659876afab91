#pragma once

#include <cstdint>

#include "XpAbstractFSObj.h"
#include "XpSharedPtr.h"

// A folder: adds a one-level enumeration of its entries with a filter
// (files, folders or both; whole name, name head or name tail, compared
// exactly) and, on top of it, the total size and the count of entries.
// Calling order: StartEnum, EnumNext until it returns null, FinishEnum.
// Not safe for concurrent use; an enumeration belongs to one thread.
class XpAbstractDir : public XpAbstractFSObj {
 public:
  typedef std::uint32_t enumType;
  enum : enumType {
    enumDirs = 0x1,
    enumFiles = 0x2,  // everything that is not a folder
    enumAll = 0x3,
    enumNameEqual = 0x100,
    enumNameHead = 0x200,
    enumNameTail = 0x400,
  };

  XpAbstractDir() : m_filter(enumAll), m_pattern(""), m_patternLength(0) {}
  explicit XpAbstractDir(XpStringT<char> identifier)
      : XpAbstractFSObj(std::move(identifier)), m_filter(enumAll), m_pattern(""), m_patternLength(0) {}

  // Recursive total of the entries' sizes (negative ones skipped); -1 when
  // the folder cannot be enumerated.
  long long GetSize() const override;
  bool IsFile() const override { return false; }
  bool IsDir() const override { return true; }

  virtual XpErr StartEnum(enumType filter, const XpStringT<char>& pattern) const = 0;
  // The next matching entry, or null after the last.
  virtual XpSharedPtr<XpAbstractFSObj> EnumNext() const = 0;
  virtual XpErr FinishEnum() const = 0;
  // The folder itself is not counted; 0 when it cannot be enumerated.
  virtual std::uint64_t GetCountOfObjects(bool recursive);
  virtual bool isMatchEnumCondition(bool isDir, const char* name) const;

 protected:
  mutable enumType m_filter;
  mutable XpStringT<char> m_pattern;
  mutable std::uint32_t m_patternLength;
};
