/*
 * Integration tests for XpFile that run against real files in a TempDir and check the results
 * against what the standard streams and stat see on disk. Each test makes its own TempDir, so no
 * file carries over from one test to the next. The helpers contents and exists read bytes and
 * presence without going through XpFile. The cases cover opening and its error codes, reads and
 * writes with their done counts, sizes and positions, byte order in integer I/O, Touch, errno
 * mapping, names and hidden status, and file dates.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "TempDir.h"
#include "XpFile.h"

namespace {

// Reads the whole file in binary mode through stream iterators. If the file cannot be opened, the
// stream buffer reports end at once, so the result is an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses stat, which follows symbolic links, so a link to nothing counts as absent.
bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

TEST(XpFile, OpenModes) {
  TempDir dir;
  std::string fresh = dir / "fresh";
  {
    XpFile file(fresh.c_str());
    ASSERT_EQ(file.Open(XpFile::openRead | XpFile::openWrite, 2), xperrOk);  // creates it empty
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_EQ(file.Open(XpFile::openRead, 2), xperrFileAlreadyOpen);
  }
  EXPECT_TRUE(exists(fresh));
  std::string kept = dir.writeFile("kept", "content");
  {
    XpFile file(kept.c_str());
    // Opening an existing file for read and write does not truncate it. The size stays 7 and the
    // bytes are intact after the object is gone, unlike openWrite alone in the next test.
    ASSERT_EQ(file.Open(XpFile::openRead | XpFile::openWrite, XpFile::shareExclusive), xperrOk);
    EXPECT_EQ(file.GetSize(), 7);
  }
  EXPECT_EQ(contents(kept), "content");

  // Mode 0 and openText alone ask for no direction, so both are invalid arguments. A missing
  // parent folder gives xperrFileWriteFailed whenever writing is asked for. A missing file opened
  // only for reading gives xperrFileNotFound, and so does the empty path.
  struct Case {
    std::string path;
    int mode;
    XpErr expected;
  } cases[] = {
      {kept, 0, xperrFileInvalidArgument},
      {kept, XpFile::openText, xperrFileInvalidArgument},
      {dir / "missing", XpFile::openRead, xperrFileNotFound},
      {dir / "no/such/dir/file", XpFile::openWrite, xperrFileWriteFailed},
      {dir / "no/such/dir/file", XpFile::openRead | XpFile::openWrite, xperrFileWriteFailed},
      {dir.path(), XpFile::openWrite, xperrFileInvalidHandle},  // EISDIR
      {kept + "/below", XpFile::openRead, xperrFileInvalidHandle},  // ENOTDIR
      {"", XpFile::openRead, xperrFileNotFound},
  };
  // Each case uses a fresh default-constructed object and passes the path to Open. The Close that
  // answers xperrFileNotOpen shows that a failed Open leaves the object closed.
  for (const Case& c : cases) {
    XpFile file;
    EXPECT_EQ(file.Open(c.path.c_str(), c.mode, 2), c.expected) << c.path << " mode " << c.mode;
    EXPECT_EQ(file.Close(), xperrFileNotOpen) << c.path;
  }
  // A failed read-only open must not create the file as a side effect.
  EXPECT_FALSE(exists(dir / "missing"));
}

TEST(XpFile, WriteTruncatesAndReadReturnsContent) {
  TempDir dir;
  std::string path = dir.writeFile("f", "old old old");
  XpFile file;
  ASSERT_EQ(file.Open(path.c_str(), XpFile::openWrite, 2), xperrOk);
  // done starts at a value that no count can take, so the check proves that Write stored the
  // count.
  long long done = -7;
  EXPECT_EQ(file.Write("abcd", 4, &done), xperrOk);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(file.GetSize(), 4);  // unflushed data counts on an open file
  EXPECT_EQ(file.GetCurrentPosition(), 4);
  EXPECT_EQ(file.Close(), xperrOk);
  // The second Close reports xperrFileNotOpen, and a closed object reports position -1. GetSize
  // still answers from the path on disk.
  EXPECT_EQ(file.Close(), xperrFileNotOpen);
  EXPECT_EQ(file.GetCurrentPosition(), -1);
  EXPECT_EQ(contents(path), "abcd");
  EXPECT_EQ(file.GetSize(), 4);
}

TEST(XpFile, EndOfFileThenACleanRead) {
  TempDir dir;
  std::string path = dir.writeFile("four", "wxyz");
  XpFile file(path.c_str());
  ASSERT_EQ(file.Open(XpFile::openRead, 2), xperrOk);
  char buffer[10] = {};
  long long done = -1;
  // Asking for 10 bytes from a 4-byte file returns xperrFileEndOfFile and still reports the 4
  // bytes it read. Callers must therefore look at done as well as at the error.
  EXPECT_EQ(file.Read(buffer, 10, &done), xperrFileEndOfFile);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(std::string(buffer, 4), "wxyz");
  // The seek has to clear the end-of-file state; if it did not, the 2-byte read from offset 1
  // would still report end of file.
  ASSERT_EQ(file.Seek(1, XpFile::seekBegin), xperrOk);
  done = -1;
  EXPECT_EQ(file.Read(buffer, 2, &done), xperrOk);  // indicators were cleared
  EXPECT_EQ(done, 2);
  EXPECT_EQ(std::string(buffer, 2), "xy");
  // At offset 3 only "z" is left, so a 5-byte request gives done 1. One more read at the end gives
  // done 0 with the same error.
  EXPECT_EQ(file.Read(buffer, 5, &done), xperrFileEndOfFile);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(file.Read(buffer, 1, &done), xperrFileEndOfFile);
  EXPECT_EQ(done, 0);
}

TEST(XpFile, InvalidTransfersLeaveDoneAlone) {
  TempDir dir;
  std::string path = dir.writeFile("f", "data");
  XpFile file(path.c_str());
  char buffer[4];
  // 42 marks done as untouched: each refused call must return before it writes to done.
  long long done = 42;
  // The object has a path but was never opened, so every transfer, Flush and Seek reports an
  // invalid handle.
  EXPECT_EQ(file.Read(buffer, 4, &done), xperrFileInvalidHandle);
  EXPECT_EQ(file.Write(buffer, 4, &done), xperrFileInvalidHandle);
  EXPECT_EQ(file.Flush(), xperrFileInvalidHandle);
  EXPECT_EQ(file.Seek(0, XpFile::seekBegin), xperrFileInvalidHandle);
  ASSERT_EQ(file.Open(XpFile::openRead | XpFile::openWrite, 2), xperrOk);
  struct Case {
    void* buffer;
    long long size;
  } cases[] = {{buffer, 0}, {nullptr, 4}, {buffer, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(file.Read(c.buffer, c.size, &done), xperrFileInvalidArgument) << c.size;
    EXPECT_EQ(file.Write(c.buffer, c.size, &done), xperrFileInvalidArgument) << c.size;
    EXPECT_EQ(done, 42);
  }
  EXPECT_EQ(file.WriteFlush(nullptr, 1, &done), xperrFileInvalidArgument);
}

TEST(XpFile, ReadsAndWritesAlternateInUpdateMode) {
  TempDir dir;
  std::string path = dir.writeFile("f", "0123456789");
  XpFile file(path.c_str());
  ASSERT_EQ(file.Open(XpFile::openRead | XpFile::openWrite, 2), xperrOk);
  char buffer[3] = {};
  // Reading 3 bytes leaves the position at 3. "ab" then overwrites bytes 3 and 4, and the next
  // read returns "56" from offsets 5 and 6. WriteFlush puts "Z" at offset 7 and pushes it to disk
  // before any Close. XpFile must therefore switch between reading and writing without an explicit
  // seek.
  ASSERT_EQ(file.Read(buffer, 3, nullptr), xperrOk);
  ASSERT_EQ(file.Write("ab", 2, nullptr), xperrOk);
  ASSERT_EQ(file.Read(buffer, 2, nullptr), xperrOk);
  EXPECT_EQ(std::string(buffer, 2), "56");
  ASSERT_EQ(file.WriteFlush("Z", 1, nullptr), xperrOk);
  EXPECT_EQ(contents(path), "012ab56Z89");
  // Seeking -1 from the end of the 10-byte file lands on offset 9. A seek before the start is
  // refused.
  ASSERT_EQ(file.Seek(-1, XpFile::seekEnd), xperrOk);
  EXPECT_EQ(file.GetCurrentPosition(), 9);
  EXPECT_EQ(file.Seek(-100, XpFile::seekBegin), xperrFileInvalidArgument);
}

TEST(XpFile, SizeQueries) {
  TempDir dir;
  std::string path = dir.writeFile("f", "12345");
  // The static GetSize works on a path without opening it and answers -1 for a null or missing
  // path. An unopened object whose path is missing also answers -1.
  EXPECT_EQ(XpFile::GetSize(path.c_str()), 5);
  EXPECT_EQ(XpFile::GetSize(nullptr), -1);
  EXPECT_EQ(XpFile::GetSize((dir / "missing").c_str()), -1);
  XpFile missing((dir / "missing").c_str());
  EXPECT_EQ(missing.GetSize(), -1);

  XpFile file(path.c_str());
  ASSERT_EQ(file.Open(XpFile::openRead | XpFile::openWrite, 2), xperrOk);
  ASSERT_EQ(file.Seek(2, XpFile::seekBegin), xperrOk);
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.GetCurrentPosition(), 2);  // the position survives the measuring
  ASSERT_EQ(file.Seek(0, XpFile::seekEnd), xperrOk);
  ASSERT_EQ(file.Write("678", 3, nullptr), xperrOk);
  // Buffered data is flushed before cutting, so it cannot reappear later.
  ASSERT_EQ(file.SetSize(4), xperrOk);
  ASSERT_EQ(file.Close(), xperrOk);
  EXPECT_EQ(contents(path), "1234");
  // SetSize on the never-opened object fails with xperrFileWriteFailed. A negative size is refused
  // as an invalid argument even on a closed object.
  EXPECT_EQ(missing.SetSize(1), xperrFileWriteFailed);
  EXPECT_EQ(file.SetSize(-1), xperrFileInvalidArgument);
}

TEST(XpFile, ByteOrders) {
  TempDir dir;
  // Each case writes 0x1234 twice as a 16-bit value and compares the 4 bytes. With no order from
  // the constructor, endianBig and endianKeep both give 12 34. endianLittle gives 34 12 and is
  // kept for the second write. A file built with endianLittle keeps that order for the first write
  // and switches on an explicit endianBig.
  struct Case {
    int constructedWith;  // 0: no order given
    int firstWrite;
    int secondWrite;
    const char* expected;
  } cases[] = {
      {0, XpFile::endianBig, XpFile::endianKeep, "\x12\x34\x12\x34"},
      {0, XpFile::endianKeep, XpFile::endianKeep, "\x12\x34\x12\x34"},
      {0, XpFile::endianLittle, XpFile::endianKeep, "\x34\x12\x34\x12"},
      {XpFile::endianLittle, XpFile::endianKeep, XpFile::endianBig, "\x34\x12\x12\x34"},
      {0, 5, XpFile::endianKeep, "\x12\x34\x12\x34"},  // an invalid order is ignored
  };
  int index = 0;
  for (const Case& c : cases) {
    // index is raised inside the path expression, so each case gets its own file and a failure
    // message prints the case number counted from 1.
    std::string path = dir / ("order" + std::to_string(index++));
    {
      // The inner scope destroys the object before contents reads the file. Whatever XpFile still
      // holds unwritten must therefore reach the disk when the object is destroyed.
      XpFile file = c.constructedWith != 0 ? XpFile(path.c_str(), c.constructedWith) : XpFile(path.c_str());
      ASSERT_EQ(file.Open(XpFile::openWrite, 2), xperrOk);
      EXPECT_EQ(file.WriteInt(static_cast<unsigned short>(0x1234), c.firstWrite), xperrOk);
      EXPECT_EQ(file.WriteInt(static_cast<short>(0x1234), c.secondWrite), xperrOk);
    }
    EXPECT_EQ(contents(path), std::string(c.expected, 4)) << index;
  }
}

TEST(XpFile, IntegerRoundTripsAndEndianSettings) {
  TempDir dir;
  std::string path = dir / "ints";
  XpFile file(path.c_str());
  // An out-of-range order fails and leaves endianNotSet in place. endianKeep after endianLittle
  // keeps the stored order rather than replacing it.
  EXPECT_EQ(file.SetFileEndian(5), xperrFailed);
  EXPECT_EQ(file.GetFileEndian(), XpFile::endianNotSet);
  EXPECT_EQ(file.SetFileEndian(XpFile::endianLittle), xperrOk);
  EXPECT_EQ(file.SetFileEndian(5), xperrFailed);
  EXPECT_EQ(file.SetFileEndian(XpFile::endianKeep), xperrOk);
  EXPECT_EQ(file.GetFileEndian(), XpFile::endianLittle);
  ASSERT_EQ(file.Open(XpFile::openRead | XpFile::openWrite, 2), xperrOk);
  ASSERT_EQ(file.WriteInt(static_cast<char>(-5), XpFile::endianBig), xperrOk);
  EXPECT_EQ(file.GetFileEndian(), XpFile::endianLittle);  // 8-bit values ignore the order
  ASSERT_EQ(file.WriteInt(static_cast<unsigned char>(200), XpFile::endianKeep), xperrOk);
  // An explicit order on a multi-byte value becomes the file's stored order. -2 is written
  // big-endian, and the endianKeep write of 0xDEADBEEF that follows uses big order too. The last
  // write leaves big as the stored order, which is why the 8-bit read below still reports
  // endianBig.
  ASSERT_EQ(file.WriteInt(-2, XpFile::endianBig), xperrOk);
  ASSERT_EQ(file.WriteInt(0xDEADBEEFu, XpFile::endianKeep), xperrOk);
  ASSERT_EQ(file.WriteInt(-3LL, XpFile::endianLittle), xperrOk);
  ASSERT_EQ(file.WriteInt(0x0102030405060708ULL, XpFile::endianBig), xperrOk);
  // The reads repeat the orders of the writes, so each value round-trips.
  ASSERT_EQ(file.Seek(0, XpFile::seekBegin), xperrOk);
  char c = 0;
  unsigned char uc = 0;
  int i = 0;
  unsigned int ui = 0;
  long long ll = 0;
  unsigned long long ull = 0;
  EXPECT_EQ(file.ReadInt(c, XpFile::endianBig), xperrOk);
  EXPECT_EQ(file.GetFileEndian(), XpFile::endianBig);  // unchanged by the 8-bit read
  EXPECT_EQ(file.ReadInt(uc, XpFile::endianKeep), xperrOk);
  EXPECT_EQ(file.ReadInt(i, XpFile::endianBig), xperrOk);
  EXPECT_EQ(file.ReadInt(ui, XpFile::endianKeep), xperrOk);
  EXPECT_EQ(file.ReadInt(ll, XpFile::endianLittle), xperrOk);
  EXPECT_EQ(file.ReadInt(ull, XpFile::endianBig), xperrOk);
  EXPECT_EQ(c, -5);
  EXPECT_EQ(uc, 200);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(ui, 0xDEADBEEFu);
  EXPECT_EQ(ll, -3);
  EXPECT_EQ(ull, 0x0102030405060708ULL);
  unsigned short us = 0;
  // All 26 bytes have been read, so a 2-byte read hits end of file.
  EXPECT_EQ(file.ReadInt(us, XpFile::endianKeep), xperrFileEndOfFile);
  ASSERT_EQ(file.Close(), xperrOk);
  std::string bytes = contents(path);
  // Bytes 0 and 1 hold the two 8-bit values, 2 to 5 the int, 6 to 9 the unsigned int, 10 to 17 the
  // little-endian long long and 18 to 25 the last value. -2 in big order is FF FF FF FE, and
  // 0x0102030405060708 in big order starts with 01 02 at offset 18.
  ASSERT_EQ(bytes.size(), 2u + 4 + 4 + 8 + 8);
  EXPECT_EQ(bytes.substr(2, 4), std::string("\xFF\xFF\xFF\xFE", 4));
  EXPECT_EQ(bytes.substr(18, 2), std::string("\x01\x02", 2));
}

TEST(XpFile, TouchCreatesButNeverTruncates) {
  TempDir dir;
  std::string path = dir.writeFile("t", "keep");
  // Touching an existing file keeps its content. A missing parent folder gives
  // xperrFileWriteFailed, and a directory gives xperrFileInvalidHandle.
  EXPECT_EQ(XpFile::Touch(path.c_str()), xperrOk);
  EXPECT_EQ(contents(path), "keep");
  EXPECT_EQ(XpFile::Touch((dir / "new").c_str()), xperrOk);
  EXPECT_TRUE(exists(dir / "new"));
  EXPECT_EQ(XpFile::Touch((dir / "a/b").c_str()), xperrFileWriteFailed);
  EXPECT_EQ(XpFile::Touch(dir.path().c_str()), xperrFileInvalidHandle);  // EISDIR
}

// getXpErr reads the current errno. The mode matters only for ENOENT: a request that includes
// openWrite maps to xperrFileWriteFailed, and a read-only request maps to xperrFileNotFound.
TEST(XpFile, ErrnoMapping) {
  struct Case {
    int error;
    int mode;
    XpErr expected;
  } cases[] = {
      {ENOENT, XpFile::openRead, xperrFileNotFound},
      {ENOENT, XpFile::openRead | XpFile::openText, xperrFileNotFound},
      {ENOENT, XpFile::openWrite, xperrFileWriteFailed},
      {ENOENT, XpFile::openRead | XpFile::openWrite, xperrFileWriteFailed},
      {EBADF, 0, xperrFileAccessDenied},     {EACCES, 0, xperrFileAccessDenied},
      {EROFS, 0, xperrFileAccessDenied},     {EEXIST, 0, xperrFileExists},
      {ENOTDIR, 0, xperrFileInvalidHandle},  {EISDIR, 0, xperrFileInvalidHandle},
      {ELOOP, 0, xperrFileInvalidHandle},    {ENAMETOOLONG, 0, xperrFileInvalidHandle},
      {EINVAL, 0, xperrFileInvalidArgument}, {EMFILE, 0, xperrFileTooManyOpen},
      {ENOSPC, 0, xperrFileDiskFull},        {EIO, 0, xperrFileFailed},
  };
  for (const Case& c : cases) {
    // errno is set directly, so each mapping is checked without causing the real failure.
    errno = c.error;
    EXPECT_EQ(XpFile::getXpErr(c.mode), c.expected) << c.error;
  }
}

TEST(XpFile, NamesAndKinds) {
  TempDir dir;
  // The leading dot makes the file hidden but is not taken as the start of an extension, so only
  // ".txt" is cut from the visible name.
  std::string path = dir.writeFile(".hidden.txt", "");
  XpFile file(path.c_str());
  EXPECT_EQ(std::string(file.GetVisibleName().GetBuffer()), ".hidden");  // the name part before the extension
  EXPECT_TRUE(file.IsHidden());
  EXPECT_FALSE(file.IsReadOnly());
  EXPECT_TRUE(file.IsFile());
  EXPECT_FALSE(file.IsDir());
  XpFile plain(dir.writeFile("report.txt", "").c_str());
  EXPECT_EQ(std::string(plain.GetVisibleName().GetBuffer()), "report");
  EXPECT_EQ(std::string(plain.GetPath().GetBuffer()), dir / "report.txt");
  EXPECT_FALSE(plain.IsHidden());
}

TEST(XpFile, DatesReadAndSet) {
  TempDir dir;
  std::string path = dir.writeFile("dated", "x");
  XpFile file(path.c_str());
  XpDateTime creation, modified, access;
  // A fresh file must report valid creation, modification and access times, with creation no later
  // than modification.
  ASSERT_EQ(file.GetDateTime(&creation, &modified, &access), xperrOk);
  EXPECT_TRUE(creation.IsValid());
  EXPECT_TRUE(modified.IsValid());
  EXPECT_TRUE(access.IsValid());
  EXPECT_LE(creation, modified);
  XpFile missing((dir / "missing").c_str());
  // The earlier value 5.0 shows that a failed GetDateTime leaves its output alone. For a missing
  // file, the single-date getter returns an invalid date.
  XpDateTime untouched(5.0);
  EXPECT_EQ(missing.GetDateTime(&untouched, nullptr, nullptr), xperrFileNotFound);
  EXPECT_DOUBLE_EQ(static_cast<double>(untouched), 5.0);
  EXPECT_FALSE(missing.GetLastModifiedDateTime().IsValid());

  // Nothing given: the file is not touched.
  struct stat before, after;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Any change to a file's times also moves its ctime. An unchanged ctime therefore shows that
  // SetDateTime with three nulls left the file's metadata as it was.
  EXPECT_EQ(file.SetDateTime(nullptr, nullptr, nullptr), xperrOk);
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);

  XpDateTime newModified(2010, 5, 6, 7, 8, 9);
  XpDateTime newAccess(2011, 1, 2, 3, 4, 5);
  ASSERT_EQ(file.SetDateTime(nullptr, &newModified, &newAccess), xperrOk);
  EXPECT_EQ(file.GetLastModifiedDateTime(), newModified);
  EXPECT_EQ(file.GetLastAccessDateTime(), newAccess);
  // Setting dates on a missing file fails, and so does an invalid XpDateTime. The recheck shows
  // that the refused call kept the earlier date.
  EXPECT_EQ(missing.SetDateTime(nullptr, &newModified, nullptr), xperrFailed);
  XpDateTime invalid;
  EXPECT_EQ(file.SetDateTime(nullptr, &invalid, nullptr), xperrFailed);
  EXPECT_EQ(file.GetLastModifiedDateTime(), newModified);  // a refused call changes nothing
}

TEST(XpFile, CreationAfterModificationIsClamped) {
  TempDir dir;
  std::string path = dir.writeFile("dated", "x");
  // Writing a user attribute tests whether the file system supports them. The skip message ties
  // keeping creation dates to that support.
  if (::setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes, so creation dates are not kept";
  }
  XpFile file(path.c_str());
  XpDateTime modified(2010, 5, 6, 7, 8, 9);
  XpDateTime lateCreation(2020, 1, 1, 0, 0, 0);
  // A creation date later than the modification date is pulled back to the modification date. An
  // earlier one is stored as given and leaves the modification date alone.
  ASSERT_EQ(file.SetDateTime(&lateCreation, &modified, nullptr), xperrOk);
  EXPECT_EQ(file.GetCreationDateTime(), modified);
  XpDateTime earlyCreation(2001, 1, 1, 0, 0, 0);
  ASSERT_EQ(file.SetDateTime(&earlyCreation, nullptr, nullptr), xperrOk);
  EXPECT_EQ(file.GetCreationDateTime(), earlyCreation);
  EXPECT_EQ(file.GetLastModifiedDateTime(), modified);
}

}  // namespace
