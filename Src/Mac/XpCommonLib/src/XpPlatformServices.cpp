/*
 * Keeps the process-wide environment and file manager in one static record guarded by a single
 * mutex. GetEnvironment returns the override set by SetEnvironment, or else reads the process
 * environment again on each call. GetFileManager prefers a manager injected through
 * SetFileManager. Otherwise it builds an owned one from the current environment on first use and
 * keeps it. SetEnvironment drops that owned manager, so the next call rebuilds it.
 */
#include "XpPlatformServices.h"

#include <memory>
#include <mutex>

#include "platform/Environment.h"
#include "platform/FileManager.h"

namespace {

struct Services {
  std::mutex lock;
  std::optional<platform::Environment> environment;
  // Not owned; the caller must keep it alive while it is set. When non-null it takes precedence
  // over `own`.
  platform::FileManager* manager = nullptr;
  std::unique_ptr<platform::FileManager> own;
};

Services& services() {
  static Services instance;
  return instance;
}

}  // namespace

namespace XpPlatformServices {

platform::Environment GetEnvironment() {
  Services& s = services();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.environment ? *s.environment : platform::Environment::fromProcess();
}

void SetEnvironment(std::optional<platform::Environment> environment) {
  Services& s = services();
  std::lock_guard<std::mutex> hold(s.lock);
  s.environment = std::move(environment);
  // A reference that GetFileManager returned to the owned manager must not be used after this,
  // because the object is destroyed here.
  s.own.reset();  // the trash lives where the environment says
}

platform::FileManager& GetFileManager() {
  Services& s = services();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.manager != nullptr) return *s.manager;
  if (!s.own) s.own = platform::makeFileManager(s.environment ? *s.environment : platform::Environment::fromProcess());
  // The reference outlives the lock. It stays valid until SetEnvironment resets `own`.
  return *s.own;
}

void SetFileManager(platform::FileManager* manager) {
  Services& s = services();
  std::lock_guard<std::mutex> hold(s.lock);
  s.manager = manager;
}

}  // namespace XpPlatformServices
