#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "XpCriticalSection.h"

namespace XpSharedPtrDetail {

// The counter block shared by all XpSharedPtr copies of one object. The
// strong owners together hold one weak reference, so the block goes when
// the last strong owner has gone and no weak reference is left. Counts
// change atomically with full barriers and may be changed from any thread.
class _XpSharedCounterBase {
 public:
  _XpSharedCounterBase() : m_strong(1), m_weak(1), m_immortal(false) {}
  virtual ~_XpSharedCounterBase() {}
  _XpSharedCounterBase(const _XpSharedCounterBase&) = delete;
  _XpSharedCounterBase& operator=(const _XpSharedCounterBase&) = delete;

  // Drops one strong reference; the last deletes the object, then drops
  // the owners' weak reference.
  virtual void release() = 0;
  // Drops one weak reference; the last deletes the block.
  virtual void weakRelease() = 0;

  // The owners' weak reference. When it is the only one left nobody else
  // can take one any more, so the block goes without a second atomic
  // operation.
  void releaseOwnersWeak() {
    if (m_weak.load(std::memory_order_acquire) == 1) {
      delete this;
    } else {
      weakRelease();
    }
  }

  // Drops one strong reference; true for the last. A sole owner cannot be
  // joined by another while it lets go (a copy needs the pointer being
  // destroyed), so it skips the atomic read-modify-write, which costs more
  // than the rest of a short-lived object's life.
  bool lastStrong() {
    if (m_strong.load(std::memory_order_acquire) == 1) {
      m_strong.store(0, std::memory_order_relaxed);
      return true;
    }
    return m_strong.fetch_sub(1, std::memory_order_seq_cst) == 1;
  }

  void addRef() {
    if (!m_immortal) m_strong.fetch_add(1, std::memory_order_seq_cst);
  }
  void releaseRef() {
    if (!m_immortal) release();
  }

 protected:
  std::atomic<std::int32_t> m_strong;
  std::atomic<std::int32_t> m_weak;
  XpCriticalSection m_lock;  // kept for the block's users; the pointer never locks it

 public:
  // The shared block of empty pointers lives for ever and is not counted.
  bool m_immortal;
};

template <class T>
class _XpSharedCounter : public _XpSharedCounterBase {
 public:
  explicit _XpSharedCounter(T* object) : m_object(object) {}

  void release() override {
    if (lastStrong()) {
      T* object = m_object;
      m_object = nullptr;
      delete object;
      releaseOwnersWeak();
    }
  }

  void weakRelease() override {
    if (m_weak.fetch_sub(1, std::memory_order_seq_cst) == 1) delete this;
  }

 private:
  T* m_object;
};

// Memory of recently freed blocks of one size, kept per thread: objects
// made and dropped by the thousand (an enumeration's entries) would
// otherwise pay the general allocator twice each. A block may be freed on
// another thread than the one that made it; it then joins that thread's
// cache. Sanitizer builds go to the allocator every time, so that a use
// after free is still caught.
template <std::size_t Size>
class _XpBlockCache {
 public:
  static void* take() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!t_closed) {
      Store& store = local();
      if (store.count > 0) return store.blocks[--store.count];
    }
#endif
    return ::operator new(Size);
  }

  static void give(void* block) noexcept {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (!t_closed) {
      Store& store = local();
      if (store.count < kKeep) {
        store.blocks[store.count++] = block;
        return;
      }
    }
#endif
    ::operator delete(block);
  }

 private:
  static constexpr int kKeep = 16;
  struct Store {
    void* blocks[kKeep];
    int count = 0;
    ~Store() {
      // Blocks dropped by later thread-exit code go straight back.
      t_closed = true;
      while (count > 0) ::operator delete(blocks[--count]);
    }
  };
  static Store& local() {
    thread_local Store store;
    return store;
  }
  static inline thread_local bool t_closed = false;
};

// A block that holds the object itself: one allocation for both. The
// object is destroyed when the last strong owner goes, the memory when the
// block goes.
template <class T>
class _XpSharedInlineCounter : public _XpSharedCounterBase {
 public:
  static void* operator new(std::size_t size) {
    return size == sizeof(_XpSharedInlineCounter) ? _XpBlockCache<sizeof(_XpSharedInlineCounter)>::take()
                                                  : ::operator new(size);
  }
  static void operator delete(void* block, std::size_t size) noexcept {
    if (size == sizeof(_XpSharedInlineCounter)) {
      _XpBlockCache<sizeof(_XpSharedInlineCounter)>::give(block);
    } else {
      ::operator delete(block);
    }
  }

  template <class... Args>
  explicit _XpSharedInlineCounter(Args&&... args) : m_object(nullptr) {
    m_object = ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
  }

  T* object() const { return m_object; }

  void release() override {
    if (lastStrong()) {
      T* object = m_object;
      m_object = nullptr;
      if (object != nullptr) object->~T();
      releaseOwnersWeak();
    }
  }

  void weakRelease() override {
    if (m_weak.fetch_sub(1, std::memory_order_seq_cst) == 1) delete this;
  }

 private:
  T* m_object;
  alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace XpSharedPtrDetail

// The library's reference-counted owning pointer. Every pointer, also a
// null one, has a counter block; the object is deleted (through its own
// type as given at creation) when the last copy goes. Copies may live on
// different threads; one pointer object and the pointed-to object are not
// protected. Allocating the block may throw the allocator's exception.
template <class T>
class XpSharedPtr {
 public:
  // NOTE: empty pointers share one block per type that is never freed nor
  // counted, so an empty pointer costs neither an allocation nor an atomic
  // operation; objects with several empty members (XpFile) are made by the
  // thousand during enumerations.
  XpSharedPtr() : m_object(nullptr), m_counter(emptyCounter()) {}

  template <class U = T>
    requires std::is_convertible_v<U*, T*>
  explicit XpSharedPtr(U* object) : m_object(object), m_counter(makeCounter(object)) {}

  XpSharedPtr(const XpSharedPtr& other) : m_object(other.m_object), m_counter(other.m_counter) {
    m_counter->addRef();
  }

  template <class U>
    requires std::is_convertible_v<U*, T*>
  XpSharedPtr(const XpSharedPtr<U>& other) : m_object(other.m_object), m_counter(other.m_counter) {
    m_counter->addRef();
  }

  ~XpSharedPtr() { m_counter->releaseRef(); }

  // The new block is counted before the old is released, so assigning a
  // pointer to itself keeps the object alive.
  XpSharedPtr& operator=(const XpSharedPtr& other) { return assign(other.m_object, other.m_counter); }

  template <class U>
    requires std::is_convertible_v<U*, T*>
  XpSharedPtr& operator=(const XpSharedPtr<U>& other) {
    return assign(other.m_object, other.m_counter);
  }

  // A new U made from the arguments, held with its counter block in one
  // allocation.
  template <class U = T, class... Args>
    requires std::is_convertible_v<U*, T*>
  static XpSharedPtr Create(Args&&... args) {
    auto* block = new XpSharedPtrDetail::_XpSharedInlineCounter<U>(std::forward<Args>(args)...);
    return XpSharedPtr(block->object(), block);
  }

  T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  bool operator!() const { return m_object == nullptr; }

 private:
  template <class U>
  friend class XpSharedPtr;

  XpSharedPtr(T* object, XpSharedPtrDetail::_XpSharedCounterBase* counter) : m_object(object), m_counter(counter) {}

  static XpSharedPtrDetail::_XpSharedCounterBase* emptyCounter() {
    static XpSharedPtrDetail::_XpSharedCounterBase* const block = [] {
      auto* made = new XpSharedPtrDetail::_XpSharedCounter<T>(nullptr);
      made->m_immortal = true;
      return made;
    }();
    return block;
  }

  // The block deletes the object as the type it was created with, so a
  // base without a virtual destructor still loses nothing.
  template <class U>
  static XpSharedPtrDetail::_XpSharedCounterBase* makeCounter(U* object) {
    try {
      return new XpSharedPtrDetail::_XpSharedCounter<U>(object);
    } catch (...) {
      delete object;  // taken over: nobody else would free it
      throw;
    }
  }

  XpSharedPtr& assign(T* object, XpSharedPtrDetail::_XpSharedCounterBase* counter) {
    counter->addRef();
    m_counter->releaseRef();
    m_object = object;
    m_counter = counter;
    return *this;
  }

  T* m_object;
  XpSharedPtrDetail::_XpSharedCounterBase* m_counter;
};
