/*
 * Integration tests that drive the hdiutil program as a child process through its create, attach
 * and detach verbs, then inspect the files it leaves on disk. Each test builds its source folders
 * and images under a fresh TempDir, either by running create or by writing ISO 9660 images
 * directly with libarchive. Some tests then patch bytes or names inside the finished image.
 * readTree turns a folder into a path-to-description map, so whole trees can be compared with one
 * equality check. The fixture points TSL_MOUNT_ROOT at a Volumes folder inside the temporary
 * directory, and mount points are made there the way a launcher would make them.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// TSL_LIBEXEC_DIR is supplied at build time, so the tests run the installed helper and not one
// found on PATH.
const std::string kHdiutil = std::string(TSL_LIBEXEC_DIR) + "/hdiutil";

// Keeps only the permission, setuid, setgid and sticky bits, so a full st_mode and a bare
// permission value print alike. For example, S_IFDIR|0755 gives "0755". Four octal digits plus the
// terminator always fit in the buffer.
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Files are compared by mode, size and std::hash of the content, so large files are not stored in
// the tree map. The hashes only need to match within one test process.
std::string fileDescription(mode_t mode, const std::string& content) {
  return "file " + octal(mode) + " " + std::to_string(content.size()) + " " +
         std::to_string(std::hash<std::string>{}(content));
}

// path -> "dir MODE", "file MODE SIZE HASH" or "link -> TARGET", for
// everything below `root`.
using Tree = std::map<std::string, std::string>;
// Walks `root` recursively without following links and describes each entry by its lstat result.
// The key is the path with the root and its separator stripped, so `root` must not end in a slash.
// An iteration error stops the walk and is reported as a test failure, but the partial tree is
// still returned.
Tree readTree(const std::string& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = it->path().string();
    // Example: with root "/t/m", the entry "/t/m/a/b" is keyed as "a/b".
    std::string relative = path.substr(root.size() + 1);
    struct stat st{};
    // An entry that vanishes or cannot be stat'ed is still recorded, so comparing trees shows it
    // instead of silently dropping it.
    if (lstat(path.c_str(), &st) != 0) {
      tree[relative] = "unreadable";
      continue;
    }
    mode_t mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) {
      tree[relative] = "link -> " + fs::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[relative] = "dir " + octal(mode);
    } else if (S_ISREG(st.st_mode)) {
      // readWholeFile comes from the test helpers; only regular files are read, so pipes and
      // devices never block the walk.
      tree[relative] = fileDescription(mode, readWholeFile(path));
    } else {
      tree[relative] = "special " + octal(mode);
    }
  }
  EXPECT_FALSE(ec) << root << ": " << ec.message();
  return tree;
}

bool isEmptyFolder(const std::string& path) {
  std::error_code ec;
  // symlink_status keeps a link to a folder from counting as an empty folder. The final !ec
  // rejects the case where is_empty failed.
  return fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec) && !ec;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT inside a void helper only returns from this helper; callers keep running after a failed
  // write.
  ASSERT_TRUE(out.good()) << path;
}

// A seeded mt19937 makes the "random" content repeat from run to run, and different seeds give
// independent data for each test.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xff);
  return bytes;
}

// One entry of an archive written by the test itself.
struct RawEntry {
  std::string path;
  mode_t type;
  mode_t perm;
  std::string content;        // data of a file, target of a link
  size_t zeros = 0;           // a file of this many zero bytes instead
  std::string hardlink = {};  // a hard link to this earlier file instead
};

// Strict Rock Ridge keeps POSIX modes, long names and links in the image. Turning Joliet off
// leaves a single set of names for rewriteNames to patch.
constexpr const char* kIsoOptions = "rockridge=strict,!joliet";

// Writes `entries` as they are, in `format` ("iso9660" keeps modes and
// names with Rock Ridge, "ustar" for a foreign archive).
void writeArchive(const std::string& path, const std::string& format, const std::vector<RawEntry>& entries,
                  const std::string& isoOptions = kIsoOptions) {
  // The archive handle is freed only at the end, so an ASSERT failure before that point leaves it
  // allocated for the rest of the test process.
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK);
  if (format == "iso9660") {
    ASSERT_EQ(archive_write_set_options(a, isoOptions.c_str()), ARCHIVE_OK) << archive_error_string(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  const std::string block(1 << 20, '\0');
  // Counts how many later entries name each file as their hard-link target; files that no link
  // names stay out of the map.
  std::map<std::string, unsigned> links;  // the writer shares a file's data only when it has more than one name
  for (const auto& e : entries) {
    if (!e.hardlink.empty()) ++links[e.hardlink];
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // Both the target and each link get the same nlink of 1 plus the link count. For example, a
    // file named by three links gets 4, which is what the hard-link test expects from stat.
    if (auto n = links.find(e.hardlink.empty() ? e.path : e.hardlink); n != links.end()) {
      archive_entry_set_nlink(entry, 1 + n->second);
    }
    // Character devices get a fixed device number, so the writer has something to record.
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    // Only regular files that are not hard links carry data; every other entry is written with
    // size 0.
    bool data = e.type == AE_IFREG && e.hardlink.empty();
    size_t size = e.zeros != 0 ? e.zeros : e.content.size();
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(size) : 0);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.path << ": " << archive_error_string(a);
    if (data && e.zeros == 0) archive_write_data(a, e.content.data(), e.content.size());
    // A large `zeros` file is streamed in 1 MiB pieces, for example 256 MiB as 256 writes, so the
    // whole file is never built in memory.
    for (size_t left = data ? e.zeros : 0; left > 0; left -= std::min(left, block.size())) {
      archive_write_data(a, block.data(), std::min(left, block.size()));
    }
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// A zlib stream exactly `length` bytes long that inflates to far more
// zeros than a compressed block of that length would hold honestly: one
// block of fixed codes, a literal zero, then copies of 258 bytes from one
// byte back. `inflated` is what it comes to.
std::string zerosStream(size_t length, size_t& inflated) {
  // Bits are packed into bytes least significant bit first, as deflate requires. `pending` holds
  // the unfinished byte.
  std::string body;
  unsigned pending = 0;
  int pendingBits = 0;
  auto bit = [&](unsigned value) {
    pending |= (value & 1u) << pendingBits;
    if (++pendingBits == 8) {
      body += static_cast<char>(pending);
      pending = 0;
      pendingBits = 0;
    }
  };
  auto code = [&](unsigned value, int bits) {  // Huffman codes go most significant bit first
    for (int i = bits - 1; i >= 0; --i) bit(value >> i);
  };
  // In fixed bits the stream needs 3 for the block header, 8 for the one required literal and 7
  // for the end code, 18 in all. Each copy costs 13 and each extra literal 8. Example: length 100
  // gives 752 bits, 56 copies (728 bits) and 0 extra literals, so 746 bits pad to 94 bytes and the
  // stream inflates to 1 + 258*56 = 14449 zeros.
  const size_t bits = (length - 6) * 8;  // without the 2-byte header and the 4-byte checksum
  const size_t copies = (bits - 18) / 13;
  const size_t literals = (bits - 18 - 13 * copies) / 8;
  bit(1);  // the last block
  bit(1);  // fixed codes (type 01, low bit first)
  bit(0);
  // In the fixed code table, literal 0 is the 8-bit code 0x30.
  for (size_t i = 0; i < 1 + literals; ++i) code(0x30, 8);  // literal 0
  for (size_t i = 0; i < copies; ++i) {
    // Length code 285 means 258 bytes with no extra bits, and distance code 0 means 1 byte back.
    // Each copy therefore repeats the zero just written.
    code(0xC5, 8);  // length 258 (code 285)
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  if (pendingBits != 0) body += static_cast<char>(pending);
  inflated = 1 + literals + 258 * copies;
  // Adler-32 of zeros: a stays 1, b counts the bytes.
  uint32_t adler = (static_cast<uint32_t>(inflated % 65521) << 16) | 1u;
  std::string stream = "\x78\x01" + body;
  // The checksum is appended most significant byte first, after the two header bytes and the body.
  for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>((adler >> shift) & 0xff);
  EXPECT_EQ(stream.size(), length);
  return stream;
}

// Replaces the first compressed block of the image's only zisofs file
// with `zerosStream` of the same length; returns what that block now
// inflates to.
size_t inflateFirstBlock(const std::string& image) {
  // The first occurrence of these marker bytes is taken as the start of the compressed file's
  // header. The block pointers that follow are read relative to that position.
  static const std::string magic = "\x37\xE4\x53\x96\xC9\xDB\xD6\x07";
  std::string bytes = readWholeFile(image);
  size_t at = bytes.find(magic);
  EXPECT_NE(at, std::string::npos) << "no compressed file in " << image;
  if (at == std::string::npos) return 0;
  auto word = [&](size_t offset) {
    uint32_t value = 0;
    // Reads four bytes least significant first, so the block pointers are decoded as
    // little-endian.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + offset + i]);
    return value;
  };
  uint32_t begin = word(16), end = word(20);  // the first two block pointers
  size_t inflated = 0;
  // The crafted stream is exactly end - begin bytes long, so every later offset in the image stays
  // valid.
  bytes.replace(at + begin, end - begin, zerosStream(end - begin, inflated));
  writeBytes(image, bytes);
  return inflated;
}

// The paths an ISO image shows a reader.
std::vector<std::string> imagePaths(const std::string& image) {
  // Lists names the way a libarchive reader sees them. An image it cannot open yields an empty
  // list rather than a failure.
  std::vector<std::string> paths;
  archive* a = archive_read_new();
  archive_read_support_format_iso9660(a);
  if (archive_read_open_filename(a, image.c_str(), 65536) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) paths.emplace_back(archive_entry_pathname(entry));
  }
  archive_read_free(a);
  return paths;
}

class HdiutilTest : public ::testing::Test {
 protected:
  // The exit status of one child, with its captured standard output and standard error.
  struct Run {
    int status;
    std::string out, err;
  };

  // Each run gets only these three variables. TSL_MOUNT_ROOT confines attach and detach to the
  // test's Volumes folder, and TMPDIR keeps temporary files inside the test directory.
  std::map<std::string, std::string> env() const {
    return {{"TSL_MOUNT_ROOT", mountRoot}, {"TMPDIR", tmp.path()}, {"PATH", "/usr/bin:/bin"}};
  }

  Run run(const std::vector<std::string>& args) const { return run(args, env()); }
  Run run(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
          const std::string& program = kHdiutil) const {
    // ChildProcess writes the child's output under outputDir; the detach-refusal test filters
    // those files out of its before-and-after comparison.
    ChildProcess child(program, args, environment, outputDir);
    auto status = child.wait(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value()) << "hdiutil did not finish";
    // A child still running after 60 seconds is killed and reported with status -1000, which no
    // expected status matches.
    if (!status) child.kill();
    return {status.value_or(-1000), child.output(), child.errors()};
  }

  // A fresh mount point the way the launcher makes one.
  std::string newMountPoint() const {
    // mkdtemp fills in the six X's and creates the folder with mode 0700.
    std::string templ = mountRoot + "/tsl.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << templ;
    return templ;
  }

  std::string createImage(const std::string& source, const std::string& name) const {
    std::string image = tmp / name;
    // -ov lets a test create the same image name twice; -quiet keeps the expected output empty.
    auto r = run({"create", "-srcfolder", source, "-format", "ISO", "-ov", "-quiet", image});
    EXPECT_EQ(r.status, 0) << r.err;
    return image;
  }

  Run attach(const std::string& image, const std::string& mountPoint) const {
    return run({"attach", image, "-quiet", "-nobrowse", "-mountpoint", mountPoint});
  }
  // Attaches with no file allowed past `maxFileBytes`: one written beyond
  // ends the program (SIGXFSZ), so a successful or refused attach proves
  // none was. The shell counts in blocks of 512 bytes.
  Run attachCapped(const std::string& image, const std::string& mountPoint,
                   const std::map<std::string, std::string>& environment, uint64_t maxFileBytes) const {
    // `$0` receives the block count and "$@" the hdiutil command, so the shell sets the limit and
    // then replaces itself with hdiutil. The count is rounded up. Example: a 1000-byte cap becomes
    // 2 blocks, 1024 bytes, so the limit is never below maxFileBytes.
    return run({"-c", "ulimit -f \"$0\" && exec \"$@\"", std::to_string((maxFileBytes + 511) / 512), kHdiutil, "attach",
                image, "-quiet", "-nobrowse", "-mountpoint", mountPoint},
               environment, "/bin/sh");
  }
  Run detach(const std::string& mountPoint) const { return run({"detach", "-quiet", mountPoint}); }

  // Rewrites names in the image's Rock Ridge records to what no writer
  // would put there (each replacement as long as the name it replaces),
  // and checks that a reader now sees them.
  static void rewriteNames(const std::string& image, const std::map<std::string, std::string>& rewrites) {
    // Equal lengths keep every record length and offset in the image unchanged. Only the bytes of
    // the name differ.
    std::string bytes = readWholeFile(image);
    for (const auto& [from, to] : rewrites) {
      ASSERT_EQ(from.size(), to.size());
      int replaced = 0;
      // Each name is replaced wherever it occurs, up to 100 times. The cap keeps the loop finite
      // if a replacement happens to contain the name it replaced.
      for (size_t at = bytes.find(from); at != std::string::npos && replaced < 100; at = bytes.find(from, at)) {
        bytes.replace(at, from.size(), to);
        ++replaced;
      }
      ASSERT_GT(replaced, 0) << from << " not in the image";
    }
    writeBytes(image, bytes);
    // Reading the image back confirms that the rewritten names survived as whole names and were
    // not, for example, only part of a longer one.
    auto paths = imagePaths(image);
    for (const auto& [from, to] : rewrites) {
      EXPECT_NE(std::find(paths.begin(), paths.end(), to), paths.end()) << "crafting " << to << " failed";
    }
  }

  // tmp is declared before mountRoot and outputDir, so it is constructed first and both folders
  // can be made inside it. Reordering these members would break that.
  TempDir tmp;
  std::string mountRoot = tmp.makeDir("Volumes");
  std::string outputDir = tmp.makeDir("output");
};

TEST_F(HdiutilTest, CreateAttachRoundTripsTheTreeReadOnlyAndDetachEmptiesIt) {
  // Builds one source tree that covers every kind of name, mode and link the round trip must keep.
  // It is then compared against itself before imaging and after mounting.
  const std::string src = tmp.makeDir("source");
  struct Item {
    const char* label;
    std::string path;
    char kind;  // 'f' file, 'd' folder, 'l' symbolic link
    mode_t mode;
    std::string content;  // file data or link target
  } items[] = {
      {"long name", std::string(200, 'n') + ".txt", 'f', 0644, "long"},
      {"non-ASCII name", "Grüße – 日本語 ✓.txt", 'f', 0644, "unicode"},
      {"executable", "bin/tool", 'f', 0755, "#!/bin/sh\nexit 7\n"},
      {"nested relative link", "a/b/c/link", 'l', 0, "../../../bin/tool"},
      {"link to an absolute place", "abs-link", 'l', 0, "/nonexistent/target"},
      {"owner-only file", "secret", 'f', 0600, "private"},
      {"deeper than ISO 9660 allows", "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/deep.txt", 'f', 0644, "deep"},
      {"empty file", "empty", 'f', 0644, ""},
      {"empty folder", "hollow", 'd', 0755, ""},
      {"owner-only folder", "locked", 'd', 0700, ""},
      {"file in it", "locked/inside", 'f', 0640, "inside"},
      {"hidden file", ".hidden", 'f', 0644, "hidden"},
      {"binary data", "blob.bin", 'f', 0644, randomBytes(100 * 1024 + 17, 1)},
  };
  for (const auto& item : items) {
    std::string path = src + "/" + item.path;
    // Parent folders are created for each item, so items can be listed in any order, such as
    // "locked/inside" after "locked".
    fs::create_directories(fs::path(path).parent_path());
    if (item.kind == 'f') {
      writeBytes(path, item.content);
      fs::permissions(path, static_cast<fs::perms>(item.mode));
    } else if (item.kind == 'd') {
      fs::create_directories(path);
    } else {
      fs::create_symlink(item.content, path);
    }
  }
  for (const auto& item : items) {  // folder modes last, so they did not stop the writing
    if (item.kind == 'd') fs::permissions(src + "/" + item.path, static_cast<fs::perms>(item.mode));
  }
  // The expected tree is read from disk rather than from the items table, so modes are compared as
  // the file system actually stored them.
  const Tree expected = readTree(src);
  for (const auto& item : items) EXPECT_TRUE(expected.contains(item.path)) << item.label << ": not made";

  std::string image = createImage(src, "round.iso");
  std::string mountPoint = newMountPoint();
  auto attached = attach(image, mountPoint);
  ASSERT_EQ(attached.status, 0) << attached.err;
  EXPECT_EQ(attached.out, "");
  EXPECT_EQ(attached.err, "");

  // Items are first checked one by one for labelled failures, and then the whole trees are
  // compared to catch any extra entries.
  Tree mounted = readTree(mountPoint);
  for (const auto& item : items) {
    auto want = expected.find(item.path);
    auto got = mounted.find(item.path);
    ASSERT_NE(want, expected.end());
    if (got == mounted.end()) {
      ADD_FAILURE() << item.label << ": missing after attach";
    } else {
      EXPECT_EQ(got->second, want->second) << item.label;
    }
  }
  EXPECT_EQ(mounted, expected);

  // The executable still runs (modes are the image's own, as on a volume).
  ChildProcess tool(mountPoint + "/bin/tool", {}, {}, outputDir);
  // Exit status 7 proves the mounted file kept its execute bit and its content.
  EXPECT_EQ(tool.wait(std::chrono::seconds(30)), 7);
  // Declared here for the stat call after detaching.
  struct stat st{};

  auto detached = detach(mountPoint);
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_EQ(detached.out + detached.err, "");
  // Detach must remove the mounted contents but keep the empty mount point, and the point must
  // still be writable so the caller can remove it.
  EXPECT_TRUE(isEmptyFolder(mountPoint)) << "mount point not left in place, empty";
  ASSERT_EQ(stat(mountPoint.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the caller cannot remove the mount point";
  // Reading the source again checks that create and attach only read from it.
  EXPECT_EQ(readTree(src), expected) << "the source changed";

  // Detaching again finds nothing to remove and is no error.
  EXPECT_EQ(detach(mountPoint).status, 0);
}

TEST_F(HdiutilTest, DamagedOrForeignImagesFailAndLeaveTheMountPointEmpty) {
  // zz-last.bin sorts after the other files, and its long marker gives a known offset inside file
  // data at which the image can be cut.
  const std::string src = tmp.makeDir("source");
  tmp.writeFile("source/first.txt", "first");
  tmp.writeFile("source/folder/second.txt", "second");
  const std::string marker = "MARKER-" + std::string(4000, 'm');
  tmp.writeFile("source/folder/zz-last.bin", marker);
  const std::string good = createImage(src, "good.iso");
  const std::string bytes = readWholeFile(good);
  ASSERT_GT(bytes.size(), 40000u);
  // ISO 9660 puts its first volume descriptor at 32768, with its identifier starting one byte
  // later. This check shows the offsets patched below point where the case labels say.
  ASSERT_EQ(bytes.substr(32769, 5), "CD001");
  const size_t markerAt = bytes.find(marker);
  ASSERT_NE(markerAt, std::string::npos);

  // Each patch starts from a fresh copy of the good image, so the cases do not build on one
  // another.
  auto patched = [&](size_t at, const std::string& with) {
    std::string copy = bytes;
    copy.replace(at, with.size(), with);
    return copy;
  };
  // A ustar file serves as a real archive of the wrong kind.
  const std::string tar = tmp / "foreign.tar";
  writeArchive(tar, "ustar", {{"first.txt", AE_IFREG, 0644, "first"}});
  struct Case {
    const char* label;
    std::optional<std::string> bytes;  // the image file's content; nothing: no file
    std::string path = {};             // attach this instead of a file of `bytes`
  } cases[] = {
      {"volume signature overwritten", patched(32769, "XXXXX")},
      {"root folder placed past the end", patched(32768 + 158, std::string(8, '\xff'))},
      {"cut in a file's data", bytes.substr(0, markerAt + 100)},
      {"cut after the volume descriptor", bytes.substr(0, 36000)},
      {"random bytes", randomBytes(bytes.size(), 2)},
      {"empty file", ""},
      {"missing file", std::nullopt},
      {"a folder", std::nullopt, src},
      {"a tar archive", readWholeFile(tar)},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // Cases with a path attach that path directly; all others write their bytes to a new numbered
    // file. When the bytes are nullopt the file is never written, which gives the missing-file
    // case.
    std::string image = c.path.empty() ? tmp / ("bad" + std::to_string(n) + ".iso") : c.path;
    if (c.bytes) writeBytes(image, *c.bytes);
    std::string mountPoint = newMountPoint();
    auto r = attach(image, mountPoint);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err, "") << c.label << ": no reason given";
    EXPECT_TRUE(isEmptyFolder(mountPoint)) << c.label;
    struct stat st{};
    ASSERT_EQ(stat(mountPoint.c_str(), &st), 0) << c.label;
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << c.label << ": mount point left read-only";
    // Each case adds one mount point, and failed attaches must leave each one empty. Volumes
    // therefore holds exactly n entries after case n.
    EXPECT_EQ(readTree(mountRoot).size(), static_cast<size_t>(n)) << c.label << ": something besides mount points";
  }
}

TEST_F(HdiutilTest, CraftedEntriesNeverLandOutsideTheMountPoint) {
  const std::string outside = tmp.makeDir("outside");
  tmp.writeFile("outside/keep.txt", "keep");
  struct Case {
    const char* label;
    // Makes the source; returns names to rewrite in the image (same lengths).
    std::function<std::map<std::string, std::string>(const std::string& src)> make;
    // The path where a successful escape would have left a file.
    std::string escapee;  // where the attack would write
  } cases[] = {
      {"parent folder in the name",
       [&](const std::string& src) {
         // The marker is a name of Q's as long as the target, so rewriteNames can swap one for the
         // other in place.
         std::string target = "../../escape-from-dotdot";
         std::string marker(target.size(), 'Q');
         writeBytes(src + "/" + marker, "escaped");
         return std::map<std::string, std::string>{{marker, target}};
       },
       tmp / "escape-from-dotdot"},
      {"absolute name",
       [&](const std::string& src) {
         std::string target = tmp / "escape-absolute";
         std::string marker(target.size(), 'W');
         writeBytes(src + "/" + marker, "escaped");
         return std::map<std::string, std::string>{{marker, target}};
       },
       tmp / "escape-absolute"},
      {"folder behind a link of the same name",
       [&](const std::string& src) {
         // The link and the folder differ only in their last letter until the rewrite gives them
         // the same name. If extraction followed the link, "pwned" would be written inside
         // `outside`.
         fs::create_symlink(outside, src + "/zzlink");
         fs::create_directories(src + "/zzlinQ");
         writeBytes(src + "/zzlinQ/pwned", "escaped");
         return std::map<std::string, std::string>{{"zzlinQ", "zzlink"}};
       },
       tmp / "outside/pwned"},
  };
  const Tree outsideBefore = readTree(outside);
  int n = 0;
  for (const auto& c : cases) {
    std::string src = tmp.makeDir("crafted" + std::to_string(++n));
    writeBytes(src + "/fine.txt", "fine");  // extracted before the bad entry, then taken back
    auto rewrites = c.make(src);
    std::string image = createImage(src, "crafted" + std::to_string(n) + ".iso");
    rewriteNames(image, rewrites);

    std::string mountPoint = newMountPoint();
    auto r = attach(image, mountPoint);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err, "") << c.label;
    // symlink_status also catches a dangling link left at the escape path, not only a file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.escapee))) << c.label << ": wrote " << c.escapee;
    EXPECT_TRUE(isEmptyFolder(mountPoint)) << c.label;
    EXPECT_EQ(readTree(outside), outsideBefore) << c.label;
  }
}

TEST_F(HdiutilTest, FoldersTheImageNeverListsAreMade) {
  // A name holding a slash makes a folder appear that has no entry of its own.
  const std::string src = tmp.makeDir("source");
  tmp.writeFile("source/QQQQQQQQ", "below");
  std::string image = createImage(src, "implicit.iso");
  // "made/up1" is as long as the eight Q's it replaces.
  rewriteNames(image, {{"QQQQQQQQ", "made/up1"}});
  std::string mountPoint = newMountPoint();
  auto r = attach(image, mountPoint);
  ASSERT_EQ(r.status, 0) << r.err;
  // umask can only be read by setting it, so it is set to 0 and immediately restored. Implicit
  // folders are expected to get 0777 less that mask.
  mode_t mask = umask(0);
  umask(mask);
  Tree tree = readTree(mountPoint);
  // octal drops the S_IFDIR bit, so this equals the "dir MODE" text that readTree writes.
  EXPECT_EQ(tree["made"], "dir " + octal(S_IFDIR | (0777 & ~mask)));
  // The only entries are the implicit folder and the file below it.
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(detach(mountPoint).status, 0);
  EXPECT_TRUE(isEmptyFolder(mountPoint));
}

TEST_F(HdiutilTest, SpecialEntriesAreRefusedAndSetuidBitsDropped) {
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    int status;
    Tree expected;
  } cases[] = {
      {"pipe", {{"ok.txt", AE_IFREG, 0644, "ok"}, {"pipe", AE_IFIFO, 0644, ""}}, 1, {}},
      {"device", {{"ok.txt", AE_IFREG, 0644, "ok"}, {"null", AE_IFCHR, 0666, ""}}, 1, {}},
      {"setuid and setgid",
       {{"tool", AE_IFREG, 06755, "x"}},
       0,
       {{"tool", fileDescription(0755, "x")}}},
      {"sticky folder", {{"shared", AE_IFDIR, 01777, ""}}, 0, {{"shared", "dir 0777"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string image = tmp / ("special" + std::to_string(++n) + ".iso");
    writeArchive(image, "iso9660", c.entries);
    std::string mountPoint = newMountPoint();
    auto r = attach(image, mountPoint);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
    // Refused cases expect an empty tree; accepted ones expect setuid, setgid and sticky bits
    // cleared. For example, 06755 becomes 0755 and 01777 becomes 0777.
    EXPECT_EQ(readTree(mountPoint), c.expected) << c.label;
  }
}

TEST_F(HdiutilTest, DetachRemovesLinksButNotWhatTheyPointTo) {
  const std::string outside = tmp.makeDir("outside");
  tmp.writeFile("outside/keep.txt", "keep");
  const std::string src = tmp.makeDir("source");
  fs::create_symlink(outside, src + "/folder-link");
  fs::create_symlink(outside + "/keep.txt", src + "/file-link");
  std::string mountPoint = newMountPoint();
  ASSERT_EQ(attach(createImage(src, "links.iso"), mountPoint).status, 0);
  // Both links exist after attaching; detach must then remove them without touching their targets.
  ASSERT_EQ(readTree(mountPoint).size(), 2u);

  EXPECT_EQ(detach(mountPoint).status, 0);
  EXPECT_TRUE(isEmptyFolder(mountPoint));
  EXPECT_EQ(readWholeFile(outside + "/keep.txt"), "keep");
  struct stat st{};
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  // The outside folder must keep its owner write bit, so detach changed no modes through the link.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(HdiutilTest, DetachRefusesAnythingNotInsideTheMountRoot) {
  const std::string victim = tmp.makeDir("victim");
  tmp.writeFile("victim/precious.txt", "precious");
  tmp.writeFile("Volumes/other-volume/file.txt", "other");
  fs::create_symlink(victim, mountRoot + "/link-to-victim");
  tmp.writeFile("Volumes/plain-file", "plain");
  tmp.makeDir("vic");
  // Returns a copy of the standard environment with only the mount root replaced.
  auto withRoot = [&](const std::string& root) {
    auto e = env();
    e["TSL_MOUNT_ROOT"] = root;
    return e;
  };
  struct Case {
    const char* label;
    std::string mountPoint;
    std::map<std::string, std::string> environment;
  } cases[] = {
      {"a folder outside", victim, env()},
      {"the mount root itself", mountRoot, env()},
      {"a link in the mount root to a folder outside", mountRoot + "/link-to-victim", env()},
      {"a path climbing out", mountRoot + "/../victim", env()},
      {"a file in the mount root", mountRoot + "/plain-file", env()},
      {"a missing mount point", mountRoot + "/missing", env()},
      {"a missing mount root", victim, withRoot(tmp / "nowhere")},
      {"a mount root that is a prefix of the name", tmp / "victim", withRoot(tmp / "vic")},
  };
  // The whole temporary tree is snapshotted, so any change made by a refused detach shows up,
  // including outside Volumes.
  const Tree before = readTree(tmp.path());
  for (const auto& c : cases) {
    auto r = run({"detach", "-quiet", c.mountPoint}, c.environment);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err, "") << c.label;
  }
  auto withoutOutput = [](Tree tree) {  // the runs' own output files come and go
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("output"); });
    return tree;
  };
  EXPECT_EQ(withoutOutput(readTree(tmp.path())), withoutOutput(before));
}

TEST_F(HdiutilTest, WithoutTheVariableTheMountRootIsVolumesInTmpdir) {
  const std::string src = tmp.makeDir("source");
  tmp.writeFile("source/file.txt", "data");
  const std::string image = createImage(src, "plain.iso");
  const std::string outsider = tmp.makeDir("not-volumes");
  // No TSL_MOUNT_ROOT here, so the root falls back to TMPDIR's Volumes. The trailing slash must
  // still lead to the same folder as mountRoot.
  std::map<std::string, std::string> plain{{"TMPDIR", tmp.path() + "/"}, {"PATH", "/usr/bin:/bin"}};

  std::string mountPoint = newMountPoint();
  ASSERT_EQ(attach(image, mountPoint).status, 0);
  // Attach is accepted outside the mount root. Only detach is confined to it, as the next two runs
  // show.
  auto r = run({"attach", image, "-quiet", "-nobrowse", "-mountpoint", outsider}, plain);
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(run({"detach", "-quiet", outsider}, plain).status, 1);
  // The refused detach left the mounted copy in the outside folder untouched.
  EXPECT_TRUE(fs::exists(outsider + "/file.txt"));
  EXPECT_EQ(run({"detach", "-quiet", mountPoint}, plain).status, 0);
  EXPECT_TRUE(isEmptyFolder(mountPoint));
}

TEST_F(HdiutilTest, AttachNeedsAnExistingEmptyFolder) {
  const std::string image = tmp / "image.iso";
  writeArchive(image, "iso9660", {{"file.txt", AE_IFREG, 0644, "data"}});
  const std::string full = tmp.makeDir("Volumes/full");
  tmp.writeFile("Volumes/full/mine.txt", "mine");
  const std::string file = tmp.writeFile("Volumes/a-file", "file");
  struct Case {
    const char* label;
    std::string mountPoint;
  } cases[] = {
      {"missing", mountRoot + "/missing"},
      {"not empty", full},
      {"a file", file},
  };
  // Refused attaches must not create the missing folder, fill the full one or touch the file.
  const Tree before = readTree(mountRoot);
  for (const auto& c : cases) {
    auto r = attach(image, c.mountPoint);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err, "") << c.label;
  }
  EXPECT_EQ(readTree(mountRoot), before);
}

TEST_F(HdiutilTest, UsageErrorsExitWithTwo) {
  const std::string mountPoint = newMountPoint();
  const std::string image = tmp / "image.iso";
  writeArchive(image, "iso9660", {{"file.txt", AE_IFREG, 0644, "data"}});
  const std::string src = tmp.makeDir("source");
  // Each argument list is malformed or unsupported: unknown verbs, missing or repeated operands or
  // options, and unsupported formats or flags.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"attach"},
      {"attach", image},
      {"attach", image, "-mountpoint"},
      {"attach", "-mountpoint", mountPoint},
      {"attach", image, image, "-mountpoint", mountPoint},
      {"attach", image, "-bogus", "-mountpoint", mountPoint},
      {"attach", image, "-mountpoint", mountPoint, "-mountpoint", mountPoint},
      {"detach"},
      {"detach", "-quiet"},
      {"detach", "-force", mountPoint},
      {"detach", mountPoint, mountPoint},
      {"create", tmp / "new.iso"},
      {"create", "-srcfolder", src},
      {"create", "-srcfolder", src, "-format", "UDZO", tmp / "new.iso"},
      {"create", "-srcfolder", src, "-format", "ISO", "-verbose", tmp / "new.iso"},
  };
  for (const auto& args : cases) {
    // The joined arguments identify the failing case in the test output.
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << joined;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << joined;
  }
  EXPECT_TRUE(isEmptyFolder(mountPoint));
  // No case may create a mount or an image, even the create cases that name tmp/new.iso.
  EXPECT_FALSE(fs::exists(tmp / "new.iso"));
}

TEST_F(HdiutilTest, CreateReplacesAnImageOnlyWhenAsked) {
  const std::string first = tmp.makeDir("first");
  tmp.writeFile("first/one.txt", "one");
  const std::string second = tmp.makeDir("second");
  tmp.writeFile("second/two.txt", "two");
  const std::string image = tmp / "images/volume.iso";
  tmp.makeDir("images");
  auto create = [&](const std::string& src, bool overwrite) {
    std::vector<std::string> args{"create", "-srcfolder", src, "-format", "ISO", "-quiet", image};
    // -ov goes right after the verb, so the test also covers an option given before -srcfolder.
    if (overwrite) args.insert(args.begin() + 1, "-ov");
    return run(args);
  };
  ASSERT_EQ(create(first, false).status, 0);
  const std::string original = readWholeFile(image);

  auto refused = create(second, false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err, "");
  // A refused create leaves the earlier image byte for byte as it was.
  EXPECT_EQ(readWholeFile(image), original);

  EXPECT_EQ(create(second, true).status, 0);
  std::string mountPoint = newMountPoint();
  ASSERT_EQ(attach(image, mountPoint).status, 0);
  // Only two.txt is present, so the overwrite replaced the image instead of merging it with the
  // old one.
  EXPECT_EQ(readTree(mountPoint).size(), 1u);
  EXPECT_EQ(readWholeFile(mountPoint + "/two.txt"), "two");

  // Failures leave no image and no temporary file behind.
  struct Case {
    const char* label;
    std::vector<std::string> args;
  } failures[] = {
      {"missing source", {"create", "-srcfolder", tmp / "missing", tmp / "images/a.iso"}},
      {"image inside its source", {"create", "-srcfolder", tmp / "images", tmp / "images/b.iso"}},
      {"missing image folder", {"create", "-srcfolder", first, tmp / "nowhere/c.iso"}},
  };
  for (const auto& c : failures) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err, "") << c.label;
  }
  // The expected map takes volume.iso's own description, so the comparison checks only that no
  // other file, such as a partial image or a temporary file, was left in images.
  EXPECT_EQ(readTree(tmp / "images"), (Tree{{"volume.iso", readTree(tmp / "images").at("volume.iso")}}));
}

TEST_F(HdiutilTest, AttachStopsWhereTheImageExpandsPastItsLimit) {
  // zisofs=direct stores file data compressed, so a small image can declare far more bytes than it
  // holds.
  const std::string compressed = std::string(kIsoOptions) + ",zisofs=direct";
  const std::string piece = randomBytes(40 * 1024, 3);
  const std::vector<RawEntry> threePieces = {
      {"a.bin", AE_IFREG, 0644, piece}, {"b.bin", AE_IFREG, 0644, piece}, {"c.bin", AE_IFREG, 0644, piece}};
  const Tree threePiecesTree = {{"a.bin", fileDescription(0644, piece)},
                                {"b.bin", fileDescription(0644, piece)},
                                {"c.bin", fileDescription(0644, piece)}};
  const std::string random = randomBytes(64 * 1024, 4);
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    std::string options;
    // When set, the test patches the first compressed block with zerosStream after writing the
    // image.
    bool lyingBlock;                   // the first compressed block inflates far past what its file declares
    std::optional<std::string> limit;  // TSL_HDIUTIL_MAX_EXPANSION
    // maxBytes is factor times the image size plus allowance. It serves as the expected limit and
    // as the file-size cap put on the child.
    uint64_t factor, allowance;        // the limit that then applies
    int status;
    std::string says;  // in the error
    Tree expected;     // when attached
  } cases[] = {
      {"a compressed file declaring 256 MiB of zeros",
       {{"zeros", AE_IFREG, 0644, "", size_t{256} << 20}},
       compressed,
       false,
       std::nullopt,
       4,
       uint64_t{64} << 20,
       1,
       "expands past",
       {}},
      {"files each within the limit, together past it",
       threePieces,
       kIsoOptions,
       false,
       "0+100K",
       0,
       100 << 10,
       1,
       "expands past",
       {}},
      {"the same files within a limit raised for them", threePieces, kIsoOptions, false, "0+128K", 0, 128 << 10, 0, "",
       threePiecesTree},
      {"a malformed limit",
       threePieces,
       kIsoOptions,
       false,
       "4+lots",
       4,
       uint64_t{64} << 20,
       1,
       "TSL_HDIUTIL_MAX_EXPANSION",
       {}},
      // What a block inflates to past its file's size is never written: the
      // file holds the first of those zeros, as many as it declares.
      {"a compressed block inflating far past its file's declared size",
       {{"random", AE_IFREG, 0644, random}},
       compressed,
       true,
       "1+1M",
       1,
       uint64_t{1} << 20,
       0,
       "",
       Tree{{"random", fileDescription(0644, std::string(random.size(), '\0'))}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string image = tmp / ("expanding" + std::to_string(++n) + ".iso");
    writeArchive(image, "iso9660", c.entries, c.options);
    // Example: for "0+100K", maxBytes is 0 * size + 102400. The three 40 KiB files total 122880
    // bytes, which is past it, while "0+128K" allows 131072.
    uint64_t maxBytes = c.factor * fs::file_size(image) + c.allowance;
    if (c.lyingBlock) {
      size_t inflated = inflateFirstBlock(image);
      // The crafted block must exceed the cap. If hdiutil wrote it all, SIGXFSZ would end the run
      // instead of giving the expected status.
      ASSERT_GT(inflated, maxBytes) << c.label << ": the crafted block stays within the limit";
    }
    auto environment = env();
    if (c.limit) environment["TSL_HDIUTIL_MAX_EXPANSION"] = *c.limit;
    std::string mountPoint = newMountPoint();
    auto r = attachCapped(image, mountPoint, environment, maxBytes);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
    // An empty `says` is found in any string, so cases expecting success add no check on the
    // message.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(readTree(mountPoint), c.expected) << c.label;
    if (c.status == 0) {
      EXPECT_EQ(detach(mountPoint).status, 0) << c.label;
    }
  }
}

TEST_F(HdiutilTest, AttachRefusesTooManyItemsAndPathsTooDeep) {
  // A file whose name, put in afterwards, holds slashes: a path as deep as
  // wanted, whatever folders the writer can make.
  auto deepFile = [](size_t levels) {
    // Builds levels - 1 copies of "x/" followed by "f". For 64 levels that is 127 characters, and
    // the marker is 127 Q's to match.
    std::string name;
    for (size_t i = 1; i < levels; ++i) name += "x/";
    name += "f";
    std::string marker(name.size(), 'Q');
    return std::make_pair(std::vector<RawEntry>{{marker, AE_IFREG, 0644, "deep"}},
                          std::map<std::string, std::string>{{marker, name}});
  };
  std::vector<RawEntry> many;
  // Adding 1000000 gives every name seven digits, so all 100001 names have the same length. That
  // is one more than the 100000-item limit in the expected message.
  for (int i = 0; i <= 100000; ++i) many.push_back({"f" + std::to_string(1000000 + i), AE_IFREG, 0644, ""});
  struct Case {
    const char* label;
    std::pair<std::vector<RawEntry>, std::map<std::string, std::string>> image;  // entries, names to put in
    int status;
    std::string says;
  } cases[] = {
      {"a file 64 levels deep", deepFile(64), 0, ""},
      {"a file 65 levels deep", deepFile(65), 1, "nested deeper than 64 levels"},
      {"100,001 files", {many, {}}, 1, "more than 100000 items"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string image = tmp / ("items" + std::to_string(++n) + ".iso");
    writeArchive(image, "iso9660", c.image.first);
    // Only the deep-file cases rewrite names; the many-files case uses its names as written.
    if (!c.image.second.empty()) rewriteNames(image, c.image.second);
    std::string mountPoint = newMountPoint();
    auto r = attach(image, mountPoint);
    EXPECT_EQ(r.status, c.status) << c.label << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.label << ": " << r.err;
    if (c.status != 0) {
      EXPECT_TRUE(isEmptyFolder(mountPoint)) << c.label;
    } else {
      // The rewritten name is read back through the mounted folders, which proves every implicit
      // level was made.
      for (const auto& [marker, name] : c.image.second) {
        EXPECT_EQ(readWholeFile(mountPoint + "/" + name), "deep") << c.label;
      }
      EXPECT_EQ(detach(mountPoint).status, 0) << c.label;
    }
  }
}

TEST_F(HdiutilTest, CreateWritesWhatItsWriterCanHoldAndRefusesTheRestCleanly) {
  // The writer moves folders 8 deep aside and would move those 6 further
  // down again, which it cannot do; nor can it move two of one name.
  auto chain = [](const std::string& root, size_t depth) {
    // Returns the deepest folder, root/level1/.../levelN, after creating the whole chain.
    std::string path = root;
    for (size_t i = 1; i <= depth; ++i) path += "/level" + std::to_string(i);
    fs::create_directories(path);
    return path;
  };
  struct Case {
    const char* label;
    std::function<void(const std::string& src)> make;
    std::vector<int> statuses;  // what may come of it
    std::string says;           // in the error
  } cases[] = {
      {"folders 13 deep, moved aside and back",
       [&](const std::string& src) {
         // The link at the bottom points one level up, and one folder in the middle gets mode
         // 0750. Both must survive the writer moving folders aside and back.
         std::string deepest = chain(src, 13);
         writeBytes(deepest + "/bottom.txt", "bottom");
         fs::create_symlink("../level12", deepest + "/up");
         writeBytes(src + "/level1/level2/level3/level4/level5/level6/level7/level8/moved.txt", "moved");
         fs::permissions(src + "/level1/level2/level3/level4/level5/level6/level7/level8/level9",
                         static_cast<fs::perms>(0750));
       },
       {0},
       ""},
      {"folders 14 deep",
       [&](const std::string& src) { writeBytes(chain(src, 14) + "/f", "f"); },
       {1},
       "nested more than 13 deep"},
      {"folders 20 deep",
       [&](const std::string& src) { writeBytes(chain(src, 20) + "/f", "f"); },
       {1},
       "nested more than 13 deep"},
      {"two folders of one name 8 deep",
       [&](const std::string& src) {
         // Both chains reach a folder named "same" at the eighth level, the depth at which the
         // writer moves folders aside.
         fs::create_directories(src + "/a/1/2/3/4/5/6/same");
         fs::create_directories(src + "/b/1/2/3/4/5/6/same");
       },
       {1},
       "a second folder of this name 8 levels deep"},
      // A fault of the writer's own (a top-level "rr_moved" holding the
      // name of a folder it moves there): an image or a failure, never a
      // crash.
      {"a folder the writer moves where one of its name is",
       [&](const std::string& src) {
         fs::create_directories(src + "/rr_moved/level8");
         chain(src, 8);
       },
       {0, 1},
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string src = tmp.makeDir("tree" + std::to_string(++n));
    c.make(src);
    // The source tree is read before create, so the mounted result can be compared with it.
    const Tree expected = readTree(src);
    std::string images = tmp.makeDir("images" + std::to_string(n));
    std::string image = images + "/deep.iso";
    // Each case writes into its own images folder, so anything left behind can be blamed on that
    // case alone.
    auto r = run({"create", "-srcfolder", src, "-format", "ISO", "-quiet", image});
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.status), c.statuses.end())
        << c.label << ": status " << r.status << " " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.label << ": " << r.err;
    // Complete or not at all, and no temporary file either way.
    Tree left = readTree(images);
    if (r.status != 0) {
      EXPECT_EQ(left, Tree{}) << c.label;
      EXPECT_NE(r.err, "") << c.label;
      continue;
    }
    EXPECT_EQ(left.size(), 1u) << c.label;
    std::string mountPoint = newMountPoint();
    auto attached = attach(image, mountPoint);
    ASSERT_EQ(attached.status, 0) << c.label << ": " << attached.err;
    Tree mounted = readTree(mountPoint);
    // Cases that allow only success must round-trip exactly. The case allowing either outcome
    // checks only the number of entries.
    if (c.statuses.size() == 1) {
      EXPECT_EQ(mounted, expected) << c.label;
    } else {  // the writer's own folder keeps its name only
      EXPECT_EQ(mounted.size(), expected.size()) << c.label;
    }
    EXPECT_EQ(detach(mountPoint).status, 0) << c.label;
  }
}

TEST_F(HdiutilTest, AttachLinksHardLinksAcrossFoldersAndGivesFoldersTheirModesLast) {
  // Folders the owner cannot write into still get everything below them.
  const std::string image = tmp / "links.iso";
  // Three hard links to ro/file sit in the same folder, in a read-only folder two levels down, and
  // at the top. Attach can only place the links under 0555 and 0500 folders if it gives those
  // folders their modes after filling them.
  writeArchive(image, "iso9660",
               {{"ro", AE_IFDIR, 0555, ""},
                {"ro/file", AE_IFREG, 0444, "shared"},
                {"ro/same-folder", AE_IFREG, 0444, "", 0, "ro/file"},
                {"other", AE_IFDIR, 0700, ""},
                {"other/deeper", AE_IFDIR, 0500, ""},
                {"other/deeper/elsewhere", AE_IFREG, 0444, "", 0, "ro/file"},
                {"top", AE_IFREG, 0444, "", 0, "ro/file"},
                {"zz", AE_IFDIR, 0755, ""},
                {"zz/last", AE_IFREG, 0600, "last"}});
  std::string mountPoint = newMountPoint();
  auto r = attach(image, mountPoint);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string shared = fileDescription(0444, "shared");
  EXPECT_EQ(readTree(mountPoint), (Tree{{"ro", "dir 0555"},
                                        {"ro/file", shared},
                                        {"ro/same-folder", shared},
                                        {"other", "dir 0700"},
                                        {"other/deeper", "dir 0500"},
                                        {"other/deeper/elsewhere", shared},
                                        {"top", shared},
                                        {"zz", "dir 0755"},
                                        {"zz/last", fileDescription(0600, "last")}}));
  struct stat first {
  }, st{};
  ASSERT_EQ(stat((mountPoint + "/ro/file").c_str(), &first), 0);
  // The target and its three links make four names for one inode, matching the nlink writeArchive
  // recorded.
  EXPECT_EQ(first.st_nlink, 4u);
  for (const char* name : {"ro/same-folder", "other/deeper/elsewhere", "top"}) {
    ASSERT_EQ(stat((mountPoint + "/" + name).c_str(), &st), 0) << name;
    // The same inode shows that the entries were linked, not copied. Equal content alone would not
    // show that.
    EXPECT_EQ(st.st_ino, first.st_ino) << name;
  }
  EXPECT_EQ(detach(mountPoint).status, 0);
  EXPECT_TRUE(isEmptyFolder(mountPoint));
}

}  // namespace
