// qvd foundation: the one clock of the system and the TDateTime form (days since 1899-12-30, local time).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace qvd {

/// "Now" for every unit: the real clock unless a test has injected its own.
std::chrono::system_clock::time_point Now();

/// Replaces the clock for the whole process; an empty function restores the real clock. Not meant to be
/// called while other threads read the clock.
void SetNowForTesting(std::function<std::chrono::system_clock::time_point()> aNow);

/// The broken-down form of a TDateTime.
struct TqvdDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  int DayOfWeek = 0; ///< 0 = Sunday
};

/// Now() as a local TDateTime.
double NowAsDateTime();
/// A time point as a local TDateTime (TZ database; millisecond precision).
double ToDateTime(std::chrono::system_clock::time_point aTime);
/// A local TDateTime back to a time point (an ambiguous local time takes the zone's own choice).
std::chrono::system_clock::time_point FromDateTime(double aDateTime);

/// Calendar arithmetic without any time zone: parts to TDateTime and back (proleptic Gregorian).
double EncodeDateTime(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0, int aSecond = 0,
                      int aMilliSecond = 0);
TqvdDateTimeParts DecodeDateTime(double aDateTime);

/// Offset of local time from UTC at aTime, in minutes (-180 for Brasília).
int32_t LocalUtcOffsetMinutes(std::chrono::system_clock::time_point aTime);

} // namespace qvd
