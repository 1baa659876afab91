#pragma once

#include <string>
#include <vector>

namespace publish {

struct CheckOptions {
  std::string anchors;       // PEM file of the trusted anchors
  std::string organisation;  // the signer's organisation the launcher requires
  std::string baseUrl;       // optional: every C2_URI must lie directly below it
};

struct CheckReport {
  std::vector<std::string> problems;  // one line each: where, then what is wrong
  std::vector<std::string> good;      // one line per entry found sound
  bool ok() const { return problems.empty(); }
};

// Reads the folder's version file with the launcher's own reader and
// checks every installer entry the way a launcher would meet it: its image
// (the last part of C2_URI, or what follows the base address) is a file in
// the folder, attaches, and holds the package, whose whole-package
// signature and archive signature meet the requirement against the
// anchors, and whose application (the one the launcher asks the version
// of) is at least the entry's C2_ProductVersionMin. Images are attached
// into a private folder under TMPDIR and everything read after the
// signature check comes from the copy the check made.
CheckReport checkPublishedFolder(const std::string& folder, const CheckOptions& options);

}  // namespace publish
