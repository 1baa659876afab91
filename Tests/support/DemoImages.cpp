#include "DemoImages.h"

#include <filesystem>
#include <stdexcept>

#include "ChildProcess.h"
#include "SigningKit.h"

DemoImages& DemoImages::get() {
  static DemoImages images;
  return images;
}

const std::string& DemoImages::read(const std::string& name) {
  auto& body = cache_[name];
  if (body.empty()) body = readWholeFile(path(name));
  return body;
}

DemoImages::DemoImages() {
  std::string script = std::string(TSL_SOURCE_DIR) + "/scripts/make-demo-image.sh";
  std::string build = std::filesystem::path(TSL_BUNDLE_DIR).parent_path().string();
  ChildProcess make("/bin/bash", {script, build, dir_.path(), "2.5.0.0"}, {{"PATH", "/usr/bin:/bin"}}, dir_.path());
  auto status = make.wait(std::chrono::seconds(120));
  if (status != 0) throw std::runtime_error("make-demo-image.sh failed: " + make.errors());
}

void DemoImages::sign(const std::string& target) const { signWithCertificates(path("certs"), target); }
