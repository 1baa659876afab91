#pragma once

#include <cstdint>

#include "XpComboSyncObject.h"
#include "XpString.h"
#include "XpThreadRecord.h"

// A recursive mutex that also excludes other processes. It is named by the
// path of an existing file or directory: every process naming the same file
// shares one System V semaphore (key ftok(name, '1')), which holds 1 while
// no process owns the name and 0 while one does.
//
// Within the process the owning thread may lock again; only its outermost
// Lock takes the semaphore and only its last Unlock gives it back. Other
// threads of the process wait on the object's condition, never on the
// semaphore. Lock takes only 0 (try once) and 0xFFFFFFFF (no limit); any
// other time-out gives xperrInvalidArgument. A try on a name that another
// thread or process holds gives xperrSyncBusy. Unlock always returns 0 and
// does nothing for a thread that does not own the object.
//
// A process that ends while holding the name gives it back (SEM_UNDO). The
// destructor neither unlocks nor removes the semaphore set: a held name
// stays held until its process ends, even for new objects of the same
// process.
//
// A name that is not an existing path gets no semaphore at all: every Lock
// gives xperrSyncInvalidObject (as does a failure to obtain the set).
// Opening a set another process made pauses 200 ms, so that its creator has
// set it to 1 before the first try.
class XpMutex : public XpComboSyncObject {
 public:
  explicit XpMutex(const XpStringT<char>& name);
  ~XpMutex() override;

  // Makes the file `name` for a mutex to be named by, or opens the one
  // already there, in one step that never follows a symbolic link, so that
  // a link planted in a folder shared with other users makes nothing where
  // it points. Only a regular file owned by this process's user or by root
  // will do: the key of a file another user controls is no lock of ours.
  // xperrOk when the file is fit; xperrFileAccessDenied for a link,
  // anything but a regular file, or another user's file;
  // xperrFileInvalidArgument for an empty name; xperrFileOpenFailed when it
  // cannot be opened or made. Never waits (a FIFO there is refused at once).
  static XpErr CreateNameFile(const XpStringT<char>& name);

  using XpComboSyncObject::Lock;
  XpErr Lock(unsigned int timeout) override;
  XpErr Unlock() override;

 private:
  bool isBusy() const;
  void initImpl(const XpStringT<char>& name);
  XpErr lockImpl(unsigned int timeout);
  void unlockImpl();
  void uninitImpl();

  XpThreadRecord m_owner;
  std::int32_t m_semId = -1;
};
