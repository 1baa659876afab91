#pragma once

#include <ctime>

// A calendar date and time of day as the C time functions take it; the
// rest of the record is zero.
inline struct tm XpMakeBrokenDownTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm record {};
  record.tm_year = year - 1900;
  record.tm_mon = month - 1;
  record.tm_mday = day;
  record.tm_hour = hour;
  record.tm_min = minute;
  record.tm_sec = second;
  return record;
}
