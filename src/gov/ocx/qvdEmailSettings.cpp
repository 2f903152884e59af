/*
 * Exposes the engine's mailer and its OAuth2 client as automation properties, converting lists,
 * enumerations and dates on the way. The object stores no setting itself: a call takes the shared
 * lock, reaches the mailer through Email(), which throws once the object is detached, and reads or
 * writes there. Copy lists travel as comma-delimited text. The token expiry travels as a Brazilian
 * date text, and its setter also takes a count of seconds.
 */
#include "qvdEmailSettings.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "qvd/com/qvdComProperty.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd::gov {

using namespace ::qvd::com;
namespace {

/// Reads 1 to aMax digits at aPos; false when there are none.
bool ReadNumber(const std::string& aText, size_t& aPos, size_t aMax, int& aValue) {
  // Stops after aMax digits and leaves aPos on the first character not taken: "2024" with aMax 2
  // gives 20 and stays on the second "2". The small limits used by the caller also keep the int
  // from overflowing.
  size_t start = aPos;
  aValue = 0;
  while (aPos < aText.size() && aPos - start < aMax && aText[aPos] >= '0' && aText[aPos] <= '9')
    aValue = aValue * 10 + (aText[aPos++] - '0');
  return aPos > start;
}

bool ParseDateTimeBR(const std::string& aText, double& aValue) {
  const std::string text = aText;
  size_t pos = 0;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The order of the tests matters: the size is checked before each separator is read, and pos
  // moves past it in the same step. One-digit days and months pass, so "5/3/2024" is 5 March 2024.
  // A short year is taken literally: "24" means the year 24. On failure aValue stays untouched.
  if (!ReadNumber(text, pos, 2, day) || pos >= text.size() || text[pos++] != '/' ||
      !ReadNumber(text, pos, 2, month) || pos >= text.size() || text[pos++] != '/' ||
      !ReadNumber(text, pos, 4, year))
    return false;
  if (pos < text.size()) {
    // Once anything follows the year, a space, hours and minutes are required and only the seconds
    // may be left out: "05/03/2024 7:05" passes, "05/03/2024 7" does not.
    if (text[pos++] != ' ' || !ReadNumber(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !ReadNumber(text, pos, 2, minute))
      return false;
    if (pos < text.size() && (text[pos++] != ':' || !ReadNumber(text, pos, 2, second)))
      return false;
    // Text after the seconds makes the whole value invalid instead of being ignored.
    if (pos != text.size())
      return false;
  }
  // February is listed with 29 days; the leap test below then refuses 29/02 in a common year, such
  // as 2023 or 1900, and lets it pass in 2000.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month range is tested before the day, because days[month - 1] would otherwise be read out
  // of bounds.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
    return false;
  aValue = EncodeDateTime(year, month, day, hour, minute, second);
  return true;
}

} // namespace

std::string EmailListToText(const std::vector<std::string>& aList) {
  return JoinDelimitedText(aList, ',', true);
}

std::vector<std::string> EmailListFromText(const std::string& aText) {
  return SplitDelimitedText(aText, ',');
}

std::string ExpiryToText(double aDateTime) {
  const std::string date = FormatDateTimeBR("dd/mm/yyyy", aDateTime);
  const TqvdDateTimeParts parts = DecodeDateTime(aDateTime);
  // Milliseconds count here though the format does not show them, so half a second past midnight
  // still gets a time part. A date alone reads back as midnight, since the parser starts its time
  // fields at zero.
  if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0 && parts.MilliSecond == 0)
    return date;
  return date + " " + FormatDateTimeBR("hh:nn:ss", aDateTime);
}

double ExpiryFromText(const std::string& aText) {
  double value = 0;
  // The date form is tried first and cannot swallow a number: in "1700000000" the day reads 17 and
  // the next character is not a slash. As seconds that text means 14/11/2023 22:13:20 UTC, shown
  // as 19:13:20 on a clock three hours behind.
  if (ParseDateTimeBR(aText, value))
    return value;
  int64_t seconds = 0;
  size_t pos = (!aText.empty() && (aText[0] == '-' || aText[0] == '+')) ? 1 : 0;
  // A lone sign has no digits and falls through to 0. At most 18 digits are taken, because the
  // largest int64_t has 19 and stoll throws beyond its range.
  const bool digits = pos < aText.size() && aText.find_first_not_of("0123456789", pos) == std::string::npos &&
                      aText.size() - pos <= 18;
  if (digits)
    seconds = std::stoll(aText);
  // Epoch values are instants: shown in the local clock, as the expiry test reads them.
  return ToDateTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

TqvdEmail& TEmailSettings::Email() const {
  // Null for an instance made without an engine object and after Detach; the exception makes the
  // calling member fail instead of dereferencing null.
  if (!FEmail)
    throw EqvdException("EmailSettings não está ligado a um objeto qvdGovX.");
  return *FEmail;
}

// The getter and setter expressions each go through Email(), so a detached object fails on reading
// as well as on writing. Nickname has a getter only.
QVD_PROPERTY(TEmailSettings, Server, BSTR, Email().Servidor(), Email().SetServidor)
QVD_PROPERTY(TEmailSettings, Authentication, VARIANT_BOOL, Email().Autenticacao(), Email().SetAutenticacao)
QVD_PROPERTY(TEmailSettings, SenderEmail, BSTR, Email().EmailRemetente(), Email().SetEmailRemetente)
QVD_PROPERTY(TEmailSettings, Subject, BSTR, Email().Assunto(), Email().SetAssunto)
QVD_PROPERTY(TEmailSettings, Message, BSTR, Email().Mensagem(), Email().SetMensagem)
QVD_PROPERTY(TEmailSettings, Login, BSTR, Email().Usuario(), Email().SetUsuario)
QVD_PROPERTY(TEmailSettings, Password, BSTR, Email().Senha(), Email().SetSenha)
QVD_PROPERTY(TEmailSettings, Port, int32_t, Email().Porta(), Email().SetPorta)
QVD_PROPERTY(TEmailSettings, Timeout, int32_t, Email().TimeOut(), Email().SetTimeOut)
QVD_PROPERTY_GET(TEmailSettings, Nickname, BSTR, Email().Apelido())
QVD_PROPERTY(TEmailSettings, isContentHTML, VARIANT_BOOL, Email().isContentHTML(), Email().SetisContentHTML)
QVD_PROPERTY(TEmailSettings, UseSecureBlackBox, VARIANT_BOOL, Email().UseSecureBlackBox(),
             Email().SetUseSecureBlackBox)
QVD_PROPERTY(TEmailSettings, QtdeTentativasEmail, int32_t, Email().QtdeTentativasEmail(),
             Email().SetQtdeTentativasEmail)
QVD_PROPERTY(TEmailSettings, UseOAuth2, VARIANT_BOOL, Email().UseOAuth2(), Email().SetUseOAuth2)
QVD_PROPERTY(TEmailSettings, ProvedorOAuth, BSTR, Email().TipoOAuth2(), Email().SetTipoOAuth2)
QVD_PROPERTY(TEmailSettings, ClientId, BSTR, Email().OAuth2().ClientID(), Email().OAuth2().SetClientID)
QVD_PROPERTY(TEmailSettings, ClientSecret, BSTR, Email().OAuth2().ClientSecret(),
             Email().OAuth2().SetClientSecret)
QVD_PROPERTY(TEmailSettings, TenantId, BSTR, Email().OAuth2().TenantID(), Email().OAuth2().SetTenantID)
QVD_PROPERTY(TEmailSettings, RefreshToken, BSTR, Email().OAuth2().RefreshToken(),
             Email().OAuth2().SetRefreshToken)
QVD_PROPERTY(TEmailSettings, AccessToken, BSTR, Email().OAuth2().AccessToken(),
             Email().OAuth2().SetAccessToken)

HRESULT TEmailSettings::get_CC(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(EmailListToText(Email().CCList())); }, Value);
}
HRESULT TEmailSettings::put_CC(BSTR Value) {
  // The assignment replaces the whole list; addresses set earlier are not kept.
  return LockedCall(FLock, [&] { Email().CCList() = EmailListFromText(FromBStr(Value)); });
}
HRESULT TEmailSettings::get_BCC(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(EmailListToText(Email().BCCList())); }, Value);
}
HRESULT TEmailSettings::put_BCC(BSTR Value) {
  return LockedCall(FLock, [&] { Email().BCCList() = EmailListFromText(FromBStr(Value)); });
}

HRESULT TEmailSettings::get_UseTLS(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = static_cast<int32_t>(Email().UseTLS()); });
}
HRESULT TEmailSettings::put_UseTLS(int32_t Value) {
  return LockedCall(FLock, [&] {
    // Tested before the cast, so that -1 or 4 is refused and the mailer keeps its present mode.
    if (Value < utNoTLSSupport || Value > utUseExplicitTLS)
      throw Exception("UseTLS: 0-NoTLSSupport / 1-UseImplicitTLS / 2-UseRequireTLS / 3-UseExplicitTLS");
    Email().SetUseTLS(static_cast<TIdUseTLS>(Value));
  });
}

HRESULT TEmailSettings::get_ExpireIn(BSTR* Value) {
  return LockedCall(
      FLock, [&] { *Value = ToBStr(ExpiryToText(Email().OAuth2().AccessTokenExpiry())); }, Value);
}
HRESULT TEmailSettings::put_ExpireIn(BSTR Value) {
  // A text that is neither a date nor a number raises no error: it stores the 1970 instant, an
  // expiry long past.
  return LockedCall(FLock, [&] { Email().OAuth2().SetAccessTokenExpiry(ExpiryFromText(FromBStr(Value))); });
}

} // namespace qvd::gov
