/*
 * Builds, once per test program, the signed installer images the tests check. It makes a
 * certificate chain, publishes the app twice with two signers, mounts the genuine image to reach
 * its package, then derives changed copies of that package. get() holds one lazily built instance
 * whose TempDir keeps all outputs until the program ends, and read() caches file bytes by name.
 * Every tool runs as a child with a plain PATH and the work folder as TMPDIR, and any failure
 * throws std::runtime_error out of the constructor.
 */
#include "DemoImages.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "ChildProcess.h"
#include "SigningKit.h"

namespace {

namespace fs = std::filesystem;

const std::string kLibexec = TSL_LIBEXEC_DIR;
const std::string kBundles = TSL_BUNDLE_DIR;

// Runs a tool from the libexec folder with a two-minute limit; a nonzero status throws with the
// first argument and the tool's stderr, so args needs at least one element.
void runTool(const std::string& tool, const std::vector<std::string>& args, const std::string& dir) {
  ChildProcess child(kLibexec + "/" + tool, args, {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", dir}}, dir);
  auto status = child.wait(std::chrono::seconds(120));
  if (status != 0) throw std::runtime_error(tool + " " + args.front() + " failed: " + child.errors());
}

// The built plug-ins around the installation, as the maker lists them.
std::vector<std::string> sectionArguments() {
  // Fixed sections bracket the optional plug-ins in this order: Introduction, PreparingSection if
  // built, Install, PostInstallSection if built, Summary; a bundle folder that is not there is
  // left out rather than failing.
  std::vector<std::string> args = {"--section", "Introduction"};
  auto plugin = [&](const char* name) {
    std::string bundle = kBundles + "/" + name + ".bundle";
    if (fs::is_directory(bundle)) args.insert(args.end(), {"--section", bundle});
  };
  plugin("PreparingSection");
  args.insert(args.end(), {"--section", "Install"});
  plugin("PostInstallSection");
  args.insert(args.end(), {"--section", "Summary"});
  return args;
}

}  // namespace

DemoImages& DemoImages::get() {
  static DemoImages images;
  return images;
}

const std::string& DemoImages::read(const std::string& name) {
  // operator[] adds an empty entry on first use, and an empty body is read again on every call, so
  // an empty file is never served from the cache.
  auto& body = cache_[name];
  if (body.empty()) body = readWholeFile(path(name));
  return body;
}

DemoImages::DemoImages() {
  const std::string work = dir_.makeDir("work");
  runTool("tsl-certs", {"--out", path("certs")}, work);
  auto release = [&](const std::string& signer, const std::string& image) {
    std::vector<std::string> args = {"release", "--app", kBundles + "/Tessel Dezerudav.app", "--version", "2.5.0.0",
                                     "--system-release", "3.0", "--protocol-version", "1", "--minimum-version", "2.0",
                                     "--key", path("certs/" + signer + ".key"), "--cert",
                                     path("certs/" + signer + ".pem"), "--chain", path("certs/chain.pem"),
                                     "--base-url", "http://127.0.0.1/img/", "--image", image};
    auto sections = sectionArguments();
    args.insert(args.end(), sections.begin(), sections.end());
    // The output folder goes last, after the sections; each signer publishes into its own folder,
    // and the image is then moved up to the output root.
    args.push_back(dir_.makeDir("published-" + signer));
    runTool("tsl-publish", args, work);
    fs::rename(path("published-" + signer + "/" + image), path(image));
  };
  release("orvo", "TSLInstaller.dmg");
  release("other", "TSLInstaller-other.dmg");
  // Mounting the genuine image at "pkg" gives "pkg/TSLInstaller.pkg", which every variant below
  // copies from.
  runTool("hdiutil", {"attach", path("TSLInstaller.dmg"), "-quiet", "-mountpoint", dir_.makeDir("pkg")}, work);

  // The genuine package changed after signing, in an image of its own.
  auto variant = [&](const std::string& name, const std::function<void(const std::string& package)>& change) {
    // Each variant copies the whole package into its own work folder, changes it, then wraps that
    // folder in an ISO image; no new signature is made, so the change is what tests expect to be
    // caught.
    const std::string source = dir_.makeDir("work/" + name);
    fs::copy(path("pkg/TSLInstaller.pkg"), source + "/TSLInstaller.pkg", fs::copy_options::recursive);
    change(source + "/TSLInstaller.pkg");
    runTool("hdiutil", {"create", "-srcfolder", source, "-format", "ISO", "-ov", "-quiet", path(name + ".dmg")}, work);
  };
  variant("TSLInstaller-tampered", [](const std::string& package) {
    // Appending one byte changes the archive's content after signing and leaves every other file
    // as it was.
    std::ofstream(package + "/Contents/Archive.pax.gz", std::ios::app | std::ios::binary) << 'x';
  });
  // A plug-in bundle added to the signed package and listed first.
  variant("TSLInstaller-addedplugin", [](const std::string& package) {
    const std::string plugins = package + "/Contents/Plugins";
    fs::create_directories(plugins + "/Added.bundle/Contents");
    fs::copy_file(plugins + "/InstallerSections.plist", plugins + "/Added.bundle/Contents/Info.plist");
    std::string list = readWholeFile(plugins + "/InstallerSections.plist");
    // Puts the new bundle first in the array; the copied list serves only as the bundle's
    // Info.plist, and if "<array>" is missing, replace throws std::out_of_range.
    list.replace(list.find("<array>"), 7, "<array>\n<string>Added.bundle</string>");
    std::ofstream(plugins + "/InstallerSections.plist", std::ios::trunc) << list;
  });
}

// Signs with the images' own chain in "certs", not SigningKit's, so a re-signed target still
// chains to anchors().
void DemoImages::sign(const std::string& target) const { signWithCertificates(path("certs"), target); }
