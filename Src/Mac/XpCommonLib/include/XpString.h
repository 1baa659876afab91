#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <concepts>
#include <type_traits>

#include "_XpStringBuffer.h"

class NSString;

// The empty text of each character type: every string operation given a null
// text pointer uses it instead.
template <class T>
struct _XpStringFunctions;

template <>
struct _XpStringFunctions<char> {
  static const char* const NULL_STRING;
};

template <>
struct _XpStringFunctions<wchar_t> {
  static const wchar_t* const NULL_STRING;
  // A malloc'ed copy of the text (null means empty); free it with free.
  static wchar_t* strDup(const wchar_t* text);
};

// The text type of the Xp library. XpStringT<char> holds UTF-8 (also paths),
// XpStringT<wchar_t> one 32-bit code unit per character.
//
// Copies share one reference-counted buffer: copying, assigning and
// returning by value cost one atomic increment. A string makes a private copy
// of a shared buffer only before it changes the text itself; the mutable
// accessors (GetBuffer, operator T*, At, operator[]) do NOT unshare, so
// writing through them changes every string sharing the buffer.
//
// Strings sharing a buffer may live on different threads; one string object
// must not be used by two threads at once. Nothing throws except the
// allocator (std::bad_alloc, also for texts longer than INT32_MAX - 64).
// After release() both pointers are null (GetBuffer() returns null, the text
// counts as empty) until the string is assigned again.
//
// Lengths and indices count code units: bytes for char, wide characters for
// wchar_t. Conversions between UTF-8 and wide text do not depend on the
// process locale; ill-formed input becomes U+FFFD per ill-formed sequence.
template <class T>
class XpStringT {
  static_assert(std::is_same_v<T, char> || std::is_same_v<T, wchar_t>);

 public:
  // Shares the calling thread's empty buffer.
  XpStringT();
  XpStringT(const T* text);
  XpStringT(std::nullptr_t) : XpStringT(static_cast<const T*>(nullptr)) {}
  // Takes over the other's buffer; the other is left released (empty, null
  // buffer) until assigned again.
  XpStringT(XpStringT&& other) noexcept : m_pchData(other.m_pchData), m_pData(other.m_pData) {
    other.m_pchData = nullptr;
    other.m_pData = nullptr;
  }
  XpStringT(const XpStringT& other) : m_pchData(other.m_pchData), m_pData(other.m_pData) {
    if (m_pData != nullptr) {
      m_pData->AddRef();
    } else {
      initEmpty();
    }
  }
  // Text from the NSString's UTF-8 form; nil gives the empty text.
  XpStringT(const NSString* text);
  ~XpStringT() { release(); }

  XpStringT& operator=(const T* text) { return Assign(text); }
  XpStringT& operator=(std::nullptr_t) { return Assign(static_cast<const T*>(nullptr)); }
  XpStringT& operator=(const XpStringT& other) { return Assign(other); }
  XpStringT& operator=(const NSString* text);
  XpStringT& Assign(const T* text);
  XpStringT& Assign(const XpStringT& other);

  // Drops the buffer reference; both pointers become null.
  void release() noexcept {
    if (m_pData != nullptr) {
      m_pData->Release();
      m_pData = nullptr;
    }
    m_pchData = nullptr;
  }

  const T* GetBuffer() const { return m_pchData; }
  T* GetBuffer() { return m_pchData; }
  operator const T*() const { return m_pchData; }
  operator T*() { return m_pchData; }

  int Length() const { return m_pData != nullptr ? m_pData->m_nDataLength : 0; }
  bool IsEmpty() const { return Length() == 0; }

  // No bounds check is promised; an index outside 0..Length() refers to a
  // zero character that is not part of the text instead of memory outside
  // the array.
  const T& At(int index) const;
  T& At(int index);
  const T& operator[](int index) const { return At(index); }
  T& operator[](int index) { return At(index); }
  // Other index types would otherwise be ambiguous with the pointer
  // conversion's built-in subscript.
  template <std::integral I>
  const T& operator[](I index) const { return At(clampIndex(index)); }
  template <std::integral I>
  T& operator[](I index) { return At(clampIndex(index)); }

  XpStringT<char> GetAnsiString() const;
  XpStringT<wchar_t> GetUnicodeString() const;
  XpStringT<char> GetString() const;

  XpStringT& Append(const T* text);
  XpStringT& operator+=(const T* text) { return Append(text); }

  // printf-style; wide formats use wchar_t formats (%ls for wide text).
  // A result that cannot be produced (too long, encoding error, no memory)
  // leaves the string unchanged.
  void Format(const T* format, ...);
  void FormatWithVaList(const T* format, va_list args);
  void AppendFormat(const T* format, ...);

  // Replaces every oldChar by newChar; returns how many.
  int Replace(T oldChar, T newChar);
  // Replaces non-overlapping occurrences, scanning left to right; returns
  // how many. Null newText means empty; an empty or null oldText replaces
  // nothing (0).
  int Replace(const T* oldText, const T* newText);

  // Index from the start of the string, or -1. A start below 0 counts as 0;
  // an empty text is found at the start index unless it is past the end.
  int Find(T ch, int start = 0) const;
  int Find(const T* text, int start = 0) const;
  int ReverseFind(T ch) const;

  XpStringT Left(int count) const;
  XpStringT Right(int count) const;
  // A start at or past the end yields the whole text.
  XpStringT Mid(int start, int count) const;

  // strcmp / wcscmp order; null compares as empty.
  int Compare(const T* text) const;
  // char: ASCII letters compare without case; wchar_t: same as Compare.
  int CompareNoCase(const T* text) const;

  // Only XpStringT<char>:
  // Decodes text in a Windows code page (by number) and stores it as UTF-8;
  // an unknown code page or undecodable bytes give the empty text.
  void AssignMultiByteChar(int codePage, const char* text)
    requires std::same_as<T, char>;
  // Stores the bytes as given; null or empty gives the empty text.
  void AssignUTF8Char(const char* text)
    requires std::same_as<T, char>;
  // Decodes zero-terminated little-endian 16-bit units (surrogate pairs are
  // combined, lone surrogates become U+FFFD) and stores UTF-8.
  void AssignUTF16LEChar(const char* text)
    requires std::same_as<T, char>;
  // Autoreleased NSString of the text; nil if the text is not valid UTF-8.
  operator NSString*() const
    requires std::same_as<T, char>;
  // Canonical precomposed form (NFC); invalid UTF-8 gives the empty string.
  XpStringT<char> PrecomposeString() const
    requires std::same_as<T, char>;

  friend bool operator==(const XpStringT& a, const XpStringT& b) { return a.Compare(b.text()) == 0; }
  friend bool operator==(const XpStringT& a, const T* b) { return a.Compare(b) == 0; }
  friend bool operator==(const T* a, const XpStringT& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const XpStringT& a, const XpStringT& b) { return a.Compare(b.text()) != 0; }
  friend bool operator!=(const XpStringT& a, const T* b) { return a.Compare(b) != 0; }
  friend bool operator!=(const T* a, const XpStringT& b) { return b.Compare(a) != 0; }
  friend bool operator<(const XpStringT& a, const XpStringT& b) { return a.Compare(b.text()) < 0; }
  friend bool operator<(const XpStringT& a, const T* b) { return a.Compare(b) < 0; }
  friend bool operator<(const T* a, const XpStringT& b) { return b.Compare(a) > 0; }
  friend bool operator<=(const XpStringT& a, const XpStringT& b) { return a.Compare(b.text()) <= 0; }
  friend bool operator<=(const XpStringT& a, const T* b) { return a.Compare(b) <= 0; }
  friend bool operator<=(const T* a, const XpStringT& b) { return b.Compare(a) >= 0; }
  friend bool operator>(const XpStringT& a, const XpStringT& b) { return a.Compare(b.text()) > 0; }
  friend bool operator>(const XpStringT& a, const T* b) { return a.Compare(b) > 0; }
  friend bool operator>(const T* a, const XpStringT& b) { return b.Compare(a) < 0; }
  friend bool operator>=(const XpStringT& a, const XpStringT& b) { return a.Compare(b.text()) >= 0; }
  friend bool operator>=(const XpStringT& a, const T* b) { return a.Compare(b) >= 0; }
  friend bool operator>=(const T* a, const XpStringT& b) { return b.Compare(a) <= 0; }

  friend XpStringT operator+(const XpStringT& a, const T* b) {
    XpStringT result(a);
    result.Append(b);
    return result;
  }
  friend XpStringT operator+(const T* a, const XpStringT& b) {
    XpStringT result(a);
    result.Append(b.text());
    return result;
  }
  friend XpStringT operator+(const XpStringT& a, const XpStringT& b) {
    XpStringT result(a);
    result.Append(b.text());
    return result;
  }

  // The first `count` characters of `text`, for callers that know the
  // length already.
  static XpStringT WithLength(const T* text, int count) { return XpStringT(text, count, CountedTag{}); }

 private:
  template <class U>
  friend class XpStringT;

  struct CountedTag {};
  // count characters of text (a substring).
  XpStringT(const T* text, int count, CountedTag);

  // Makes the buffer private (count 1).
  void clone();
  // Sets / appends the text (null means empty), unsharing first.
  void copy(const T* text);
  void copy(const T* text, int count);
  void concatenate(const T* text);
  void concatenate(const T* text, int count);
  // The text, or the empty text after release().
  const T* text() const { return m_pchData != nullptr ? m_pchData : _XpStringFunctions<T>::NULL_STRING; }
  // Used by the copy constructor when the source was released.
  void initEmpty();
  // Formats into a new array; false if no result could be produced.
  static bool formatImpl(const T* format, va_list args, T* stackArray, T** heapArray);
  void formatInto(bool append, const T* format, va_list args);

  template <std::integral I>
  static int clampIndex(I index) {
    if constexpr (std::is_signed_v<I>) {
      if (index < 0) return -1;
    }
    return static_cast<std::uintmax_t>(index) > static_cast<std::uintmax_t>(INT32_MAX) ? -1
                                                                                      : static_cast<int>(index);
  }

  T* m_pchData = nullptr;
  _XpStringBuffer<T>* m_pData = nullptr;
};

extern template class XpStringT<char>;
extern template class XpStringT<wchar_t>;
