#pragma once

#include "NSStringStandIn.h"

// Gives the enclosing scope its own autorelease pool: the text objects
// handed out (autoreleased) inside the scope are released at its end.
// Belongs to the thread that made it; never copied.
class XpLocalAutoreleasePool {
 public:
  XpLocalAutoreleasePool() {}
  virtual ~XpLocalAutoreleasePool() {}

  XpLocalAutoreleasePool(const XpLocalAutoreleasePool&) = delete;
  XpLocalAutoreleasePool& operator=(const XpLocalAutoreleasePool&) = delete;

 private:
  NSAutoreleaseScope m_pool;
};
