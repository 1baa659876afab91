/*
 * Makes a per-test copy of the built launcher bundle whose Info.plist carries a unique identifier,
 * then reopens the copy through platform::Bundle to confirm the new identifier took effect.
 */
#include "LauncherBundleCopy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "ChildProcess.h"
#include "platform/Bundle.h"

namespace {

// Letters, digits, '-' and '.' only, as identifiers have them.
std::string identifierPart(const std::string& text) {
  std::string part;
  // Each character that is not a letter, digit or '-' becomes '-'; for example "Suite_A/1" gives
  // "Suite-A-1".
  for (char c : text) part += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '-';
  return part;
}

}  // namespace

std::string copyLauncherBundle(const TempDir& tmp) {
  // Shared by all threads in the process; it keeps two copies made in one test apart, e.g. suffix
  // "t4321.Suite.Name.2" for the second.
  static std::atomic<int> copies{0};
  std::string suffix = "t" + std::to_string(::getpid());
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    suffix += "." + identifierPart(test->test_suite_name()) + "." + identifierPart(test->name());
  }
  suffix += "." + std::to_string(++copies);
  const std::string identifier = std::string(kBuiltLauncherIdentifier) + "." + suffix;

  std::string bundle = tmp / "bin/TSLInstallerLauncher.app";
  std::filesystem::create_directories(tmp / "bin");
  std::filesystem::copy(std::string(TSL_BUNDLE_DIR) + "/TSLInstallerLauncher.app", bundle,
                        std::filesystem::copy_options::recursive);
  std::string plist = readWholeFile(bundle + "/Contents/Info.plist");
  const std::string built = std::string("<string>") + kBuiltLauncherIdentifier + "</string>";
  auto at = plist.find(built);
  // Only the exact built identifier string is replaced, so a bundle built with any other
  // identifier throws instead of being left unchanged.
  if (at == std::string::npos) throw std::runtime_error("the built bundle has another identifier");
  plist.replace(at, built.size(), "<string>" + identifier + "</string>");
  tmp.writeFile("bin/TSLInstallerLauncher.app/Contents/Info.plist", plist);
  auto copy = platform::Bundle::open(bundle);
  if (!copy || copy->bundleIdentifier() != identifier) throw std::runtime_error("the copy kept the built identifier");
  return bundle;
}
