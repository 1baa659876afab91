#include "XpMutex.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "XpFileOperation.h"
#include "XpSingleLock.h"
#include "XpThread.h"

namespace {

constexpr int kPermissions = 0666;
constexpr useconds_t kOpenerPause = 200000;

// The argument semctl expects for SETVAL; the system headers leave it to
// the caller to declare.
union SemArgument {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

}  // namespace

XpMutex::XpMutex(const XpStringT<char>& name) { initImpl(name); }

XpMutex::~XpMutex() { uninitImpl(); }

XpErr XpMutex::CreateNameFile(const XpStringT<char>& name) {
  const char* path = name.GetBuffer();
  if (path == nullptr || path[0] == '\0') return xperrFileInvalidArgument;
  // Made or opened in one step, with no existence test before that another
  // user could answer by planting a link in between. Read-only: the file's
  // content is never used, only its identity.
  int fd = ::open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return errno == ELOOP ? xperrFileAccessDenied : xperrFileOpenFailed;
  struct stat info {};
  bool fit = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_uid == ::geteuid() || info.st_uid == 0);
  ::close(fd);
  return fit ? xperrOk : xperrFileAccessDenied;
}

bool XpMutex::isBusy() const {
  return m_owner.m_count > 0 && !m_owner.isSameThread(XpGetCurrentNativeThreadID());
}

void XpMutex::initImpl(const XpStringT<char>& name) {
  m_owner.m_count = 0;
  m_owner.clearThreadId();
  m_semId = -1;
  // Only an existing path gives a key shared by every process naming it;
  // anything else would give a private set nobody could ever acquire, so
  // such a name gets none. ftok fails (-1, itself a valid key) when the path
  // vanishes after the test.
  if (!XpFileOperation::IsFileAvailable(name) && !XpFileOperation::IsDirAvailable(name)) return;
  key_t key = ::ftok(name.GetBuffer(), '1');
  if (key == static_cast<key_t>(-1)) return;

  int id = ::semget(key, 1, kPermissions);
  if (id >= 0) {
    m_semId = id;
    ::usleep(kOpenerPause);
    return;
  }
  id = ::semget(key, 1, kPermissions | IPC_CREAT | IPC_EXCL);
  if (id >= 0) {
    SemArgument one{};
    one.val = 1;
    if (::semctl(id, 0, SETVAL, one) == 0) {
      m_semId = id;
    } else {
      // A set left at 0 could never be acquired by anyone naming this path.
      ::semctl(id, 0, IPC_RMID);
    }
    return;
  }
  // Another process created it between the two calls.
  id = ::semget(key, 1, kPermissions);
  if (id >= 0) {
    m_semId = id;
    ::usleep(kOpenerPause);
  }
}

void XpMutex::uninitImpl() {}

XpErr XpMutex::Lock(unsigned int timeout) {
  if (timeout != 0 && timeout != kInfinite) return xperrInvalidArgument;
  {
    XpSingleLock hold(&m_lock);
    if (hold.GetError() != xperrOk) return hold.GetError();
    while (isBusy()) {
      XpErr waited = waitCondition(timeout);
      if (waited != xperrOk) return waited;
    }
    ++m_owner.m_count;
    m_owner.setThreadId(XpGetCurrentNativeThreadID());
    if (m_owner.m_count > 1) return xperrOk;
  }
  // The first lock of the owner; the process's other threads now see the
  // object owned and wait on the condition, not on the semaphore.
  XpErr result = lockImpl(timeout);
  if (result != xperrOk) {
    XpSingleLock hold(&m_lock);
    if (--m_owner.m_count == 0) {
      m_owner.clearThreadId();
      // Threads that began waiting meanwhile would otherwise wait for an
      // Unlock that never comes.
      signalCondition();
    }
  }
  return result;
}

XpErr XpMutex::lockImpl(unsigned int timeout) {
  if (m_semId < 0) return xperrSyncInvalidObject;
  sembuf take{};
  take.sem_num = 0;
  take.sem_op = -1;
  take.sem_flg = static_cast<short>(timeout == 0 ? (SEM_UNDO | IPC_NOWAIT) : SEM_UNDO);
  int rc;
  // A signal handled meanwhile is no reason to give up the wait.
  do {
    rc = ::semop(m_semId, &take, 1);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return xperrOk;
  switch (errno) {
    case EAGAIN:
      return xperrSyncBusy;
    case EIDRM:
      return xperrSyncInvalidObject;
    default:
      return xperrSyncFailed;
  }
}

void XpMutex::unlockImpl() {
  if (m_semId < 0) return;
  sembuf give{};
  give.sem_num = 0;
  give.sem_op = 1;
  give.sem_flg = SEM_UNDO;
  ::semop(m_semId, &give, 1);
}

XpErr XpMutex::Unlock() {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return xperrOk;
  if (m_owner.m_count > 0 && m_owner.isSameThread(XpGetCurrentNativeThreadID())) {
    if (--m_owner.m_count == 0) {
      unlockImpl();
      m_owner.clearThreadId();
      signalCondition();
    }
  }
  return xperrOk;
}
