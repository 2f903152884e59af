// OAuth2 client and the mailer's sign-in: provider table, authorization URL, token grants against a fake
// provider over HTTPS, and the loopback listener driven by a stand-in browser.
#include "qvd/transport/qvdOAuth2.h"

#include <gtest/gtest.h>

#include <chrono>

#include "qvd/foundation/qvdClock.h"
#include "qvd/transport/qvdEmail.h"
#include "qvdMailTestPeers.h"

namespace qvd {
namespace {

using namespace std::chrono_literals;

// Several names lead to one record, whatever their case. Matching is otherwise exact: " gmail"
// with a leading space isn't found.
TEST(TqvdMailProvider, NamesSelectRecordsWithoutRegardToCase) {
  struct {
    const char* Name;
    const char* AuthName;
  } const cases[] = {{"gmail", "Google"},
                     {"GOOGLE", "Google"},
                     {"Hotmail", "Microsoft"},
                     {"outlook", "Microsoft"},
                     {"Microsoft", "Microsoft"}};
  for (const auto& c : cases) {
    TqvdMailProviderInfo info;
    ASSERT_TRUE(FindMailProvider(c.Name, info)) << c.Name;
    EXPECT_EQ(info.AuthName, c.AuthName);
  }
  TqvdMailProviderInfo info;
  // A marker value: after the two failed lookups it must still be there, since a miss may not
  // touch the caller's record.
  info.AuthName = "intocado";
  EXPECT_FALSE(FindMailProvider(" gmail", info));
  EXPECT_FALSE(FindMailProvider("Yahoo", info));
  EXPECT_EQ(info.AuthName, "intocado");

  ASSERT_TRUE(FindMailProvider("Google", info));
  EXPECT_EQ(info.SmtpPort, 465);
  EXPECT_EQ(info.TLS, utUseImplicitTLS);
  ASSERT_TRUE(FindMailProvider("Microsoft", info));
  EXPECT_EQ(info.SmtpPort, 587);
  EXPECT_EQ(info.TLS, utUseExplicitTLS);
  EXPECT_TRUE(info.TwoLinePOPFormat);
}

// The Google endpoint already has a query (access_type=offline), so the parameters are joined with
// "&"; the Microsoft one has none and starts with "?". Values that were not set are left out: the
// first URL has no redirect_uri, the second no client_id or scope.
TEST(TqvdOAuth2Uri, GoogleKeepsItsQueryAndMicrosoftTakesTheTenant) {
  TqvdMailProviderInfo google;
  FindMailProvider("Google", google);
  TqvdOAuth2 g;
  g.SetAuthorizationEndpoint(google.AuthorizationEndpoint);
  g.SetClientID("id.apps");
  // The space must come out as %20 and not as "+".
  g.SetScope("a b");
  EXPECT_EQ(
      g.AuthorizationRequestURI(),
      "https://accounts.google.com/o/oauth2/auth?access_type=offline&response_type=code&client_id=id.apps"
      "&scope=a%20b");

  TqvdMailProviderInfo ms;
  FindMailProvider("Outlook", ms);
  TqvdOAuth2 m;
  m.SetAuthorizationEndpoint(ms.AuthorizationEndpoint);
  m.SetRedirectionEndpoint("http://localhost:8080");
  // The tenant ends up as the first path segment of the URL, /contoso/oauth2/v2.0/authorize.
  m.SetTenantID("contoso");
  EXPECT_EQ(m.AuthorizationRequestURI(), "https://login.microsoftonline.com/contoso/oauth2/v2.0/authorize?"
                                         "response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A8080");
}

TEST(TqvdOAuth2Reply, ParsesTokensAndExpiry) {
  // Times are counted in days, so 3600 seconds are 3600 / 86400, about 0.0417. The tolerance of 5
  // / 86400 is five seconds, to cover the time between this reading and the parser's own.
  const double before = NowAsDateTime();
  auto data = TqvdOAuth2::ParseTokenReply(R"({"access_token":"A","refresh_token":"R","expires_in":3600})");
  EXPECT_EQ(data.AccessToken, "A");
  EXPECT_EQ(data.RefreshToken, "R");
  EXPECT_NEAR(data.AccessTokenExpiry, before + 3600.0 / 86400.0, 5.0 / 86400.0);

  // An expires_in that isn't a number gives an expiry one second in the past, so the token counts
  // as expired at once. A missing one gives 0.0 instead.
  data = TqvdOAuth2::ParseTokenReply(R"({"access_token":"A","expires_in":"breve"})");
  EXPECT_NEAR(data.AccessTokenExpiry, before - 1.0 / 86400.0, 5.0 / 86400.0);
  EXPECT_EQ(TqvdOAuth2::ParseTokenReply(R"({"access_token":"A"})").AccessTokenExpiry, 0.0);

  // Text that isn't JSON and valid JSON without an access token raise different messages. An
  // array, tried last, must raise as well.
  struct {
    const char* Reply;
    const char* Message;
  } const failures[] = {{"nao e json", "JSON inválido"},
                        {R"({"expires_in":10})", "Erro ao obter o Access Token"}};
  for (const auto& f : failures) {
    try {
      TqvdOAuth2::ParseTokenReply(f.Reply);
      FAIL() << f.Reply;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), f.Message);
    }
  }
  EXPECT_THROW(TqvdOAuth2::ParseTokenReply("[1]"), Exception);
}

// Points a client at a fake provider with matching credentials. Tests change just the value they
// are about, then read both the client's tokens and the forms the provider received.
class TqvdOAuth2Grants : public ::testing::Test {
protected:
  void SetUp() override {
    // The provider's HTTPS certificate is verified against this file; a later test clears it to
    // provoke a transport failure.
    FClient.SetCAFile(test::MailTestPki().CAFile);
    FClient.SetAccessTokenEndpoint(FProvider.TokenEndpoint());
    FClient.SetAuthorizationEndpoint(FProvider.AuthorizationEndpoint());
    FClient.SetClientID(FProvider.ClientID);
    FClient.SetClientSecret(FProvider.ClientSecret);
    FClient.SetRedirectionEndpoint("http://localhost:1234");
  }
  test::TqvdFakeOAuth2Provider FProvider;
  TqvdOAuth2 FClient;
};

TEST_F(TqvdOAuth2Grants, CodeExchangeSendsFormEncodedValues) {
  // In a form body an unescaped "+" is read as a space, so without encoding the provider would see
  // another code and refuse it.
  FClient.SetAuthCode(FProvider.Code); // holds '+' and '/'
  FClient.ChangeAuthCodeToAccessToken();
  EXPECT_EQ(FClient.AccessToken(), "token-1");
  EXPECT_EQ(FClient.RefreshToken(), FProvider.RefreshToken);
  EXPECT_GT(FClient.AccessTokenExpiry(), NowAsDateTime());
  const auto form = FProvider.TokenRequests().at(0);
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("client_secret"), FProvider.ClientSecret);
  EXPECT_EQ(form.at("redirect_uri"), "http://localhost:1234");
}

TEST_F(TqvdOAuth2Grants, RefreshKeepsTheRefreshTokenAndOnlyWhenExpired) {
  FClient.SetRefreshToken(FProvider.RefreshToken);
  // 1.0 is a whole day ahead, so the token is still valid and no request may go out. One second in
  // the past, 1 / 86400 of a day, is enough to trigger the refresh.
  FClient.SetAccessTokenExpiry(NowAsDateTime() + 1.0);
  FClient.RefreshAccessTokenIfRequired();
  EXPECT_TRUE(FProvider.TokenRequests().empty());

  FClient.SetAccessTokenExpiry(NowAsDateTime() - 1.0 / 86400.0);
  FClient.RefreshAccessTokenIfRequired();
  ASSERT_EQ(FProvider.TokenRequests().size(), 1u);
  EXPECT_EQ(FProvider.TokenRequests()[0].at("grant_type"), "refresh_token");
  EXPECT_EQ(FClient.AccessToken(), "token-1");
  EXPECT_EQ(FClient.RefreshToken(), FProvider.RefreshToken); // the reply carried none
}

TEST_F(TqvdOAuth2Grants, MissingValuesAndFailedRequestsRaiseTheirMessages) {
  // Nothing is set on this client, yet the first message is about the ClientID: it is checked
  // before the refresh token. Setting it lets the next call get as far as the second check.
  TqvdOAuth2 empty;
  try {
    empty.RefreshAccessTokenIfRequired();
    FAIL();
  } catch (const EqvdOAuth2Exception& e) {
    EXPECT_STREQ(e.what(),
                 "É necessário configurar o \"ClientID\" para que o \"Access Token\" possam ser requisitado");
  }
  empty.SetClientID("x");
  try {
    empty.RefreshAccessTokenIfRequired();
    FAIL();
  } catch (const EqvdOAuth2Exception& e) {
    EXPECT_STREQ(
        e.what(),
        "É necessário configurar o \"Refresh Token\" para que o \"Access Token\" possa ser requisitado");
  }
  // This client has a ClientID by now but neither a code nor a token endpoint.
  EXPECT_THROW(empty.ChangeAuthCodeToAccessToken(), EqvdOAuth2Exception);

  // A refused code: the tokens go, the refresh token stays, the message names the grant and the reply.
  FClient.SetAccessToken("antigo");
  // An expiry far in the future, so the 0.0 expected below can only come from the failed exchange
  // clearing it.
  FClient.SetAccessTokenExpiry(1e6);
  FClient.SetRefreshToken("guardado");
  FClient.SetAuthCode("codigo-errado");
  try {
    FClient.ChangeAuthCodeToAccessToken();
    FAIL();
  } catch (const EqvdOAuth2Exception& e) {
    EXPECT_STREQ(e.what(), "Erro ao obter \"authorization_code\": HTTP 400 ({\"error\":\"invalid_grant\"})");
  }
  EXPECT_EQ(FClient.AccessToken(), "");
  EXPECT_EQ(FClient.AccessTokenExpiry(), 0.0);
  EXPECT_EQ(FClient.RefreshToken(), "guardado");

  // An untrusted endpoint certificate is a transport failure, not a reply.
  FClient.SetCAFile("");
  FClient.SetAuthCode(FProvider.Code);
  EXPECT_THROW(FClient.ChangeAuthCodeToAccessToken(), EqvdOAuth2Exception);
  // The one request is the refused code from before; the failed handshake added none.
  EXPECT_EQ(FProvider.TokenRequests().size(), 1u);
}

TEST_F(TqvdOAuth2Grants, PublicMicrosoftClientSendsNoSecret) {
  // A Microsoft endpoint without a tenant is a public client.
  FClient.SetAuthorizationEndpoint("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  // Only the authorization endpoint was changed, and that is what marks the client as public. The
  // token requests still go to the fake provider.
  FClient.SetAuthCode(FProvider.Code);
  FClient.ChangeAuthCodeToAccessToken();
  // An expiry of 0 counts as expired and forces the refresh, which uses the refresh token obtained
  // by the exchange just above.
  FClient.SetAccessTokenExpiry(0);
  FClient.RefreshAccessTokenIfRequired();
  const auto requests = FProvider.TokenRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The two grants differ: the code exchange still has the field but empty, while the refresh
  // leaves the field out altogether. The secret set in SetUp appears in neither.
  EXPECT_EQ(requests[0].at("client_secret"), "");
  EXPECT_EQ(requests[1].count("client_secret"), 0u);
}

// Signs the mailer in against the fake provider by replacing the Google record's endpoints and
// letting a script play the browser. The provider table outlives a single test, so TearDown
// restores it.
class TqvdEmailSignIn : public ::testing::Test {
protected:
  void SetUp() override {
    TqvdMailProviderInfo record;
    // Starts from the real record so that the fields other than the two endpoints keep their
    // values.
    FindMailProvider("Google", record);
    record.AuthorizationEndpoint = FProvider.AuthorizationEndpoint();
    record.AccessTokenEndpoint = FProvider.TokenEndpoint();
    SetMailProviderForTesting("Google", record);
    FMail.SetTipoOAuth2("Google");
    FMail.SetCAFile(test::MailTestPki().CAFile);
    FMail.OAuth2().SetClientID(FProvider.ClientID);
    FMail.OAuth2().SetClientSecret(FProvider.ClientSecret);
    FMail.SetBrowserCommand({"/usr/bin/python3",
                             std::string(QVD_SOURCE_DIR) + "/tests/support/fake_browser.py",
                             test::MailTestPki().CAFile});
    // The first value is the longest wait for the redirect; 20 seconds leave the script time to
    // start and follow the sign-in pages.
    FMail.SetOAuth2WaitForTesting(20000ms, 0ms);
  }
  void TearDown() override { ResetMailProvidersForTesting(); }

  test::TqvdFakeOAuth2Provider FProvider;
  TqvdEmail FMail;
};

TEST_F(TqvdEmailSignIn, LoopbackSignInTradesTheCodeWithStateAndPkce) {
  // With an empty address the mailer listens on localhost itself and returns an empty string. A
  // refused or timed-out sign-in returns the same, so success shows only in the tokens.
  EXPECT_EQ(FMail.OAuth2AuthorizationRequest(""), "");
  EXPECT_EQ(FMail.OAuth2().AccessToken(), "token-1");
  EXPECT_EQ(FMail.OAuth2().RefreshToken(), FProvider.RefreshToken);
  // The port isn't fixed, so just the part before it is compared.
  EXPECT_EQ(FMail.OAuth2().RedirectionEndpoint().rfind("http://localhost:", 0), 0u);
  ASSERT_EQ(FProvider.TokenRequests().size(), 1u);
  EXPECT_FALSE(FProvider.TokenRequests()[0].at("code_verifier").empty());
}

TEST_F(TqvdEmailSignIn, RedirectWithAForeignStateIsRefused) {
  FProvider.ForgeState = true;
  // An earlier token makes the refusal visible: it must survive, and the code that came with the
  // wrong state must never be sent to the token endpoint.
  FMail.OAuth2().SetAccessToken("anterior");
  EXPECT_EQ(FMail.OAuth2AuthorizationRequest(""), "");
  EXPECT_EQ(FMail.OAuth2().AccessToken(), "anterior");
  EXPECT_TRUE(FProvider.TokenRequests().empty());
}

TEST_F(TqvdEmailSignIn, NoRedirectEndsAfterTheWait) {
  // This command exits at once without opening the URL, so no redirect ever arrives and the wait
  // has to run out.
  FMail.SetBrowserCommand({"/bin/true"});
  FMail.SetOAuth2WaitForTesting(300ms, 10ms);
  const auto start = std::chrono::steady_clock::now();
  // An address made only of spaces is treated like an empty one and takes the loopback path.
  EXPECT_EQ(FMail.OAuth2AuthorizationRequest("  "), "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 5s);
  EXPECT_TRUE(FProvider.TokenRequests().empty());
}

// With an address of its own, the host gets the URL back and has to receive the redirect itself,
// then hand the code over. The address must stay stored between the two calls, because the
// exchange needs it.
TEST_F(TqvdEmailSignIn, HostDrivenSignInReturnsTheUrlAndTradesTheCode) {
  const std::string url = FMail.OAuth2AuthorizationRequest("https://app.exemplo.com.br/retorno");
  EXPECT_EQ(url.rfind(FProvider.AuthorizationEndpoint() +
                          "?response_type=code&client_id=cliente-1&redirect_uri="
                          "https%3A%2F%2Fapp.exemplo.com.br%2Fretorno&scope=",
                      0),
            0u)
      << url;
  // The loopback path checks a state value; here the URL carries none.
  EXPECT_EQ(url.find("state="), std::string::npos);
  FMail.OAuth2AuthCodeToTokens(FProvider.Code);
  EXPECT_EQ(FMail.OAuth2().AccessToken(), "token-1");
}

TEST_F(TqvdEmailSignIn, MailerChecksComeFirst) {
  // The rows follow the order of the checks: each one gets past the checks before it and stops at
  // its own. The first row also lacks a redirection endpoint, yet the provider is what gets
  // reported. A single space counts as missing.
  struct {
    const char* Provider;
    const char* ClientID;
    const char* Code;
    const char* Message;
  } const cases[] = {
      {"Yahoo", "c", "x", "TipoOAuth2 inválido. Valores aceitos: Google, GMail, Microsoft, Hotmail, Outlook"},
      {"Google", " ", "x", "ClientID não informado"},
      {"Google", "c", " ", "AuthCode não informado"},
      {"Google", "c", "x",
       "RedirectionEndpoint não configurado, informe através da rotina de autenticação "
       "\"OAuth2AuthorizationRequest\""},
  };
  for (const auto& c : cases) {
    // A new mailer for each row, so no provider, ClientID or redirection endpoint carries over;
    // the last row relies on the endpoint being unset.
    TqvdEmail mail;
    mail.SetTipoOAuth2(c.Provider);
    mail.OAuth2().SetClientID(c.ClientID);
    try {
      mail.OAuth2AuthCodeToTokens(c.Code);
      FAIL() << c.Message;
    } catch (const EqvdCheckParams& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

} // namespace
} // namespace qvd
