#pragma once

#include "XpDateTime.h"
#include "XpErr.h"

// The dates of files and folders on this platform. Creation dates cannot
// be set natively here, so SetDateTime keeps them in the extended attribute
// cCreationAttribute (whole seconds since 1970, decimal); reading prefers
// that attribute, then the file system's birth time (statx), then the
// modification time. On a file system without user attributes a creation
// date is not kept, and the call still succeeds for the other dates.
namespace _XpFileDates {

inline constexpr const char* cCreationAttribute = "user.xp.creationtime";

// `missing` is the result when the path cannot be asked; outputs are left
// untouched then.
XpErr Read(const char* path, XpDateTime* creation, XpDateTime* modified, XpDateTime* access, XpErr missing);

// All null: xperrOk without touching the path. Otherwise the given dates
// replace the current ones, a creation date after the modification date
// becomes the modification date, and everything is written back;
// xperrFailed when the path cannot be asked, a date is not valid or the
// times cannot be written.
XpErr Write(const char* path, const XpDateTime* creation, const XpDateTime* modified, const XpDateTime* access);

}  // namespace _XpFileDates
