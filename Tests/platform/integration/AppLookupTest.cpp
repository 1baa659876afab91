/*
 * Builds fake application folders in a temporary directory, each with an Info.plist naming a
 * bundle identifier, points the applications-path setting at them through an Environment, and
 * checks what the lookup from makeAppLookup returns. The test pins the search rules: folders in
 * the listed order, a missing folder or a trailing slash in the list tolerated, only direct
 * children ending in .app, exact case-sensitive matches on the whole identifier, and a fresh scan
 * on every call.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/AppLookup.h"
#include "platform/Environment.h"
#include "platform/Services.h"

namespace platform {
namespace {

// Writes only the minimal plist the lookup reads, a dict holding CFBundleIdentifier; for example
// relative "A/One.app" gives A/One.app/Contents/Info.plist.
void makeApp(const TempDir& dir, const std::string& relative, const std::string& identifier) {
  dir.writeFile(relative + "/Contents/Info.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                    identifier + "</string></dict></plist>");
}

TEST(AppLookup, ScansTheApplicationsFoldersInOrder) {
  TempDir dir;
  makeApp(dir, "A/One.app", "jp.co.orvo.One");
  makeApp(dir, "B/One.app", "jp.co.orvo.One");
  makeApp(dir, "B/Two.app", "jp.co.orvo.Two");
  // Several with one identifier in a folder: the first by name, whatever the creation order.
  makeApp(dir, "A/Zed.app", "jp.co.orvo.Dup");
  makeApp(dir, "A/Alpha.app", "jp.co.orvo.Dup");
  makeApp(dir, "A/Mid.app", "jp.co.orvo.Dup");
  makeApp(dir, "A/Thing.bundle", "jp.co.orvo.Thing");  // not an application
  makeApp(dir, "A/Sub/Deep.app", "jp.co.orvo.Deep");   // one level only
  dir.makeDir("A/Broken.app/Contents");
  dir.writeFile("A/File.app", "not a folder");

  // The list is colon-separated: A first, then a folder that does not exist, then B written with a
  // trailing slash, so One is found in A before B.
  Environment env(std::map<std::string, std::string>{
      {env::kApplicationsPath, dir / "A" + ":" + dir / "Missing" + ":" + dir / "B/"}});
  auto apps = makeAppLookup(env);
  EXPECT_EQ(apps->findApplication("jp.co.orvo.One"), dir / "A/One.app");
  EXPECT_EQ(apps->findApplication("jp.co.orvo.Two"), dir / "B/Two.app");
  // Zed, Alpha and Mid share one identifier and Alpha was made second, so the lookup must sort
  // names rather than follow directory order.
  EXPECT_EQ(apps->findApplication("jp.co.orvo.Dup"), dir / "A/Alpha.app");
  EXPECT_EQ(apps->findApplication("JP.CO.ORVO.ONE"), std::nullopt);  // case counts
  EXPECT_EQ(apps->findApplication("jp.co.orvo.On"), std::nullopt);   // whole identifier
  // Thing ends in .bundle and Deep sits one folder further down, so neither counts.
  EXPECT_EQ(apps->findApplication("jp.co.orvo.Thing"), std::nullopt);
  EXPECT_EQ(apps->findApplication("jp.co.orvo.Deep"), std::nullopt);
  EXPECT_EQ(apps->findApplication(""), std::nullopt);

  // Applications installed after creation are found: every call scans afresh.
  makeApp(dir, "B/Late.app", "jp.co.orvo.Late");
  EXPECT_EQ(apps->findApplication("jp.co.orvo.Late"), dir / "B/Late.app");
}

}  // namespace
}  // namespace platform
