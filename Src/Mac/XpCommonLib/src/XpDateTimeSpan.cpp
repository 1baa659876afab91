/*
 * Holds a signed length of time as days with a fraction, plus a validity flag that each setter
 * recomputes against a bound of just under 3615900 days. Arithmetic carries invalidity forward,
 * and the total and part getters round to the nearest second before truncating to their unit.
 */
#include "XpDateTimeSpan.h"

#include <cmath>

namespace {

// 86399/86400 is the start of a day's last whole second, so the largest span ends at 23:59:59 of
// its last day.
constexpr double cMaxSpan = 3615899.0 + 86399.0 / 86400.0;
constexpr double cHalfSecond = 0.5 / 86400.0;

bool spanInRange(double value) { return std::fabs(value) <= cMaxSpan; }

}  // namespace

XpDateTimeSpan::XpDateTimeSpan() : m_valid(true), m_span(0.0) {}

XpDateTimeSpan::XpDateTimeSpan(double days) : m_valid(spanInRange(days)), m_span(days) {}

XpDateTimeSpan::XpDateTimeSpan(long long days, int hours, int minutes, int seconds) : m_valid(true), m_span(0.0) {
  SetDateTimeSpan(days, hours, minutes, seconds);
}

void XpDateTimeSpan::SetDateTimeSpan(long long days, int hours, int minutes, int seconds) {
  m_span = static_cast<double>(days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
  m_valid = spanInRange(m_span);
}

XpDateTimeSpan& XpDateTimeSpan::operator=(double days) {
  m_span = days;
  m_valid = spanInRange(days);
  return *this;
}

void XpDateTimeSpan::checkRange() {
  if (!spanInRange(m_span)) m_valid = false;
}

// Truncates without the half-second rounding: a span 0.4 seconds short of 2 days gives 1 here but
// 2 from GetTotalDays.
int XpDateTimeSpan::GetDays() const { return static_cast<int>(std::trunc(m_span)); }

double XpDateTimeSpan::total(double factor) const {
  // Example: 59.6 seconds is 59.6/86400 days; adding half a second and scaling by 86400 gives
  // 60.1, which truncates to 60.
  double rounded = m_span >= 0 ? m_span + cHalfSecond : m_span - cHalfSecond;
  return std::trunc(rounded * factor);
}

int XpDateTimeSpan::GetTotalDays() const { return static_cast<int>(total(1.0)); }
int XpDateTimeSpan::GetTotalHours() const { return static_cast<int>(total(24.0)); }
long long XpDateTimeSpan::GetTotalMinutes() const { return static_cast<long long>(total(1440.0)); }
long long XpDateTimeSpan::GetTotalSeconds() const { return static_cast<long long>(total(86400.0)); }
// The remainder keeps the sign, so -1.5 days gives -36 total hours and -12 here.
int XpDateTimeSpan::GetHours() const { return GetTotalHours() % 24; }
int XpDateTimeSpan::GetMinutes() const { return static_cast<int>(GetTotalMinutes() % 60); }
int XpDateTimeSpan::GetSeconds() const { return static_cast<int>(GetTotalSeconds() % 60); }

XpDateTimeSpan XpDateTimeSpan::operator+(const XpDateTimeSpan& other) const {
  XpDateTimeSpan result(*this);
  result += other;
  return result;
}

XpDateTimeSpan XpDateTimeSpan::operator-(const XpDateTimeSpan& other) const {
  XpDateTimeSpan result(*this);
  result -= other;
  return result;
}

XpDateTimeSpan& XpDateTimeSpan::operator+=(const XpDateTimeSpan& other) {
  // An invalid operand zeroes the result and marks it invalid, so invalidity spreads through
  // chains of sums.
  if (m_valid && other.m_valid) {
    m_span += other.m_span;
    m_valid = spanInRange(m_span);
  } else {
    m_span = 0.0;
    m_valid = false;
  }
  return *this;
}

XpDateTimeSpan& XpDateTimeSpan::operator-=(const XpDateTimeSpan& other) {
  if (m_valid && other.m_valid) {
    m_span -= other.m_span;
    m_valid = spanInRange(m_span);
  } else {
    m_span = 0.0;
    m_valid = false;
  }
  return *this;
}

XpDateTimeSpan XpDateTimeSpan::operator-() const { return XpDateTimeSpan(-m_span); }

bool XpDateTimeSpan::operator==(const XpDateTimeSpan& other) const {
  return m_valid == other.m_valid && m_span == other.m_span;
}
bool XpDateTimeSpan::operator!=(const XpDateTimeSpan& other) const { return !(*this == other); }
// < and > are false whenever either span is invalid; <= and >= hold between two invalid spans only
// when their values are equal.
bool XpDateTimeSpan::operator<(const XpDateTimeSpan& other) const {
  return m_valid && other.m_valid && m_span < other.m_span;
}
bool XpDateTimeSpan::operator>(const XpDateTimeSpan& other) const {
  return m_valid && other.m_valid && m_span > other.m_span;
}
bool XpDateTimeSpan::operator<=(const XpDateTimeSpan& other) const {
  if (m_valid && other.m_valid) return m_span <= other.m_span;
  return !m_valid && !other.m_valid && m_span == other.m_span;
}
bool XpDateTimeSpan::operator>=(const XpDateTimeSpan& other) const {
  if (m_valid && other.m_valid) return m_span >= other.m_span;
  return !m_valid && !other.m_valid && m_span == other.m_span;
}
