#pragma once

#include <pthread.h>

#include <cstdint>

// The thread that holds an object and how often it has taken it. No thread
// is recorded while the identifier is null. Not locked itself: the owning
// object guards it.
struct XpThreadRecord {
  pthread_t m_threadId{};
  std::int32_t m_count = 0;

  void setThreadId(pthread_t thread) { m_threadId = thread; }
  void clearThreadId() { m_threadId = pthread_t{}; }
  // False when no thread is recorded.
  bool isSameThread(pthread_t thread) const {
    return m_threadId != pthread_t{} && pthread_equal(m_threadId, thread) != 0;
  }
};
