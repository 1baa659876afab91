#pragma once

#include <memory>
#include <string>

namespace platform {

class Environment;

// Programs started at every user's login. The right to change the list is
// the right to write its store; without it nothing is changed.
class LoginItems {
 public:
  virtual ~LoginItems() = default;
  // Adds the application bundle at `appPath` for all users; false when not
  // allowed or it fails; adding twice leaves one entry.
  virtual bool addGlobalLoginItem(const std::string& appPath) = 0;
};

// Entries are autostart desktop files in TSL_AUTOSTART_DIR, else the
// system-wide "/etc/xdg/autostart"; the folder is never created.
std::unique_ptr<LoginItems> makeLoginItems(const Environment& env);

}  // namespace platform
