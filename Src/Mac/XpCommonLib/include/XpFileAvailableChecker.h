#pragma once

#include <deque>
#include <vector>

#include "XpCriticalSection.h"
#include "XpManualEvent.h"
#include "XpString.h"

class XpThread;

// Existence questions that give up after a time-out. On a network volume a
// question runs on a worker thread while the caller waits at most `timeout`
// whole seconds (0xFFFFFFFF: no limit, 0: one look); one that does not come
// back in time answers false and, when the checker caches, its place
// (directory questions: the path; file questions: the path's folder) answers
// false at once from then on, until the matching Clear... call. Local paths
// are asked directly on the caller's thread. A question given up keeps its
// worker running; the destructor waits for every such worker, so destroying
// a checker blocks for as long as a hung check hangs.
//
// Public operations are serialised per checker (each holds the call lock
// for its whole wait), so one checker may be shared between threads.
class XpFileAvailableChecker {
 public:
  explicit XpFileAvailableChecker(bool useCache);
  virtual ~XpFileAvailableChecker();

  XpFileAvailableChecker(const XpFileAvailableChecker&) = delete;
  XpFileAvailableChecker& operator=(const XpFileAvailableChecker&) = delete;

  bool IsFileAvailableWithTimeOut(const XpStringT<char>& path, unsigned int timeout);
  bool IsDirAvailableWithTimeOut(const XpStringT<char>& path, unsigned int timeout);
  bool IsFileAvailableNoExtWithTimeOut(const XpStringT<char>& path, unsigned int timeout);

  void ClearDirCache();
  void ClearFileParentDirCache();

  // The path lies on a file system that may hang (NFS, SMB/CIFS, 9p, AFS,
  // Ceph, FUSE such as sshfs, ...). A path statfs cannot ask counts as
  // local.
  static bool isNetworkPath(const XpStringT<char>& path);

 private:
  using CheckFunction = bool (*)(const XpStringT<char>&);
  struct Request;

  bool isAvailable(const XpStringT<char>& path, unsigned int timeout, CheckFunction check,
                   std::vector<XpStringT<char>>& cache, bool cacheFolder);
  static bool isNotAvailableByCache(const std::vector<XpStringT<char>>& cache, const XpStringT<char>& path);
  static void* availableCheckThread(void* request);

  bool m_useCache;
  XpCriticalSection m_callLock;
  XpCriticalSection m_reportLock;
  std::deque<XpThread*> m_workers;
  XpManualEvent m_done;
  bool m_answer;
  std::vector<XpStringT<char>> m_dirCache;
  std::vector<XpStringT<char>> m_fileParentDirCache;
};
