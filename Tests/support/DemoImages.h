#pragma once

#include <map>
#include <string>

#include "TempDir.h"

// The demo installer images and package, made once per test program from
// the built bundles with the maker's release tool (version 2.5.0.0, signed
// by "Orvo Interactive Inc." with a fresh chain from tsl-certs):
// "TSLInstaller.dmg", "TSLInstaller-other.dmg" (signed by another
// organisation), "TSLInstaller-tampered.dmg" (the archive changed after
// signing), "TSLInstaller-addedplugin.dmg" (a plug-in added to the signed
// package and listed first) and the genuine package, "pkg/TSLInstaller.pkg".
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
