/*
 * Fixes the conversions between values and text: numbers in the Brazilian form and in the schema's
 * decimal form, dates by Delphi patterns, and the TDateTime encoding beneath them. The tables give
 * exact texts, chosen around rounding, signs and input that must be refused. The clock and path
 * tests at the end replace process-wide settings, and each restores them before it finishes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdRegional.h"

namespace qvd {
namespace {

TEST(qvdRegional, FormatsNumbersTheBrazilianWay) {
  struct TCase {
    double Value;
    int Decimals;
    bool Thousands;
    const char* Expected;
  } cases[] = {
      {1234.5, 2, true, "1.234,50"},  {1234567.891, 2, true, "1.234.567,89"},
      {1234.5, 2, false, "1234,50"},  {-1234.5, 0, true, "-1.235"},
      {0.125, 3, true, "0,125"},      {-0.001, 2, true, "0,00"},
      {999.999, 2, true, "1.000,00"}, {12, 0, true, "12"},
      {1.005, 2, true, "1,01"},       {0.5, 0, true, "1"},
      {1e-7, 2, true, "0,00"},
  };
  // Halves round away from zero: 0.5 gives 1 and -1234.5 gives -1.235. The rounding follows the
  // decimal spelling, since 1.005 is stored as slightly less than that and still gives 1,01. A
  // negative value that rounds to zero loses its sign.
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloatBR(c.Value, c.Decimals, c.Thousands), c.Expected) << c.Value;
}

TEST(qvdRegional, ReadsNumbersWithADecimalComma) {
  const std::pair<const char*, double> good[] = {{"1234,5", 1234.5}, {" -0,25 ", -0.25}, {"+3", 3},
                                                 {"1,5E3", 1500},    {",5", 0.5},        {"7,", 7}};
  for (const auto& [text, value] : good)
    EXPECT_DOUBLE_EQ(StrToFloatBR(text), value) << text;
  // Thousands points are refused, so text made by FormatFloatBR with them cannot be read back
  // here. Hexadecimal, inf and nan are forms that the C library's own parser would accept.
  for (const char* bad : {"", "1.234,5", "1.5", "abc", "0x10", "inf", "nan", "1,5E", "1 2", ","})
    EXPECT_THROW(StrToFloatBR(bad), EqvdCheckParams) << bad;
}

// The schema's decimal form beside the regional one: a point, the places asked for, never an exponent.
TEST(qvdRegional, WritesAndReadsTheSchemasDecimalForm) {
  struct TCase {
    double Value;
    int Min;
    int Max;
    const char* Expected;
  } cases[] = {
      {1234567.89, 2, 2, "1234567.89"},
      {111.54, 2, 2, "111.54"},
      {7, 2, 2, "7.00"},
      {0, 2, 2, "0.00"},
      {1.5, 2, 4, "1.50"},
      {1.12, 2, 4, "1.12"},
      {0.12345, 2, 4, "0.1235"},
      {1.005, 2, 2, "1.01"},
      {-0.001, 2, 2, "0.00"},
      {-12.5, 2, 2, "-12.50"},
      {7, 0, 2, "7"},
      {9999999999999.99, 2, 2, "9999999999999.99"},
      {0.1 + 0.2, 0, -1, "0.3"},
      {1e20, 0, -1, "100000000000000000000"},
      {1234567.89, 0, -1, "1234567.89"},
      {-0.5, 2, -1, "-0.50"},
  };
  for (const auto& c : cases) {
    // Min pads with zeros and Max rounds: with 2 and 4, 1.5 gives 1.50 and 0.12345 gives 0.1235. A
    // Max of -1 sets no fixed limit, yet 0.1 + 0.2 gives 0.3, without the binary residue in its
    // 17th digit.
    EXPECT_EQ(FloatToXsdDecimal(c.Value, c.Min, c.Max), c.Expected)
        << c.Value << " " << c.Min << " " << c.Max;
    // A failed parse turns into -1, which no row expects, so it shows up as a mismatch.
    EXPECT_DOUBLE_EQ(TryXsdDecimalToFloat(c.Expected).value_or(-1), std::stod(c.Expected)) << c.Expected;
  }
  // Infinity and NaN have no decimal spelling, so they are refused and not written as text.
  for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")})
    EXPECT_THROW(FloatToXsdDecimal(bad, 2, 2), EqvdCheckParams);

  const std::pair<const char*, double> good[] = {
      {"111.54", 111.54}, {" -0.25 ", -0.25}, {"+3", 3}, {".5", 0.5}, {"7.", 7}};
  for (const auto& [text, value] : good)
    EXPECT_DOUBLE_EQ(TryXsdDecimalToFloat(text).value_or(-1), value) << text;
  // Failure is an empty optional here, where StrToFloatBR throws. An exponent is refused too,
  // although the regional reader accepts 1,5E3.
  for (const char* bad : {"", "111,54", "1.5E3", "1.234.5", "abc", "inf", "nan", "1 2", "."})
    EXPECT_FALSE(TryXsdDecimalToFloat(bad)) << bad;
}

TEST(qvdRegional, FormatsDateTimesWithDelphiPatterns) {
  const double dt = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
  struct TCase {
    const char* Pattern;
    const char* Expected;
  } cases[] = {
      {"dd/mm/yyyy hh:nn:ss", "05/03/2024 07:08:09"},
      {"yyyy-mm-dd\"T\"hh:nn:ss", "2024-03-05T07:08:09"},
      {"d/m/yy h:n:s.zzz", "5/3/24 7:8:9.045"},
      {"hh:mm", "07:08"},
      {"yyyymmdd_hhnnss", "20240305_070809"},
      {"dddd, d 'de' mmmm", "terça-feira, 5 de março"},
      {"ddd mmm", "ter mar"},
  };
  // The meaning of mm depends on its place: after hh it is the minutes, so hh:mm gives 07:08, and
  // elsewhere it is the month. Text in single or double quotes is copied literally, and zzz pads
  // 45 milliseconds to 045.
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTimeBR(c.Pattern, dt), c.Expected) << c.Pattern;
}

TEST(qvdClock, EncodesAndDecodesTDateTime) {
  // Day zero of the encoding; whole days are counted from here and the time is the fraction, so
  // noon adds 0.5.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 12), 36526.5);
  // The last millisecond of a leap day: rounding the fraction up even slightly would carry over
  // into the first of March.
  const auto p = DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.MilliSecond, 999);
}

TEST(qvdClock, InjectedClockDrivesLocalTime) {
  const char* oldTz = std::getenv("TZ");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "America/Sao_Paulo", 1);
  ::tzset();
  // 2024-01-15 13:00:00 UTC = 10:00 in São Paulo
  const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1705323600));
  // The function holds a reference to the local variable fixed, so it must be removed before this
  // test ends.
  SetNowForTesting([&] { return fixed; });
  EXPECT_EQ(FormatDateTimeBR("dd/mm/yyyy hh:nn:ss", NowAsDateTime()), "15/01/2024 10:00:00");
  EXPECT_EQ(FromDateTime(NowAsDateTime()), fixed);
  // The offset is local time minus UTC in minutes, therefore negative west of Greenwich: 10:00
  // less 13:00 is -180.
  EXPECT_EQ(LocalUtcOffsetMinutes(fixed), -180);
  SetNowForTesting({});
  EXPECT_NE(Now(), fixed);
  // A variable that was not set is removed again, since an empty TZ does not mean the same as
  // none.
  if (oldTz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(qvdPaths, RelativeNamesResolveAgainstTheProgramFolder) {
  EXPECT_TRUE(AppDir().ends_with("/"));
  // Given without a slash, and AppDir must add it; ExpandPath joins names directly to the result.
  SetAppDirForTesting("/opt/qvd");
  EXPECT_EQ(AppDir(), "/opt/qvd/");
  EXPECT_EQ(ExpandPath("Templates\\Vm10\\x.rtm"), "/opt/qvd/Templates/Vm10/x.rtm");
  EXPECT_EQ(ExpandPath("/etc/x"), "/etc/x");
  EXPECT_EQ(ExpandPath(""), "");
  // Ends the override, and the next check proves that it is gone, so later tests see the real
  // program folder.
  SetAppDirForTesting("");
  EXPECT_NE(AppDir(), "/opt/qvd/");
}

} // namespace
} // namespace qvd
