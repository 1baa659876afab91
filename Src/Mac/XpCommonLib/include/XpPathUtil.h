#pragma once

#include "XpString.h"

class IXpStringsManagersWrapper;

// Stateless functions over UTF-8 paths with '/' as separator. Comparisons
// and relationship tests ignore ASCII case. Failures show as an empty
// result (GetRootPath, ConvertSystemPathToDisplayPath) or as the input
// returned unchanged (GetFileSystemRepresentation); nothing throws except
// the allocator. Callable from any thread.
//
// Two values are configuration rather than fixed paths, because this
// platform has no single place where volumes appear and no named root
// volume:
// - the mount root: the folder in which volumes appear, the same one the
//   disk-image tool attaches to (the environment's mountRoot(), from
//   XpPlatformServices, so TSL_MOUNT_ROOT sets both). A path whose walk
//   upwards ends at this folder itself belongs to a volume that is not
//   mounted, so it has no root;
// - the root volume name (default "System"): the name display paths give
//   the volume mounted at "/", set below (usually once, at start) and read
//   under a lock.
namespace XpPathUtil {

enum : int {
  prChild = 0,      // first lies inside second
  prParent = 1,     // first contains second
  prEqual = 2,      // same path
  prUnrelated = 3,  // neither
};

XpStringT<char> GetMountRoot();
void SetRootVolumeName(const XpStringT<char>& name);
XpStringT<char> GetRootVolumeName();

bool IsValidDriveLetter(char letter);
const char* InvalidChars();
const char* InvalidCharsForDisplay();

// Removes one final '/'.
void CutTailPathDelimiter(XpStringT<char>& path);
// Appends "/" unless the path already ends with one; "" becomes "/".
void AppendTailPathDelimiter(XpStringT<char>& path);

// prChild, prParent, prEqual or prUnrelated, comparing whole components
// (/a/b is the parent of /a/b/c but unrelated to /a/bc).
int CheckPathRelationship(const XpStringT<char>& first, const XpStringT<char>& second);
bool IsEqualPath(const XpStringT<char>& first, const XpStringT<char>& second);

XpStringT<char> Concatenate(const XpStringT<char>& base, const XpStringT<char>& tail);

// dir keeps its final '/', ext its leading '.'; one final '/' of the path
// is ignored. Null outputs are skipped.
void SplitPath(const XpStringT<char>& path, XpStringT<char>* dir, XpStringT<char>* name,
               XpStringT<char>* ext);
XpStringT<char> GetFileDir(const XpStringT<char>& path);
XpStringT<char> GetFileName(const XpStringT<char>& path);
// The last component, every final '/' ignored.
XpStringT<char> GetFileFullName(const XpStringT<char>& path);
XpStringT<char> GetFileExt(const XpStringT<char>& path);
// dir + name + "." + ext; ext is given without its '.'.
XpStringT<char> ConvertExt(const XpStringT<char>& path, const XpStringT<char>& ext);

// A name that can be created in a directory: not empty, not "." or "..",
// without '/' and without a tab.
bool IsValid(const XpStringT<char>& name);

// Absolute means beginning with '/' or '~' (a home-relative form).
bool IsRelativePath(const XpStringT<char>& path);
// True for "/" and for the mount point of a mounted volume.
bool IsRootPath(const XpStringT<char>& path);
// The mount point (from the mount table) of the nearest existing folder on
// the path; for a relative path its first component with '/'.
XpStringT<char> GetRootPath(const XpStringT<char>& path);

XpStringT<char> GetDisplayPath(const XpStringT<char>& path);
XpStringT<char> GetFileFullNameForDisplay(const XpStringT<char>& path);

// Swap '/' and ':' (both directions are the same operation).
XpStringT<char> ConvertSystemNameToDisplayName(const XpStringT<char>& name);
XpStringT<char> ConvertDisplayNameToSystemName(const XpStringT<char>& name);
// Display path of an existing path: the volume's name (the last component
// of its mount point, or the root volume name for "/"), then each
// component after the mount point, all joined by ':' with '/' and ':'
// swapped inside names. A volume itself gives "Name:". Empty when the path
// does not exist.
XpStringT<char> ConvertSystemPathToDisplayPath(const XpStringT<char>& path);
// The reverse: the volume name is looked up as the root volume name, then
// among mount points (those in the mount root first); an unknown volume is
// taken to be mount root + "/" + name. An existing absolute path is
// returned unchanged.
XpStringT<char> ConvertDisplayPathToSystemPath(const XpStringT<char>& path);

// Leading and trailing white space and '.' removed.
XpStringT<char> TrimStringForFolderName(const char* name);
// Leading white space removed.
XpStringT<char> TrimStringForFileName(const char* name);

// File systems here store names as the bytes given, so the path comes back
// unchanged.
XpStringT<char> GetFileSystemRepresentation(const XpStringT<char>& path);

// Negative, 0 or positive; ignores case and orders digit runs by value
// (file9 before File10).
int CompareLogical(const XpStringT<char>& first, const XpStringT<char>& second);

// ---- Special folders and display paths ----
//
// Where the folders are on this platform: the temporary folder and home
// come from the environment the library is given (XpPlatformServices);
// Pictures, Movies, Music and Desktop from the user's folder configuration
// (user-dirs, with the usual folders under home as defaults);
// Application Support is the user's data folder. The application's bundle
// is the one holding the running executable; an executable outside any
// bundle stands for its own folder as both bundle and resources. Paths
// come without a final '/' (except "/").

enum pathtype : int {
  ptTemporary = 0,
  ptPictures = 1,
  ptMovies = 2,
  ptMusic = 3,
  ptHome = 4,
  ptDesktop = 5,
  ptAppSupport = 11,
  ptAppResources = 12,
  ptAppBundle = 13,
};

// The folder of `type` (any other value: home), or empty when there is
// none. With `create`, a missing temporary, media, home, Desktop or
// Application Support folder is made (empty when that fails). Without it,
// a missing Application Support folder gives empty; the others are given
// whether they exist or not.
XpStringT<char> GetSpecialPath(pathtype type, bool create);
// Application Support + folder (+ subfolder, when not empty); made when
// `create` (a failure is not reported). Empty when there is no Application
// Support folder. `first` is not used on this platform.
XpStringT<char> GetAppPreferencePath(const XpStringT<char>& first, const XpStringT<char>& folder,
                                     const XpStringT<char>& subfolder, bool create);
// The application's resource named like the path's file name, or empty.
XpStringT<char> FindApplicationSpecifiedFile(const XpStringT<char>& path);

// A path for showing: "<drive>rest" forms become the strings manager's
// "Messages/DataBase/NotDriveExists" text followed by the rest; "X:" and
// "X:/" become "X:/"; otherwise (shortened by GetEllipsisDisplayPath when
// `ellipsis`) one final '/' is removed.
XpStringT<char> GetDisplayPathEx(const XpStringT<char>& path, IXpStringsManagersWrapper* strings, bool ellipsis);
// The path with a leading Pictures, Movies, Music, home or Desktop folder
// (tried in that order, ignoring ASCII case, whole components only)
// written as that folder's display name. The folders are looked up once
// per process, at the first call.
XpStringT<char> GetEllipsisDisplayPath(const XpStringT<char>& path);

}  // namespace XpPathUtil
