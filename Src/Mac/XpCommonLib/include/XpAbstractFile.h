#pragma once

#include "XpAbstractFSObj.h"

// The file interface: open, close, read, write, seek, size and integer
// reads and writes of 8 to 64 bits in a chosen byte order. A value is
// byte-reversed on its way to or from the file exactly when the file's
// byte order differs from the processor's; an unset file order (0) counts
// as differing from a little-endian processor, i.e. as big-endian.
class XpAbstractFile : public XpAbstractFSObj {
 public:
  enum : int { endianNotSet = 0, endianBig = 1, endianLittle = 2, endianKeep = 3 };
  enum : int { openRead = 0x1, openWrite = 0x2, openText = 0x10 };
  enum : int { shareExclusive = 0 };
  enum seekmode { seekBegin = 0, seekCurrent = 1, seekEnd = 2 };

  XpAbstractFile() : m_fileEndian(endianNotSet), m_cpuEndian(endianNotSet) { CheckMyCPUEndian(); }
  explicit XpAbstractFile(XpStringT<char> identifier)
      : XpAbstractFSObj(std::move(identifier)), m_fileEndian(endianNotSet), m_cpuEndian(endianNotSet) {
    CheckMyCPUEndian();
  }

  bool IsFile() const override { return true; }
  bool IsDir() const override { return false; }

  virtual XpErr Open(int mode, int share) = 0;
  virtual XpErr Close() = 0;
  virtual XpErr Read(void* buffer, long long size, long long* done) = 0;
  virtual XpErr Write(const void* data, long long size, long long* done) = 0;
  // Write, then Flush when the write succeeded.
  virtual XpErr WriteFlush(const void* data, long long size, long long* done);
  virtual XpErr Flush() = 0;
  virtual XpErr Seek(long long offset, seekmode origin) = 0;
  virtual long long GetCurrentPosition() const = 0;
  virtual XpErr SetSize(long long size) = 0;

  // 8-bit values ignore `endian`. Wider ones first SetFileEndian(endian)
  // (so the setting stays for later calls, endianKeep changes nothing, an
  // invalid value is ignored); the result is that of Read/Write.
  virtual XpErr ReadInt(char& value, int endian);
  virtual XpErr ReadInt(unsigned char& value, int endian);
  virtual XpErr ReadInt(short& value, int endian);
  virtual XpErr ReadInt(unsigned short& value, int endian);
  virtual XpErr ReadInt(int& value, int endian);
  virtual XpErr ReadInt(unsigned int& value, int endian);
  virtual XpErr ReadInt(long long& value, int endian);
  virtual XpErr ReadInt(unsigned long long& value, int endian);
  virtual XpErr WriteInt(char value, int endian);
  virtual XpErr WriteInt(unsigned char value, int endian);
  virtual XpErr WriteInt(short value, int endian);
  virtual XpErr WriteInt(unsigned short value, int endian);
  virtual XpErr WriteInt(int value, int endian);
  virtual XpErr WriteInt(unsigned int value, int endian);
  virtual XpErr WriteInt(long long value, int endian);
  virtual XpErr WriteInt(unsigned long long value, int endian);

  // endianBig or endianLittle are stored, endianKeep changes nothing,
  // anything else is xperrFailed.
  virtual XpErr SetFileEndian(int endian);
  virtual void CheckMyCPUEndian();

  int GetFileEndian() const { return m_fileEndian; }

 protected:
  int m_fileEndian;
  int m_cpuEndian;

 private:
  template <class T>
  XpErr readValue(T& value, int endian);
  template <class T>
  XpErr writeValue(T value, int endian);
};
