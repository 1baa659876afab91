#pragma once

#include <string>

namespace platform {

// Opening documents with their default application.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // An installer package (".pkg") is handed to the installer program; any
  // other file to the desktop's opener. True when the application started.
  virtual bool openFile(const std::string& path) = 0;
};

}  // namespace platform
