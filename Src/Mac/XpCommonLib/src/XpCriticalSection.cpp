#include "XpCriticalSection.h"

// Static initialisation instead of an attribute object: every string
// buffer and shared-pointer block carries one of these, so it must cost no
// library calls to make.
XpCriticalSection::XpCriticalSection() : m_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}

XpCriticalSection::~XpCriticalSection() { pthread_mutex_destroy(&m_mutex); }
