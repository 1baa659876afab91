/*
 * Adds typed integer reads and writes and a write-then-flush step on top of the class's own Read,
 * Write and Flush. A value wider than one byte is byte-swapped when the file's byte order differs
 * from the processor's order, which CheckMyCPUEndian records. The file order is set on each call
 * through SetFileEndian and stays in effect for later calls.
 */
#include "XpAbstractFile.h"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace {

// Reverses the byte order of an integer by shifting bytes off the low end into the result; for a
// 16-bit 0x1234 the first pass gives 0x34 and the second gives 0x3412.
template <class T>
T reversed(T value) {
  using U = std::make_unsigned_t<T>;
  // Working in the unsigned type stops the right shifts from copying a sign bit into the bytes
  // still to be moved.
  U bits = static_cast<U>(value);
  U result = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    result = static_cast<U>((result << 8) | (bits & 0xFF));
    bits = static_cast<U>(bits >> 8);
  }
  return static_cast<T>(result);
}

}  // namespace

XpErr XpAbstractFile::WriteFlush(const void* data, long long size, long long* done) {
  XpErr result = Write(data, size, done);
  // Flush runs only after a successful Write; otherwise Write's error is returned and nothing is
  // flushed.
  return result == xperrOk ? Flush() : result;
}

XpErr XpAbstractFile::SetFileEndian(int endian) {
  if (endian == endianBig || endian == endianLittle) {
    m_fileEndian = endian;
    return xperrOk;
  }
  // endianKeep succeeds and keeps the order set by an earlier call; any other value fails and also
  // leaves the order unchanged.
  return endian == endianKeep ? xperrOk : xperrFailed;
}

void XpAbstractFile::CheckMyCPUEndian() {
  m_cpuEndian = std::endian::native == std::endian::big ? endianBig : endianLittle;
}

template <class T>
XpErr XpAbstractFile::readValue(T& value, int endian) {
  // A single byte has no order, so for char the endian argument is ignored and the stored file
  // order is not touched.
  if constexpr (sizeof(T) > 1) SetFileEndian(endian);
  T raw = 0;
  XpErr result = Read(&raw, sizeof(T), nullptr);
  if constexpr (sizeof(T) > 1) {
    if (m_fileEndian != m_cpuEndian) raw = reversed(raw);
  }
  // value receives raw, which starts at 0, even when Read reports an error, and that error is
  // returned unchanged.
  value = raw;
  return result;
}

template <class T>
XpErr XpAbstractFile::writeValue(T value, int endian) {
  if constexpr (sizeof(T) > 1) {
    SetFileEndian(endian);
    if (m_fileEndian != m_cpuEndian) value = reversed(value);
  }
  return Write(&value, sizeof(T), nullptr);
}

XpErr XpAbstractFile::ReadInt(char& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::ReadInt(unsigned char& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::ReadInt(short& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::ReadInt(unsigned short& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::ReadInt(int& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::ReadInt(unsigned int& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::ReadInt(long long& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::ReadInt(unsigned long long& value, int endian) { return readValue(value, endian); }
XpErr XpAbstractFile::WriteInt(char value, int endian) { return writeValue(value, endian); }
XpErr XpAbstractFile::WriteInt(unsigned char value, int endian) { return writeValue(value, endian); }
XpErr XpAbstractFile::WriteInt(short value, int endian) { return writeValue(value, endian); }
XpErr XpAbstractFile::WriteInt(unsigned short value, int endian) { return writeValue(value, endian); }
XpErr XpAbstractFile::WriteInt(int value, int endian) { return writeValue(value, endian); }
XpErr XpAbstractFile::WriteInt(unsigned int value, int endian) { return writeValue(value, endian); }
XpErr XpAbstractFile::WriteInt(long long value, int endian) { return writeValue(value, endian); }
XpErr XpAbstractFile::WriteInt(unsigned long long value, int endian) { return writeValue(value, endian); }
