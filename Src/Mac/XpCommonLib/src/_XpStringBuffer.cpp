/*
 * Keeps growable, zero-terminated char and wchar_t text whose first array is allocated in the same
 * block as the object, and moves it to malloc'd memory only once it outgrows that array. Create
 * builds a buffer, while Assign and Append route every size change through allocBuffer, which
 * grows, moves to the heap or shrinks. Capacities are always whole multiples of 64 above the
 * length, so the terminating zero always fits. Assign and Append also accept text that points into
 * the buffer's own array.
 */
#include "_XpStringBuffer.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace {

template <class T>
std::int32_t checkedLength(const T* text) {
  // Too long a text is reported as bad_alloc, like any other length above kMaxLength.
  const std::size_t n = std::char_traits<T>::length(text);
  if (n > static_cast<std::size_t>(_XpStringBuffer<T>::kMaxLength)) throw std::bad_alloc();
  return static_cast<std::int32_t>(n);
}

template <class T>
const T* emptyText() {
  // One shared zero stands in for null text, so callers never copy from a null pointer.
  static const T empty[1] = {0};
  return empty;
}

}  // namespace

template <class T>
_XpStringBuffer<T>::_XpStringBuffer(const T* text) {
  Assign(text);
}

template <class T>
_XpStringBuffer<T>::_XpStringBuffer(const T* text, std::int32_t count) {
  Assign(text, count);
}

template <class T>
_XpStringBuffer<T>::_XpStringBuffer(const T* text, std::int32_t count, std::int32_t inlineCapacity) noexcept
    : m_pchData(inlineArray()), m_nDataLength(count), m_nAllocLength(inlineCapacity), m_inlineCapacity(inlineCapacity) {
  std::memcpy(m_pchData, text, static_cast<std::size_t>(count) * sizeof(T));
  m_pchData[count] = 0;
}

template <class T>
_XpStringBuffer<T>* _XpStringBuffer<T>::Create(const T* text) {
  if (text == nullptr) text = emptyText<T>();
  return Create(text, checkedLength(text));
}

template <class T>
_XpStringBuffer<T>* _XpStringBuffer<T>::Create(const T* text, std::int32_t count) {
  if (text == nullptr || count < 0) {
    text = emptyText<T>();
    count = 0;
  }
  if (count > kMaxLength) throw std::bad_alloc();
  static_assert(sizeof(_XpStringBuffer) % alignof(T) == 0);
  // Rounds up to the next multiple of 64 strictly above count: 63 gives 64 and 64 gives 128,
  // leaving room for the zero.
  const std::int32_t capacity = (count / 64) * 64 + 64;
  void* memory = ::operator new(sizeof(_XpStringBuffer) + static_cast<std::size_t>(capacity) * sizeof(T));
  return ::new (memory) _XpStringBuffer(text, count, capacity);
}

template <class T>
_XpStringBuffer<T>::~_XpStringBuffer() {
  // The first array belongs to the object's own block, so only a heap array is freed here.
  if (!isInline()) std::free(m_pchData);
}

template <class T>
void _XpStringBuffer<T>::allocBuffer(std::int32_t n) {
  if (n < 0) n = 0;
  if (n > kMaxLength) throw std::bad_alloc();
  const std::int32_t needed = (n / 64) * 64 + 64;
  if (needed > m_nAllocLength) {
    void* p;
    if (isInline()) {
      // The first array cannot be resized in place: move to the heap.
      p = std::malloc(static_cast<std::size_t>(needed) * sizeof(T));
      // The whole old capacity is copied, not just the text, so text that Assign moved to the
      // front survives the move.
      if (p != nullptr) std::memcpy(p, m_pchData, static_cast<std::size_t>(m_nAllocLength) * sizeof(T));
    } else {
      p = m_pchData != nullptr ? std::realloc(m_pchData, static_cast<std::size_t>(needed) * sizeof(T))
                               : std::malloc(static_cast<std::size_t>(needed) * sizeof(T));
    }
    if (p == nullptr) throw std::bad_alloc();
    m_pchData = static_cast<T*>(p);
    m_nAllocLength = needed;
    return;
  }
  // Shrinks only a heap array above 128 characters to under half: 512 with n=10 gives needed 64,
  // so the array is reallocated to 64.
  if (needed >= m_nAllocLength / 2 || m_nAllocLength <= 128 || isInline()) return;
  // A failed shrink keeps the larger array, which still holds the text.
  if (void* p = std::realloc(m_pchData, static_cast<std::size_t>(needed) * sizeof(T))) {
    m_pchData = static_cast<T*>(p);
    m_nAllocLength = needed;
  }
}

template <class T>
void _XpStringBuffer<T>::Assign(const T* text) {
  if (text == nullptr) text = emptyText<T>();
  Assign(text, checkedLength(text));
}

template <class T>
void _XpStringBuffer<T>::Assign(const T* text, std::int32_t count) {
  if (text == nullptr || count < 0) {
    text = emptyText<T>();
    count = 0;
  }
  const std::less<const T*> before;
  // std::less gives a total order even for pointers into unrelated arrays, which plain < does not
  // promise.
  const bool inside = m_pchData != nullptr && !before(text, m_pchData) && before(text, m_pchData + m_nAllocLength);
  if (inside) {
    // The source is part of our own array: move it to the front first, as
    // resizing may release or move the array.
    std::memmove(m_pchData, text, static_cast<std::size_t>(count) * sizeof(T));
    allocBuffer(count);
  } else {
    allocBuffer(count);
    std::memcpy(m_pchData, text, static_cast<std::size_t>(count) * sizeof(T));
  }
  m_pchData[count] = 0;
  m_nDataLength = count;
}

template <class T>
void _XpStringBuffer<T>::Append(const T* text) {
  if (text == nullptr) return;
  Append(text, checkedLength(text));
}

template <class T>
void _XpStringBuffer<T>::Append(const T* text, std::int32_t count) {
  if (text == nullptr || count <= 0) {
    // Empty input still leaves a valid, zero-terminated array when none existed yet.
    if (m_pchData == nullptr) Assign(emptyText<T>(), 0);
    return;
  }
  // Written as a subtraction so that the sum of both lengths cannot overflow int32.
  if (count > kMaxLength - m_nDataLength) throw std::bad_alloc();
  const std::less<const T*> before;
  const bool inside = m_pchData != nullptr && !before(text, m_pchData) && before(text, m_pchData + m_nAllocLength);
  // The offset is taken before allocBuffer, because realloc may move the array.
  const std::ptrdiff_t offset = inside ? text - m_pchData : 0;
  allocBuffer(m_nDataLength + count);
  // The array may have moved: take the source from its new place.
  const T* source = inside ? m_pchData + offset : text;
  std::memmove(m_pchData + m_nDataLength, source, static_cast<std::size_t>(count) * sizeof(T));
  m_nDataLength += count;
  m_pchData[m_nDataLength] = 0;
}

template <class T>
_XpStringBuffer<T>* _XpStringBuffer<T>::Clone() const {
  // Gives an independent copy in a new block, with capacity fitted to the current length.
  return Create(m_pchData, m_nDataLength);
}

template class _XpStringBuffer<char>;
template class _XpStringBuffer<wchar_t>;
