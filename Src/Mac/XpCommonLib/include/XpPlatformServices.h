#pragma once

#include <optional>

namespace platform {
class Environment;
class FileManager;
}  // namespace platform

// The system services the library's file operations stand on. By default
// they come from the running process (its environment, the system's file
// manager); tests put their own in place. Setting is not synchronised with
// the operations: set before the operations run.
namespace XpPlatformServices {

// A snapshot of the environment: the process's, or the one set.
platform::Environment GetEnvironment();
void SetEnvironment(std::optional<platform::Environment> environment);

// The file manager: the system's own for the current environment, or the
// one set (not owned; null returns to the system's own).
platform::FileManager& GetFileManager();
void SetFileManager(platform::FileManager* manager);

}  // namespace XpPlatformServices
