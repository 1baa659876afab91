/*
 * Tests XpStringT for narrow and wide characters, and the _XpStringBuffer beneath it. Areas
 * covered include copies sharing one buffer until one changes, a per-thread empty buffer, released
 * and moved-from strings, buffer capacity, substrings, replacing, searching, formatting, appending
 * and comparison. Conversions among UTF-8, wide text, code pages, UTF-16LE and NSString are tested
 * too. Sharing is observed from outside by comparing GetBuffer pointers. Text is read back through
 * Str, which copies exactly Length characters, so a wrong stored length is caught rather than
 * hidden by the terminator. Most tests loop over a table of cases under SCOPED_TRACE, so a failure
 * names its row.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NSStringStandIn.h"
#include "XpString.h"

namespace {

using XS = XpStringT<char>;
using XW = XpStringT<wchar_t>;

std::string Str(const XS& s) { return std::string(s.GetBuffer(), static_cast<std::size_t>(s.Length())); }
std::wstring Str(const XW& s) { return std::wstring(s.GetBuffer(), static_cast<std::size_t>(s.Length())); }

// A string that is the only holder of its buffer keeps the array when a
// short append fits; a shared one must move to a new array. This tells from
// outside whether the reference count is back to one.
bool HoldsBufferAlone(XS& s) {
  const int length = s.Length();
  const char* before = s.GetBuffer();
  // The text plus one character must fit the current capacity, or even an unshared string would
  // move and read as shared. The strings passed here are well below 64.
  s += "!";
  const bool alone = s.GetBuffer() == before;
  // Left(length) of the now longer text makes a new buffer. s comes back with its text but no
  // longer with the array it held on entry.
  s = s.Left(length);
  return alone;
}

// ---------------------------------------------------------------------------
// Sharing and copy-on-write.

TEST(XpStringSharing, DefaultStringsOnOneThreadShareAndDivergeOnChange) {
  XS a;
  XS b;
  EXPECT_EQ(a.GetBuffer(), b.GetBuffer());
  EXPECT_TRUE(a.IsEmpty());
  // Appending moves a off the shared empty buffer, while b keeps it.
  a += "x";
  EXPECT_EQ(Str(a), "x");
  EXPECT_EQ(Str(b), "");
  EXPECT_NE(a.GetBuffer(), b.GetBuffer());
  XS c;
  EXPECT_EQ(c.GetBuffer(), b.GetBuffer()) << "the thread's empty buffer is kept for later strings";

  XW wa;
  XW wb;
  EXPECT_EQ(wa.GetBuffer(), wb.GetBuffer());
  // Wide strings share their own empty buffer in the same way and split on change.
  wb += L"y";
  EXPECT_EQ(Str(wa), L"");
}

TEST(XpStringSharing, EachThreadHasItsOwnEmptyBuffer) {
  XS here;
  const char* mine = here.GetBuffer();
  const char* theirs = nullptr;
  bool sharedOnThatThread = false;
  // The lambda writes theirs and the flag through references; join makes those writes visible
  // before they are read.
  std::thread other([&] {
    XS first;
    XS second;
    theirs = first.GetBuffer();
    sharedOnThatThread = first.GetBuffer() == second.GetBuffer();
  });
  other.join();
  EXPECT_NE(mine, theirs);
  EXPECT_TRUE(sharedOnThatThread);
}

TEST(XpStringSharing, CopiesShareOneBufferUntilEitherChanges) {
  struct Case {
    const char* name;
    std::function<void(XS&)> change;
    const char* expected;
  };
  // Every change, including those replacing the whole text, must first give copy a buffer of its
  // own. Both Replace rows find matches, so they split too.
  const Case cases[] = {
      {"Append", [](XS& s) { s.Append("++"); }, "shared++"},
      {"operator+=", [](XS& s) { s += "+"; }, "shared+"},
      {"Assign text", [](XS& s) { s.Assign("other"); }, "other"},
      {"operator= text", [](XS& s) { s = "x"; }, "x"},
      {"Replace char", [](XS& s) { s.Replace('s', 'S'); }, "Shared"},
      {"Replace text", [](XS& s) { s.Replace("ar", "AR"); }, "shARed"},
      {"Format", [](XS& s) { s.Format("%d", 42); }, "42"},
      {"AppendFormat", [](XS& s) { s.AppendFormat("-%s", "f"); }, "shared-f"},
      {"AssignUTF8Char", [](XS& s) { s.AssignUTF8Char("u"); }, "u"},
      {"AssignMultiByteChar", [](XS& s) { s.AssignMultiByteChar(1252, "m"); }, "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XS original("shared");
    XS copy(original);
    XS assigned;
    assigned = original;
    // Copy construction and assignment both share the buffer rather than copying the text.
    EXPECT_EQ(copy.GetBuffer(), original.GetBuffer());
    EXPECT_EQ(assigned.GetBuffer(), original.GetBuffer());
    c.change(copy);
    EXPECT_EQ(Str(copy), c.expected);
    EXPECT_EQ(Str(original), "shared");
    EXPECT_EQ(Str(assigned), "shared");
    EXPECT_NE(copy.GetBuffer(), original.GetBuffer());
  }
}

TEST(XpStringSharing, ReleasingCopiesGivesTheBufferBackToOneHolder) {
  XS original("text that is shared");
  {
    XS a(original);
    XS b = a;
    XS c;
    c = b;
    c = b;  // same buffer already: nothing happens
    // While a, b and c share the buffer, the append inside HoldsBufferAlone must copy, so false is
    // expected and original keeps its text.
    EXPECT_FALSE(HoldsBufferAlone(original));
    EXPECT_EQ(Str(original), "text that is shared");
  }
  // With the copies gone, original holds its buffer by itself.
  EXPECT_TRUE(HoldsBufferAlone(original));
}

TEST(XpStringSharing, MutableAccessorsWriteThroughToEverySharer) {
  XS a("abc");
  XS b(a);
  // GetBuffer, operator[] and At give writable access without splitting the buffer, so b, which
  // shares it, sees all three writes.
  a.GetBuffer()[0] = 'x';
  a[1] = 'y';
  a.At(2) = 'z';
  EXPECT_EQ(Str(b), "xyz");
}

TEST(XpStringSharing, ReleasedStringIsEmptyAndCanBeAssignedAgain) {
  XS s("abc");
  XS keep(s);
  // release drops the buffer and leaves GetBuffer null. Length, IsEmpty, Find and Compare must
  // still answer as for empty text.
  s.release();
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.Length(), 0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.Find('a'), -1);
  EXPECT_EQ(s.Compare(""), 0);
  // Copying a released string gives a real empty buffer, not a null one.
  XS copyOfReleased(s);
  EXPECT_NE(copyOfReleased.GetBuffer(), nullptr);
  EXPECT_EQ(Str(copyOfReleased), "");
  s = "again";
  EXPECT_EQ(Str(s), "again");
  s.release();
  // Appending after release starts from empty text.
  s += "appended";
  EXPECT_EQ(Str(s), "appended");
  EXPECT_EQ(Str(keep), "abc");
}

TEST(XpStringSharing, ConcurrentCopiesOfOneStringKeepTheCountExact) {
  XS shared("a string copied by many threads at once");
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread copies shared, assigns the copy, and checks that both still point at shared's
    // buffer. Clearing at 16 copies releases them, so the count rises and falls on all threads at
    // once.
    threads.emplace_back([&, t] {
      std::vector<XS> copies;
      copies.reserve(16);
      for (int i = 0; i < kRounds; ++i) {
        copies.emplace_back(shared);
        XS other;
        other = copies.back();
        if (other.GetBuffer() != shared.GetBuffer()) ++mismatches[t];
        if (copies.size() == 16) copies.clear();
        XS empty;  // each thread's own empty buffer, made concurrently
        if (!empty.IsEmpty()) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(Str(shared), "a string copied by many threads at once");
  // Once every copy is released the count must be back to one; a lost decrement would force the
  // append to copy.
  EXPECT_TRUE(HoldsBufferAlone(shared));
}

// ---------------------------------------------------------------------------
// The buffer itself.

TEST(XpStringBuffer, CapacityGrowsInStepsOf64AndShrinksOnlyBelowHalfOfLarge) {
  struct Step {
    int need;
    int capacity;
  };
  // Starting from the empty text (capacity 64).
  const Step steps[] = {
      {0, 64},   {63, 64},  {64, 128}, {100, 128}, {10, 128},  // 128 or less: kept
      {200, 256}, {127, 256},                                  // 128 is half of 256: kept
      {63, 64},                                                // below half: shrinks
      {1000, 1024}, {0, 64},
  };
  _XpStringBuffer<char> buffer("");
  EXPECT_EQ(buffer.m_nAllocLength, 64);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.need);
    // Capacity is need + 1 rounded up to a multiple of 64, so need 64 gives 65 and then 128, and
    // need 1000 gives 1024. It shrinks only from above 128 and only when need + 1 is under half:
    // 127 at 256 keeps 256, while 63 drops to 64.
    buffer.allocBuffer(step.need);
    EXPECT_EQ(buffer.m_nAllocLength, step.capacity);
    EXPECT_EQ(buffer.m_nAllocLength % 64, 0);
  }
}

TEST(XpStringBuffer, AssignAndAppendAcceptTheirOwnCharacters) {
  // 300 'a' plus "tail" is 304 characters, 305 with the terminator, so the array is 320.
  _XpStringBuffer<char> buffer(std::string(300, 'a').append("tail").c_str());
  buffer.Assign(buffer.m_pchData + 300);  // shrinks the array below the source
  EXPECT_STREQ(buffer.m_pchData, "tail");
  EXPECT_EQ(buffer.m_nDataLength, 4);
  // Four characters and the terminator fit in the smallest step of 64.
  EXPECT_EQ(buffer.m_nAllocLength, 64);

  // 63 wide characters fill 64. Appending them to themselves needs 127 and so 128, reading from
  // the array being replaced.
  _XpStringBuffer<wchar_t> wide(std::wstring(63, L'w').c_str());
  wide.Append(wide.m_pchData);  // grows the array past the source
  EXPECT_EQ(std::wstring(wide.m_pchData), std::wstring(126, L'w'));
  EXPECT_EQ(wide.m_nDataLength, 126);
}

TEST(XpStringMove, TheMovedFromStringIsReleasedAndUsableAgain) {
  XS source("moved text");
  const char* buffer = source.GetBuffer();
  XS target(std::move(source));
  EXPECT_EQ(target.GetBuffer(), buffer);  // taken over, not copied
  EXPECT_EQ(source.GetBuffer(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ(source.Length(), 0);
  source = "again";
  EXPECT_STREQ(source.GetBuffer(), "again");
  EXPECT_STREQ(target.GetBuffer(), "moved text");
}

TEST(XpStringBuffer, CreatedBuffersLeaveTheirFirstArrayWhenTheyGrow) {
  // Each buffer made by Create is ended with Release below.
  _XpStringBuffer<wchar_t>* wide = _XpStringBuffer<wchar_t>::Create(std::wstring(63, L'w').c_str());
  EXPECT_EQ(wide->m_nAllocLength, 64);
  wide->Append(wide->m_pchData);  // the source lies in the array being left
  EXPECT_EQ(std::wstring(wide->m_pchData), std::wstring(126, L'w'));
  // Growing past the first array moves the text to a 128 array.
  EXPECT_EQ(wide->m_nAllocLength, 128);
  wide->Append(L"x");
  EXPECT_EQ(wide->m_nDataLength, 127);
  wide->Release();

  // The first array is part of the object: it is kept, never shrunk.
  _XpStringBuffer<char>* text = _XpStringBuffer<char>::Create(std::string(300, 'a').append("tail").c_str());
  // 304 characters plus the terminator round up to 320, as for the plain buffer.
  EXPECT_EQ(text->m_nAllocLength, 320);
  text->Assign(text->m_pchData + 300);
  EXPECT_STREQ(text->m_pchData, "tail");
  EXPECT_EQ(text->m_nAllocLength, 320);
  // Clone sizes its own array to the text, five characters into 64, and stays valid after text is
  // released.
  _XpStringBuffer<char>* copy = text->Clone();
  text->Release();
  EXPECT_STREQ(copy->m_pchData, "tail");
  EXPECT_EQ(copy->m_nAllocLength, 64);
  copy->Release();
}

TEST(XpStringBuffer, TextBeyondThe32BitLimitIsRefused) {
  // INT32_MAX characters cannot be sized with their terminator within the 32-bit length. The
  // request throws std::bad_alloc and leaves the old text in place.
  _XpStringBuffer<char> buffer("abc");
  EXPECT_THROW(buffer.allocBuffer(INT32_MAX), std::bad_alloc);
  EXPECT_STREQ(buffer.m_pchData, "abc");
}

// ---------------------------------------------------------------------------
// Substrings.

TEST(XpStringSubstrings, LeftRightMidBounds) {
  struct Case {
    const char* name;
    std::function<XS(const XS&)> cut;
    const char* expected;
    bool sharesWhole;
  };
  // Counts and starts are clamped into the text. Negative counts give empty, counts past the end
  // stop there, and a negative start moves to 0 without shortening the count, so Mid(-3, 2) is
  // "he" and Mid(INT_MIN, 1) is "h". Mid(3, INT_MAX) still gives the last two characters. Cuts
  // covering the whole text return the same buffer.
  const Case cases[] = {
      {"Left(-1)", [](const XS& s) { return s.Left(-1); }, "", false},
      {"Left(0)", [](const XS& s) { return s.Left(0); }, "", false},
      {"Left(2)", [](const XS& s) { return s.Left(2); }, "he", false},
      {"Left(length)", [](const XS& s) { return s.Left(5); }, "hello", true},
      {"Left(INT_MAX)", [](const XS& s) { return s.Left(INT_MAX); }, "hello", true},
      {"Right(-1)", [](const XS& s) { return s.Right(-1); }, "", false},
      {"Right(0)", [](const XS& s) { return s.Right(0); }, "", false},
      {"Right(2)", [](const XS& s) { return s.Right(2); }, "lo", false},
      {"Right(length + 5)", [](const XS& s) { return s.Right(10); }, "hello", true},
      {"Right(INT_MIN)", [](const XS& s) { return s.Right(INT_MIN); }, "", false},
      {"Mid(1, 3)", [](const XS& s) { return s.Mid(1, 3); }, "ell", false},
      {"Mid(-3, 2)", [](const XS& s) { return s.Mid(-3, 2); }, "he", false},
      {"Mid(3, 100)", [](const XS& s) { return s.Mid(3, 100); }, "lo", false},
      {"Mid(3, INT_MAX)", [](const XS& s) { return s.Mid(3, INT_MAX); }, "lo", false},
      {"Mid(2, 0)", [](const XS& s) { return s.Mid(2, 0); }, "", false},
      {"Mid(2, -4)", [](const XS& s) { return s.Mid(2, -4); }, "", false},
      {"Mid(length, 2)", [](const XS& s) { return s.Mid(5, 2); }, "hello", true},
      {"Mid(past end, 2)", [](const XS& s) { return s.Mid(99, 2); }, "hello", true},
      {"Mid(INT_MAX, INT_MAX)", [](const XS& s) { return s.Mid(INT_MAX, INT_MAX); }, "hello", true},
      {"Mid(INT_MIN, 1)", [](const XS& s) { return s.Mid(INT_MIN, 1); }, "h", false},
      {"Mid(0, length)", [](const XS& s) { return s.Mid(0, 5); }, "hello", true},
  };
  const XS text("hello");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XS cut = c.cut(text);
    EXPECT_EQ(Str(cut), c.expected);
    // Every result, including shortened copies, has a terminator at Length.
    EXPECT_EQ(cut.GetBuffer()[cut.Length()], '\0');
    EXPECT_EQ(cut.GetBuffer() == text.GetBuffer(), c.sharesWhole);
  }
  EXPECT_EQ(Str(XS("").Mid(0, 3)), "");
  EXPECT_EQ(Str(XW(L"wide").Mid(1, 2)), L"id");
  EXPECT_EQ(Str(XW(L"wide").Right(3)), L"ide");
}

// ---------------------------------------------------------------------------
// Replacing.

TEST(XpStringReplace, TextReplacement) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    int count;
    const char* expected;
  };
  // Matches are taken left to right without overlap, and inserted text is not searched again: "aa"
  // in "aaa" matches once, and "xax" stays at one match. The count includes replacements that
  // change nothing, as "aa" by "aa" twice. A null or empty pattern matches nothing, and a null
  // replacement deletes.
  const Case cases[] = {
      {"aaa", "aa", "b", 1, "ba"},
      {"aaa", "a", "bcd", 3, "bcdbcdbcd"},
      {"aaaa", "aa", "aa", 2, "aaaa"},
      {"abcabc", "bc", "", 2, "aa"},
      {"abcabc", "bc", nullptr, 2, "aa"},
      {"abc", "x", "y", 0, "abc"},
      {"abc", "", "y", 0, "abc"},
      {"abc", nullptr, "y", 0, "abc"},
      {"", "a", "b", 0, ""},
      {"a.b.c", ".", "::", 2, "a::b::c"},
      {"xax", "a", "aa", 1, "xaax"},
      {"abc", "abc", "", 1, ""},
      {"ab", "abc", "x", 0, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + (c.from ? c.from : "null") + " -> " + (c.to ? c.to : "null"));
    XS s(c.text);
    EXPECT_EQ(s.Replace(c.from, c.to), c.count);
    EXPECT_EQ(Str(s), c.expected);
    // Length agrees with strlen, so no stale characters remain past the new end.
    EXPECT_EQ(s.Length(), static_cast<int>(std::strlen(c.expected)));
  }
}

TEST(XpStringReplace, ReplacementMayComeFromTheStringItself) {
  XS s("ab");
  // The replacement points into s itself, so it must be read before s's array is rewritten to give
  // "abb".
  EXPECT_EQ(s.Replace("a", s.GetBuffer()), 1);
  EXPECT_EQ(Str(s), "abb");

  XW w(L"x-y");
  // The replacement contains the pattern but is inserted only once.
  EXPECT_EQ(w.Replace(L"-", L"+-+"), 1);
  EXPECT_EQ(Str(w), L"x+-+y");
}

TEST(XpStringReplace, CharacterReplacement) {
  struct Case {
    const char* text;
    char from;
    char to;
    int count;
    const char* expected;
    bool staysShared;
  };
  // A call that changes nothing, including when from equals to, leaves the buffer shared. Any
  // match splits it first, so sharer keeps the old text.
  const Case cases[] = {
      {"a/b/c", '/', ':', 2, "a:b:c", false},
      {"abc", 'x', 'x', 0, "abc", true},
      {"abc", 'a', 'a', 0, "abc", true},
      {"abc", 'z', 'y', 0, "abc", true},
      {"", 'a', 'b', 0, "", true},
      {"aaa", 'a', 'b', 3, "bbb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XS s(c.text);
    const XS sharer(s);
    EXPECT_EQ(s.Replace(c.from, c.to), c.count);
    EXPECT_EQ(Str(s), c.expected);
    EXPECT_EQ(Str(sharer), c.text);
    EXPECT_EQ(s.GetBuffer() == sharer.GetBuffer(), c.staysShared);
  }
  XW w(L"a\u00e9a");
  EXPECT_EQ(w.Replace(L'\u00e9', L'e'), 1);
  EXPECT_EQ(Str(w), L"aea");
}

// ---------------------------------------------------------------------------
// Searching.

TEST(XpStringFind, CharacterAndTextSearch) {
  const XS s("abcabc");
  struct CharCase {
    char ch;
    int start;
    int expected;
  };
  // A negative start searches from 0, a start at or past the length finds nothing, and the
  // terminator is never found.
  const CharCase charCases[] = {
      {'a', 0, 0},  {'a', 1, 3},  {'c', 0, 2}, {'x', 0, -1},      {'a', -5, 0},
      {'a', 4, -1}, {'a', 6, -1}, {'a', 99, -1}, {'a', INT_MAX, -1}, {'\0', 0, -1},
  };
  for (const CharCase& c : charCases) {
    SCOPED_TRACE(std::string(1, c.ch) + " from " + std::to_string(c.start));
    EXPECT_EQ(s.Find(c.ch, c.start), c.expected);
  }
  struct TextCase {
    const char* text;
    int start;
    int expected;
  };
  // An empty or null pattern matches at the start whenever the start lies in 0 to 6, the length,
  // and not beyond. "ca" from -1 searches from 0 and finds index 2, and INT_MIN also searches from
  // 0.
  const TextCase textCases[] = {
      {"bc", 0, 1},  {"bc", 2, 4},  {"bc", 5, -1}, {"abcabcd", 0, -1}, {"", 0, 0},
      {"", 3, 3},    {"", 6, 6},    {"", 7, -1},   {nullptr, 2, 2},    {"ca", -1, 2},
      {"c", INT_MAX, -1}, {"abc", INT_MIN, 0},
  };
  for (const TextCase& c : textCases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "null") + " from " + std::to_string(c.start));
    EXPECT_EQ(s.Find(c.text, c.start), c.expected);
  }
  EXPECT_EQ(s.ReverseFind('a'), 3);
  EXPECT_EQ(s.ReverseFind('x'), -1);
  EXPECT_EQ(XS("").ReverseFind('a'), -1);
  // Wide indices count wide characters.
  const XW w(L"\u00e9t\u00e9");
  EXPECT_EQ(w.Find(L'\u00e9', 1), 2);
  EXPECT_EQ(w.Find(L"t\u00e9"), 1);
  EXPECT_EQ(w.ReverseFind(L'\u00e9'), 2);
  EXPECT_EQ(XS("\xC3\xA9t\xC3\xA9").Find("t"), 2) << "byte indices";
}

TEST(XpStringFind, IndexOutsideTheTextReadsAZeroCharacter) {
  XS s("ab");
  const XS& cs = s;
  EXPECT_EQ(cs[0], 'a');
  // Const reads outside the text, below or above, give the zero character.
  EXPECT_EQ(cs[2], '\0');
  EXPECT_EQ(cs[-1], '\0');
  EXPECT_EQ(cs[1000], '\0');
  EXPECT_EQ(cs[std::size_t{1}], 'b');
  // An index of 2^40 cut to 32 bits would become 0 and read 'a', so '\0' shows the full value is
  // checked.
  EXPECT_EQ(cs[std::size_t{1} << 40], '\0');
  // Writes through out-of-range mutable access do not reach the text.
  s[-1] = 'x';
  s.At(99) = 'x';
  EXPECT_EQ(Str(s), "ab");
  EXPECT_EQ(s[99], '\0');
}

// ---------------------------------------------------------------------------
// Formatting.

TEST(XpStringFormat, ResultsAroundTheStackAndHeapArraySizes) {
  // Lengths just below and at 256, 512 and 1024 are formatted in both widths, and each result
  // fully replaces "old".
  for (int length : {0, 1, 255, 256, 511, 512, 700, 1023, 1024, 5000}) {
    SCOPED_TRACE(length);
    XS s("old");
    s.Format("%s", std::string(static_cast<std::size_t>(length), 'x').c_str());
    EXPECT_EQ(s.Length(), length);
    EXPECT_EQ(Str(s), std::string(static_cast<std::size_t>(length), 'x'));

    XW w(L"old");
    w.Format(L"%ls", std::wstring(static_cast<std::size_t>(length), L'y').c_str());
    EXPECT_EQ(w.Length(), length);
    EXPECT_EQ(Str(w), std::wstring(static_cast<std::size_t>(length), L'y'));
  }
}

TEST(XpStringFormat, FormatsAndAppends) {
  XS s;
  // Mixed integer, string and floating-point specifiers are formatted in one call.
  s.Format("%d-%s-%.2f", 7, "x", 1.5);
  EXPECT_EQ(Str(s), "7-x-1.50");
  s.AppendFormat("/%03d", 5);
  EXPECT_EQ(Str(s), "7-x-1.50/005");
  s.AppendFormat("%s", std::string(300, 'z').c_str());
  // The 300 characters add to the 12 already there.
  EXPECT_EQ(s.Length(), 12 + 300);
  // A null format clears the string.
  s.Format(nullptr);
  EXPECT_EQ(Str(s), "");

  XW w;
  w.Format(L"%d:%ls", 3, L"\u00e9");
  EXPECT_EQ(Str(w), L"3:\u00e9");
  w.AppendFormat(L"%c", L'!');
  EXPECT_EQ(Str(w), L"3:\u00e9!");
}

TEST(XpStringFormat, ArgumentsMayBeTheStringsOwnText) {
  XS s("abc");
  // Both arguments point into s, yet the result is "abcabc", so the arguments are read before s's
  // text is replaced.
  s.Format("%s%s", s.GetBuffer(), s.GetBuffer());
  EXPECT_EQ(Str(s), "abcabc");
  s.AppendFormat("[%s]", s.GetBuffer());
  EXPECT_EQ(Str(s), "abcabc[abcabc]");
}

TEST(XpStringFormat, HugeResultsAreBounded) {
  // Narrow formatting knows the length it needs: one heap attempt.
  XS s("old");
  // A width of 16 Mi pads 7 to 16777216 characters, the last of them being '7'.
  s.Format("%*d", 16 * 1024 * 1024, 7);
  EXPECT_EQ(s.Length(), 16 * 1024 * 1024);
  EXPECT_EQ(s[s.Length() - 1], '7');

  XW w(L"kept");
  w.Format(L"%*d", 5 * 1024 * 1024, 1);  // past the bound on wide attempts (4 Mi)
  EXPECT_EQ(Str(w), L"kept");
  w.Format(L"%*d", 20000, 1);  // large but within it
  EXPECT_EQ(w.Length(), 20000);
  EXPECT_EQ(w[19999], L'1');
}

TEST(XpStringFormat, ResultsThatCannotBeMadeLeaveTheStringUnchanged) {
  // The process runs in the C locale here: characters beyond ASCII cannot
  // be converted between the narrow and wide forms by printf.
  XS s("kept");
  s.Format("%ls", L"\u00e9");
  EXPECT_EQ(Str(s), "kept");
  s.AppendFormat("%ls", L"\u00e9");
  EXPECT_EQ(Str(s), "kept");

  // Wide printf fails the same way whatever the array size: the attempts
  // must end rather than grow without limit.
  XW w(L"kept");
  w.Format(L"%s", "\xFF");
  EXPECT_EQ(Str(w), L"kept");
  // An argument that would need a larger array does not change the outcome: the failing conversion
  // still leaves w as it was.
  w.AppendFormat(L"%s%ls", "\xFF", std::wstring(1000, L'x').c_str());
  EXPECT_EQ(Str(w), L"kept");
}

// ---------------------------------------------------------------------------
// Appending and concatenation.

TEST(XpStringAppend, SelfAppendDoublesTheText) {
  // Lengths around 32 and 64 put the doubled text on both sides of a capacity step. Length 31
  // doubles to 62 and fits in 64, while 32 and 63 must grow and read from the array being
  // replaced.
  for (int length : {1, 31, 32, 63, 64, 100}) {
    SCOPED_TRACE(length);
    const std::string text(static_cast<std::size_t>(length), 'q');
    XS alone(text.c_str());
    alone += alone.GetBuffer();
    EXPECT_EQ(Str(alone), text + text);

    XS shared(text.c_str());
    const XS sharer(shared);
    // The shared string must copy before appending, and sharer keeps the single text.
    shared += shared.GetBuffer();
    EXPECT_EQ(Str(shared), text + text);
    EXPECT_EQ(Str(sharer), text);
  }
  XW w(L"ab");
  w.Append(w.GetBuffer());
  EXPECT_EQ(Str(w), L"abab");
  XS n("n");
  // A null argument appends nothing.
  n.Append(nullptr);
  EXPECT_EQ(Str(n), "n");
}

TEST(XpStringAppend, ConcatenationOperators) {
  const XS a("ab");
  const XS b("cd");
  EXPECT_EQ(Str(a + "x"), "abx");
  EXPECT_EQ(Str("x" + a), "xab");
  EXPECT_EQ(Str(a + b), "abcd");
  // A null right operand adds nothing, and + leaves its operands unchanged.
  EXPECT_EQ(Str(a + static_cast<const char*>(nullptr)), "ab");
  EXPECT_EQ(Str(a), "ab");
  EXPECT_EQ(Str(XW(L"w") + L"v"), L"wv");
}

// ---------------------------------------------------------------------------
// Comparison.

TEST(XpStringCompare, CompareNoCaseDiffersBetweenTheWidths) {
  EXPECT_EQ(XS("abc").CompareNoCase("ABC"), 0);
  EXPECT_EQ(XS("ABC").CompareNoCase("abc"), 0);
  // Wide CompareNoCase is expected to keep case significant, unlike the narrow form.
  EXPECT_NE(XW(L"abc").CompareNoCase(L"ABC"), 0);
  EXPECT_EQ(XW(L"abc").CompareNoCase(L"abc"), 0);
  // Only ASCII letters fold.
  EXPECT_NE(XS("\xC3\xA9").CompareNoCase("\xC3\x89"), 0);
  EXPECT_LT(XS("a").CompareNoCase("B"), 0);
  EXPECT_GT(XS("b").CompareNoCase("A"), 0);
}

TEST(XpStringCompare, OrderAndOperators) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "abc", 1},       {"", "a", -1},
      {"a", "", 1},      {"", nullptr, 0},   {"\xC3\xA9", "z", 1},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ? " + (c.b ? c.b : "null"));
    const XS a(c.a);
    const XS b(c.b);
    const int r = a.Compare(c.b);
    // Only the sign of Compare is fixed, so it is reduced to -1, 0 or 1 before comparing. A null
    // argument compares equal to empty.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(a == b, c.sign == 0);
    EXPECT_EQ(a != b, c.sign != 0);
    EXPECT_EQ(a < b, c.sign < 0);
    EXPECT_EQ(a <= b, c.sign <= 0);
    EXPECT_EQ(a > b, c.sign > 0);
    EXPECT_EQ(a >= b, c.sign >= 0);
    // Operators with a C string on either side are checked only where that string is not null.
    if (c.b != nullptr) {
      EXPECT_EQ(a == c.b, c.sign == 0);
      EXPECT_EQ(c.b == a, c.sign == 0);
      EXPECT_EQ(a < c.b, c.sign < 0);
      EXPECT_EQ(c.b < a, c.sign > 0);
      EXPECT_EQ(c.b >= a, c.sign <= 0);
    }
  }
  EXPECT_TRUE(XW(L"a") < XW(L"b"));
  EXPECT_TRUE(XW(L"\u00e9") > L"z");
}

// ---------------------------------------------------------------------------
// Conversions.

TEST(XpStringConvert, Utf8AndWideRoundTrip) {
  struct Case {
    const char* utf8;
    const wchar_t* wide;
  };
  // Each row pairs UTF-8 bytes with the same text in wide form. GetAnsiString and GetString of the
  // wide string must give the bytes back.
  const Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xC3\xA9t\xC3\xA9", L"\u00e9t\u00e9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65e5\u672c"},
      {"\xF0\x9F\x98\x80!", L"\U0001F600!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const XW wide = XS(c.utf8).GetUnicodeString();
    EXPECT_EQ(Str(wide), c.wide);
    EXPECT_EQ(Str(XW(c.wide).GetAnsiString()), c.utf8);
    EXPECT_EQ(Str(XW(c.wide).GetString()), c.utf8);
  }
  const XS s("same");
  // Converting narrow to narrow, or wide to wide, shares the buffer rather than copying it.
  EXPECT_EQ(s.GetAnsiString().GetBuffer(), s.GetBuffer());
  EXPECT_EQ(s.GetString().GetBuffer(), s.GetBuffer());
  const XW w(L"same");
  EXPECT_EQ(w.GetUnicodeString().GetBuffer(), w.GetBuffer());
}

TEST(XpStringConvert, LongMultibyteTextConverts) {
  std::string utf8;
  std::wstring wide;
  // Builds 500 three-byte sequences, 1500 bytes, against 500 wide characters.
  for (int i = 0; i < 500; ++i) {
    utf8 += "\xE6\x97\xA5";
    wide += L'\u65e5';
  }
  EXPECT_EQ(Str(XS(utf8.c_str()).GetUnicodeString()), wide);
  EXPECT_EQ(Str(XW(wide.c_str()).GetAnsiString()), utf8);
}

TEST(XpStringConvert, IllFormedInputGivesReplacementCharacters) {
  struct Case {
    const char* name;
    const char* utf8;
    const wchar_t* wide;
  };
  // The expected counts show one replacement character per rejected byte: a two-byte overlong form
  // gives two and a four-byte sequence past the range gives four. A truncated sequence before 'z'
  // gives one.
  const Case cases[] = {
      {"stray continuation", "a\x80z", L"a\ufffdz"},
      {"invalid byte", "\xFF", L"\ufffd"},
      {"truncated at end", "ab\xC3", L"ab\ufffd"},
      {"truncated three-byte", "\xE6\x97z", L"\ufffdz"},
      {"overlong", "\xC0\xAF", L"\ufffd\ufffd"},
      {"encoded surrogate", "\xED\xA0\x80", L"\ufffd\ufffd\ufffd"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XS s(c.utf8);
    EXPECT_EQ(Str(s), c.utf8) << "stored as given";
    EXPECT_EQ(Str(s.GetUnicodeString()), c.wide);
    // For the same input, the NSString conversion gives nullptr and PrecomposeString gives empty
    // text.
    EXPECT_EQ(static_cast<NSString*>(s), nullptr);
    EXPECT_EQ(Str(s.PrecomposeString()), "");
  }
  const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                             static_cast<wchar_t>(-1), L'b', 0};
  // The lone surrogate, the out-of-range value and the negative value each become one replacement
  // sequence between 'a' and 'b'.
  EXPECT_EQ(Str(XW(invalid).GetAnsiString()), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

TEST(XpStringConvert, AssignUTF8CharStoresBytes) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Bytes are stored without checking, even when they are not UTF-8; null gives empty.
  const Case cases[] = {{nullptr, ""}, {"", ""}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF\xFE", "\xFF\xFE"}};
  for (const Case& c : cases) {
    XS s("previous");
    s.AssignUTF8Char(c.input);
    EXPECT_EQ(Str(s), c.expected);
  }
}

TEST(XpStringConvert, WindowsCodePages) {
  struct Case {
    int codePage;
    const char* bytes;
    const char* utf8;
    const wchar_t* wide;
  };
  // Assignment converts each code-page text to UTF-8, and the result is then checked both ways
  // against the wide text. Code page 65001 passes valid bytes through.
  const Case cases[] = {
      {1252, "caf\xE9", "caf\xC3\xA9", L"caf\u00e9"},
      {1252, "\x80 5", "\xE2\x82\xAC 5", L"\u20ac 5"},
      {1252, "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D", L"\u201cq\u201d"},
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC", L"\u65e5\u672c"},
      {932, "\x82\xA0" "a\xB1", "\xE3\x81\x82" "a\xEF\xBD\xB1", L"\u3042a\uff71"},
      {932, "\x87\x40", "\xE2\x91\xA0", L"\u2460"},  // a vendor extension of the code page
      {932, "\x5C", "\x5C", L"\\"},
      {65001, "\xC3\xA9", "\xC3\xA9", L"\u00e9"},
      {1252, "", "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.bytes);
    XS s("previous");
    s.AssignMultiByteChar(c.codePage, c.bytes);
    EXPECT_EQ(Str(s), c.utf8);
    // And back: the stored text is proper UTF-8 of exactly those characters.
    EXPECT_EQ(Str(s.GetUnicodeString()), c.wide);
    EXPECT_EQ(Str(XW(c.wide).GetAnsiString()), c.utf8);
  }
}

TEST(XpStringConvert, UnknownCodePagesAndUndecodableBytesGiveEmpty) {
  struct Case {
    int codePage;
    const char* bytes;
  };
  // Any failure, whether bad bytes, an unknown or negative code page, a 16-bit form or null input,
  // leaves the string empty rather than "previous".
  const Case cases[] = {
      {932, "ab\x81"},      // lead byte without its trail byte
      {932, "\x81\x20"},    // trail byte out of range
      {65001, "\xFF"},      // not UTF-8
      {12345, "abc"},       // no such code page
      {1200, "a"},          // 16-bit forms do not travel in a byte text
      {-1, "abc"},
      {1252, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    XS s("previous");
    s.AssignMultiByteChar(c.codePage, c.bytes);
    EXPECT_EQ(Str(s), "");
  }
}

TEST(XpStringConvert, Utf16LittleEndian) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* utf8;
  };
  // Units are read low byte first and end at a unit whose two bytes are both zero, so {0x00, 0x01}
  // is a character, not the end. Unpaired surrogates become replacement sequences.
  const Case cases[] = {
      {"ascii", {'A', 0, 'b', 0, 0, 0}, "Ab"},
      {"latin", {0xE9, 0x00, 0, 0}, "\xC3\xA9"},
      {"cjk", {0xE5, 0x65, 0x2C, 0x67, 0, 0}, "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80"},
      {"lone high surrogate", {0x3D, 0xD8, 'x', 0, 0, 0}, "\xEF\xBF\xBDx"},
      {"lone low surrogate", {0x00, 0xDE, 0, 0}, "\xEF\xBF\xBD"},
      {"zero high byte stops only with zero low byte", {0x00, 0x01, 0, 0}, "\xC4\x80"},
      {"empty", {0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte of offset: the units need not be aligned.
    std::vector<char> storage(c.bytes.size() + 1);
    std::memcpy(storage.data() + 1, c.bytes.data(), c.bytes.size());
    XS s("previous");
    s.AssignUTF16LEChar(storage.data() + 1);
    EXPECT_EQ(Str(s), c.utf8);
  }
  XS s("previous");
  s.AssignUTF16LEChar(nullptr);
  EXPECT_EQ(Str(s), "");
}

TEST(XpStringConvert, PrecomposeString) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Decomposed sequences become their precomposed forms, while text already composed or plain
  // passes through unchanged.
  const Case cases[] = {
      {"e\xCC\x81", "\xC3\xA9"},
      {"caf" "e\xCC\x81s", "caf\xC3\xA9s"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"A\xCC\x8A", "\xC3\x85"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const XS s(c.input);
    EXPECT_EQ(Str(s.PrecomposeString()), c.expected);
    // PrecomposeString returns a new string and leaves s as given.
    EXPECT_EQ(Str(s), c.input);
  }
}

TEST(XpStringConvert, NSStringBothWays) {
  // The scope stays open for the whole test, around every NSString made here.
  NSAutoreleaseScope scope;
  // The narrow string converts implicitly to NSString*.
  NSString* text = XS("d\xC3\xA9j\xC3\xA0");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->UTF8String(), "d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(Str(XS(text)), "d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(Str(XW(text)), L"d\u00e9j\u00e0");

  // A null NSString gives empty text in both widths, both on construction and on assignment.
  const NSString* nil = nullptr;
  EXPECT_EQ(Str(XS(nil)), "");
  EXPECT_EQ(Str(XW(nil)), L"");
  XW w(L"old");
  w = nil;
  EXPECT_EQ(Str(w), L"");
  XS s("old");
  s = text;
  EXPECT_EQ(Str(s), "d\xC3\xA9j\xC3\xA0");

  // Longer than the stack array used for the wide form.
  std::string longText;
  // 600 two-byte characters make 1200 bytes and 600 wide characters.
  for (int i = 0; i < 600; ++i) longText += "\xC3\xA9";
  NSString* longString = NSString::stringWithUTF8String(longText.c_str());
  ASSERT_NE(longString, nullptr);
  EXPECT_EQ(Str(XW(longString)), std::wstring(600, L'\u00e9'));
  EXPECT_EQ(Str(XS(longString)), longText);
}

}  // namespace
