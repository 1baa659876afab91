#include "XpCriticalSection.h"

XpCriticalSection::XpCriticalSection() {
  pthread_mutexattr_t attributes;
  bool recursive = false;
  if (pthread_mutexattr_init(&attributes) == 0) {
    recursive =
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
        pthread_mutex_init(&m_mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
  }
  // Never leave the mutex uninitialised: a plain one still excludes other
  // threads, where an uninitialised one would be undefined.
  if (!recursive) pthread_mutex_init(&m_mutex, nullptr);
}

XpCriticalSection::~XpCriticalSection() { pthread_mutex_destroy(&m_mutex); }
