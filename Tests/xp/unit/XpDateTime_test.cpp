/*
 * Checks XpDateTime and XpDateTimeSpan against worked serial values, where a date is a count of
 * days from 1899-12-30 and the time of day is the fraction. Most tests build a value from fields
 * or from a double, then read it back through the getters, comparisons and arithmetic operators.
 * Out-of-range or impossible input is checked to leave the validity flag false. Local-time and
 * localized-text cases run in the XpDateTimeInZone fixture, which pins the process time zone for
 * one test at a time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "XpDateTime.h"
#include "XpDateTimeSpan.h"
#include "_XpDateTimeSub_Mac.h"

namespace {

// A null buffer is mapped to "" because std::string cannot be built from a null pointer; tests of
// invalid values expect "" either way.
std::string text(const XpStringT<char>& value) { return value.GetBuffer() != nullptr ? value.GetBuffer() : ""; }

// A zone with a fixed offset and no daylight saving makes local-time cases
// exact; the previous zone is restored afterwards.
class XpDateTimeInZone : public ::testing::Test {
 protected:
  // JST-9 is POSIX notation for a zone nine hours ahead of UTC, with the sign inverted, so
  // 1970-01-01 00:00 UTC reads as 09:00 local. tzset makes the C library reread TZ at once.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    // The text is copied before setenv runs, because the pointer getenv returned may not survive a
    // change to TZ.
    if (hadZone_) oldZone_ = old;
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
  }
  void TearDown() override {
    // An absent TZ is removed again rather than set to some value, so the process falls back to
    // its own default zone.
    if (hadZone_) {
      ::setenv("TZ", oldZone_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // oldZone_ holds the saved text only when hadZone_ is true.
  bool hadZone_ = false;
  std::string oldZone_;
};

struct FieldCase {
  int year, month, day, hour, minute, second;
  double value;
};

TEST(XpDateTime, FieldsToValueAndBack) {
  // 1900-01-01 is 2.0 because 1899-12-30 is 0 and 1899-12-31 is 1. On the negative side only the
  // integer part counts backwards: -1.25 is 1899-12-29 06:00 and -1.75 is 1899-12-29 18:00, since
  // the fraction is always the time of day.
  const FieldCase cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},      {1900, 1, 1, 0, 0, 0, 2.0},         {1970, 1, 1, 0, 0, 0, 25569.0},
      {1899, 12, 29, 6, 0, 0, -1.25},    {1899, 12, 29, 18, 0, 0, -1.75},    {2000, 2, 29, 12, 0, 0, 36585.5},
      {9998, 12, 31, 0, 0, 0, 2958100.0}, {100, 1, 1, 0, 0, 0, -657434.0},   {2024, 3, 1, 0, 0, 0, 45352.0},
  };
  for (const FieldCase& c : cases) {
    // Each case runs both ways: fields to a value through the constructor, then the value back to
    // fields through GetDateTime.
    XpDateTime made(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_TRUE(made.IsValid()) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_DOUBLE_EQ(static_cast<double>(made), c.value) << c.year << "-" << c.month << "-" << c.day;
    XpDateTime read(c.value);
    // dow is received but not checked here; DayOfWeekAndOfYear covers it.
    int y, mo, d, h, mi, sec, dow;
    ASSERT_TRUE(read.GetDateTime(y, mo, d, h, mi, sec, dow)) << c.value;
    EXPECT_EQ(y, c.year) << c.value;
    EXPECT_EQ(mo, c.month) << c.value;
    EXPECT_EQ(d, c.day) << c.value;
    EXPECT_EQ(h, c.hour) << c.value;
    EXPECT_EQ(mi, c.minute) << c.value;
    EXPECT_EQ(sec, c.second) << c.value;
  }
}

// 1900 is not a leap year, so its 29 February is refused. Years 99 and 9999 are refused by the
// field setter, although the serial range reaches into 9999 (see RangeEnds).
TEST(XpDateTime, RefusedFields) {
  struct Case {
    int year, month, day, hour, minute, second;
  } refused[] = {{1900, 2, 29, 0, 0, 0}, {99, 1, 1, 0, 0, 0},   {9999, 1, 1, 0, 0, 0}, {2000, 13, 1, 0, 0, 0},
                 {2000, 0, 1, 0, 0, 0},  {2000, 4, 31, 0, 0, 0}, {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0},
                 {2000, 1, 1, 0, 0, 60}, {2000, 1, 0, 0, 0, 0}};
  for (const Case& c : refused) {
    // Each case starts from the valid 2.0, so a false IsValid shows that a refused SetDateTime
    // clears the flag rather than keeping the old value.
    XpDateTime value(2.0);
    EXPECT_FALSE(value.SetDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second)) << c.year << "-" << c.month;
    EXPECT_FALSE(value.IsValid());
  }
  // A default, invalid value becomes valid once a correct date is set. 2000 is a leap year because
  // it is divisible by 400.
  XpDateTime leap;
  EXPECT_TRUE(leap.SetDateTime(2000, 2, 29, 0, 0, 0));
}

// 2958465.5 is 9999-12-31 12:00. cMaxValue reads 59 seconds, so it lies in the last second of the
// range. -657434.0 is the earliest value accepted; NaN is refused, since every ordered comparison
// with NaN is false.
TEST(XpDateTime, RangeEnds) {
  XpDateTime last(2958465.5);
  EXPECT_TRUE(last.IsValid());
  EXPECT_EQ(last.GetYear(), 9999);
  EXPECT_EQ(last.GetMonth(), 12);
  EXPECT_EQ(last.GetDay(), 31);
  EXPECT_EQ(last.GetHour(), 12);
  EXPECT_TRUE(XpDateTime(XpDateTime::cMaxValue).IsValid());
  EXPECT_EQ(XpDateTime(XpDateTime::cMaxValue).GetSecond(), 59);
  EXPECT_FALSE(XpDateTime(2958466.0).IsValid());
  EXPECT_TRUE(XpDateTime(-657434.0).IsValid());
  EXPECT_FALSE(XpDateTime(-657434.5).IsValid());
  EXPECT_FALSE(XpDateTime(std::nan("")).IsValid());
}

TEST(XpDateTime, LastHalfSecondOfADayStaysOnThatDay) {
  // 86399.7 s is 0.3 s before midnight. Rounding to the nearest second would give 1900-01-01
  // 00:00:00, so the getters must keep 23:59:59 on the 31st.
  XpDateTime late(1.0 + 86399.7 / 86400.0);  // 1899-12-31 23:59:59.7
  EXPECT_EQ(late.GetDay(), 31);
  EXPECT_EQ(late.GetHour(), 23);
  EXPECT_EQ(late.GetMinute(), 59);
  EXPECT_EQ(late.GetSecond(), 59);
}

TEST(XpDateTime, DefaultIsInvalidAndGettersSayMinusOne) {
  XpDateTime value;
  EXPECT_FALSE(value.IsValid());
  // An invalid value answers -1 from every field getter, -1 from the long conversion, and "" for
  // localized text.
  const int got[] = {value.GetYear(),   value.GetMonth(),  value.GetDay(),       value.GetHour(),
                     value.GetMinute(), value.GetSecond(), value.GetDayOfWeek(), value.GetDayOfYear()};
  for (int field : got) EXPECT_EQ(field, -1);
  EXPECT_EQ(static_cast<long>(value), -1L);
  EXPECT_EQ(text(value.GetLocalizedDateTimeString(XpDateTime::dateFormatShort, XpDateTime::timeFormatDefault, false)),
            "");
}

TEST(XpDateTime, DayOfWeekAndOfYear) {
  struct Case {
    double value;
    int dayOfWeek;
    int dayOfYear;
  } cases[] = {{0.0, 6, 364}, {2.0, 1, 1}, {25569.0, 4, 1}, {36585.0, 2, 60}, {-1.75, 5, 363}};
  for (const Case& c : cases) {
    XpDateTime value(c.value);
    EXPECT_EQ(value.GetDayOfWeek(), c.dayOfWeek) << c.value;
    EXPECT_EQ(value.GetDayOfYear(), c.dayOfYear) << c.value;
  }
}

TEST(XpDateTime, CalendarHelpers) {
  EXPECT_FALSE(XpDateTime::IsLeapYear(1900));
  EXPECT_TRUE(XpDateTime::IsLeapYear(2000));
  EXPECT_TRUE(XpDateTime::IsLeapYear(2024));
  EXPECT_FALSE(XpDateTime::IsLeapYear(2023));
  EXPECT_EQ(XpDateTime::GetMonthDays(2000, 2), 29);
  EXPECT_EQ(XpDateTime::GetMonthDays(1900, 2), 28);
  EXPECT_EQ(XpDateTime::GetMonthDays(2001, 4), 30);
  // GetTotalDays counts the given day itself: 2000-03-01 is 31 + 29 + 1 = 61, and the same date in
  // 2001 is 31 + 28 + 1 = 60.
  EXPECT_EQ(XpDateTime::GetTotalDays(2000, 3, 1), 61);
  EXPECT_EQ(XpDateTime::GetTotalDays(2001, 3, 1), 60);
  EXPECT_EQ(XpDateTime::GetTotalDays(2001, 12, 31), 365);
}

TEST(XpDateTime, NegativeValuesOrderOnTheContinuousScale) {
  // As doubles, -1.25 is greater than -1.75, yet 06:00 must come before 18:00 of the same day.
  // Comparison and subtraction therefore work on continuous time, and the difference is 0.5 day =
  // 43200 s.
  XpDateTime morning(-1.25), evening(-1.75), nextDay(0.0);
  EXPECT_LT(morning, evening);
  EXPECT_GT(evening, morning);
  EXPECT_LT(evening, nextDay);
  EXPECT_TRUE(morning <= morning && morning >= morning && morning == XpDateTime(-1.25));
  EXPECT_TRUE(morning != evening);
  long long seconds = 0;
  ASSERT_TRUE(evening.Span(morning, seconds));
  EXPECT_EQ(seconds, 43200);
  XpDateTimeSpan difference = evening - morning;
  EXPECT_TRUE(difference.IsValid());
  EXPECT_NEAR(static_cast<double>(difference), 0.5, 1e-12);
  XpDateTime back = morning + XpDateTimeSpan(0.5);
  EXPECT_DOUBLE_EQ(static_cast<double>(back), -1.75);
  EXPECT_DOUBLE_EQ(static_cast<double>(evening - XpDateTimeSpan(0.5)), -1.25);
  XpDateTime crossing(-1.75);
  // Plain double addition would give -1.5, which is 12:00 on 1899-12-29. Continuous time gives 0.0
  // instead, midnight of 1899-12-30.
  crossing += XpDateTimeSpan(0.25);  // 18:00 + 6 h = midnight of the next day
  EXPECT_DOUBLE_EQ(static_cast<double>(crossing), 0.0);
}

TEST(XpDateTime, SpanNeedsBothValid) {
  // Span returns false and sets seconds to 0 when either side is invalid. In the valid case, 2.5 −
  // 1.0 = 1.5 days = 129600 s.
  long long seconds = 99;
  EXPECT_FALSE(XpDateTime().Span(XpDateTime(1.0), seconds));
  EXPECT_EQ(seconds, 0);
  EXPECT_FALSE(XpDateTime(1.0).Span(XpDateTime(), seconds));
  ASSERT_TRUE(XpDateTime(2.5).Span(XpDateTime(1.0), seconds));
  EXPECT_EQ(seconds, 129600);
}

TEST(XpDateTime, ShiftsAndInPlaceArithmeticKeepValidityHonest) {
  XpDateTime value(2000, 1, 1, 0, 0, 0);
  // ShiftToFoward(25, 1, 1) adds 25 h 1 min 1 s, so 2000-01-01 00:00:00 becomes 2000-01-02
  // 01:01:01. ShiftToBackward with the same amounts undoes it.
  EXPECT_TRUE(value.ShiftToFoward(25, 1, 1));
  EXPECT_EQ(value.GetDay(), 2);
  EXPECT_EQ(value.GetHour(), 1);
  EXPECT_EQ(value.GetMinute(), 1);
  EXPECT_EQ(value.GetSecond(), 1);
  EXPECT_TRUE(value.ShiftToBackward(25, 1, 1));
  EXPECT_EQ(value.GetDay(), 1);
  EXPECT_EQ(value.GetHour(), 0);
  XpDateTime edge(XpDateTime::cMaxValue);
  // One second past cMaxValue is refused.
  EXPECT_FALSE(edge.ShiftToFoward(0, 0, 1));
  XpDateTime pushed(2.0);
  // 2.0 + 3000000 days passes the upper end of 2958465.5.
  pushed += XpDateTimeSpan(3000000.0);
  EXPECT_FALSE(pushed.IsValid());  // out of range: the flag no longer claims validity
  XpDateTime invalid;
  invalid += XpDateTimeSpan(1.0);
  EXPECT_FALSE(invalid.IsValid());  // nothing sets the flag
  EXPECT_FALSE((XpDateTime(2.0) + XpDateTimeSpan(3000000.0)).IsValid());
}

TEST(XpDateTime, FromString) {
  struct Case {
    const char* text;
    const char* format;
    bool ok;
    double value;
  } cases[] = {
      {"2000-02-29", "%d-%d-%d", true, 36585.0},
      {"1970/01/01 12", "%d/%d/%d %d", true, 25569.5},
      {"1899-12-30 06:00:00", "%d-%d-%d %d:%d:%d", true, 0.25},
      {"2000-02", "%d-%d", false, 7.0},
      {"x", "%d-%d-%d", false, 7.0},
      {"1900-02-29", "%d-%d-%d", false, 7.0},
  };
  // FromString fails on too few numbers, on a non-number and on an impossible date, and each
  // failure leaves 7.0 untouched. "1970/01/01 12" gives 25569 + 12/24 = 25569.5.
  for (const Case& c : cases) {
    XpDateTime value(7.0);
    EXPECT_EQ(value.FromString(c.text, c.format), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(static_cast<double>(value), c.value) << c.text;
  }
  XpDateTime threeItems(5.5);
  // The starting value 5.5 carries 12:00, so reading zeros shows that fields absent from the
  // format are set to zero rather than kept.
  ASSERT_TRUE(threeItems.FromString("2001 1 2", "%d %d %d"));
  EXPECT_EQ(threeItems.GetHour(), 0);
  EXPECT_EQ(threeItems.GetMinute(), 0);
  EXPECT_EQ(threeItems.GetSecond(), 0);
  EXPECT_FALSE(XpDateTime().FromString(nullptr, "%d"));
}

TEST_F(XpDateTimeInZone, TimeConversions) {
  time_t epoch = 0;
  XpDateTime local(epoch);  // 1970-01-01 09:00 in this zone
  ASSERT_TRUE(local.IsValid());
  // Epoch 0 is 09:00 local here, giving 25569 + 9/24 = 25569.375. Converting back to long yields 0
  // again, so that conversion takes the zone offset back out.
  EXPECT_DOUBLE_EQ(static_cast<double>(local), 25569.375);
  EXPECT_EQ(static_cast<long>(local), 0L);
  time_t later = 86400 * 365;
  XpDateTime assigned;
  assigned = later;
  EXPECT_EQ(static_cast<long>(assigned), static_cast<long>(later));

  XpDateTime gmt(1970, 1, 1, 20, 0, 0);
  // GmtToLocalTime adds the nine hours: 20:00 on 01-01 becomes 05:00 on 01-02.
  ASSERT_TRUE(gmt.GmtToLocalTime());
  EXPECT_EQ(gmt.GetDay(), 2);
  EXPECT_EQ(gmt.GetHour(), 5);
  XpDateTime invalid;
  EXPECT_FALSE(invalid.GmtToLocalTime());

  // 03:00 local on 2000-01-01 minus nine hours lands on 1999-12-31 18:00.
  XpDateTime utc = _XpDateTimeSub_Mac().ConvertLocalTimeToUTC(XpDateTime(2000, 1, 1, 3, 0, 0));
  ASSERT_TRUE(utc.IsValid());
  EXPECT_EQ(utc.GetYear(), 1999);
  EXPECT_EQ(utc.GetHour(), 18);

  XpDateTime now = XpDateTime::GetNow();
  EXPECT_TRUE(now.IsValid());
  EXPECT_GE(now.GetYear(), 2024);
}

TEST_F(XpDateTimeInZone, LocalizedTexts) {
  XpDateTime value(2001, 2, 3, 4, 5, 6);
  std::string dateTime = text(value.GetLocalizedDateTimeString(XpDateTime::dateFormatShort, XpDateTime::timeFormatDefault, true));
  std::string shortDate = text(value.GetLocalizedDateString(XpDateTime::dateFormatShort));
  std::string longDate = text(value.GetLocalizedDateString(XpDateTime::dateFormatLong));
  std::string time = text(value.GetLocalizedTimeString(XpDateTime::timeFormatDefault, true));
  // The texts depend on the locale; in any locale they carry the fields.
  EXPECT_NE(dateTime.find("2001"), std::string::npos) << dateTime;
  EXPECT_NE(dateTime.find("05"), std::string::npos) << dateTime;
  EXPECT_NE(longDate.find("2001"), std::string::npos) << longDate;
  EXPECT_NE(shortDate.find('3'), std::string::npos) << shortDate;
  EXPECT_LT(shortDate.size(), longDate.size()) << shortDate << " / " << longDate;
  EXPECT_NE(time.find("05"), std::string::npos) << time;
  EXPECT_NE(time.find("06"), std::string::npos) << time;
  EXPECT_EQ(time.find("2001"), std::string::npos) << time;
  EXPECT_EQ(text(XpDateTime().GetLocalizedDateString(XpDateTime::dateFormatLong)), "");
  EXPECT_EQ(text(XpDateTime().GetLocalizedTimeString(XpDateTime::timeFormatDefault, false)), "");
}

TEST(XpDateTime, LocalizedNames) {
  // Months 1 to 12 and weekdays 0 to 6 give names; any index outside those ranges gives an empty
  // string. Weekday 6 abbreviated is "Sat", which matches 0 = Sunday.
  EXPECT_FALSE(XpDateTime::GetLocalizedMonthString(1, false).IsEmpty());
  EXPECT_FALSE(XpDateTime::GetLocalizedMonthString(12, true).IsEmpty());
  EXPECT_TRUE(XpDateTime::GetLocalizedMonthString(0, false).IsEmpty());
  EXPECT_TRUE(XpDateTime::GetLocalizedMonthString(13, true).IsEmpty());
  EXPECT_FALSE(XpDateTime::GetLocalizedWeekdayString(0, false).IsEmpty());
  EXPECT_TRUE(XpDateTime::GetLocalizedWeekdayString(7, false).IsEmpty());
  EXPECT_TRUE(XpDateTime::GetLocalizedWeekdayString(-1, true).IsEmpty());
  EXPECT_EQ(text(XpDateTime::GetLocalizedMonthString(1, false)), "January");  // the C locale
  EXPECT_EQ(text(XpDateTime::GetLocalizedWeekdayString(6, true)), "Sat");
}

TEST(XpDateTimeSpan, Fields) {
  // 1 day plus 25 h is 49 h, which is 49/24 = 2.0416… days. GetHours gives the remainder, 1, and
  // GetDays gives the whole days, 2.
  XpDateTimeSpan span(1, 25, 0, 0);
  EXPECT_TRUE(span.IsValid());
  EXPECT_NEAR(static_cast<double>(span), 2.0416666666666665, 1e-12);
  EXPECT_EQ(span.GetHours(), 1);
  EXPECT_EQ(span.GetTotalHours(), 49);
  EXPECT_EQ(span.GetDays(), 2);
  EXPECT_EQ(span.GetTotalDays(), 2);
  EXPECT_EQ(span.GetTotalMinutes(), 49 * 60);
  EXPECT_EQ(span.GetTotalSeconds(), 49 * 3600);
  XpDateTimeSpan negative(0, -1, -30, -15);
  // Negative components keep their sign in every getter: −(3600 + 1800 + 15) = −5415 s.
  EXPECT_EQ(negative.GetTotalSeconds(), -5415);
  EXPECT_EQ(negative.GetHours(), -1);
  EXPECT_EQ(negative.GetMinutes(), -30);
  EXPECT_EQ(negative.GetSeconds(), -15);
  EXPECT_EQ(XpDateTimeSpan(0, 0, 0, 59).GetSeconds(), 59);
}

TEST(XpDateTimeSpan, RangeAndArithmetic) {
  EXPECT_TRUE(XpDateTimeSpan().IsValid());
  // The valid range is a magnitude below 3615900 days, on either side of zero.
  EXPECT_TRUE(XpDateTimeSpan(3615899.0).IsValid());
  EXPECT_FALSE(XpDateTimeSpan(3615900.0).IsValid());
  EXPECT_FALSE(XpDateTimeSpan(-3615900.0).IsValid());
  XpDateTimeSpan big(3000000.0);
  XpDateTimeSpan sum = big + big;
  EXPECT_FALSE(sum.IsValid());
  // The sum of two valid spans keeps its value and only clears the flag.
  EXPECT_DOUBLE_EQ(static_cast<double>(sum), 6000000.0);  // kept though out of range
  XpDateTimeSpan withInvalid = XpDateTimeSpan(1.0) - XpDateTimeSpan(5000000.0);
  EXPECT_FALSE(withInvalid.IsValid());
  // An invalid operand makes the result 0.0 and invalid.
  EXPECT_DOUBLE_EQ(static_cast<double>(withInvalid), 0.0);
  XpDateTimeSpan negated = -XpDateTimeSpan(5000000.0);
  EXPECT_FALSE(negated.IsValid());
  EXPECT_TRUE((-XpDateTimeSpan(2.0)).IsValid());
  XpDateTimeSpan acc(1.0);
  acc += XpDateTimeSpan(0.5);
  acc -= XpDateTimeSpan(0.25);
  EXPECT_DOUBLE_EQ(static_cast<double>(acc), 1.25);
  XpDateTimeSpan outside(5000000.0);
  // Assigning a double checks the range again, so the span becomes valid.
  outside = 1.0;
  EXPECT_TRUE(outside.IsValid());
  outside.SetDateTimeSpan(5000000, 0, 0, 0);
  EXPECT_FALSE(outside.IsValid());
  // checkRange does not restore a span that lies out of range.
  outside.checkRange();
  EXPECT_FALSE(outside.IsValid());
}

TEST(XpDateTimeSpan, Comparisons) {
  XpDateTimeSpan one(1.0), two(2.0), bad(5000000.0), bad2(5000000.0);
  EXPECT_TRUE(one < two);
  EXPECT_TRUE(two > one);
  EXPECT_TRUE(one <= one);
  EXPECT_TRUE(one == XpDateTimeSpan(1.0));
  EXPECT_TRUE(one != two);
  // An invalid span compares false against a valid one in both directions. Two equal invalid spans
  // still satisfy <= and >=.
  EXPECT_FALSE(bad < two);
  EXPECT_FALSE(one > bad);
  EXPECT_TRUE(bad <= bad2);
  EXPECT_TRUE(bad >= bad2);
  EXPECT_FALSE(bad <= one);
  EXPECT_FALSE(bad == XpDateTimeSpan(5000000.0 - 1.0));
}

}  // namespace
