#pragma once

// The difference between two XpDateTime values, in days (fractions are
// parts of a day; negative spans allowed). Valid while its absolute value
// is at most the width of the date range, 3615899 days 23:59:59. A plain
// value: copy freely, no resources, no shared state.
class XpDateTimeSpan {
 public:
  XpDateTimeSpan();
  XpDateTimeSpan(double days);
  XpDateTimeSpan(long long days, int hours, int minutes, int seconds);
  virtual ~XpDateTimeSpan() {}

  void SetDateTimeSpan(long long days, int hours, int minutes, int seconds);
  XpDateTimeSpan& operator=(double days);

  // Clears the flag when the value is out of range; never sets it.
  void checkRange();
  bool IsValid() const { return m_valid; }

  operator double() const { return m_span; }

  int GetDays() const;
  int GetTotalDays() const;
  int GetTotalHours() const;
  long long GetTotalMinutes() const;
  long long GetTotalSeconds() const;
  // Remainders keep the sign of the total.
  int GetHours() const;
  int GetMinutes() const;
  int GetSeconds() const;

  // Both must be valid; otherwise the result is 0 and not valid.
  XpDateTimeSpan operator+(const XpDateTimeSpan& other) const;
  XpDateTimeSpan operator-(const XpDateTimeSpan& other) const;
  XpDateTimeSpan& operator+=(const XpDateTimeSpan& other);
  XpDateTimeSpan& operator-=(const XpDateTimeSpan& other);
  XpDateTimeSpan operator-() const;

  bool operator==(const XpDateTimeSpan& other) const;
  bool operator!=(const XpDateTimeSpan& other) const;
  bool operator<(const XpDateTimeSpan& other) const;
  bool operator>(const XpDateTimeSpan& other) const;
  bool operator<=(const XpDateTimeSpan& other) const;
  bool operator>=(const XpDateTimeSpan& other) const;

 private:
  double total(double factor) const;

  bool m_valid;
  double m_span;
};
