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

const std::string kHdiutil = std::string(TSL_LIBEXEC_DIR) + "/hdiutil";

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string fileDescription(mode_t mode, const std::string& content) {
  return "file " + octal(mode) + " " + std::to_string(content.size()) + " " +
         std::to_string(std::hash<std::string>{}(content));
}

// path -> "dir MODE", "file MODE SIZE HASH" or "link -> TARGET", for
// everything below `root`.
using Tree = std::map<std::string, std::string>;
Tree readTree(const std::string& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = it->path().string();
    std::string relative = path.substr(root.size() + 1);
    struct stat st{};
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
  return fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec) && !ec;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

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
  std::string content;  // data of a file, target of a link
};

// Writes `entries` as they are, in `format` ("iso9660" keeps modes and
// names with Rock Ridge, "ustar" for a foreign archive).
void writeArchive(const std::string& path, const std::string& format, const std::vector<RawEntry>& entries) {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK);
  if (format == "iso9660") {
    ASSERT_EQ(archive_write_set_options(a, "rockridge=strict,!joliet"), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    bool data = e.type == AE_IFREG;
    archive_entry_set_size(entry, data ? static_cast<la_int64_t>(e.content.size()) : 0);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << e.path << ": " << archive_error_string(a);
    if (data) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// The paths an ISO image shows a reader.
std::vector<std::string> imagePaths(const std::string& image) {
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
  struct Run {
    int status;
    std::string out, err;
  };

  std::map<std::string, std::string> env() const {
    return {{"TSL_MOUNT_ROOT", mountRoot}, {"TMPDIR", tmp.path()}, {"PATH", "/usr/bin:/bin"}};
  }

  Run run(const std::vector<std::string>& args) const { return run(args, env()); }
  Run run(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) const {
    ChildProcess child(kHdiutil, args, environment, outputDir);
    auto status = child.wait(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value()) << "hdiutil did not finish";
    if (!status) child.kill();
    return {status.value_or(-1000), child.output(), child.errors()};
  }

  // A fresh mount point the way the launcher makes one.
  std::string newMountPoint() const {
    std::string templ = mountRoot + "/tsl.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << templ;
    return templ;
  }

  std::string createImage(const std::string& source, const std::string& name) const {
    std::string image = tmp / name;
    auto r = run({"create", "-srcfolder", source, "-format", "ISO", "-ov", "-quiet", image});
    EXPECT_EQ(r.status, 0) << r.err;
    return image;
  }

  Run attach(const std::string& image, const std::string& mountPoint) const {
    return run({"attach", image, "-quiet", "-nobrowse", "-mountpoint", mountPoint});
  }
  Run detach(const std::string& mountPoint) const { return run({"detach", "-quiet", mountPoint}); }

  // Rewrites names in the image's Rock Ridge records to what no writer
  // would put there (each replacement as long as the name it replaces),
  // and checks that a reader now sees them.
  static void rewriteNames(const std::string& image, const std::map<std::string, std::string>& rewrites) {
    std::string bytes = readWholeFile(image);
    for (const auto& [from, to] : rewrites) {
      ASSERT_EQ(from.size(), to.size());
      int replaced = 0;
      for (size_t at = bytes.find(from); at != std::string::npos && replaced < 100; at = bytes.find(from, at)) {
        bytes.replace(at, from.size(), to);
        ++replaced;
      }
      ASSERT_GT(replaced, 0) << from << " not in the image";
    }
    writeBytes(image, bytes);
    auto paths = imagePaths(image);
    for (const auto& [from, to] : rewrites) {
      EXPECT_NE(std::find(paths.begin(), paths.end(), to), paths.end()) << "crafting " << to << " failed";
    }
  }

  TempDir tmp;
  std::string mountRoot = tmp.makeDir("Volumes");
  std::string outputDir = tmp.makeDir("output");
};

TEST_F(HdiutilTest, CreateAttachRoundTripsTheTreeReadOnlyAndDetachEmptiesIt) {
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
  const Tree expected = readTree(src);
  for (const auto& item : items) EXPECT_TRUE(expected.contains(item.path)) << item.label << ": not made";

  std::string image = createImage(src, "round.iso");
  std::string mountPoint = newMountPoint();
  auto attached = attach(image, mountPoint);
  ASSERT_EQ(attached.status, 0) << attached.err;
  EXPECT_EQ(attached.out, "");
  EXPECT_EQ(attached.err, "");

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
  EXPECT_EQ(tool.wait(std::chrono::seconds(30)), 7);
  struct stat st{};

  auto detached = detach(mountPoint);
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_EQ(detached.out + detached.err, "");
  EXPECT_TRUE(isEmptyFolder(mountPoint)) << "mount point not left in place, empty";
  ASSERT_EQ(stat(mountPoint.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the caller cannot remove the mount point";
  EXPECT_EQ(readTree(src), expected) << "the source changed";

  // Detaching again finds nothing to remove and is no error.
  EXPECT_EQ(detach(mountPoint).status, 0);
}

TEST_F(HdiutilTest, DamagedOrForeignImagesFailAndLeaveTheMountPointEmpty) {
  const std::string src = tmp.makeDir("source");
  tmp.writeFile("source/first.txt", "first");
  tmp.writeFile("source/folder/second.txt", "second");
  const std::string marker = "MARKER-" + std::string(4000, 'm');
  tmp.writeFile("source/folder/zz-last.bin", marker);
  const std::string good = createImage(src, "good.iso");
  const std::string bytes = readWholeFile(good);
  ASSERT_GT(bytes.size(), 40000u);
  ASSERT_EQ(bytes.substr(32769, 5), "CD001");
  const size_t markerAt = bytes.find(marker);
  ASSERT_NE(markerAt, std::string::npos);

  auto patched = [&](size_t at, const std::string& with) {
    std::string copy = bytes;
    copy.replace(at, with.size(), with);
    return copy;
  };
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
    std::string escapee;  // where the attack would write
  } cases[] = {
      {"parent folder in the name",
       [&](const std::string& src) {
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
  rewriteNames(image, {{"QQQQQQQQ", "made/up1"}});
  std::string mountPoint = newMountPoint();
  auto r = attach(image, mountPoint);
  ASSERT_EQ(r.status, 0) << r.err;
  mode_t mask = umask(0);
  umask(mask);
  Tree tree = readTree(mountPoint);
  EXPECT_EQ(tree["made"], "dir " + octal(S_IFDIR | (0777 & ~mask)));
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
  ASSERT_EQ(readTree(mountPoint).size(), 2u);

  EXPECT_EQ(detach(mountPoint).status, 0);
  EXPECT_TRUE(isEmptyFolder(mountPoint));
  EXPECT_EQ(readWholeFile(outside + "/keep.txt"), "keep");
  struct stat st{};
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(HdiutilTest, DetachRefusesAnythingNotInsideTheMountRoot) {
  const std::string victim = tmp.makeDir("victim");
  tmp.writeFile("victim/precious.txt", "precious");
  tmp.writeFile("Volumes/other-volume/file.txt", "other");
  fs::create_symlink(victim, mountRoot + "/link-to-victim");
  tmp.writeFile("Volumes/plain-file", "plain");
  tmp.makeDir("vic");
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
  std::map<std::string, std::string> plain{{"TMPDIR", tmp.path() + "/"}, {"PATH", "/usr/bin:/bin"}};

  std::string mountPoint = newMountPoint();
  ASSERT_EQ(attach(image, mountPoint).status, 0);
  auto r = run({"attach", image, "-quiet", "-nobrowse", "-mountpoint", outsider}, plain);
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(run({"detach", "-quiet", outsider}, plain).status, 1);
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
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << joined;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << joined;
  }
  EXPECT_TRUE(isEmptyFolder(mountPoint));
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
    if (overwrite) args.insert(args.begin() + 1, "-ov");
    return run(args);
  };
  ASSERT_EQ(create(first, false).status, 0);
  const std::string original = readWholeFile(image);

  auto refused = create(second, false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err, "");
  EXPECT_EQ(readWholeFile(image), original);

  EXPECT_EQ(create(second, true).status, 0);
  std::string mountPoint = newMountPoint();
  ASSERT_EQ(attach(image, mountPoint).status, 0);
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
  EXPECT_EQ(readTree(tmp / "images"), (Tree{{"volume.iso", readTree(tmp / "images").at("volume.iso")}}));
}

}  // namespace
