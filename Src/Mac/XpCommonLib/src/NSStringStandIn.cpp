/*
 * Gives NSString a reference count and a per-thread autorelease list. autorelease appends to the
 * list, a scope records the list size on entry and releases back to it on exit, and whatever
 * remains is released when the thread ends.
 */
#include "NSStringStandIn.h"

#include <cstring>
#include <vector>

#include "_XpStringConv.h"

namespace {

// The objects autoreleased on this thread, oldest first; what is left is
// released when the thread ends.
struct PendingReleases {
  std::vector<NSString*> objects;

  void releaseFrom(std::size_t mark) {
    // Newest first, the reverse of the order they were added.
    while (objects.size() > mark) {
      NSString* object = objects.back();
      objects.pop_back();
      object->release();
    }
  }
  ~PendingReleases() { releaseFrom(0); }
};

PendingReleases& pending() {
  thread_local PendingReleases releases;
  return releases;
}

}  // namespace

NSString* NSString::stringWithUTF8String(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  // Invalid UTF-8 gives null, just as null input does.
  if (!_XpIsValidUTF8(text, length)) return nullptr;
  return (new NSString(std::string(text, length)))->autorelease();
}

NSString* NSString::retain() {
  m_refs.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void NSString::release() {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

NSString* NSString::autorelease() {
  pending().objects.push_back(this);
  return this;
}

NSAutoreleaseScope::NSAutoreleaseScope() : m_mark(pending().objects.size()) {}

NSAutoreleaseScope::~NSAutoreleaseScope() { pending().releaseFrom(m_mark); }
