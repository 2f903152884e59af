// qvd transport, mail: the mailer's settings and its two send paths over libcurl SMTP.
#include "qvd/transport/qvdEmail.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>

#include "mail/qvdMailCommon.h"
#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/transport/qvdCurlTransfer.h"

namespace qvd {

using namespace qvd::mail;

/// How a connection is secured, and which credentials (if any) it carries.
struct mail::TSmtpConfig {
  std::string Host;
  // SmtpAccount replaces this default with the provider's port, the configured one, or a fallback.
  int32_t Port = 25;
  // SmtpAccount leaves this at its default; each send path works out the mode itself and must set
  // it before building the session.
  TIdUseTLS Tls = utNoTLSSupport;
  // When false, the session passes neither User nor Secret to libcurl, even though both may be
  // filled.
  bool Login = false;
  bool XOAuth2 = false;
  std::string User;
  std::string Secret; // password or bearer token
  // Set by path A only: it makes TLS 1.2 the highest version as well as the lowest. Otherwise 1.2
  // is just the minimum.
  bool Tls12Only = false;
};

namespace {

struct TAddress {
  std::string Display;  // as written in the header
  std::string Envelope; // the bare address for MAIL FROM / RCPT TO
};

// Header values come from callers: a line break would let them add headers or end the header block.
std::string HeaderSafe(std::string_view aText) {
  // Each CR or LF becomes one space, so the length is unchanged: "a\r\nb" gives "a", two spaces,
  // "b".
  std::string out;
  for (char c : aText)
    out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

// The lambda takes unsigned char on purpose: with a signed char, bytes from 0x80 up would be
// negative and pass the test. Empty text counts as ASCII.
bool IsAscii(std::string_view aText) {
  return std::all_of(aText.begin(), aText.end(), [](unsigned char c) { return c < 0x80; });
}

/// RFC 2047 encoded words (UTF-8, B), split at character boundaries so no word exceeds 75 characters.
std::string EncodeWords(std::string_view aText) {
  std::string out;
  size_t start = 0;
  while (start < aText.size()) {
    // 45 bytes become 60 Base64 characters; with the 10 of "=?UTF-8?B?" and the 2 of "?=" a word
    // has 72, under the limit of 75.
    size_t end = std::min(aText.size(), start + 45);
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to that
    // character's first byte. With a two-byte "ã" at offsets 44 and 45, the cut goes from 45 to 44
    // and the whole character opens the next word.
    while (end < aText.size() && end > start && (static_cast<unsigned char>(aText[end]) & 0xC0) == 0x80)
      --end;
    // Folds the header: the next word starts on a continuation line. Readers drop the white space
    // between adjacent encoded words, so the text joins up again.
    if (!out.empty())
      out += "\r\n ";
    out += "=?UTF-8?B?" + Base64Encode(aText.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string EncodeHeaderText(std::string_view aText) {
  // Cleaning has to come before encoding: EncodeWords adds CR LF folds of its own, which
  // HeaderSafe would turn into spaces.
  const std::string safe = HeaderSafe(aText);
  return IsAscii(safe) ? safe : EncodeWords(safe);
}

std::string DisplayName(std::string_view aName) {
  const std::string safe = HeaderSafe(aName);
  // An encoded word is not recognised inside a quoted string, so a non-ASCII name is returned
  // without quotes.
  if (!IsAscii(safe))
    return EncodeWords(safe);
  std::string quoted = "\"";
  for (char c : safe) {
    // Quotes and backslashes are escaped so that they cannot end the quoted string early: Ana "X"
    // becomes "Ana \"X\"".
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

/// One written address ("Name <a@b>", "<a@b>" or "a@b") -> header form and envelope address.
std::optional<TAddress> ParseAddress(std::string_view aText) {
  std::string text = Trim(HeaderSafe(aText));
  if (text.empty())
    return std::nullopt;
  TAddress address;
  address.Display = text;
  // The last angle brackets count, so one inside the display name does no harm: "a<b" <x@y> yields
  // the envelope x@y.
  const size_t open = text.rfind('<');
  const size_t close = text.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    address.Envelope = Trim(text.substr(open + 1, close - open - 1));
  else
    address.Envelope = text;
  // "Name <>" ends here: without an envelope address there is nobody to deliver to, and
  // AddAddresses skips the entry.
  if (address.Envelope.empty())
    return std::nullopt;
  return address;
}

/// Splits at commas outside double quotes and angle brackets ("Silva, Ana" <a@b> stays one address).
std::vector<std::string> SplitAddressList(std::string_view aText) {
  std::vector<std::string> items;
  std::string current;
  bool quoted = false;
  int angle = 0;
  for (char c : aText) {
    // Quote and bracket state is tracked per character. A '>' with no open '<' is ignored, so the
    // depth cannot drop below zero and hide later commas.
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == '<')
      ++angle;
    else if (!quoted && c == '>' && angle > 0)
      --angle;
    if (c == ',' && !quoted && angle == 0) {
      items.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it gives the next item a known
      // empty start.
      current.clear();
    } else {
      current += c;
    }
  }
  // The last item has no comma after it and is added here. Empty text therefore yields one empty
  // item, which ParseAddress later rejects.
  items.push_back(std::move(current));
  return items;
}

// Appends to aTarget and drops blank items without an error, so doubled or trailing separators do
// no harm.
void AddAddresses(std::vector<TAddress>& aTarget, const std::vector<std::string>& aItems) {
  for (const auto& item : aItems)
    if (auto address = ParseAddress(item))
      aTarget.push_back(std::move(*address));
}

/// A list's text as Indy reads it: lines joined, trimmed as a whole, line breaks turned into commas.
std::vector<std::string> ListAsAddressText(const std::vector<std::string>& aList) {
  // An entry may itself hold several addresses: {"a@x, b@x", "c@x"} becomes "a@x, b@x,c@x" and
  // splits into three.
  std::string text;
  for (size_t i = 0; i < aList.size(); ++i)
    text += (i ? "," : "") + aList[i];
  return SplitAddressList(Trim(text));
}

std::string JoinDisplay(const std::vector<TAddress>& aList) {
  std::string out;
  for (const auto& a : aList)
    out += (out.empty() ? "" : ", ") + a.Display;
  return out;
}

std::string BaseName(const std::string& aPath) {
  // Both separators count, so a path written with backslashes is also cut: "C:\docs\a.pdf" gives
  // "a.pdf".
  const size_t slash = aPath.find_last_of("/\\");
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

// The quoted-printable encoder keeps real line breaks only for CR LF; a bare LF would become "=0A".
std::string ToCrLf(std::string_view aText) {
  const auto lines = SplitLines(aText, TqvdFinalBreak::fbOpensLine);
  std::string out;
  // The break goes in front of each line but the first, so none is added after the last one.
  for (size_t i = 0; i < lines.size(); ++i)
    out += (i ? "\r\n" : "") + lines[i];
  return out;
}

std::string RfcDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Day and month names come from fixed tables because mail dates need the English names whatever
  // the process locale is.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Minutes east of UTC: -10800 seconds give -180, printed as "-0300". The sign is printed
  // separately from the absolute value, since an offset of -30 minutes has zero hours and would
  // otherwise lose it.
  const long offset = local.tm_gmtoff / 60;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday],
                local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return buffer;
}

std::string MessageId(const std::string& aSender) {
  // The identifier is 16 random hex digits, a dot and the time in seconds. The part after '@' is
  // the sender's domain, or "localhost" when the sender has no '@'.
  std::random_device random;
  char id[40];
  std::snprintf(id, sizeof id, "%08x%08x.%lld", random(), random(),
                static_cast<long long>(std::time(nullptr)));
  const size_t at = aSender.find('@');
  return "<" + std::string(id) + "@" + (at == std::string::npos ? "localhost" : aSender.substr(at + 1)) + ">";
}

/// One SMTP connection of a send: connecting (with login) and sending are separate steps on the same
/// handle, so the send can be retried on the open connection as the paths require.
class TSmtpSession {
public:
  TSmtpSession(const TSmtpConfig& aConfig, int32_t aTimeOut, const std::string& aCAFile)
      : FHandle(NewCurlEasy()) {
    CURL* h = FHandle.get();
    // Implicit TLS means the smtps scheme, encrypted from the first byte; the other modes start in
    // plain text and depend on CURLOPT_USE_SSL for the upgrade.
    const bool implicit = aConfig.Tls == utUseImplicitTLS;
    const std::string url =
        std::string(implicit ? "smtps://" : "smtp://") + aConfig.Host + ":" + std::to_string(aConfig.Port);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // ALL makes the connection fail when STARTTLS is not possible, whereas TRY carries on in plain
    // text. Explicit mode allows that fallback only for password or anonymous sessions; with
    // XOAuth2 it uses ALL, so the bearer token is not sent unencrypted.
    long useSsl = CURLUSESSL_NONE;
    if (aConfig.Tls == utUseRequireTLS)
      useSsl = CURLUSESSL_ALL;
    else if (aConfig.Tls == utUseExplicitTLS)
      useSsl = aConfig.XOAuth2 ? CURLUSESSL_ALL : CURLUSESSL_TRY;
    curl_easy_setopt(h, CURLOPT_USE_SSL, useSsl);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    ApplyCAFile(h, aCAFile);
    // libcurl keeps the minimum and maximum versions in separate bits of one value, so combining
    // both with OR pins the connection to exactly TLS 1.2.
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     aConfig.Tls12Only ? static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                             static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2)
                                       : static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (aConfig.Login) {
      curl_easy_setopt(h, CURLOPT_USERNAME, aConfig.User.c_str());
      if (aConfig.XOAuth2) {
        curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, aConfig.Secret.c_str());
        // Limits the login to the XOAUTH2 mechanism, so libcurl does not choose another one the
        // server offers.
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
      } else {
        curl_easy_setopt(h, CURLOPT_PASSWORD, aConfig.Secret.c_str());
      }
    }
    // aTimeOut is in milliseconds; zero or a negative value selects the defaults below, 60 seconds
    // to connect and 30 for a server reply.
    const long timeOut = aTimeOut > 0 ? aTimeOut : 0;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeOut > 0 ? timeOut : 60000L);
    // This option takes whole seconds, so the value is rounded up: 1500 ms becomes 2 and 500 ms
    // becomes 1 instead of 0.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeOut > 0 ? (timeOut + 999) / 1000 : 30L);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl writes into this member during transfers, so the session must stay at its address
    // while the handle lives.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FError);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    // Only the server's replies are kept, to complete the error text; our own lines may carry secrets.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    // libcurl calls the debug function only in verbose mode; without this FLastReply would stay
    // empty.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  // BuildContent needs the handle because a MIME structure is created for one particular easy
  // handle.
  CURL* Handle() const { return FHandle.get(); }

  /// Connects, secures and logs in (the protocol's connect phase), confirmed by a NOOP.
  void Connect() {
    // With no recipients and no body, libcurl logs in and issues this command instead of sending a
    // mail. The connection stays open in the handle for the following Send.
    curl_easy_setopt(FHandle.get(), CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(FHandle.get(), CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(FHandle.get(), CURLOPT_MIMEPOST, nullptr);
    Perform();
  }

  void Send(const std::string& aFrom, curl_slist* aRecipients, curl_slist* aHeaders, curl_mime* aMime) {
    // Removes the NOOP set by Connect, so that the transfer is a mail again.
    curl_easy_setopt(FHandle.get(), CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(FHandle.get(), CURLOPT_MAIL_FROM, ("<" + aFrom + ">").c_str());
    // libcurl copies the sender string but not the two lists or the MIME structure; the caller
    // must keep those alive until Send returns.
    curl_easy_setopt(FHandle.get(), CURLOPT_MAIL_RCPT, aRecipients);
    curl_easy_setopt(FHandle.get(), CURLOPT_HTTPHEADER, aHeaders);
    curl_easy_setopt(FHandle.get(), CURLOPT_MIMEPOST, aMime);
    Perform();
  }

  /// Sends QUIT and drops the connection.
  void Close() { FHandle.reset(); }

private:
  void Perform() {
    // Both texts are cleared for each transfer, otherwise a failure could be reported with the
    // reply of an earlier one.
    FError[0] = '\0';
    FLastReply.clear();
    const CURLcode rc = curl_easy_perform(FHandle.get());
    if (rc == CURLE_OK)
      return;
    // The error buffer can be empty, in which case the generic text for the code is used. The
    // server's last reply is added unless already included; SendPathA searches this message to
    // recognise refused credentials.
    std::string message = FError[0] ? FError : curl_easy_strerror(rc);
    if (!FLastReply.empty() && message.find(FLastReply) == std::string::npos)
      message += " (" + FLastReply + ")";
    throw std::runtime_error(message);
  }

  // Claims the full size: any other count makes libcurl abort the transfer with a write error.
  static size_t Discard(char*, size_t aSize, size_t aCount, void*) { return aSize * aCount; }

  static int OnDebug(CURL*, curl_infotype aType, char* aData, size_t aSize, void* aSelf) {
    if (aType == CURLINFO_HEADER_IN) {
      auto* self = static_cast<TSmtpSession*>(aSelf);
      // The data is not null-terminated, so its size must be passed along. Blank lines do not
      // replace the reply already kept.
      std::string line = Trim(std::string_view(aData, aSize));
      if (!line.empty())
        self->FLastReply = std::move(line);
    }
    return 0;
  }

  http::TqvdCurlGlobal FCurlGlobal; // outlives the handle
  TqvdCurlPtr FHandle;
  char FError[CURL_ERROR_SIZE] = {};
  std::string FLastReply;
};

/// Everything a send puts on the wire besides the connection: envelope, headers and MIME body.
struct TMailContent {
  std::string From;
  // Holds To, Cc and Bcc recipients alike; Headers never names the Bcc ones.
  TqvdCurlSlistPtr Recipients;
  TqvdCurlSlistPtr Headers;
  TqvdCurlMimePtr Mime;
};

void AddHeader(TqvdCurlSlistPtr& aList, const std::string& aLine) {
  // On failure the append returns null and leaves the old list intact, still owned by aList.
  curl_slist* next = curl_slist_append(aList.get(), aLine.c_str());
  if (!next)
    throw std::runtime_error("Memória insuficiente");
  // Appending to a non-empty list returns the same head. Ownership must be released first, or
  // reset would free the very list it is about to hold.
  aList.release();
  aList.reset(next);
}

// One path per line. Empty lines are skipped; other lines are used as they stand, without trimming
// each one.
std::vector<std::string> AttachmentPaths(const std::string& aAnexos) {
  std::vector<std::string> paths;
  const std::string trimmed = Trim(aAnexos);
  if (trimmed.empty())
    return paths;
  for (auto& line : SplitLines(trimmed))
    if (!line.empty())
      paths.push_back(std::move(line));
  return paths;
}

} // namespace

TqvdEmail::TqvdEmail() = default;
TqvdEmail::~TqvdEmail() = default;

// The same CA file serves the SMTP sessions and the OAuth2 object. The latter is changed under the
// lock because SmtpAccount uses it under that lock.
void TqvdEmail::SetCAFile(std::string aValue) {
  FCAFile = std::move(aValue);
  std::lock_guard lock(FOAuth2Lock);
  FqvdOAuth2.SetCAFile(FCAFile);
}

void TqvdEmail::SetOAuth2WaitForTesting(std::chrono::milliseconds aWait, std::chrono::milliseconds aGrace) {
  FOAuth2Wait = aWait;
  FOAuth2Grace = aGrace;
}

void TqvdEmail::Progress(const std::string& aMessage) const {
  if (FOnProgress)
    FOnProgress(aMessage);
}

void TqvdEmail::SetEmailRemetente(const std::string& aValue) {
  const size_t open = aValue.find('<');
  // Without '<' the text serves as both nickname and address; BuildContent sees that they are
  // equal and writes no display name.
  if (open == std::string::npos) {
    FApelido = aValue;
    FEmailRemetente = aValue;
    return;
  }
  const size_t close = aValue.find('>');
  // Thrown before any field is assigned, so a malformed value leaves the previous sender in place.
  if (close == std::string::npos)
    throw EqvdEmail_ApelidoException(
        "O Apelido para o Remetente não foi informado corretamente. Utilize como o "
        "exemplo: <Apelido>remetente@exemplo.com.br");
  const std::string before = Trim(aValue.substr(0, open));
  if (before.empty()) {
    // "<Nickname>address"
    FApelido = close > open ? aValue.substr(open + 1, close - open - 1) : std::string();
    // Everything after the bracket is the address: "<Ana>ana@x" gives nickname Ana and address
    // ana@x.
    FEmailRemetente = aValue.substr(close + 1);
    return;
  }
  // "Nickname <address>": the usual form of an address with a display name.
  std::string nickname = before;
  if (nickname.size() >= 2 && nickname.front() == '"' && nickname.back() == '"')
    nickname = nickname.substr(1, nickname.size() - 2);
  // Searched again from the '<', because the first '>' may belong to the nickname, as in "a>b
  // <c@x>".
  const size_t end = aValue.find('>', open);
  const std::string inside =
      end == std::string::npos ? std::string() : Trim(aValue.substr(open + 1, end - open - 1));
  FApelido = nickname;
  // With empty brackets the address is taken from behind them: "Ana <>ana@x" still gives ana@x.
  FEmailRemetente = inside.empty() ? aValue.substr(close + 1) : inside;
}

void TqvdEmail::Enviar(const std::string& aEmailDestinatario, const std::string& aAnexos) {
  // The joined text is trimmed, so a list of blank entries counts as empty.
  auto listText = [](const std::vector<std::string>& aList) {
    std::string text;
    for (const auto& item : aList)
      text += item + "\r\n";
    return Trim(text);
  };
  // One filled recipient field is enough: a mail with only Cc or Bcc entries is accepted.
  if (Trim(aEmailDestinatario).empty() && listText(FBCClist).empty() && listText(FCClist).empty())
    throw EqvdEmail_CamposnullException("o campo EmailDestinatario está vazio.");
  if (FUseSecureBlackBox && Trim(FEmailRemetente).empty())
    throw EqvdEmail_CamposnullException("o campo EmailRemetente está vazio.");
  // Callers see one exception type for failures while sending. An exception already of that type
  // passes through unchanged; others derived from std::exception keep only their text. The two
  // field checks above are outside and keep their own type.
  try {
    if (FUseSecureBlackBox)
      SendPathB(aEmailDestinatario, aAnexos);
    else
      SendPathA(aEmailDestinatario, aAnexos);
  } catch (const EqvdEmail_EnviarEmailException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqvdEmail_EnviarEmailException(e.what());
  }
}

namespace {

/// Builds envelope, headers and body. aPathB: recipients split as path B reads them.
void BuildContent(TMailContent& aContent, CURL* aHandle, bool aPathB, const std::string& aFrom,
                  const std::string& aNickname, const std::string& aSubject, const std::string& aBody,
                  bool aHtml, const std::string& aTo, const std::vector<std::string>& aCC,
                  const std::vector<std::string>& aBCC, const std::string& aAnexos) {
  std::vector<TAddress> to;
  std::vector<TAddress> cc;
  std::vector<TAddress> bcc;
  if (aPathB) {
    const std::string trimmed = Trim(aTo);
    std::vector<std::string> items;
    // Path B splits To at commas if there is one, else at semicolons: "a@x;b@x" gives two items.
    // Unlike SplitAddressList it takes no account of quotes or angle brackets.
    const char separator = trimmed.find(',') != std::string::npos ? ',' : ';';
    std::string current;
    for (char c : trimmed) {
      if (c == separator) {
        items.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    items.push_back(std::move(current));
    AddAddresses(to, items);
    // Here each list entry is one address, while path A joins the entries and splits them again at
    // commas.
    AddAddresses(cc, aCC);
    AddAddresses(bcc, aBCC);
  } else {
    AddAddresses(to, SplitAddressList(aTo));
    AddAddresses(cc, ListAsAddressText(aCC));
    AddAddresses(bcc, ListAsAddressText(aBCC));
  }

  // Cleaned because it goes into both the MAIL FROM command and the From header.
  aContent.From = Trim(HeaderSafe(aFrom));
  // All three groups become envelope recipients, but only To and Cc get a header below; that keeps
  // Bcc addresses out of the delivered message.
  for (const auto* list : {&to, &cc, &bcc})
    for (const auto& address : *list)
      AddHeader(aContent.Recipients, "<" + address.Envelope + ">");

  // Trimmed like the sender address, so that the comparison below finds them equal when
  // SetEmailRemetente stored one text for both.
  const std::string nickname = Trim(aNickname);
  AddHeader(aContent.Headers, "Date: " + RfcDate());
  AddHeader(aContent.Headers, "From: " + (nickname.empty() || nickname == aContent.From
                                              ? "<" + aContent.From + ">"
                                              : DisplayName(nickname) + " <" + aContent.From + ">"));
  if (!to.empty())
    AddHeader(aContent.Headers, "To: " + JoinDisplay(to));
  if (!cc.empty())
    AddHeader(aContent.Headers, "Cc: " + JoinDisplay(cc));
  AddHeader(aContent.Headers, "Subject: " + EncodeHeaderText(aSubject));
  AddHeader(aContent.Headers, "Message-ID: " + MessageId(aContent.From));

  aContent.Mime.reset(curl_mime_init(aHandle));
  curl_mimepart* text = curl_mime_addpart(aContent.Mime.get());
  const std::string body = ToCrLf(aBody);
  // libcurl copies the bytes, so the local body may go out of scope before the send.
  curl_mime_data(text, body.data(), body.size());
  curl_mime_type(text, aHtml ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8");
  curl_mime_encoder(text, "quoted-printable");

  for (const auto& path : AttachmentPaths(aAnexos)) {
    // Opening the file here reports an unreadable attachment before any connection is made, as
    // both paths build the content first. The contents are read only during the transfer, so the
    // file must still exist then.
    if (!std::ifstream(path, std::ios::binary))
      throw std::runtime_error("Não foi possível abrir o anexo \"" + path + "\"");
    curl_mimepart* part = curl_mime_addpart(aContent.Mime.get());
    if (curl_mime_filedata(part, path.c_str()) != CURLE_OK)
      throw std::runtime_error("Não foi possível abrir o anexo \"" + path + "\"");
    curl_mime_filename(part, BaseName(path).c_str());
    curl_mime_type(part, "application/octet-stream");
    curl_mime_encoder(part, "base64");
  }
}

/// Sends aContent, trying again up to aAttempts times in all; the last failure passes through.
void SendAttempts(TSmtpSession& aSession, const TMailContent& aContent, int32_t aAttempts,
                  const TonProgress& aProgress) {
  // Attempts are numbered from 1 and share the session and content. Callers pass at least 1; with
  // 0 the loop would return without sending or throwing.
  for (int32_t i = 1; i <= aAttempts; ++i) {
    aProgress("Tentativa de envio de e-mail - " + std::to_string(i));
    try {
      aSession.Send(aContent.From, aContent.Recipients.get(), aContent.Headers.get(), aContent.Mime.get());
      aProgress("E-mail enviado com sucesso.");
      return;
    } catch (const std::exception&) {
      if (i == aAttempts)
        throw;
    }
  }
}

} // namespace

// Common to both paths. The caller still has to set Tls, and Tls12Only where wanted.
TSmtpConfig TqvdEmail::SmtpAccount() {
  Progress("Carregando configurações do Servidor e Usuário.");
  TSmtpConfig config;
  if (FUseOAuth2) {
    // Held from preparing the OAuth2 object until its token is read, so another send through this
    // lock cannot change it in between.
    std::lock_guard lock(FOAuth2Lock);
    PrepareOAuth2();
    FqvdOAuth2.RefreshAccessTokenIfRequired();
    config.Host = FMailProvider.SmtpHost;
    config.Port = FMailProvider.SmtpPort;
    config.XOAuth2 = true;
    config.User = FEmailRemetente;
    config.Secret = FqvdOAuth2.AccessToken();
  } else {
    config.Host = FServidor;
    // A port of 0 means not configured: 465 is then used with authentication and 25 without.
    config.Port = FPorta != 0 ? FPorta : (FAutenticacao ? 465 : 25);
    config.User = FUsuario;
    config.Secret = FSenha;
  }
  config.Login = FAutenticacao;
  return config;
}

void TqvdEmail::SendPathA(const std::string& aEmailDestinatario, const std::string& aAnexos) {
  TSmtpConfig config = SmtpAccount();
  if (FUseOAuth2) {
    config.Tls = FMailProvider.TLS;
  } else {
    // These checks concern only the configured account; with OAuth2 the host comes from the
    // provider and the secret is the access token.
    if (Trim(FServidor).empty())
      throw EqvdCheckParams("Servidor (STMP) não informado");
    if (Trim(FUsuario).empty())
      throw EqvdCheckParams("Usuário do Email não informado");
    if (Trim(FSenha).empty())
      throw EqvdCheckParams("Senha do Email não informada");
    // Without authentication path A stays in plain text, whatever FUseTLS says.
    config.Tls = FAutenticacao ? FUseTLS : utNoTLSSupport;
  }
  config.Tls12Only = true;

  // The session must exist before the content, which is built on its handle, but it does not
  // connect yet.
  TSmtpSession session(config, FTimeOut, FCAFile);
  Progress("Carregando Anexos.");
  TMailContent content;
  BuildContent(content, session.Handle(), false, FEmailRemetente, FApelido, FAssunto, FMensagem,
               FisContentHTML, aEmailDestinatario, FCClist, FBCClist, aAnexos);

  // Zero or negative settings still give one attempt. Connecting and sending each get this number:
  // with 3, up to three connects and then up to three sends.
  const int32_t attempts = std::max<int32_t>(1, FQtdeTentativasEmail);
  try {
    for (int32_t i = 1; i <= attempts; ++i) {
      Progress("Iniciando conexão com Servidor tentativa: " + std::to_string(i) + ".");
      try {
        session.Connect();
        Progress("Conexão com servidor estabelecida com sucesso.");
        break;
      } catch (const std::exception& e) {
        // Refused credentials would fail again in the same way, so this reply ends the loop at
        // once.
        if (i == attempts || ContainsText(e.what(), "Username and Password not accepted"))
          throw;
      }
    }
    Progress("Enviando Email.");
    SendAttempts(session, content, attempts, [this](const std::string& aLine) { Progress(aLine); });
  } catch (...) {
    // The connection is closed on failure too, and the original exception goes on to Enviar.
    Progress("Encerrando conexão com Servidor.");
    session.Close();
    throw;
  }
  Progress("Encerrando conexão com Servidor.");
  session.Close();
}

void TqvdEmail::SendPathB(const std::string& aEmailDestinatario, const std::string& aAnexos) {
  TSmtpConfig config = SmtpAccount();
  // With authentication, implicit mode is kept and the other TLS modes become utUseRequireTLS, for
  // which the session demands encryption. No authentication, or utNoTLSSupport, gives a plain
  // connection.
  const TIdUseTLS mode = FUseOAuth2 ? FMailProvider.TLS : FUseTLS;
  // The pack's "explicit, manual" mode never starts TLS by itself: the connection stays plain.
  config.Tls = FAutenticacao && mode != utNoTLSSupport
                   ? (mode == utUseImplicitTLS ? utUseImplicitTLS : utUseRequireTLS)
                   : utNoTLSSupport;

  TSmtpSession session(config, FTimeOut, FCAFile);
  Progress("Carregando Anexos.");
  TMailContent content;
  BuildContent(content, session.Handle(), true, FEmailRemetente, FApelido, FAssunto, FMensagem,
               FisContentHTML, aEmailDestinatario, FCClist, FBCClist, aAnexos);

  // Path B connects once: a failure here goes straight to Enviar, and only the send below is
  // repeated.
  session.Connect();
  const int32_t attempts = std::max<int32_t>(1, FQtdeTentativasEmail);
  try {
    SendAttempts(session, content, attempts, [this](const std::string& aLine) { Progress(aLine); });
  } catch (const std::exception&) {
    session.Close();
    throw;
  }
  session.Close();
}

} // namespace qvd
