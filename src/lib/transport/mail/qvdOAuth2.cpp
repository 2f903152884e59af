// qvd transport, mail: the provider table and the OAuth2 client.
#include "qvd/transport/qvdOAuth2.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>

#include "mail/qvdMailCommon.h"
#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/transport/qvdCurlTransfer.h"

namespace qvd {

namespace {

// Filled anew on each call, so a caller may change its copy without touching the built-in values.
TqvdMailProviderInfo GoogleRecord() {
  TqvdMailProviderInfo r;
  // This address already carries a query, so AuthorizationRequestURI must join its own parameters
  // with "&" here and not with a second "?".
  r.AuthorizationEndpoint = "https://accounts.google.com/o/oauth2/auth?access_type=offline";
  r.AccessTokenEndpoint = "https://accounts.google.com/o/oauth2/token";
  r.LogoutEndpoint = "https://www.google.com/accounts/Logout";
  r.Scopes = "https://mail.google.com/ openid";
  r.SmtpHost = "smtp.gmail.com";
  r.SmtpPort = 465;
  r.PopHost = "pop.gmail.com";
  r.PopPort = 995;
  r.ImapHost = "imap.gmail.com";
  r.ImapPort = 143;
  r.AuthName = "Google";
  r.TLS = utUseImplicitTLS;
  r.TwoLinePOPFormat = false;
  return r;
}

TqvdMailProviderInfo MicrosoftRecord() {
  TqvdMailProviderInfo r;
  // The "/common/" segment is what ApplyTenant replaces when a tenant is set; without it the
  // tenant would be silently ignored.
  r.AuthorizationEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  r.AccessTokenEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  r.LogoutEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/logout";
  // Scopes are one blank-separated list. offline_access asks for a refresh token, the part that
  // access_type=offline plays in the Google address.
  r.Scopes =
      "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/POP.AccessAsUser.All "
      "https://outlook.office.com/SMTP.Send offline_access";
  r.SmtpHost = "smtp.office365.com";
  r.SmtpPort = 587;
  r.PopHost = "outlook.office365.com";
  r.PopPort = 995;
  r.ImapHost = "outlook.office365.com";
  r.ImapPort = 993;
  r.AuthName = "Microsoft";
  r.TLS = utUseExplicitTLS;
  r.TwoLinePOPFormat = true;
  return r;
}

// Maps an accepted name to one of the two records; several names may share a record.
struct TProviderName {
  const char* Name;
  bool Google;
};
constexpr std::array<TProviderName, 5> kProviderNames{
    {{"Google", true}, {"GMail", true}, {"Microsoft", false}, {"Hotmail", false}, {"Outlook", false}}};

std::mutex gProviderLock;
// Guarded by gProviderLock. The key is the record and not the name, so an override set for "GMail"
// also answers for "Google".
std::map<bool, TqvdMailProviderInfo> gProviderOverrides; // key: Google record?

// The pointer returned leads into the constant table, so it stays valid and needs no lock; null
// means an unknown name.
const TProviderName* LookUp(const std::string& aName) {
  for (const auto& entry : kProviderNames)
    if (SameText(entry.Name, aName))
      return &entry;
  return nullptr;
}

// A case-sensitive search anywhere in the address. Both the tenant replacement and the
// public-client rule hang on it.
bool IsMicrosoftEndpoint(const std::string& aEndpoint) {
  return aEndpoint.find("microsoft") != std::string::npos || aEndpoint.find("live.com") != std::string::npos;
}

// Gives text whatever the member's JSON type: 3599 and "3599" both come back as 3599. A missing or
// null member gives an empty string, so callers can't tell the two apart.
std::string JsonMemberText(const nlohmann::json& aObject, const char* aName) {
  const auto it = aObject.find(aName);
  if (it == aObject.end() || it->is_null())
    return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

// On an unknown name aInfo keeps its former content. An override replaces the whole record,
// without merging in built-in fields.
bool FindMailProvider(const std::string& aName, TqvdMailProviderInfo& aInfo) {
  const TProviderName* entry = LookUp(aName);
  if (!entry)
    return false;
  // Held until the copy into aInfo is done, since a concurrent reset would destroy the override
  // being read.
  std::lock_guard lock(gProviderLock);
  const auto over = gProviderOverrides.find(entry->Google);
  if (over != gProviderOverrides.end())
    aInfo = over->second;
  else
    aInfo = entry->Google ? GoogleRecord() : MicrosoftRecord();
  return true;
}

std::string MailProviderNames() {
  std::string names;
  for (const auto& entry : kProviderNames) {
    if (!names.empty())
      names += ", ";
    names += entry.Name;
  }
  return names;
}

void SetMailProviderForTesting(const std::string& aName, const TqvdMailProviderInfo& aInfo) {
  const TProviderName* entry = LookUp(aName);
  if (!entry)
    throw std::invalid_argument("unknown mail provider");
  std::lock_guard lock(gProviderLock);
  gProviderOverrides[entry->Google] = aInfo;
}

void ResetMailProvidersForTesting() {
  std::lock_guard lock(gProviderLock);
  gProviderOverrides.clear();
}

// With tenant "abc", ".../common/oauth2/v2.0/token" becomes ".../abc/oauth2/v2.0/token". An
// address without "/common/" comes back unchanged.
std::string TqvdOAuth2::ApplyTenant(const std::string& aEndpoint) const {
  if (!IsMicrosoftEndpoint(aEndpoint) || FTenantID.empty())
    return aEndpoint;
  std::string result = aEndpoint;
  const size_t at = result.find("/common/");
  // The 8 characters include both slashes, which is why the replacement puts them back.
  if (at != std::string::npos)
    result.replace(at, 8, "/" + FTenantID + "/");
  return result;
}

// Judged by the authorization endpoint even when the token endpoint is about to be called, so both
// must belong to the same provider.
bool TqvdOAuth2::IsPublicClient() const {
  return IsMicrosoftEndpoint(FAuthorizationEndpoint) && FTenantID.empty();
}

std::string TqvdOAuth2::AuthorizationRequestURI() const {
  std::vector<std::pair<std::string, std::string>> pairs{{"response_type", "code"}};
  // Empty settings are left out of the address altogether, not sent as empty parameters.
  auto add = [&](const char* aName, const std::string& aValue) {
    if (!aValue.empty())
      pairs.emplace_back(aName, aValue);
  };
  add("client_id", FClientID);
  add("redirect_uri", FRedirectionEndpoint);
  add("scope", FScope);
  // BeginPkce sets state and verifier together and EndPkce clears both, so a state here implies a
  // verifier. After EndPkce the address carries neither.
  if (!FState.empty()) {
    add("state", FState);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(FCodeVerifier.data()), FCodeVerifier.size(), digest);
    // The challenge encodes the 32 raw digest bytes, not their hex text. The provider later hashes
    // the verifier from the token request and compares.
    add("code_challenge", Base64UrlEncode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)));
    add("code_challenge_method", "S256");
  }
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty())
      query += '&';
    // Blanks become %20, as providers expect in a scope list; everything else reserved is escaped too, so
    // a redirect address or an odd client id cannot break the query.
    query += name + "=" + PercentEncode(value);
  }
  const char* separator = FAuthorizationEndpoint.find('?') != std::string::npos ? "&" : "?";
  return ApplyTenant(FAuthorizationEndpoint) + separator + query;
}

// Starts one sign-in and replaces the values of an earlier one. The caller keeps the returned
// state to compare with the redirect's; LoopbackSignIn refuses a redirect where they differ.
std::string TqvdOAuth2::BeginPkce() {
  unsigned char random[64];
  // Checked before either field is written, so a failure leaves the previous pair intact.
  if (RAND_bytes(random, sizeof random) != 1)
    throw EqvdOAuth2Exception("Falha ao gerar valores aleatórios para a autenticação");
  // State and verifier come from separate halves of the buffer: the state travels in the browser's
  // address and must reveal nothing of the verifier.
  FCodeVerifier = Base64UrlEncode(std::string_view(reinterpret_cast<char*>(random), 32));
  FState = Base64UrlEncode(std::string_view(reinterpret_cast<char*>(random + 32), 32));
  return FState;
}

void TqvdOAuth2::EndPkce() {
  FState.clear();
  FCodeVerifier.clear();
}

// The redirection endpoint must still be the one used in the authorization request, because the
// provider compares them.
void TqvdOAuth2::ChangeAuthCodeToAccessToken() {
  if (FAuthCode.empty())
    throw EqvdOAuth2Exception(
        "É necessário configurar o \"AuthCode\" (OAuth2 authorization code) para que este "
        "possa ser transformado em um \"Access Token\"");
  // grant_type has to stay first, as RequestToken names the first pair's value in its error
  // message. A public client still sends client_secret, but empty.
  std::vector<std::pair<std::string, std::string>> pairs{
      {"grant_type", "authorization_code"},
      {"code", FAuthCode},
      {"client_id", FClientID},
      {"client_secret", IsPublicClient() ? "" : FClientSecret},
      {"redirect_uri", FRedirectionEndpoint}};
  if (!FCodeVerifier.empty())
    pairs.emplace_back("code_verifier", FCodeVerifier);
  RequestToken(pairs);
}

// An expiry of 0, left by a failed request, lies in 1899 and so forces a refresh.
void TqvdOAuth2::RefreshAccessTokenIfRequired() {
  if (mail::LocalNow() > FAccessTokenExpiry)
    RefreshAccessToken();
}

void TqvdOAuth2::RefreshAccessToken() {
  if (FClientID.empty())
    throw EqvdOAuth2Exception(
        "É necessário configurar o \"ClientID\" para que o \"Access Token\" possam ser requisitado");
  if (FRefreshToken.empty())
    throw EqvdOAuth2Exception(
        "É necessário configurar o \"Refresh Token\" para que o \"Access Token\" possa ser requisitado");
  std::vector<std::pair<std::string, std::string>> pairs{
      {"grant_type", "refresh_token"}, {"refresh_token", FRefreshToken}, {"client_id", FClientID}};
  // Unlike the code exchange, a refresh omits the secret's pair when there is nothing to send.
  if (!IsPublicClient() && !FClientSecret.empty())
    pairs.emplace_back("client_secret", FClientSecret);
  RequestToken(pairs);
}

// Shared by both grants; aPairs must not be empty. Any failure from the request or the parsing
// clears the access token and its expiry but keeps the refresh token, so a refresh can be tried
// again.
void TqvdOAuth2::RequestToken(const std::vector<std::pair<std::string, std::string>>& aPairs) {
  std::string body;
  for (const auto& [name, value] : aPairs) {
    if (!body.empty())
      body += '&';
    // Form encoding, so a '+' or '&' in a secret or a code reaches the provider as it is.
    body += name + "=" + PercentEncode(value);
  }
  // Declared outside the try block so that the handler can still quote what arrived.
  std::string reply;
  try {
    http::TqvdCurlRequest request;
    request.Method = "POST";
    request.Url = ApplyTenant(FAccessTokenEndpoint);
    request.Protocols = "https";
    request.Headers.push_back("Content-Type: application/x-www-form-urlencoded");
    request.Body = body;
    request.Tls12Only = true;
    request.Trust.CaFile = FCAFile;
    request.LowSpeedTimeS = 30;
    // Collected as it comes, so a reply cut short still shows in the message.
    request.BodySink = [&reply](std::string_view aPiece) {
      reply.append(aPiece);
      return true;
    };
    const long status = http::Perform(request).Status;
    // Thrown inside the try block, so a refused request goes through the same clean-up; a 400 on a
    // refresh reads: Erro ao obter "refresh_token": HTTP 400, then the reply.
    if (status < 200 || status > 299)
      throw std::runtime_error("HTTP " + std::to_string(status));
    // Parsed into a local first, so the fields change only once the whole reply is accepted.
    const TOAuth2Data data = ParseTokenReply(reply);
    FAccessToken = data.AccessToken;
    // A refresh reply may omit the refresh token; the one held then remains in use.
    if (!data.RefreshToken.empty())
      FRefreshToken = data.RefreshToken;
    FAccessTokenExpiry = data.AccessTokenExpiry;
  } catch (const std::exception& e) {
    FAccessTokenExpiry = 0;
    FAccessToken.clear();
    throw EqvdOAuth2Exception("Erro ao obter \"" + aPairs.front().second + "\": " + e.what() + " (" + reply +
                              ")");
  }
}

TOAuth2Data TqvdOAuth2::ParseTokenReply(const std::string& aReply) {
  // The false argument turns parse errors into a discarded value instead of an exception, so the
  // next check reports them.
  const nlohmann::json reply = nlohmann::json::parse(aReply, nullptr, false);
  if (reply.is_discarded())
    throw Exception("JSON inválido");
  if (!reply.is_object())
    throw Exception("JSON não é um objeto");
  TOAuth2Data data;
  data.AccessToken = JsonMemberText(reply, "access_token");
  data.RefreshToken = JsonMemberText(reply, "refresh_token");
  const std::string expiresIn = JsonMemberText(reply, "expires_in");
  if (!expiresIn.empty()) {
    // Stands for an unreadable lifetime: the expiry then falls one second in the past and the next
    // RefreshAccessTokenIfRequired asks again.
    long long seconds = -1;
    try {
      size_t used = 0;
      seconds = std::stoll(expiresIn, &used);
      // stoll stops at the first character that doesn't fit: "3600x" gives 3600 with 4 of 5
      // characters used, and is rejected here.
      if (used != expiresIn.size())
        seconds = -1;
    } catch (const std::exception&) {
      seconds = -1;
    }
    // TDateTime counts days, so 3600 seconds add 3600 / 86400, about 0.0417 of a day.
    data.AccessTokenExpiry = mail::LocalNow() + static_cast<double>(seconds) / 86400.0;
  }
  if (data.AccessToken.empty())
    throw Exception("Erro ao obter o Access Token");
  return data;
}

} // namespace qvd
