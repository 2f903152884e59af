// qvd transport: OAuth2 client of the mailer (authorization URL, code and refresh grants, token reply) and
// the table of mail providers whose SMTP servers accept XOAUTH2.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qvd/transport/qvdTransportExceptions.h"

namespace qvd {

/// TLS mode of an SMTP connection. Ordinals are published (EmailSettings.UseTLS): only append.
enum TIdUseTLS : int32_t {
  utNoTLSSupport = 0,
  utUseImplicitTLS = 1,
  utUseRequireTLS = 2,
  utUseExplicitTLS = 3,
};

/// SASL mechanism a provider's SMTP server wants; XOAUTH2 is the only one the table uses.
enum class TqvdSaslMechanism { XOAuth2 };

/// One mail provider: where to sign in, where to trade codes for tokens, and its SMTP server.
struct TqvdMailProviderInfo {
  TqvdSaslMechanism AuthenticationType = TqvdSaslMechanism::XOAuth2;
  std::string AuthorizationEndpoint;
  std::string AccessTokenEndpoint;
  std::string LogoutEndpoint;
  std::string Scopes; ///< blank-separated
  std::string SmtpHost;
  int32_t SmtpPort = 0;
  std::string PopHost;
  int32_t PopPort = 0;
  std::string ImapHost;
  int32_t ImapPort = 0;
  std::string AuthName;
  TIdUseTLS TLS = utNoTLSSupport;
  bool TwoLinePOPFormat = false;
};

/// Looks a provider name up ("Google", "GMail" -> Google; "Microsoft", "Hotmail", "Outlook" -> Microsoft),
/// without regard to case and without trimming. Found: aInfo is filled and true returned; else aInfo is
/// left as it was.
bool FindMailProvider(const std::string& aName, TqvdMailProviderInfo& aInfo);

/// The accepted provider names in table order, joined by ", ".
std::string MailProviderNames();

/// Replaces the record that aName selects for the whole process (tests point a provider at loopback
/// peers); an empty aName restores the built-in table. Not meant to run while mail is being sent.
void SetMailProviderForTesting(const std::string& aName, const TqvdMailProviderInfo& aInfo);
void ResetMailProvidersForTesting();

/// One parsed token reply. AccessTokenExpiry is a local TDateTime; zero = no expiry given.
struct TOAuth2Data {
  std::string AccessToken;
  std::string RefreshToken;
  double AccessTokenExpiry = 0;
};

/// OAuth2 client state and the two grants. Every property only stores. Not thread-safe: the mailer
/// serialises access during a loopback sign-in.
class TqvdOAuth2 {
public:
  const std::string& RefreshToken() const { return FRefreshToken; }
  void SetRefreshToken(std::string aValue) { FRefreshToken = std::move(aValue); }
  const std::string& RedirectionEndpoint() const { return FRedirectionEndpoint; }
  void SetRedirectionEndpoint(std::string aValue) { FRedirectionEndpoint = std::move(aValue); }
  const std::string& AccessTokenEndpoint() const { return FAccessTokenEndpoint; }
  void SetAccessTokenEndpoint(std::string aValue) { FAccessTokenEndpoint = std::move(aValue); }
  const std::string& AccessToken() const { return FAccessToken; }
  void SetAccessToken(std::string aValue) { FAccessToken = std::move(aValue); }
  const std::string& Scope() const { return FScope; }
  void SetScope(std::string aValue) { FScope = std::move(aValue); }
  const std::string& ClientID() const { return FClientID; }
  void SetClientID(std::string aValue) { FClientID = std::move(aValue); }
  const std::string& ClientSecret() const { return FClientSecret; }
  void SetClientSecret(std::string aValue) { FClientSecret = std::move(aValue); }
  const std::string& AuthCode() const { return FAuthCode; }
  void SetAuthCode(std::string aValue) { FAuthCode = std::move(aValue); }
  /// Local TDateTime; zero = never set (the next RefreshAccessTokenIfRequired refreshes).
  double AccessTokenExpiry() const { return FAccessTokenExpiry; }
  void SetAccessTokenExpiry(double aValue) { FAccessTokenExpiry = aValue; }
  const std::string& AuthorizationEndpoint() const { return FAuthorizationEndpoint; }
  void SetAuthorizationEndpoint(std::string aValue) { FAuthorizationEndpoint = std::move(aValue); }
  const std::string& TenantID() const { return FTenantID; }
  void SetTenantID(std::string aValue) { FTenantID = std::move(aValue); }
  /// Extra CA file trusted for the token endpoint besides the system bundle (empty = system bundle only).
  const std::string& CAFile() const { return FCAFile; }
  void SetCAFile(std::string aValue) { FCAFile = std::move(aValue); }

  /// The URL the user opens to sign in: tenant applied, values percent-encoded; carries state and the
  /// PKCE challenge while a loopback sign-in is pending.
  std::string AuthorizationRequestURI() const;
  /// Trades AuthCode for tokens (authorization_code grant). Raises EqvdOAuth2Exception.
  void ChangeAuthCodeToAccessToken();
  /// Refreshes when the local time is past AccessTokenExpiry (a zero expiry always refreshes).
  void RefreshAccessTokenIfRequired();

  /// Starts a loopback sign-in: makes a fresh state value and PKCE verifier; returns the state.
  std::string BeginPkce();
  /// Forgets the state value and the PKCE verifier.
  void EndPkce();
  /// The state value of the pending sign-in (empty when none).
  const std::string& PendingState() const { return FState; }

  /// Parses one token reply (exposed for tests). Raises Exception with "JSON inválido" or
  /// "Erro ao obter o Access Token".
  static TOAuth2Data ParseTokenReply(const std::string& aReply);

private:
  std::string ApplyTenant(const std::string& aEndpoint) const;
  bool IsPublicClient() const;
  void RefreshAccessToken();
  void RequestToken(const std::vector<std::pair<std::string, std::string>>& aPairs);

  std::string FRefreshToken;
  std::string FRedirectionEndpoint;
  std::string FAccessTokenEndpoint;
  std::string FAccessToken;
  std::string FScope;
  std::string FClientID;
  std::string FClientSecret;
  std::string FAuthCode;
  double FAccessTokenExpiry = 0;
  std::string FAuthorizationEndpoint;
  std::string FTenantID;
  std::string FCAFile;
  std::string FState;
  std::string FCodeVerifier;
};

} // namespace qvd
