/*
 * Stores a date and time as a day count from the cDaysToEpoch origin, with the time of day as a
 * fraction, plus a validity flag. compose turns calendar fields into that number and decompose
 * turns it back; every getter, GetDateTime and the time_t conversion call decompose afresh. Before
 * the origin the time fraction is subtracted from the day, so toScale and fromScale map values
 * onto a straight line for comparisons and arithmetic and back again.
 */
#include "XpDateTime.h"
#include "_XpBrokenDownTime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "_XpDateTimeSub_Mac.h"

namespace {

constexpr int cDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days in the months before a given month of a common year, indexed from 1, so March gives 59;
// callers add the leap day themselves.
constexpr int cDaysBeforeMonth[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr long long cDaysToEpoch = 693959;  // year 0 to 1899-12-30
constexpr long long cDaysIn400Years = 146097;
constexpr long long cDaysInCentury = 36524;
constexpr long long cDaysIn4Years = 1461;
constexpr double cSecondsPerDay = 86400.0;
constexpr double cHalfSecond = 0.5 / 86400.0;

// Seconds into the day, rounded to the nearest second. NOTE: a time in the
// last half second of a day would round up to the next day's midnight
// while the day part stays; it reads as 23:59:59 instead, never a whole
// day early.
long long secondsOfDay(double value) {
  double absolute = std::fabs(value);
  double fraction = absolute - std::floor(absolute);
  long long seconds = static_cast<long long>(std::floor(fraction * cSecondsPerDay + 0.5));
  // Example: 0.9999999 days is 86399.99 seconds, which rounds to 86400 and is held at 86399.
  return seconds >= 86400 ? 86399 : seconds;
}

}  // namespace

XpDateTime::XpDateTime() : m_dt(0.0), m_valid(false) {}

XpDateTime::XpDateTime(double value) : m_dt(value), m_valid(inRange(value)) {}

XpDateTime::XpDateTime(const XpDateTime& other) : m_dt(other.m_dt), m_valid(other.m_valid) {}

XpDateTime::XpDateTime(int year, int month, int day, int hour, int minute, int second) : m_dt(0.0), m_valid(false) {
  SetDateTime(year, month, day, hour, minute, second);
}

XpDateTime::XpDateTime(const time_t& time) : m_dt(0.0), m_valid(false) { *this = time; }

XpDateTime& XpDateTime::operator=(const XpDateTime& other) {
  m_dt = other.m_dt;
  m_valid = other.m_valid;
  return *this;
}

XpDateTime& XpDateTime::operator=(double value) {
  m_dt = value;
  m_valid = inRange(value);
  return *this;
}

// Leaves the object unchanged when localtime_r fails or compose rejects the local fields, such as
// a year outside 100 to 9998; a leap second (tm_sec 60) is read as 59 because compose accepts at
// most 59.
XpDateTime& XpDateTime::operator=(const time_t& time) {
  struct tm local;
  if (::localtime_r(&time, &local) == nullptr) return *this;
  double value = 0.0;
  if (compose(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
              local.tm_sec > 59 ? 59 : local.tm_sec, value)) {
    m_dt = value;
    m_valid = true;
  }
  return *this;
}

bool XpDateTime::inRange(double value) { return value >= cMinValue && value <= cMaxValue; }

bool XpDateTime::IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int XpDateTime::GetMonthDays(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : cDaysInMonth[month];
}

int XpDateTime::GetTotalDays(int year, int month, int day) {
  if (month < 1 || month > 12) return 0;
  return day + cDaysBeforeMonth[month] + (month >= 3 && IsLeapYear(year) ? 1 : 0);
}

// Counts days from year 0 as 365 per year plus the leap days of earlier years, then adds the month
// and day offsets; y/4 already counts this year's leap day, so it is taken back for January and
// February. Example: 2000-01-01 gives 730486, less the leap day 730485, minus cDaysToEpoch 36526.
// Before the origin the time is subtracted, so 06:00 on day -1 is stored as -1.25.
bool XpDateTime::compose(int year, int month, int day, int hour, int minute, int second, double& value) {
  if (year < 100 || year > 9998 || month < 1 || month > 12 || day < 1 || day > GetMonthDays(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  long long y = year;
  long long dayNumber = y * 365 + y / 4 - y / 100 + y / 400 + cDaysBeforeMonth[month] + day;
  if (IsLeapYear(year) && month <= 2) --dayNumber;
  dayNumber -= cDaysToEpoch;
  double time = (hour * 3600 + minute * 60 + second) / cSecondsPerDay;
  value = dayNumber >= 0 ? static_cast<double>(dayNumber) + time : static_cast<double>(dayNumber) - time;
  return true;
}

// Splits the day number, counted from year 0 as compose counts it, into 400-year, 100-year, 4-year
// and single-year blocks. A 4-year block starts with its leap year, except the first block of the
// second to fourth centuries, which has none (leapBlock false). dayOfWeek is 0 for Sunday:
// 1900-01-01 has n = 693961, and (n - 1) % 7 = 1, a Monday.
bool XpDateTime::decompose(double value, Fields& f) {
  if (!inRange(value)) return false;
  long long seconds = secondsOfDay(value);
  f.hour = static_cast<int>(seconds / 3600);
  f.minute = static_cast<int>((seconds / 60) % 60);
  f.second = static_cast<int>(seconds % 60);

  long long n = static_cast<long long>(std::trunc(value)) + cDaysToEpoch;
  f.dayOfWeek = static_cast<int>((n - 1) % 7);
  long long c400 = n / cDaysIn400Years;
  n %= cDaysIn400Years;
  long long k = (n - 1) / cDaysInCentury;
  long long q4 = 0;
  long long d4 = 0;
  bool leapBlock = true;
  if (k != 0) {
    n = (n - 1) % cDaysInCentury;
    q4 = (n + 1) / cDaysIn4Years;
    if (q4 != 0) {
      d4 = (n + 1) % cDaysIn4Years;
    } else {
      leapBlock = false;
      d4 = n;
    }
  } else {
    q4 = n / cDaysIn4Years;
    d4 = n % cDaysIn4Years;
  }
  long long y = 0;
  if (leapBlock) {
    y = (d4 - 1) / 365;
    if (y != 0) d4 = (d4 - 1) % 365;
  } else {
    y = d4 / 365;
    d4 %= 365;
  }
  f.year = static_cast<int>(400 * c400 + 100 * k + 4 * q4 + y);
  // Index 59 of a leap year's 0-based days is February 29; 2000-02-29 reduces to n = 59 in its
  // 400-year block, with k, q4 and y all 0. Later days step back by one so that the common-year
  // table fits.
  if (y == 0 && leapBlock) {
    if (d4 == 59) {
      f.month = 2;
      f.day = 29;
      return true;
    }
    if (d4 >= 60) --d4;
  }
  ++d4;
  // d4 / 32 + 1 never overshoots, since no month has 32 days, and the loop then walks forward. Day
  // 60 starts at month 2, moves to 3 because 59 < 60, and stops since 90 is not below 60, giving
  // March 1.
  int month = static_cast<int>(d4 / 32 + 1);
  while (month < 12 && cDaysBeforeMonth[month + 1] < d4) ++month;
  f.month = month;
  f.day = static_cast<int>(d4 - cDaysBeforeMonth[month]);
  return true;
}

// Returns -1 when the object is invalid; otherwise the fields are read as local time and handed to
// mktime.
XpDateTime::operator long() const {
  Fields f;
  if (!m_valid || !decompose(m_dt, f)) return -1;
  struct tm record = XpMakeBrokenDownTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
  record.tm_wday = f.dayOfWeek;
  // NOTE: the system decides whether daylight saving applies, so that a
  // value made from a time_t converts back to the same time_t all year.
  record.tm_isdst = -1;
  return static_cast<long>(::mktime(&record));
}

// A rejected set keeps the old m_dt but marks the object invalid.
bool XpDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  double value = 0.0;
  m_valid = compose(year, month, day, hour, minute, second, value);
  if (m_valid) m_dt = value;
  return m_valid;
}

bool XpDateTime::GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                             int& dayOfWeek) const {
  Fields f;
  if (!m_valid || !decompose(m_dt, f)) return false;
  year = f.year;
  month = f.month;
  day = f.day;
  hour = f.hour;
  minute = f.minute;
  second = f.second;
  dayOfWeek = f.dayOfWeek;
  return true;
}

#define XP_DATETIME_GETTER(name, expression)         \
  int XpDateTime::name() const {                     \
    Fields f;                                        \
    if (!m_valid || !decompose(m_dt, f)) return -1;  \
    return expression;                               \
  }
XP_DATETIME_GETTER(GetYear, f.year)
XP_DATETIME_GETTER(GetMonth, f.month)
XP_DATETIME_GETTER(GetDay, f.day)
XP_DATETIME_GETTER(GetHour, f.hour)
XP_DATETIME_GETTER(GetMinute, f.minute)
XP_DATETIME_GETTER(GetSecond, f.second)
XP_DATETIME_GETTER(GetDayOfWeek, f.dayOfWeek)
XP_DATETIME_GETTER(GetDayOfYear, GetTotalDays(f.year, f.month, f.day))
#undef XP_DATETIME_GETTER

bool XpDateTime::FromString(const char* text, const char* format) {
  if (text == nullptr || format == nullptr) return false;
  int fields[6] = {0, 0, 0, 0, 0, 0};
  int count = std::sscanf(text, format, &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5]);
  // format must convert ints in the order year, month, day, hour, minute, second. At least the
  // three date fields must convert, and sscanf's EOF (-1) on empty text also fails. Unconverted
  // time fields become 0.
  if (count < 3 || count > 6) return false;
  for (int i = count; i < 6; ++i) fields[i] = 0;
  return SetDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}

XpDateTime XpDateTime::GetNow() {
  time_t now = ::time(nullptr);
  return XpDateTime(now);
}

// Gives this minus other in seconds, taking day parts and rounded seconds-of-day separately. This
// agrees with the linear scale for negative values: -1.25 minus 0 gives -86400 + 21600 = -64800,
// the same as -0.75 days.
bool XpDateTime::Span(const XpDateTime& other, long long& seconds) const {
  seconds = 0;
  if (!m_valid || !other.m_valid) return false;
  long long dayThis = static_cast<long long>(std::trunc(m_dt));
  long long dayOther = static_cast<long long>(std::trunc(other.m_dt));
  seconds = (dayThis - dayOther) * 86400 + (secondsOfDay(m_dt) - secondsOfDay(other.m_dt));
  return true;
}

// Reads the stored fields as UTC, turns them into an instant with timegm, then sets them from that
// instant's local time; a failure at any step leaves the object invalid.
bool XpDateTime::GmtToLocalTime() {
  Fields f = {0, 0, 0, 0, 0, 0, 0};
  if (!m_valid || !decompose(m_dt, f)) {
    m_valid = false;
    return false;
  }
  struct tm record = XpMakeBrokenDownTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
  time_t instant = ::timegm(&record);
  struct tm local;
  if (::localtime_r(&instant, &local) == nullptr) {
    m_valid = false;
    return false;
  }
  return SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec > 59 ? 59 : local.tm_sec);
}

double XpDateTime::toScale(double value) { return value >= 0 ? value : 2 * std::ceil(value) - value; }
double XpDateTime::fromScale(double value) { return value >= 0 ? value : 2 * std::floor(value) - value; }

bool XpDateTime::operator==(const XpDateTime& other) const { return toScale(m_dt) == toScale(other.m_dt); }
bool XpDateTime::operator!=(const XpDateTime& other) const { return toScale(m_dt) != toScale(other.m_dt); }
bool XpDateTime::operator<(const XpDateTime& other) const { return toScale(m_dt) < toScale(other.m_dt); }
bool XpDateTime::operator>(const XpDateTime& other) const { return toScale(m_dt) > toScale(other.m_dt); }
bool XpDateTime::operator<=(const XpDateTime& other) const { return toScale(m_dt) <= toScale(other.m_dt); }
bool XpDateTime::operator>=(const XpDateTime& other) const { return toScale(m_dt) >= toScale(other.m_dt); }

XpDateTimeSpan XpDateTime::operator-(const XpDateTime& other) const {
  return XpDateTimeSpan(toScale(m_dt) - toScale(other.m_dt));
}

// The new object's validity comes from inRange alone, while the compound forms below also keep an
// existing invalid state.
XpDateTime XpDateTime::operator+(const XpDateTimeSpan& span) const {
  return XpDateTime(fromScale(toScale(m_dt) + static_cast<double>(span)));
}

XpDateTime XpDateTime::operator-(const XpDateTimeSpan& span) const {
  return XpDateTime(fromScale(toScale(m_dt) - static_cast<double>(span)));
}

XpDateTime& XpDateTime::operator+=(const XpDateTimeSpan& span) {
  m_dt = fromScale(toScale(m_dt) + static_cast<double>(span));
  m_valid = m_valid && inRange(m_dt);
  return *this;
}

XpDateTime& XpDateTime::operator-=(const XpDateTimeSpan& span) {
  m_dt = fromScale(toScale(m_dt) - static_cast<double>(span));
  m_valid = m_valid && inRange(m_dt);
  return *this;
}

bool XpDateTime::shiftSeconds(long long seconds) {
  m_dt = fromScale(toScale(m_dt) + static_cast<double>(seconds) / cSecondsPerDay);
  m_valid = inRange(m_dt);
  return m_valid;
}

bool XpDateTime::ShiftToFoward(int hours, int minutes, int seconds) {
  // Multiplying by 3600LL widens to long long before any product can overflow int.
  return shiftSeconds(hours * 3600LL + minutes * 60LL + seconds);
}

bool XpDateTime::ShiftToBackward(int hours, int minutes, int seconds) {
  return shiftSeconds(-(hours * 3600LL + minutes * 60LL + seconds));
}

// Only the month is set in the zeroed record, and strftime names it for the current C locale.
// strftime returns 0 when the text does not fit, so the explicit terminator then yields an empty
// string.
XpStringT<char> XpDateTime::GetLocalizedMonthString(int month, bool abbreviated) {
  if (month < 1 || month > 12) return XpStringT<char>("");
  struct tm record;
  std::memset(&record, 0, sizeof record);
  record.tm_mon = month - 1;
  char buffer[128];
  size_t length = std::strftime(buffer, sizeof buffer, abbreviated ? "%b" : "%B", &record);
  buffer[length] = '\0';
  return XpStringT<char>(buffer);
}

XpStringT<char> XpDateTime::GetLocalizedWeekdayString(int dayOfWeek, bool abbreviated) {
  if (dayOfWeek < 0 || dayOfWeek > 6) return XpStringT<char>("");
  struct tm record;
  std::memset(&record, 0, sizeof record);
  record.tm_wday = dayOfWeek;
  char buffer[128];
  size_t length = std::strftime(buffer, sizeof buffer, abbreviated ? "%a" : "%A", &record);
  buffer[length] = '\0';
  return XpStringT<char>(buffer);
}

XpStringT<char> XpDateTime::GetLocalizedDateTimeString(DateFormat, TimeFormat, bool) const {
  // An invalid value has no instant to show: empty, like the other texts.
  if (!m_valid) return XpStringT<char>("");
  return _XpDateTimeSub_Mac().GetLocalizedDateTimeString(*this);
}

XpStringT<char> XpDateTime::GetLocalizedDateString(DateFormat dateFormat) const {
  if (!m_valid) return XpStringT<char>("");
  return _XpDateTimeSub_Mac().GetLocalizedDateString(*this, dateFormat == dateFormatShort);
}

XpStringT<char> XpDateTime::GetLocalizedTimeString(TimeFormat, bool) const {
  if (!m_valid) return XpStringT<char>("");
  return _XpDateTimeSub_Mac().GetLocalizedTimeString(*this);
}
