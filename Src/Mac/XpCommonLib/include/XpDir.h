#pragma once

#include "XpAbstractDir.h"

// A folder on one path. Enumerates one level deep through the system's
// directory reader, in the order it delivers; "." and ".." never appear,
// other names beginning with '.' do. Each matching entry comes as a new
// XpDir (a folder) or XpFile (anything else, symbolic links included,
// whatever they point to), independent of this object. The entry's type
// comes from the directory reader; only where that is unknown is the
// entry asked for it (links not followed).
class XpDir : public XpAbstractDir {
 public:
  explicit XpDir(XpStringT<char> path);
  ~XpDir() override;

  void SetPath(const XpStringT<char>& path);

  XpStringT<char> GetVisibleName() const override;
  // Creation as for XpFile; xperrFileNotFound when the path cannot be
  // asked, outputs untouched then.
  XpErr GetDateTime(XpDateTime* creation, XpDateTime* modified, XpDateTime* access) const override;
  XpErr SetDateTime(const XpDateTime* creation, const XpDateTime* modified, const XpDateTime* access) override;
  bool IsReadOnly() const override;
  bool IsHidden() const override;

  // xperrNoMemory, and no enumeration, when the path is missing, not a
  // folder or not readable.
  XpErr StartEnum(enumType filter, const XpStringT<char>& pattern) const override;
  XpSharedPtr<XpAbstractFSObj> EnumNext() const override;
  // xperrFileInvalidHandle when no enumeration is in progress.
  XpErr FinishEnum() const override;

 private:
  struct EnumState;
  mutable EnumState* m_enumState;
};
