#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Removes `name` in the open folder `parentFd`, with everything in it,
// through descriptors: links are removed, never followed, so nothing
// outside the item can be reached by swapping a part of it for a link.
// False on any failure (errno set), having removed what it could.
bool removeTreeBelow(int parentFd, const std::string& name);

// Copying, moving and trashing files and whole folder trees by path. Every
// operation reports only success or failure (errno is left describing the
// first failure). None leaves a half-made item at its target: data go to a
// hidden temporary name beside the target first and take the target's name
// only when complete. Symbolic links are copied as links.
class FileManager {
 public:
  virtual ~FileManager() = default;

  // Copies the file or tree at `from` to `to`. Fails when something exists
  // at `to`.
  virtual bool copyItem(const std::string& from, const std::string& to) = 0;
  // Moves the file or tree at `from` to `to`: a rename on one volume, else a
  // complete copy followed by the removal of `from`. Fails when something
  // exists at `to`.
  virtual bool moveItem(const std::string& from, const std::string& to) = 0;
  // Gives the item at `from` the name `to` on the same volume, replacing
  // what is there in one step (a folder replaces a folder only after the
  // old one was set aside; it is restored if the replacement fails).
  virtual bool replaceItem(const std::string& from, const std::string& to) = 0;

  // Copies (or moves) each item into `folder` under its own name, replacing
  // an item of that name. False at the first failure; items done before it
  // stay done. Fails at once when `folder` is not a directory or an item
  // does not exist.
  virtual bool copyItemsInto(const std::vector<std::string>& items, const std::string& folder) = 0;
  virtual bool moveItemsInto(const std::vector<std::string>& items, const std::string& folder) = 0;

  // The user's trash folder for trashed items ("<trash>/files"), or empty
  // when there is none and it cannot be made.
  virtual std::string trashFilesFolder() = 0;
  // Moves the item into the trash under `nameInTrash` and records where it
  // came from, so that the desktop can put it back. Fails when the name is
  // taken.
  virtual bool trashItem(const std::string& path, const std::string& nameInTrash) = 0;
};

class Environment;

// The file manager of this system; the trash follows the desktop's trash
// convention under the environment's data folder.
std::unique_ptr<FileManager> makeFileManager(const Environment& env);

}  // namespace platform
