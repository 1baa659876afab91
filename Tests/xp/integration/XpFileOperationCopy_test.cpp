/*
 * Exercises XpFileOperation's stream copy, from an already open source to a destination path, and
 * its concatenation of several paths into one output, on real files in a temporary directory. A
 * Recorder observer keeps each progress value with the done count current at that moment, and can
 * ask to stop from a chosen notification on. CountingFile counts the Read calls the copy makes.
 * Most tests walk a table of cases and label each failure with its row, then check the output
 * bytes, the progress sequence, the source position and the names left on disk. One test forks a
 * child that drops to an unprivileged user before copying.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "XpFile.h"
#include "XpFileOperation.h"
#include "../XpFileTestFunctions.h"

namespace {

using namespace xptest;

// Byte i is (i * 131 + i / 7) & 0xFF, so the content changes with position and a chunk written at
// the wrong offset fails the comparison; for example byte 7 is (917 + 1) & 0xFF = 150.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return data;
}

// Records the percentages; answers true from the notification numbered
// stopAt on (0 = the first), never when stopAt is negative.
class Recorder : public IXpFileOpProgressObserver {
 public:
  explicit Recorder(int stopAt = -1) : stopAt_(stopAt) {}
  bool OnProgress(double value) override {
    values.push_back(value);
    // doneCount is read from the observer base at the moment of each call, so indices[k] pairs
    // with values[k].
    indices.push_back(doneCount);
    // With stopAt 1 the first call sees size 1 and answers false, and the second sees size 2 and
    // answers true.
    return stopAt_ >= 0 && static_cast<int>(values.size()) > stopAt_;
  }
  std::vector<double> values;
  std::vector<std::uint64_t> indices;

 private:
  int stopAt_;
};

// A source that counts its reads.
class CountingFile : public XpFile {
 public:
  explicit CountingFile(const XpStringT<char>& path) : XpFile(path) {}
  XpErr Read(void* buffer, long long size, long long* done) override {
    // Counted before delegating, so a read that returns no bytes still counts; the first test uses
    // this to see whether the copy needed a final empty read.
    ++reads;
    return XpFile::Read(buffer, size, done);
  }
  int reads = 0;
};

// Gives an empty pointer when opening fails, which callers either assert against or pass on to
// CopyFile as is.
XpSharedPtr<XpAbstractFile> openSource(const std::string& path) {
  auto file = XpSharedPtr<XpAbstractFile>::Create<XpFile>(xs(path));
  if (file->Open(XpAbstractFile::openRead, 2) != xperrOk) return XpSharedPtr<XpAbstractFile>();
  return file;
}

// The rows fit reads of 262144 bytes: a file of exactly that size needs a second, empty read to
// see its end, while a 10-byte file is done after one.
TEST(XpFileOperationStreamCopy, ReportsProgressAndEndsAfterOneEmptyRead) {
  TempDir dir;
  struct Case {
    std::size_t size;
    std::vector<double> progress;
    int reads;
  };
  // For 327680 bytes the first read brings 262144, which is 262144 / 327680 = 80% and gives the
  // middle value; an empty file gets only the opening 0.0 and a single read.
  const Case cases[] = {
      {262144, {0.0, 100.0}, 2},
      {0, {0.0}, 1},
      {262144 + 65536, {0.0, 80.0, 100.0}, 2},  // a short read ends the loop
      {10, {0.0, 100.0}, 1},
  };
  for (const Case& c : cases) {
    std::string data = pattern(c.size);
    std::string src = dir.writeFile("src-" + std::to_string(c.size), data);
    std::string dst = dir / ("dst-" + std::to_string(c.size));
    // Created as the counting type so the read count stays reachable after the pointer is
    // converted to the XpAbstractFile pointer CopyFile takes.
    auto counting = XpSharedPtr<CountingFile>::Create(xs(src));
    ASSERT_EQ(counting->Open(XpAbstractFile::openRead, 2), xperrOk);
    Recorder observer;
    EXPECT_EQ(XpFileOperation::CopyFile(XpSharedPtr<XpAbstractFile>(counting), xs(dst), &observer), xperrOk);
    EXPECT_EQ(observer.values, c.progress) << c.size;
    EXPECT_EQ(counting->reads, c.reads) << c.size;
    // The copy leaves the source and destination paths in the observer's name fields.
    EXPECT_STREQ(observer.currentName.GetBuffer(), src.c_str());
    EXPECT_STREQ(observer.destinationName.GetBuffer(), dst.c_str());
    EXPECT_FALSE(observer.stateFlag);
    EXPECT_TRUE(readAll(dst) == data) << c.size;
  }
}

// Plain file sources of several chunks, also starting part way and onto
// another file system (a memory one, where there is one): the bytes, the
// progress and the source's position afterwards are those of reading it.
TEST(XpFileOperationStreamCopy, CopiesWholeFilesFromTheCurrentPosition) {
  TempDir dir;
  // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so other then holds the
  // created folder; where /dev/shm cannot be used the rows that need it are skipped below.
  std::string other = "/dev/shm/xp-copy-XXXXXX";
  const bool haveOther = ::mkdtemp(other.data()) != nullptr;
  struct Case {
    std::size_t size;
    long long start;
    bool otherVolume;
  };
  const Case cases[] = {
      {262144, 0, false},     {2 * 262144 + 7, 0, false}, {3 * 262144, 5, false},
      {2 * 262144 + 7, 0, true}, {3 * 262144, 5, true},
  };
  for (const Case& c : cases) {
    if (c.otherVolume && !haveOther) continue;
    std::string label = std::to_string(c.size) + "@" + std::to_string(c.start) + (c.otherVolume ? " other" : "");
    std::string data = pattern(c.size);
    std::string src = dir.writeFile("src", data);
    std::string dst = (c.otherVolume ? other : dir.path()) + "/dst";
    auto source = openSource(src);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->Seek(c.start, XpAbstractFile::seekBegin), xperrOk);
    Recorder observer;
    EXPECT_EQ(XpFileOperation::CopyFile(source, xs(dst), &observer), xperrOk) << label;
    EXPECT_TRUE(readAll(dst) == data.substr(static_cast<std::size_t>(c.start))) << label;
    ASSERT_FALSE(observer.values.empty());
    // Progress is measured against the whole file, not the part after start: for 786432 bytes from
    // offset 5 the last value is 100 * 786427 / 786432, just under 100.
    EXPECT_DOUBLE_EQ(observer.values.back(), 100.0 * static_cast<double>(c.size - c.start) / c.size) << label;
    // The copy reads the source to its end, so the position and the end-of-file answer below are
    // what a plain read to the end would leave.
    EXPECT_EQ(source->GetCurrentPosition(), static_cast<long long>(c.size)) << label;
    char byte;
    long long got = -1;
    EXPECT_EQ(source->Read(&byte, 1, &got), xperrFileEndOfFile) << label;
    EXPECT_EQ(got, 0) << label;
    ::unlink(dst.c_str());
  }
  if (haveOther) ::rmdir(other.c_str());
}

// The open source is what is copied, to its end, even when its path has
// come to name another file meanwhile; with and without an observer, which
// decide the steps the data are taken in.
TEST(XpFileOperationStreamCopy, CopiesTheOpenSourceNotWhatItsPathNamesNow) {
  TempDir dir;
  const std::string data = pattern(600000);
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched);
    std::string src = dir.writeFile("src", data);
    auto source = openSource(src);
    ASSERT_TRUE(source);
    std::string other = dir.writeFile("other", std::string(700000, 'x'));
    // The rename puts a different, longer file under the source's path after it was opened; the
    // copy must still give the 600000 bytes of the open file.
    ASSERT_EQ(::rename(other.c_str(), src.c_str()), 0);
    std::string dst = dir / "dst";
    Recorder observer;
    EXPECT_EQ(XpFileOperation::CopyFile(source, xs(dst), watched ? &observer : nullptr), xperrOk);
    // On a mismatch the message shows the destination's size, which tells a copy of the renamed
    // 700000-byte file from a short one.
    EXPECT_TRUE(readAll(dst) == data) << readAll(dst).size();
    EXPECT_EQ(source->GetCurrentPosition(), static_cast<long long>(data.size()));
    ::unlink(dst.c_str());
  }
}

TEST(XpFileOperationStreamCopy, CancelLeavesNoDestination) {
  TempDir dir;
  std::string src = dir.writeFile("src", pattern(3 * 262144));
  struct Case {
    int stopAt;
  };
  // A 786432-byte source gives enough notifications for stopping at the first, second and third to
  // each be reachable.
  const Case cases[] = {{0}, {1}, {2}};
  for (const Case& c : cases) {
    std::string dst = dir / ("dst" + std::to_string(c.stopAt));
    Recorder observer(c.stopAt);
    EXPECT_EQ(XpFileOperation::CopyFile(openSource(src), xs(dst), &observer), xperrFileCancelled) << c.stopAt;
    // Exactly stopAt + 1 notifications: once the observer answers true, no further progress is
    // reported.
    EXPECT_EQ(observer.values.size(), static_cast<std::size_t>(c.stopAt) + 1);
    EXPECT_FALSE(exists(dst)) << c.stopAt;
  }
}

TEST(XpFileOperationStreamCopy, CarriesTheDatesAndReadsFromTheCurrentPosition) {
  TempDir dir;
  std::string src = dir.writeFile("src", "0123456789");
  // utimensat takes the access time first and the modification time second; only the modification
  // time is checked on the copy.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  auto source = openSource(src);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->Seek(4, XpAbstractFile::seekBegin), xperrOk);
  std::string dst = dir / "dst";
  EXPECT_EQ(XpFileOperation::CopyFile(source, xs(dst), nullptr), xperrOk);
  // The source was positioned at offset 4, so only the last six bytes are copied.
  EXPECT_EQ(readAll(dst), "456789");
  struct stat info;
  ASSERT_EQ(::stat(dst.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
}

TEST(XpFileOperationStreamCopy, FailuresLeaveWhatWasThere) {
  TempDir dir;
  std::string src = dir.writeFile("src", "data");
  std::string folder = dir.makeDir("folder");
  dir.writeFile("folder/inside", "keep");
  // An empty source pointer is refused before anything is created.
  EXPECT_EQ(XpFileOperation::CopyFile(XpSharedPtr<XpAbstractFile>(), xs(dir / "dst"), nullptr),
            xperrFileInvalidArgument);
  // An existing folder as destination fails without disturbing the folder's contents.
  EXPECT_NE(XpFileOperation::CopyFile(openSource(src), xs(folder), nullptr), xperrOk);
  EXPECT_EQ(readAll(dir / "folder/inside"), "keep");
  EXPECT_NE(XpFileOperation::CopyFile(openSource(src), xs(dir / "missing/dst"), nullptr), xperrOk);
  // Neither failure leaves a destination or any other new name behind.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"src", "folder"}));
}

TEST(XpFileOperationStreamCopy, IntoAFolderTakesTheNextFreeNumber) {
  TempDir dir;
  std::string src = dir.writeFile("from/a.txt", "new");
  std::string bare = dir.writeFile("from/README", "bare");
  std::string into = dir.makeDir("into");
  dir.writeFile("into/a.txt", "old");
  dir.writeFile("into/README", "old");

  struct Case {
    std::string source;
    bool renameIfExists;
    XpErr result;
    std::string name;
  };
  // Rows run in order and share the folder: the second row takes the (2) name and the third,
  // finding it taken, takes (3); a name without an extension gets the number at its end.
  const Case cases[] = {
      {src, false, xperrFileExists, ""},
      {src, true, xperrOk, "a (2).txt"},
      {src, true, xperrOk, "a (3).txt"},
      {bare, true, xperrOk, "README (2)"},
  };
  for (const Case& c : cases) {
    XpStringT<char> out("unset");
    EXPECT_EQ(XpFileOperation::CopyFile(openSource(c.source), xs(into), c.renameIfExists, nullptr, &out), c.result)
        << c.name;
    if (c.result == xperrOk) {
      EXPECT_STREQ(out.GetBuffer(), (into + "/" + c.name).c_str());
      EXPECT_EQ(readAll(into + "/" + c.name), readAll(c.source));
    } else {
      // A failed copy leaves the out parameter as the caller set it.
      EXPECT_STREQ(out.GetBuffer(), "unset");
    }
  }
  EXPECT_EQ(readAll(into + "/a.txt"), "old");
  EXPECT_EQ(namesIn(into), (std::set<std::string>{"a.txt", "README", "a (2).txt", "a (3).txt", "README (2)"}));

  // A free name is used as it is; a cancelled copy gives its name back.
  std::string fresh = dir.makeDir("fresh");
  XpStringT<char> out;
  EXPECT_EQ(XpFileOperation::CopyFile(openSource(src), xs(fresh), true, nullptr, &out), xperrOk);
  EXPECT_STREQ(out.GetBuffer(), (fresh + "/a.txt").c_str());
  Recorder stop(0);
  // A null out pointer is accepted, and cancelling at the first notification must not leave README
  // in the fresh folder.
  EXPECT_EQ(XpFileOperation::CopyFile(openSource(bare), xs(fresh), true, &stop, nullptr), xperrFileCancelled);
  EXPECT_EQ(namesIn(fresh), (std::set<std::string>{"a.txt"}));
}

// A file the user cannot write counts as read-only, and only a privileged
// process may give the copy the flag for it; the copy must stand anyway.
// Judged as "nobody" in a child when running as root.
TEST(XpFileOperationStreamCopy, CopyOfAFileTheUserCannotWriteStands) {
  TempDir dir;
  // The temporary folder is opened for traversal so the unprivileged child can reach both
  // subfolders; locked and src lose write permission, while open gets all of it so the child can
  // create the destination.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string src = dir.writeFile("locked/src", "protected");
  std::string open = dir.makeDir("open");
  ASSERT_EQ(::chmod(src.c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  std::string dst = open + "/dst";

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Group ids are dropped before the user id, because once the user id is no longer root the
    // process may not change its groups; failing to drop exits 77, which the parent turns into a
    // skip.
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(77);
    }
    // Exit codes 3, 1 and 2 match the message the parent prints; _exit keeps the child from
    // running the test framework's shutdown.
    if (!XpFileOperation::IsReadOnly(xs(src))) ::_exit(3);
    auto source = openSource(src);
    if (!source || XpFileOperation::CopyFile(source, xs(dst), nullptr) != xperrOk) ::_exit(1);
    ::_exit(readAll(dst) == "protected" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: copy failed, 2: wrong content, 3: source not read-only";
  // The parent reads the file the child made, so the copy is seen to outlive the child.
  EXPECT_EQ(readAll(dst), "protected");
}

TEST(XpFileOperationConcatenate, WritesTheInputsInOrder) {
  TempDir dir;
  // b is empty, so an empty input sits between two others and must add nothing.
  std::string a = pattern(300000), b, c = "tail";
  std::vector<XpStringT<char>> inputs = {xs(dir.writeFile("a", a)), xs(dir.writeFile("b", b)),
                                         xs(dir.writeFile("c", c))};
  std::string out = dir / "out";
  Recorder observer;
  EXPECT_EQ(XpFileOperation::ConcatenateFiles(inputs, xs(out), &observer), xperrOk);
  EXPECT_TRUE(readAll(out) == a + b + c);
  // totalCount is the number of inputs, and the done counts seen run from 0 for the first input to
  // 2 for the last.
  EXPECT_EQ(observer.totalCount, 3u);
  EXPECT_STREQ(observer.destinationName.GetBuffer(), out.c_str());
  ASSERT_FALSE(observer.values.empty());
  EXPECT_DOUBLE_EQ(observer.values.back(), 100.0);
  EXPECT_EQ(observer.indices.front(), 0u);
  EXPECT_EQ(observer.indices.back(), 2u);
  EXPECT_STREQ(observer.currentName.GetBuffer(), inputs[2].GetBuffer());

  // Without an observer, and onto an existing output (truncated first).
  EXPECT_EQ(XpFileOperation::ConcatenateFiles({inputs[2], inputs[2]}, xs(out), nullptr), xperrOk);
  // The same path may appear twice, and the earlier, longer content of out is gone.
  EXPECT_EQ(readAll(out), "tailtail");
}

TEST(XpFileOperationConcatenate, FailuresLeaveThePartialOutput) {
  TempDir dir;
  std::string big = pattern(2 * 262144 + 5);
  std::string a = dir.writeFile("a", big);
  std::string out = dir / "out";

  Recorder cancel(0);
  EXPECT_EQ(XpFileOperation::ConcatenateFiles({xs(a), xs(a)}, xs(out), &cancel), xperrFileCancelled);
  EXPECT_EQ(cancel.values.size(), 1u);
  // Cancelling at the first notification still leaves the first 262144 bytes: the chunk is written
  // before the observer is asked, and the partial output is not removed.
  EXPECT_TRUE(readAll(out) == big.substr(0, 262144));

  // The missing second input stops the run after the first is complete, so the third is never
  // appended and out holds exactly one copy.
  EXPECT_EQ(XpFileOperation::ConcatenateFiles({xs(a), xs(dir / "missing"), xs(a)}, xs(out), nullptr),
            xperrFileNotFound);
  EXPECT_TRUE(readAll(out) == big);

  EXPECT_NE(XpFileOperation::ConcatenateFiles({xs(a)}, xs(dir / "nofolder/out"), nullptr), xperrOk);
}

}  // namespace
