#pragma once

#include <utility>

#include "XpDateTime.h"
#include "XpErr.h"
#include "XpString.h"

// The base of every file-system object: holds the object's path (its
// identifier) and declares the queries common to files and folders. An
// object is not safe for concurrent use; callers serialise.
class XpAbstractFSObj {
 public:
  XpAbstractFSObj() {}
  // Starts with the identifier already set (an empty string costs a lock
  // in the string library, which enumerations would pay per entry).
  explicit XpAbstractFSObj(XpStringT<char> identifier) : m_identifier(std::move(identifier)) {}
  virtual ~XpAbstractFSObj() {}
  XpAbstractFSObj(const XpAbstractFSObj&) = delete;
  XpAbstractFSObj& operator=(const XpAbstractFSObj&) = delete;

  virtual XpErr SetIdentifier(const XpStringT<char>& identifier);
  virtual XpStringT<char> GetIdentifier() const;
  virtual XpStringT<char> GetVisibleName() const = 0;
  virtual long long GetSize() const = 0;
  // A null pointer means that date is not wanted.
  virtual XpErr GetDateTime(XpDateTime* creation, XpDateTime* modified, XpDateTime* access) const = 0;
  // The matching date of GetDateTime; a default (not valid) XpDateTime when
  // it cannot be read.
  virtual XpDateTime GetCreationDateTime() const;
  virtual XpDateTime GetLastModifiedDateTime() const;
  virtual XpDateTime GetLastAccessDateTime() const;
  virtual XpErr SetDateTime(const XpDateTime* creation, const XpDateTime* modified, const XpDateTime* access);
  virtual bool IsReadOnly() const = 0;
  virtual bool IsHidden() const = 0;
  virtual bool IsFile() const = 0;
  virtual bool IsDir() const = 0;

 protected:
  XpStringT<char> m_identifier;
};
