/*
 * Formats an XpDateTime as locale text with ICU date formats. The value is taken as local time and
 * turned into UTC through mktime and gmtime_r. It is then measured from 1970 in seconds and passed
 * to udat_format in milliseconds. The three public getters differ only in the date and time styles
 * they give format.
 */
#include "_XpDateTimeSub_Mac.h"
#include "_XpBrokenDownTime.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "XpLocalAutoreleasePool.h"

XpDateTime _XpDateTimeSub_Mac::ConvertLocalTimeToUTC(const XpDateTime& local) {
  int year, month, day, hour, minute, second, dayOfWeek;
  if (!local.GetDateTime(year, month, day, hour, minute, second, dayOfWeek)) return XpDateTime();
  struct tm record = XpMakeBrokenDownTime(year, month, day, hour, minute, second);
  // Minus one lets the system decide whether daylight saving applies.
  record.tm_isdst = -1;
  time_t instant = ::mktime(&record);
  struct tm utc;
  // mktime also returns -1 for the real instant one second before 1970, so -1 is refused only when
  // the normalized record is not in December 1969.
  if (instant == static_cast<time_t>(-1) && (record.tm_year != 69 || record.tm_mon != 11)) return XpDateTime();
  if (::gmtime_r(&instant, &utc) == nullptr) return XpDateTime();
  // A leap second (tm_sec 60) is clamped to 59.
  return XpDateTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                    utc.tm_sec > 59 ? 59 : utc.tm_sec);
}

XpStringT<char> _XpDateTimeSub_Mac::format(const XpDateTime& value, int dateStyle, int timeStyle) {
  XpLocalAutoreleasePool pool;
  XpDateTime utc = ConvertLocalTimeToUTC(value);
  XpDateTimeSpan sinceEpoch = utc - XpDateTime(1970, 1, 1, 0, 0, 0);
  if (!utc.IsValid() || !sinceEpoch.IsValid()) return XpStringT<char>("");
  UErrorCode status = U_ZERO_ERROR;
  // A null locale and zone take the process's defaults.
  UDateFormat* formatter = udat_open(static_cast<UDateFormatStyle>(timeStyle),
                                     static_cast<UDateFormatStyle>(dateStyle), nullptr, nullptr, -1, nullptr, 0,
                                     &status);
  if (U_FAILURE(status) || formatter == nullptr) return XpStringT<char>("");
  UDate instant = static_cast<UDate>(sinceEpoch.GetTotalSeconds()) * 1000.0;
  std::vector<UChar> text(256);
  int32_t length = udat_format(formatter, instant, text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
  // On overflow, length holds the full size; the buffer grows by one for the terminator and the
  // format runs again.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    text.resize(static_cast<size_t>(length) + 1);
    length = udat_format(formatter, instant, text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
  }
  udat_close(formatter);
  if (U_FAILURE(status)) return XpStringT<char>("");
  int32_t utf8Length = 0;
  UErrorCode convStatus = U_ZERO_ERROR;
  // Preflight for the UTF-8 size; its overflow status is discarded before the filling call.
  u_strToUTF8(nullptr, 0, &utf8Length, text.data(), length, &convStatus);
  std::vector<char> utf8(static_cast<size_t>(utf8Length) + 1);
  convStatus = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), utf8Length + 1, &utf8Length, text.data(), length, &convStatus);
  if (U_FAILURE(convStatus)) return XpStringT<char>("");
  return XpStringT<char>(utf8.data());
}

XpStringT<char> _XpDateTimeSub_Mac::GetLocalizedDateTimeString(const XpDateTime& value) {
  return format(value, UDAT_MEDIUM, UDAT_MEDIUM);
}

XpStringT<char> _XpDateTimeSub_Mac::GetLocalizedDateString(const XpDateTime& value, bool shortForm) {
  // Short or long date, with no time part.
  return format(value, shortForm ? UDAT_SHORT : UDAT_LONG, UDAT_NONE);
}

XpStringT<char> _XpDateTimeSub_Mac::GetLocalizedTimeString(const XpDateTime& value) {
  return format(value, UDAT_NONE, UDAT_LONG);
}
