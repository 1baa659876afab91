#pragma once

#include <map>
#include <string>

#include "TempDir.h"

// The demo installer images and package, made once per test program by the
// project's own script (scripts/make-demo-image.sh) from the built bundles.
class DemoImages {
 public:
  static DemoImages& get();
  // A file below the output folder: "TSLInstaller.dmg", "pkg/TSLInstaller.pkg",
  // "certs/anchor.pem", ...
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // A file's bytes, read once.
  const std::string& read(const std::string& name);
  // The trusted anchor of the images' signatures.
  std::string anchors() const { return path("certs/anchor.pem"); }
  // Signs a package folder (or a file) again with the maker's key, as the
  // maker would after changing it.
  void sign(const std::string& target) const;

 private:
  DemoImages();
  TempDir dir_;
  std::map<std::string, std::string> cache_;
};
