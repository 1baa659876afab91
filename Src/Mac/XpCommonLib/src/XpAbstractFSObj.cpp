/*
 * Default behaviour for file-system objects: the identifier is stored as given, each single date
 * getter asks GetDateTime for one field, and setting dates is not supported.
 */
#include "XpAbstractFSObj.h"

XpErr XpAbstractFSObj::SetIdentifier(const XpStringT<char>& identifier) {
  m_identifier = identifier;
  return xperrOk;
}

XpStringT<char> XpAbstractFSObj::GetIdentifier() const { return m_identifier; }

XpDateTime XpAbstractFSObj::GetCreationDateTime() const {
  // GetDateTime's result is ignored, so on failure the default value is returned.
  XpDateTime value;
  GetDateTime(&value, nullptr, nullptr);
  return value;
}

XpDateTime XpAbstractFSObj::GetLastModifiedDateTime() const {
  XpDateTime value;
  GetDateTime(nullptr, &value, nullptr);
  return value;
}

XpDateTime XpAbstractFSObj::GetLastAccessDateTime() const {
  XpDateTime value;
  GetDateTime(nullptr, nullptr, &value);
  return value;
}

XpErr XpAbstractFSObj::SetDateTime(const XpDateTime*, const XpDateTime*, const XpDateTime*) {
  return xperrFileNotSupported;
}
