#pragma once

#include <memory>

#include "platform/Services.h"

namespace platform {

// The real implementations of every service, made together in a program's
// main() and handed out as one Services. Destroyed in reverse order of
// creation, the run loop last.
class SystemServices {
 public:
  // Throws std::runtime_error when a service cannot be set up (a bad UI choice).
  explicit SystemServices(Environment env);
  ~SystemServices();
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  const Services& services() const { return *services_; }
  RunLoop& runLoop() const { return *loop_; }

 private:
  Environment env_;
  std::unique_ptr<RunLoop> loop_;
  NotificationCenter notifications_;
  std::unique_ptr<UrlLoader> urlLoader_;
  std::unique_ptr<Ui> ui_;
  std::unique_ptr<Processes> processes_;
  std::unique_ptr<AppLookup> apps_;
  std::unique_ptr<SystemInfo> system_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<StandardFolders> folders_;
  std::unique_ptr<LoginItems> loginItems_;
  std::unique_ptr<Services> services_;
};

}  // namespace platform
