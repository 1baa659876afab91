/*
 * Success and failure codes for the whole library, grouped by family: general failures at 0x80xx,
 * file operations at 0x81xx, synchronisation, threads and arguments at 0x82xx, memory at 0x84xx.
 * Every failure code has bit 0x8000 set.
 */
#pragma once

#include <cstdint>

// The Xp library's result code: 0 is success; every function returns it by
// value and none throws (only the allocator may).
typedef std::uint32_t XpErr;

enum : XpErr {
  xperrOk = 0,
  xperrFailed = 0x8000,
  xperrPathUnresolved = 0x8003,
  xperrFileFailed = 0x8100,
  xperrFileInvalidHandle = 0x8101,
  xperrFileInvalidArgument = 0x8102,
  xperrFileEndOfFile = 0x8103,
  xperrFileNotFound = 0x8105,
  xperrFileDirNotFound = 0x8106,
  xperrFileAlreadyOpen = 0x8107,
  xperrFileAccessDenied = 0x8108,
  xperrFileDiskFull = 0x8109,
  xperrFileExists = 0x810A,
  xperrFileTooManyOpen = 0x810B,
  xperrFileOpenFailed = 0x810D,
  xperrFileNotOpen = 0x810E,
  xperrFileRemoveFailed = 0x810F,
  xperrFileReadFailed = 0x8110,
  xperrFileWriteFailed = 0x8111,
  xperrFileInvalidPath = 0x8112,
  xperrFileCopyFailed = 0x8113,
  xperrFileMoveFailed = 0x8114,
  xperrFileCancelled = 0x8115,
  xperrFileNotSupported = 0x8116,
  xperrFileDirNotEmpty = 0x8117,
  xperrFileAttributeFailed = 0x8118,
  xperrFileDeviceUnavailable = 0x811A,
  xperrSyncFailed = 0x8200,
  // Given by XpCriticalSection::TryLock while another thread holds the lock, and by
  // XpComboSyncObject::waitCondition when its time-out ends first.
  xperrSyncBusy = 0x8201,
  xperrSyncNotPermitted = 0x8202,
  xperrNotImplemented = 0x8203,
  xperrSyncInvalidObject = 0x8204,
  xperrThreadWouldDeadlock = 0x8205,
  xperrInvalidArgument = 0x8206,
  xperrInvalidPriority = 0x8207,
  // XpDir::StartEnum also returns this when the path is missing, is not a folder or cannot be
  // read.
  xperrNoMemory = 0x8401,
};
