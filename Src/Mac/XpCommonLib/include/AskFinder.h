#pragma once

#include <list>
#include <string>

class NSString;

// A reference to an item that existed when the reference was made: its
// absolute path, with the folders on the way resolved (the item itself is
// not followed, so a link stays the link).
struct FSRef {
  std::string path;
};

// Makes `*ref` refer to the item at the UTF-8 `path` (relative paths are
// taken from the current folder). False, and `*ref` unchanged, when nothing
// exists there. `*isDirectory` (when given) tells whether the item, links
// followed, is a folder.
bool FSPathMakeRef(const char* path, FSRef* ref, bool* isDirectory = nullptr);

// The folder requests behind the library's multi-item copy and move: every
// item into `dstDir` under its own name, as whole trees, through the
// system's file manager (XpPlatformServices::GetFileManager()). They block
// the caller until done and report only success or failure. A destination
// that is not a folder, or (without `replacing`) an item whose name is
// taken in it, fails before anything is done; otherwise items done before
// a failure stay done.
namespace AskFinder {

bool MoveItem(const std::list<FSRef>& items, const FSRef& dstDir, bool replacing);
bool DuplicateItem(const std::list<FSRef>& items, const FSRef& dstDir, bool replacing);

}  // namespace AskFinder

// The folder that receives trashed items (made when missing), autoreleased;
// nil when there is none and it cannot be made.
NSString* getTrashPath();
