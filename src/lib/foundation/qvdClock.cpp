/*
 * Converts between system clock time points and doubles that count days from 1899-12-30, with the
 * time of day as the fraction. EncodeDateTime and DecodeDateTime are plain calendar arithmetic
 * without a time zone; ToDateTime and FromDateTime add the local zone through the C library.
 * Current time comes from Now, so an injected test clock also reaches NowAsDateTime.
 */
#include "qvd/foundation/qvdClock.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace qvd {
namespace {

// No lock guards this function object, so a test clock has to be set before other threads call
// Now.
std::function<std::chrono::system_clock::time_point()>& InjectedNow() {
  static std::function<std::chrono::system_clock::time_point()> value;
  return value;
}

// Days from 1970-01-01 to a civil date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, yoe 369, doy 306 and mp 10, hence month 1, day
// 1 and, with the year carried over for January, 1970.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kDelphiEpochDays = -25569; // 1899-12-30 counted from 1970-01-01
constexpr int64_t kMsPerDay = 86400000;

} // namespace

std::chrono::system_clock::time_point Now() {
  const auto& injected = InjectedNow();
  return injected ? injected() : std::chrono::system_clock::now();
}

// An empty function brings back the real clock.
void SetNowForTesting(std::function<std::chrono::system_clock::time_point()> aNow) {
  InjectedNow() = std::move(aNow);
}

double EncodeDateTime(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                      int aMilliSecond) {
  // Subtracting the negative epoch adds 25569, so 1970-01-01 06:00 becomes 25569.25.
  const int64_t days =
      DaysFromCivil(aYear, static_cast<unsigned>(aMonth), static_cast<unsigned>(aDay)) - kDelphiEpochDays;
  const int64_t ms = ((aHour * 60LL + aMinute) * 60 + aSecond) * 1000 + aMilliSecond;
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

TqvdDateTimeParts DecodeDateTime(double aDateTime) {
  // Rounded to the millisecond first, so 0.9999999 of a day does not print as 23:59:59.999 of the wrong day.
  const int64_t totalMs = std::llround(aDateTime * kMsPerDay);
  int64_t days = totalMs / kMsPerDay;
  int64_t ms = totalMs % kMsPerDay;
  // Division truncates toward zero, so negative values are moved to the day before: -0.75 gives ms
  // 21600000 and day -1, which is 1899-12-29 06:00, as EncodeDateTime counts it.
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  TqvdDateTimeParts p;
  CivilFromDays(days + kDelphiEpochDays, p.Year, p.Month, p.Day);
  p.MilliSecond = static_cast<int>(ms % 1000);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Hour = static_cast<int>(ms / 3600000);
  const int64_t unixDays = days + kDelphiEpochDays;
  // Sunday is 0. Adding 7 keeps days before 1970 in range: day -1 gives (-1 + 7 + 4) % 7 = 3, a
  // Wednesday.
  p.DayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
  return p;
}

double ToDateTime(std::chrono::system_clock::time_point aTime) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(aTime.time_since_epoch()).count();
  int64_t secs = ms / 1000;
  int64_t frac = ms % 1000;
  // Keeps the milliseconds within 0 to 999 before 1970: -1 ms becomes second -1 plus 999 ms.
  if (frac < 0) {
    frac += 1000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<int>(frac));
}

std::chrono::system_clock::time_point FromDateTime(double aDateTime) {
  const TqvdDateTimeParts p = DecodeDateTime(aDateTime);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // Lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(p.MilliSecond);
}

double NowAsDateTime() {
  return ToDateTime(Now());
}

// The offset holds for the given instant, so it can differ between summer and winter; zones west
// of UTC give negative minutes.
int32_t LocalUtcOffsetMinutes(std::chrono::system_clock::time_point aTime) {
  const std::time_t t = std::chrono::system_clock::to_time_t(aTime);
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<int32_t>(tm.tm_gmtoff / 60);
}

} // namespace qvd
