#pragma once

#include "XpDateTime.h"
#include "XpString.h"

// The platform part of XpDateTime: time-zone conversion and localized
// texts (ICU's date formatter in the process's default locale and time
// zone). No state; made on the stack around each call.
class _XpDateTimeSub_Mac {
 public:
  // Reads the fields as local time and returns the same instant's UTC
  // fields; a default (not valid) value when the system cannot convert.
  XpDateTime ConvertLocalTimeToUTC(const XpDateTime& local);

  XpStringT<char> GetLocalizedDateTimeString(const XpDateTime& value);
  XpStringT<char> GetLocalizedDateString(const XpDateTime& value, bool shortForm);
  XpStringT<char> GetLocalizedTimeString(const XpDateTime& value);

 private:
  XpStringT<char> format(const XpDateTime& value, int dateStyle, int timeStyle);
};
