#include "XpFileAvailableChecker.h"

#include <sys/vfs.h>

#include <atomic>
#include <new>

#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "XpSingleLock.h"
#include "XpThread.h"
#include "_XpFileAvailableCheckerTesting.h"

namespace {

std::atomic<_XpFileAvailableCheckerTesting*> g_testing{nullptr};

// Linux has no "local" flag in statfs: the file-system types whose server
// may stop answering count as network ones. FUSE is among them because
// network file systems such as sshfs are built on it.
bool isNetworkFileSystem(long type) {
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x65735546:  // FUSE
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
    case 0x20030528:  // OrangeFS
      return true;
    default:
      return false;
  }
}

}  // namespace

void _XpFileAvailableCheckerTesting::Install(_XpFileAvailableCheckerTesting* hooks) { g_testing.store(hooks); }

_XpFileAvailableCheckerTesting* _XpFileAvailableCheckerTesting::Installed() { return g_testing.load(); }

// What a worker needs; made by the asking thread, freed by the worker.
struct XpFileAvailableChecker::Request {
  XpStringT<char> path;
  XpFileAvailableChecker* checker;
  CheckFunction check;
};

XpFileAvailableChecker::XpFileAvailableChecker(bool useCache)
    : m_useCache(useCache), m_done(false), m_answer(false) {}

XpFileAvailableChecker::~XpFileAvailableChecker() {
  XpSingleLock call(&m_callLock);
  // Workers still running read the list under the report lock, so it
  // changes only under that lock; the join itself must not hold it.
  for (;;) {
    XpThread* worker = nullptr;
    {
      XpSingleLock report(&m_reportLock);
      if (m_workers.empty()) break;
      worker = m_workers.front();
      m_workers.pop_front();
    }
    XpThreadJoinAndFree(worker);
  }
}

bool XpFileAvailableChecker::isNetworkPath(const XpStringT<char>& path) {
  struct statfs info;
  const char* text = path.GetBuffer();
  bool network = text != nullptr && ::statfs(text, &info) == 0 && isNetworkFileSystem(info.f_type);
  if (_XpFileAvailableCheckerTesting* testing = _XpFileAvailableCheckerTesting::Installed()) {
    network = testing->IsNetworkPath(path, network);
  }
  return network;
}

bool XpFileAvailableChecker::IsFileAvailableWithTimeOut(const XpStringT<char>& path, unsigned int timeout) {
  return isAvailable(path, timeout, &XpFileOperation::IsFileAvailable, m_fileParentDirCache, true);
}

bool XpFileAvailableChecker::IsDirAvailableWithTimeOut(const XpStringT<char>& path, unsigned int timeout) {
  return isAvailable(path, timeout, &XpFileOperation::IsDirAvailable, m_dirCache, false);
}

bool XpFileAvailableChecker::IsFileAvailableNoExtWithTimeOut(const XpStringT<char>& path, unsigned int timeout) {
  return isAvailable(path, timeout, &XpFileOperation::IsFileAvailableNoExt, m_fileParentDirCache, true);
}

void XpFileAvailableChecker::ClearDirCache() {
  XpSingleLock call(&m_callLock);
  m_dirCache.clear();
}

void XpFileAvailableChecker::ClearFileParentDirCache() {
  XpSingleLock call(&m_callLock);
  m_fileParentDirCache.clear();
}

bool XpFileAvailableChecker::isNotAvailableByCache(const std::vector<XpStringT<char>>& cache,
                                                   const XpStringT<char>& path) {
  for (const XpStringT<char>& entry : cache) {
    const int relation = XpPathUtil::CheckPathRelationship(entry, path);
    if (relation == XpPathUtil::prEqual || relation == XpPathUtil::prParent) return true;
  }
  return false;
}

bool XpFileAvailableChecker::isAvailable(const XpStringT<char>& path, unsigned int timeout, CheckFunction check,
                                         std::vector<XpStringT<char>>& cache, bool cacheFolder) {
  XpSingleLock call(&m_callLock);
  if (!isNetworkPath(path)) return check(path);
  if (m_useCache && isNotAvailableByCache(cache, path)) return false;

  {
    XpSingleLock report(&m_reportLock);
    m_done.SetOk(false);
    m_answer = false;
    Request* request = new (std::nothrow) Request{path, this, check};
    XpThread* worker = request != nullptr ? XpThreadAllocAndBegin(&availableCheckThread, request) : nullptr;
    if (worker == nullptr) {
      delete request;
      return check(path);
    }
    m_workers.push_back(worker);
  }

  if (m_done.Lock(timeout) != xperrOk) {
    if (m_useCache) cache.push_back(cacheFolder ? XpPathUtil::GetFileDir(path) : path);
    return false;
  }
  XpSingleLock report(&m_reportLock);
  XpThreadJoinAndFree(m_workers.back());
  m_workers.pop_back();
  return m_answer;
}

void* XpFileAvailableChecker::availableCheckThread(void* argument) {
  Request* request = static_cast<Request*>(argument);
  if (_XpFileAvailableCheckerTesting* testing = _XpFileAvailableCheckerTesting::Installed()) {
    testing->BeforeWorkerCheck(request->path);
  }
  const bool answer = request->check(request->path);
  XpFileAvailableChecker* checker = request->checker;
  {
    XpSingleLock report(&checker->m_reportLock);
    // Only the newest question is waited for; an abandoned one's answer
    // must not satisfy it.
    if (!checker->m_workers.empty() && checker->m_workers.back()->IsCurrent()) {
      checker->m_answer = answer;
      checker->m_done.SetOk(true);
    }
  }
  delete request;
  return nullptr;
}
