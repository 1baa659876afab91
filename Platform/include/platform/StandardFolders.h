#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

class Environment;

// The user's standard media, document and desktop folders. folder() gives
// the absolute path of the folder of `kind`. With `create`, a missing
// folder is made (missing parents too, new ones private to the user);
// without it, a missing folder gives nothing. Nothing also when the path is
// taken by something that is not a directory or the folder cannot be made.
// location() gives where the folder of `kind` belongs, without looking at
// the file system (nothing when there is no absolute place for it).
class StandardFolders {
 public:
  enum class Kind { Pictures, Movies, Music, Documents, Desktop };

  virtual ~StandardFolders() = default;
  virtual std::optional<std::string> folder(Kind kind, bool create) = 0;
  virtual std::optional<std::string> location(Kind kind) = 0;
};

// Makes the folder `dir` and any missing parents, new ones private to the
// user (0700, as the base-directory rules ask); folders already there keep
// their permissions. True when a directory is there afterwards.
bool ensurePrivateFolder(const std::string& dir);

// The user-dirs configuration of the user's configuration folder, read
// afresh on every call, with the usual folders under home as defaults.
std::unique_ptr<StandardFolders> makeStandardFolders(const Environment& env);

}  // namespace platform
