#pragma once

#include <atomic>
#include <cstdint>

#include "XpCriticalSection.h"

// The character array shared by copies of an XpStringT. The array is always
// zero-terminated and its capacity (terminator included) is a multiple of 64
// characters. The reference count is changed only atomically, so strings on
// different threads may share one buffer; everything else is changed only by
// the one string that holds the buffer alone (count 1). The critical section
// travels with the buffer for its users; no string operation locks it.
// Allocation failure of the array, or a length beyond kMaxLength, raises
// std::bad_alloc and leaves the buffer as it was.
template <class T>
class _XpStringBuffer {
 public:
  // Longest text a buffer holds: the capacity rounded up to 64 must still
  // fit the signed 32-bit count.
  static constexpr std::int32_t kMaxLength = INT32_MAX - 64;

  // A new heap buffer holding the text (null means empty), count 1, with
  // its first array in the same allocation: most strings never grow, so
  // they cost one allocation instead of two.
  static _XpStringBuffer* Create(const T* text);
  static _XpStringBuffer* Create(const T* text, std::int32_t count);
  // Buffers made by Create carry their array behind the object.
  static void operator delete(void* memory) { ::operator delete(memory); }

  // A new buffer holding the text (null means empty), count 1.
  explicit _XpStringBuffer(const T* text);
  // A new buffer holding count characters of the text, count 1.
  _XpStringBuffer(const T* text, std::int32_t count);
  ~_XpStringBuffer();

  _XpStringBuffer(const _XpStringBuffer&) = delete;
  _XpStringBuffer& operator=(const _XpStringBuffer&) = delete;

  // Sizes the array for n characters plus the terminator: grows to the next
  // step of 64, shrinks only below half of a capacity above 128.
  void allocBuffer(std::int32_t n);
  // Sets the text; the source may lie inside this buffer's own array.
  void Assign(const T* text);
  void Assign(const T* text, std::int32_t count);
  // Appends the text; the source may lie inside this buffer's own array.
  void Append(const T* text);
  void Append(const T* text, std::int32_t count);
  // A new buffer (count 1) holding a copy of the text.
  _XpStringBuffer* Clone() const;

  void AddRef() noexcept { m_nRefs.fetch_add(1, std::memory_order_seq_cst); }
  // Drops one reference; the last one frees the buffer. A sole holder
  // cannot be joined meanwhile (a copy needs the string being let go), so
  // it skips the atomic read-modify-write.
  void Release() noexcept {
    if (m_nRefs.load(std::memory_order_acquire) == 1 || m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }
  std::int32_t RefCount() const noexcept { return m_nRefs.load(std::memory_order_acquire); }

  T* m_pchData = nullptr;
  std::int32_t m_nDataLength = 0;
  std::int32_t m_nAllocLength = 0;
  std::atomic<std::int32_t> m_nRefs{1};
  XpCriticalSection m_lock;

 private:
  _XpStringBuffer(const T* text, std::int32_t count, std::int32_t inlineCapacity) noexcept;
  T* inlineArray() const { return reinterpret_cast<T*>(const_cast<_XpStringBuffer*>(this) + 1); }
  bool isInline() const { return m_inlineCapacity != 0 && m_pchData == inlineArray(); }

  std::int32_t m_inlineCapacity = 0;  // characters behind the object (Create only)
};

extern template class _XpStringBuffer<char>;
extern template class _XpStringBuffer<wchar_t>;
