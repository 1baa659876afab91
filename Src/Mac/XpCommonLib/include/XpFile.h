#pragma once

#include <cstdio>

#include "XpAbstractFile.h"
#include "XpSharedPtr.h"

// A file on one path, read and written through a buffered stream with a
// 64 KiB buffer of its own. Closed (no stream) or open; a second Open while
// open is refused. The open mode and byte-order settings survive Close.
// With share == shareExclusive, Open waits without limit for an exclusive
// advisory lock that ends when the file is closed. Not safe for concurrent
// use; callers serialise.
class XpFile : public XpAbstractFile {
 public:
  XpFile();
  explicit XpFile(int endian);
  explicit XpFile(XpStringT<char> path);
  XpFile(const XpStringT<char>& path, int endian);
  ~XpFile() override;

  XpStringT<char> GetVisibleName() const override;
  // Open: measured on the stream (unflushed writes count); closed: the
  // file system's size, -1 when the path cannot be asked.
  long long GetSize() const override;
  // Creation is the date kept by SetDateTime, else the birth time where
  // the file system has one, else the modification time.
  XpErr GetDateTime(XpDateTime* creation, XpDateTime* modified, XpDateTime* access) const override;
  XpErr SetDateTime(const XpDateTime* creation, const XpDateTime* modified, const XpDateTime* access) override;
  bool IsReadOnly() const override;
  bool IsHidden() const override;

  XpErr Open(int mode, int share) override;
  XpErr Close() override;
  XpErr Read(void* buffer, long long size, long long* done) override;
  XpErr Write(const void* data, long long size, long long* done) override;
  XpErr Flush() override;
  XpErr Seek(long long offset, seekmode origin) override;
  long long GetCurrentPosition() const override;
  // Truncates or extends the file by name; an open stream is flushed first
  // so that no buffered data lands past the new end afterwards.
  XpErr SetSize(long long size) override;

  virtual XpErr Open(const XpStringT<char>& path, int mode, int share);
  virtual void SetPath(const XpStringT<char>& path);
  virtual XpStringT<char> GetPath() const;

  // The descriptor under the open stream, -1 when closed. For readers that
  // take the data at explicit offsets: the stream's position and buffer do
  // not follow them.
  int GetDescriptor() const;

  static long long GetSize(const char* path);
  // Creates the file if missing; never truncates.
  static XpErr Touch(const XpStringT<char>& path);
  // Maps the current errno; `mode` decides what a missing file means.
  static XpErr getXpErr(int mode);

  static constexpr int cStreamBufferSize = 65536;

 private:
  static XpErr mapErrno(int error, int mode, XpErr fallback);

  FILE* m_stream;
  char* m_streamBuffer;
  int m_openMode;
  XpSharedPtr<XpDateTime> m_creation;
  XpSharedPtr<XpDateTime> m_modified;
  XpSharedPtr<XpDateTime> m_access;
};
