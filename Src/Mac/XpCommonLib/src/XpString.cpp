/*
 * Reference-counted, copy-on-write string template for char and wchar_t, built on _XpStringBuffer.
 * Each object holds m_pData, the shared buffer, and m_pchData, that buffer's characters. Every
 * path that replaces m_pData sets m_pchData again afterwards. Writes funnel into copy and
 * concatenate: they change the buffer in place only when its reference count is 1, and otherwise
 * build a fresh buffer before releasing the old one. Empty strings share one buffer per thread
 * from a never-destroyed registry. Formatting, Replace and the conversions build text in temporary
 * arrays and then copy it in.
 */
#include "XpString.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "NSStringStandIn.h"
#include "XpCriticalSection.h"
#include "XpSingleLock.h"
#include "XpThread.h"
#include "_XpStringConv.h"

// Stands in for null text throughout, so null and empty behave alike.
const char* const _XpStringFunctions<char>::NULL_STRING = "";
const wchar_t* const _XpStringFunctions<wchar_t>::NULL_STRING = L"";

// Null input gives an empty copy. The result comes from malloc and must be released with free; it
// is null if allocation fails.
wchar_t* _XpStringFunctions<wchar_t>::strDup(const wchar_t* text) {
  if (text == nullptr) text = NULL_STRING;
  const std::size_t length = std::wcslen(text);
  auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text, length + 1);
  return copy;
}

namespace {

template <class T>
using Buffer = _XpStringBuffer<T>;

template <class T>
const T* orEmpty(const T* text) {
  return text != nullptr ? text : _XpStringFunctions<T>::NULL_STRING;
}

template <class T>
int checkedLength(const T* text) {
  // The length is checked before narrowing to int, so an oversized text throws bad_alloc instead
  // of wrapping to a negative or short length.
  const std::size_t n = std::char_traits<T>::length(text);
  if (n > static_cast<std::size_t>(Buffer<T>::kMaxLength)) throw std::bad_alloc();
  return static_cast<int>(n);
}

// One empty buffer per thread and character type, kept for the life of the
// process. The registry is never destroyed, so that strings made or copied
// by other objects' static destructors still find it.
template <class T>
struct EmptyRegistry {
  XpCriticalSection lockObject;
  std::map<pthread_t, XpStringT<T>> nullStringMap;
};

template <class T>
EmptyRegistry<T>& emptyRegistry() {
  static EmptyRegistry<T>* registry = new EmptyRegistry<T>;
  return *registry;
}

struct FreeDeleter {
  // Pairs with malloc/free arrays held in unique_ptr.
  void operator()(void* p) const { std::free(p); }
};

// Wide formatting reports a too-small array and a format it cannot produce
// alike (-1), so its attempts are bounded: arrays grow by 512 characters up
// to 8192, then double, and stop past this many characters.
constexpr std::size_t kMaxWideFormat = 4u * 1024 * 1024;

int vformat(char* out, std::size_t size, const char* format, va_list args) {
  return std::vsnprintf(out, size, format, args);
}

int vformat(wchar_t* out, std::size_t size, const wchar_t* format, va_list args) {
  return std::vswprintf(out, size, format, args);
}

// Only 'A'..'Z' are lowered, and bytes above 127 compare as they are. The result is the difference
// at the first mismatch or shared terminator. For example, "ABC" against "abd" gives 'c' - 'd' =
// -1.
int compareNoCaseAscii(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
    if (ca != cb || ca == 0) return static_cast<int>(ca) - static_cast<int>(cb);
  }
}

}  // namespace

// --- construction, assignment, sharing -------------------------------------

template <class T>
XpStringT<T>::XpStringT() {
  // Shares the thread's empty buffer instead of allocating a new one.
  initEmpty();
}

template <class T>
void XpStringT<T>::initEmpty() {
  // The registry never lets an entry go, so a thread may keep the answer:
  // only its first empty string pays for the lock and the lookup.
  thread_local Buffer<T>* cached = nullptr;
  // The thread_local exists once per character type, since each instantiation of the template gets
  // its own.
  Buffer<T>* buffer = cached;
  if (buffer == nullptr) {
    const pthread_t self = XpGetCurrentNativeThreadID();
    EmptyRegistry<T>& registry = emptyRegistry<T>();
    XpSingleLock lock(&registry.lockObject);
    auto entry = registry.nullStringMap.find(self);
    if (entry == registry.nullStringMap.end()) {
      // The entry is built with the text constructor because the default constructor would recurse
      // back into initEmpty.
      entry = registry.nullStringMap.emplace(self, XpStringT(_XpStringFunctions<T>::NULL_STRING)).first;
    }
    buffer = cached = entry->second.m_pData;
  }
  // The map's own reference keeps the buffer alive.
  buffer->AddRef();
  m_pData = buffer;
  m_pchData = buffer->m_pchData;
}

template <class T>
XpStringT<T>::XpStringT(const T* text) {
  // Null text gives an empty, privately owned buffer.
  m_pData = Buffer<T>::Create(orEmpty(text));
  m_pchData = m_pData->m_pchData;
}

template <class T>
XpStringT<T>::XpStringT(const T* text, int count, CountedTag) {
  m_pData = Buffer<T>::Create(text, count);
  m_pchData = m_pData->m_pchData;
}

template <class T>
XpStringT<T>::XpStringT(const NSString* text) {
  // A private empty buffer comes first so that the assignment below has a buffer to write into or
  // release.
  m_pData = Buffer<T>::Create(_XpStringFunctions<T>::NULL_STRING);
  m_pchData = m_pData->m_pchData;
  *this = text;
}

template <class T>
XpStringT<T>& XpStringT<T>::operator=(const NSString* text) {
  // A null NSString yields a null pointer here, which copy turns into an empty string for char.
  const char* utf8 = text != nullptr ? text->UTF8String() : nullptr;
  if constexpr (std::is_same_v<T, char>) {
    copy(utf8);
  } else {
    if (utf8 == nullptr) utf8 = "";
    const std::size_t bytes = text != nullptr ? text->byteLength() : 0;
    // Short texts convert on the stack so that only the final buffer is
    // allocated; a wide text never has more characters than UTF-8 bytes.
    constexpr std::size_t kStackChars = 1024;
    if (bytes < kStackChars) {
      wchar_t wide[kStackChars];
      // The returned count is passed on explicitly, so the array needs no terminator.
      const std::size_t n = _XpUTF8ToWide(utf8, bytes, wide);
      copy(wide, static_cast<int>(n));
    } else {
      // The limit check comes before the allocation, so an oversized text fails as bad_alloc
      // before `new` is asked for the space.
      if (bytes > static_cast<std::size_t>(Buffer<T>::kMaxLength)) throw std::bad_alloc();
      std::unique_ptr<wchar_t[]> wide(new wchar_t[bytes]);
      const std::size_t n = _XpUTF8ToWide(utf8, bytes, wide.get());
      copy(wide.get(), static_cast<int>(n));
    }
  }
  return *this;
}

template <class T>
XpStringT<T>& XpStringT<T>::Assign(const T* text) {
  copy(text);
  return *this;
}

template <class T>
XpStringT<T>& XpStringT<T>::Assign(const XpStringT& other) {
  if (other.m_pData == nullptr) {
    // A released source counts as empty.
    copy(_XpStringFunctions<T>::NULL_STRING);
    return *this;
  }
  // If both already share the buffer, returning early avoids releasing and re-adding the same
  // reference.
  if (m_pData == other.m_pData) return *this;
  // The new reference is taken before the old one is released.
  other.m_pData->AddRef();
  Buffer<T>* old = m_pData;
  m_pData = other.m_pData;
  m_pchData = other.m_pchData;
  if (old != nullptr) old->Release();
  return *this;
}

template <class T>
void XpStringT<T>::clone() {
  // Runs before any in-place write. A count of 1 means the buffer is already private.
  if (m_pData == nullptr || m_pData->RefCount() == 1) return;
  Buffer<T>* copy = m_pData->Clone();
  m_pData->Release();
  m_pData = copy;
  m_pchData = copy->m_pchData;
}

template <class T>
void XpStringT<T>::copy(const T* text) {
  text = orEmpty(text);
  copy(text, checkedLength(text));
}

template <class T>
void XpStringT<T>::copy(const T* text, int count) {
  // In-place assignment happens only for the sole owner, so other sharers never see the change.
  if (m_pData != nullptr && m_pData->RefCount() == 1) {
    m_pData->Assign(text, count);
  } else {
    // Unshare by building the new buffer from the text directly; the old
    // buffer is let go only afterwards, as the text may lie in it.
    Buffer<T>* fresh = Buffer<T>::Create(text, count);
    if (m_pData != nullptr) m_pData->Release();
    m_pData = fresh;
  }
  m_pchData = m_pData->m_pchData;
}

template <class T>
void XpStringT<T>::concatenate(const T* text) {
  text = orEmpty(text);
  concatenate(text, checkedLength(text));
}

template <class T>
void XpStringT<T>::concatenate(const T* text, int count) {
  if (m_pData == nullptr) {
    m_pData = Buffer<T>::Create(text, count);
  } else if (m_pData->RefCount() == 1) {
    m_pData->Append(text, count);
  } else {
    // The limit test is written as a subtraction so that length plus count cannot overflow int.
    if (count > Buffer<T>::kMaxLength - m_pData->m_nDataLength) throw std::bad_alloc();
    // The unique_ptr frees the fresh buffer if Append throws. The shared buffer is released only
    // after the copy succeeded.
    std::unique_ptr<Buffer<T>> fresh(Buffer<T>::Create(m_pchData, m_pData->m_nDataLength));
    fresh->Append(text, count);
    m_pData->Release();
    m_pData = fresh.release();
  }
  m_pchData = m_pData->m_pchData;
}

// --- access ----------------------------------------------------------------

template <class T>
const T& XpStringT<T>::At(int index) const {
  static const T outside = 0;
  // An index equal to the length is accepted and returns the terminator. Anything outside yields a
  // static zero.
  if (m_pchData == nullptr || index < 0 || index > m_pData->m_nDataLength) return outside;
  return m_pchData[index];
}

template <class T>
T& XpStringT<T>::At(int index) {
  if (m_pchData == nullptr || index < 0 || index > m_pData->m_nDataLength) {
    // Out of range, a thread_local is reset to zero on each call, so writes through the returned
    // reference touch only that scratch character.
    thread_local T outside;
    outside = 0;
    return outside;
  }
  return m_pchData[index];
}

// --- conversions -----------------------------------------------------------

template <class T>
XpStringT<char> XpStringT<T>::GetAnsiString() const {
  if constexpr (std::is_same_v<T, char>) {
    return *this;
  } else {
    const wchar_t* source = text();
    const std::size_t n = std::wcslen(source);
    // With a null target, the call only measures the UTF-8 size. The second call below writes the
    // bytes.
    const std::size_t bytes = _XpWideToUTF8(source, n, nullptr);
    if (bytes > static_cast<std::size_t>(Buffer<char>::kMaxLength)) throw std::bad_alloc();
    // The counted constructor with zero characters gives a private buffer, so it can be filled
    // directly without copy-on-write.
    XpStringT<char> result("", 0, typename XpStringT<char>::CountedTag{});
    Buffer<char>* buffer = result.m_pData;
    buffer->allocBuffer(static_cast<int>(bytes));
    _XpWideToUTF8(source, n, buffer->m_pchData);
    buffer->m_pchData[bytes] = 0;
    buffer->m_nDataLength = static_cast<int>(bytes);
    result.m_pchData = buffer->m_pchData;
    return result;
  }
}

template <class T>
XpStringT<wchar_t> XpStringT<T>::GetUnicodeString() const {
  if constexpr (std::is_same_v<T, wchar_t>) {
    return *this;
  } else {
    const char* source = text();
    const std::size_t n = std::strlen(source);
    if (n > static_cast<std::size_t>(Buffer<wchar_t>::kMaxLength)) throw std::bad_alloc();
    XpStringT<wchar_t> result(L"", 0, typename XpStringT<wchar_t>::CountedTag{});
    Buffer<wchar_t>* buffer = result.m_pData;
    // Never more wide characters than bytes.
    buffer->allocBuffer(static_cast<int>(n));
    const std::size_t count = _XpUTF8ToWide(source, n, buffer->m_pchData);
    buffer->m_pchData[count] = 0;
    buffer->m_nDataLength = static_cast<int>(count);
    // Multibyte text leaves the array oversized; let the usual rule trim it.
    buffer->allocBuffer(static_cast<int>(count));
    result.m_pchData = buffer->m_pchData;
    return result;
  }
}

template <class T>
XpStringT<char> XpStringT<T>::GetString() const {
  return GetAnsiString();
}

template <class T>
void XpStringT<T>::AssignMultiByteChar(int codePage, const char* text)
  requires std::same_as<T, char>
{
  std::string utf8;
  // If the code page cannot be decoded, the string becomes empty.
  if (_XpDecodeCodePage(codePage, text, &utf8)) {
    copy(utf8.c_str());
  } else {
    copy(_XpStringFunctions<T>::NULL_STRING);
  }
}

template <class T>
void XpStringT<T>::AssignUTF8Char(const char* text)
  requires std::same_as<T, char>
{
  copy(text);
}

template <class T>
void XpStringT<T>::AssignUTF16LEChar(const char* text)
  requires std::same_as<T, char>
{
  std::string utf8;
  _XpDecodeUTF16LE(text, &utf8);
  copy(utf8.c_str());
}

template <class T>
XpStringT<T>::operator NSString*() const
  requires std::same_as<T, char>
{
  return NSString::stringWithUTF8String(text());
}

template <class T>
XpStringT<char> XpStringT<T>::PrecomposeString() const
  requires std::same_as<T, char>
{
  const char* source = text();
  std::string utf8;
  // A failed precomposition yields an empty string, not the source text.
  if (!_XpPrecomposeUTF8(source, std::strlen(source), &utf8)) return XpStringT<char>("");
  return XpStringT<char>(utf8.c_str());
}

// --- appending and formatting ----------------------------------------------

template <class T>
XpStringT<T>& XpStringT<T>::Append(const T* text) {
  concatenate(text);
  return *this;
}

template <class T>
void XpStringT<T>::Format(const T* format, ...) {
  va_list args;
  va_start(args, format);
  formatInto(false, format, args);
  va_end(args);
}

template <class T>
void XpStringT<T>::FormatWithVaList(const T* format, va_list args) {
  formatInto(false, format, args);
}

template <class T>
void XpStringT<T>::AppendFormat(const T* format, ...) {
  va_list args;
  va_start(args, format);
  formatInto(true, format, args);
  va_end(args);
}

template <class T>
bool XpStringT<T>::formatImpl(const T* format, va_list args, T* stackArray, T** heapArray) {
  *heapArray = nullptr;
  va_list attempt;
  va_copy(attempt, args);
  // The first attempt goes into the caller's 256-element stack array. args is copied because a
  // va_list may be consumed only once, and later heap attempts reuse it.
  const int first = vformat(stackArray, 256, format, attempt);
  va_end(attempt);
  // The unsigned cast turns a negative result into a huge value, so one test accepts exactly
  // 0..255 characters plus the terminator.
  if (static_cast<unsigned int>(first) <= 255) return true;

  // One heap attempt; true once an array held the whole result.
  const auto tryHeap = [&](std::size_t size, bool* allocated) {
    std::unique_ptr<T, FreeDeleter> array(static_cast<T*>(std::malloc(size * sizeof(T))));
    *allocated = static_cast<bool>(array);
    if (!array) return false;
    array.get()[0] = 0;
    va_copy(attempt, args);
    const int result = vformat(array.get(), size, format, attempt);
    va_end(attempt);
    // A result equal to size means truncation, since there was no room left for the terminator.
    if (result < 0 || static_cast<std::size_t>(result) >= size) return false;
    *heapArray = array.release();
    return true;
  };
  bool allocated = false;
  if constexpr (std::is_same_v<T, char>) {
    // vsnprintf tells the length it needs: go straight to the first array
    // of the 512-step series that holds it. A negative count (encoding
    // error, result beyond INT_MAX) does not depend on the size.
    if (first < 0 || first > Buffer<T>::kMaxLength) return false;
    // Example: first = 700 gives (700 / 512 + 1) * 512 = 1024 elements; first = 1024 gives 1536.
    return tryHeap((static_cast<std::size_t>(first) / 512 + 1) * 512, &allocated);
  } else {
    // The sizes run 512, 1024, ..., 8192, then 16384, 32768, and so on up to 4194304.
    for (std::size_t size = 512; size <= kMaxWideFormat; size = size < 8192 ? size + 512 : size * 2) {
      if (tryHeap(size, &allocated)) return true;
      // Only a result that did not fit retries. A failed allocation ends the series.
      if (!allocated) return false;
    }
    return false;
  }
}

template <class T>
void XpStringT<T>::formatInto(bool append, const T* format, va_list args) {
  format = orEmpty(format);
  T stackArray[256] = {};
  T* heap = nullptr;
  // When formatting fails, the string keeps its previous contents.
  if (!formatImpl(format, args, stackArray, &heap)) return;
  std::unique_ptr<T, FreeDeleter> owner(heap);
  const T* result = heap != nullptr ? heap : stackArray;
  // A zero character produced by the format ends the text.
  if (append) {
    concatenate(result);
  } else {
    copy(result);
  }
}

// --- replacing and searching -----------------------------------------------

template <class T>
int XpStringT<T>::Replace(T oldChar, T newChar) {
  const int length = Length();
  if (length == 0 || oldChar == newChar) return 0;
  const std::basic_string_view<T> view(m_pchData, static_cast<std::size_t>(length));
  std::size_t position = view.find(oldChar);
  if (position == view.npos) return 0;
  // The unsharing happens only after a match is found, so a string with nothing to replace stays
  // shared.
  clone();
  int count = 0;
  // The scan starts at the first match, because the find above proved that no earlier character
  // matches.
  for (T* p = m_pchData + position; p != m_pchData + length; ++p) {
    if (*p == oldChar) {
      *p = newChar;
      ++count;
    }
  }
  return count;
}

template <class T>
int XpStringT<T>::Replace(const T* oldText, const T* newText) {
  // An empty search text would match at every position, so it replaces nothing and returns 0.
  if (oldText == nullptr || oldText[0] == 0 || m_pchData == nullptr) return 0;
  newText = orEmpty(newText);
  const std::basic_string_view<T> from(oldText);
  const std::basic_string_view<T> to(newText);
  const std::basic_string_view<T> view(m_pchData, static_cast<std::size_t>(Length()));

  // Count first, so that the work array is exactly the result's size.
  std::size_t occurrences = 0;
  // Each search resumes after the previous match, so matches never overlap. For example, "aa"
  // occurs once in "aaa".
  for (std::size_t at = view.find(from); at != view.npos; at = view.find(from, at + from.size())) ++occurrences;
  if (occurrences == 0) return 0;
  // Computed in long long so that growth cannot overflow. Example: 10 characters with 3 matches of
  // "ab" replaced by "xyz" gives 10 + 3 * (3 - 2) = 13.
  const long long resultLength = static_cast<long long>(view.size()) +
                                 static_cast<long long>(occurrences) *
                                     (static_cast<long long>(to.size()) - static_cast<long long>(from.size()));
  // A result past the limit leaves the string unchanged and reports 0.
  if (resultLength > Buffer<T>::kMaxLength) return 0;

  std::unique_ptr<T, FreeDeleter> work(
      static_cast<T*>(std::malloc((static_cast<std::size_t>(resultLength) + 1) * sizeof(T))));
  if (!work) return 0;
  T* out = work.get();
  std::size_t scan = 0;
  for (std::size_t at = view.find(from); at != view.npos; at = view.find(from, scan)) {
    out = std::char_traits<T>::copy(out, view.data() + scan, at - scan) + (at - scan);
    out = std::char_traits<T>::copy(out, to.data(), to.size()) + to.size();
    scan = at + from.size();
  }
  out = std::char_traits<T>::copy(out, view.data() + scan, view.size() - scan) + (view.size() - scan);
  *out = 0;
  // The work array is complete before copy runs, so copy may overwrite the buffer that `view`
  // pointed into.
  copy(work.get(), static_cast<int>(resultLength));
  return static_cast<int>(occurrences);
}

template <class T>
int XpStringT<T>::Find(T ch, int start) const {
  const int length = Length();
  if (start < 0) start = 0;
  // Character search needs start below the length. The text search below allows start == length,
  // so an empty text is found at the end.
  if (start >= length) return -1;
  const std::basic_string_view<T> view(m_pchData, static_cast<std::size_t>(length));
  const std::size_t at = view.find(ch, static_cast<std::size_t>(start));
  return at == view.npos ? -1 : static_cast<int>(at);
}

template <class T>
int XpStringT<T>::Find(const T* text, int start) const {
  const int length = Length();
  if (start < 0) start = 0;
  if (start > length) return -1;
  const std::basic_string_view<T> view(this->text(), static_cast<std::size_t>(length));
  const std::size_t at = view.find(std::basic_string_view<T>(orEmpty(text)), static_cast<std::size_t>(start));
  return at == view.npos ? -1 : static_cast<int>(at);
}

template <class T>
int XpStringT<T>::ReverseFind(T ch) const {
  const std::basic_string_view<T> view(text(), static_cast<std::size_t>(Length()));
  const std::size_t at = view.rfind(ch);
  return at == view.npos ? -1 : static_cast<int>(at);
}

// --- substrings --------------------------------------------------------------

template <class T>
XpStringT<T> XpStringT<T>::Left(int count) const {
  const int length = Length();
  if (count < 0) count = 0;
  // A count of at least the length returns this string itself, which shares its buffer.
  if (count >= length) return *this;
  return XpStringT(text(), count, CountedTag{});
}

template <class T>
XpStringT<T> XpStringT<T>::Right(int count) const {
  const int length = Length();
  if (count < 0) count = 0;
  // The last count characters; a count at or beyond the length returns the whole string.
  if (count < length) return XpStringT(text() + (length - count), count, CountedTag{});
  return *this;
}

template <class T>
XpStringT<T> XpStringT<T>::Mid(int start, int count) const {
  const int length = Length();
  if (start < 0) start = 0;
  if (start >= length) return *this;
  // The tail from start is cut to count. Example: "abcdef".Mid(2, 3) gives Right(4) = "cdef", then
  // Left(3) = "cde". A negative count gives an empty string.
  return Right(length - start).Left(count);
}

// --- comparison ------------------------------------------------------------

template <class T>
int XpStringT<T>::Compare(const T* other) const {
  if constexpr (std::is_same_v<T, char>) {
    return std::strcmp(text(), orEmpty(other));
  } else {
    return std::wcscmp(text(), orEmpty(other));
  }
}

template <class T>
int XpStringT<T>::CompareNoCase(const T* other) const {
  if constexpr (std::is_same_v<T, char>) {
    // ASCII letters only, whatever the process locale says.
    return compareNoCaseAscii(text(), orEmpty(other));
  } else {
    return Compare(other);
  }
}

// The member templates are defined only in this file, so these two instantiations are the only
// ones available to other files.
template class XpStringT<char>;
template class XpStringT<wchar_t>;
