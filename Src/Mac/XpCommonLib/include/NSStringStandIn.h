#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

// Stand-in for the platform's immutable text object where Xp interfaces
// name it: well-formed UTF-8 that never changes after creation; a null
// pointer is nil.
//
// Objects are reference counted (retain/release, atomic, any thread). The
// class operation returns an autoreleased object: it stays valid until the
// innermost NSAutoreleaseScope open on the creating thread closes or, with
// none open, until that thread ends. Keep it longer with retain().
class NSString {
 public:
  // nil for a null text or one that is not well-formed UTF-8 (the bytes up
  // to the first zero byte count).
  static NSString* stringWithUTF8String(const char* text);

  // Never null; valid as long as the object.
  const char* UTF8String() const { return m_text.c_str(); }
  // Bytes of the UTF-8 form, terminator excluded.
  std::size_t byteLength() const { return m_text.size(); }
  bool isEqualToString(const NSString* other) const { return other != nullptr && m_text == other->m_text; }

  NSString* retain();
  void release();
  NSString* autorelease();

  NSString(const NSString&) = delete;
  NSString& operator=(const NSString&) = delete;

 private:
  explicit NSString(std::string text) : m_text(std::move(text)) {}
  ~NSString() = default;

  const std::string m_text;
  std::atomic<int> m_refs{1};
};

// Releases, when it closes, the objects autoreleased on this thread while it
// was open. A stack object of the thread that made it; scopes nest.
class NSAutoreleaseScope {
 public:
  NSAutoreleaseScope();
  ~NSAutoreleaseScope();
  NSAutoreleaseScope(const NSAutoreleaseScope&) = delete;
  NSAutoreleaseScope& operator=(const NSAutoreleaseScope&) = delete;

 private:
  std::size_t m_mark;
};
