#pragma once

#include <ctime>

#include "XpDateTimeSpan.h"
#include "XpString.h"

// A local calendar date and time held as days since 1899-12-30 00:00 with
// the time of day as fraction; for negative values the integer part is the
// day and the absolute fraction the time (-1.25 is 1899-12-29 06:00). Valid
// from 0100-01-01 00:00:00 to 9999-12-31 23:59:59. Comparisons, differences
// and shifts use a continuous scale on which -1.75 lies after -1.25.
// Failures show as the flag, false results, -1 from getters and empty
// texts. A plain value: copy freely; usable from any thread.
//
// NOTE: the double and time_t (long) constructors and assignments are both
// offered; pass a literal as 0.0, an integer through a time_t variable.
class XpDateTime {
 public:
  enum DateFormat { dateFormatShort = 0, dateFormatLong = 1 };
  // The time text has one form; the value only names it.
  enum TimeFormat { timeFormatDefault = 0 };

  XpDateTime();
  XpDateTime(double value);
  XpDateTime(const XpDateTime& other);
  XpDateTime(int year, int month, int day, int hour, int minute, int second);
  XpDateTime(const time_t& time);
  virtual ~XpDateTime() {}

  XpDateTime& operator=(const XpDateTime& other);
  XpDateTime& operator=(double value);
  // Unchanged when the system cannot convert the time.
  XpDateTime& operator=(const time_t& time);

  bool IsValid() const { return m_valid; }
  operator double() const { return m_dt; }
  // The instant of the local fields, or -1 when not valid.
  operator long() const;

  bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
  bool GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                   int& dayOfWeek) const;
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 0 = Sunday
  int GetDayOfYear() const;  // from 1

  // `format` scans integers in the order year, month, day, hour, minute,
  // second; 3 to 6 of them are accepted, missing time items are 0.
  bool FromString(const char* text, const char* format);

  static XpDateTime GetNow();
  static bool IsLeapYear(int year);
  static int GetMonthDays(int year, int month);
  static int GetTotalDays(int year, int month, int day);

  // this - other in whole seconds; false and 0 unless both are valid.
  bool Span(const XpDateTime& other, long long& seconds) const;
  // Reads the fields as UTC and replaces them by the same instant's local
  // fields.
  bool GmtToLocalTime();

  bool operator==(const XpDateTime& other) const;
  bool operator!=(const XpDateTime& other) const;
  bool operator<(const XpDateTime& other) const;
  bool operator>(const XpDateTime& other) const;
  bool operator<=(const XpDateTime& other) const;
  bool operator>=(const XpDateTime& other) const;

  XpDateTimeSpan operator-(const XpDateTime& other) const;
  XpDateTime operator+(const XpDateTimeSpan& span) const;
  XpDateTime operator-(const XpDateTimeSpan& span) const;
  // A value that leaves the range clears the flag; nothing sets it.
  XpDateTime& operator+=(const XpDateTimeSpan& span);
  XpDateTime& operator-=(const XpDateTimeSpan& span);

  bool ShiftToFoward(int hours, int minutes, int seconds);
  bool ShiftToBackward(int hours, int minutes, int seconds);

  static XpStringT<char> GetLocalizedMonthString(int month, bool abbreviated);
  static XpStringT<char> GetLocalizedWeekdayString(int dayOfWeek, bool abbreviated);
  // Texts in the process's locale and time zone: date and time medium;
  // the date short (dateFormatShort) or long; the time long. Empty when
  // the value is not valid.
  XpStringT<char> GetLocalizedDateTimeString(DateFormat dateFormat, TimeFormat timeFormat,
                                             bool withSeconds) const;
  XpStringT<char> GetLocalizedDateString(DateFormat dateFormat) const;
  XpStringT<char> GetLocalizedTimeString(TimeFormat timeFormat, bool withSeconds) const;

  static constexpr double cMinValue = -657434.0;
  static constexpr double cMaxValue = 2958465.0 + 86399.0 / 86400.0;

 private:
  struct Fields {
    int year, month, day, hour, minute, second, dayOfWeek;
  };
  static bool decompose(double value, Fields& fields);
  static bool compose(int year, int month, int day, int hour, int minute, int second, double& value);
  static bool inRange(double value);
  static double toScale(double value);
  static double fromScale(double value);
  bool shiftSeconds(long long seconds);

  double m_dt;
  bool m_valid;
};
