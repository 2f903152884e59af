// Mailer against a real SMTP server on loopback: both send paths, every TLS mode, logins and retries.
#include "qvd/transport/qvdEmail.h"

#include <gtest/gtest.h>

#include <fstream>

#include "qvdMailTestPeers.h"

namespace qvd {
namespace {

using test::TqvdSmtpServerOptions;
using test::TqvdSmtpTestServer;

struct TSenderCase {
  const char* Text;
  const char* Nickname;
  const char* Address;
};

TEST(TqvdEmailSender, SplitsNicknameAndAddress) {
  const TSenderCase cases[] = {
      {"<Loja Exemplo>loja@exemplo.com.br", "Loja Exemplo", "loja@exemplo.com.br"},
      {"  <Loja>loja@exemplo.com.br", "Loja", "loja@exemplo.com.br"},
      {"loja@exemplo.com.br", "loja@exemplo.com.br", "loja@exemplo.com.br"},
      {"Loja Exemplo <loja@exemplo.com.br>", "Loja Exemplo", "loja@exemplo.com.br"},
      {"\"Silva, Ana\" <ana@exemplo.com.br>", "Silva, Ana", "ana@exemplo.com.br"},
  };
  for (const auto& c : cases) {
    TqvdEmail mail;
    mail.SetEmailRemetente(c.Text);
    EXPECT_EQ(mail.Apelido(), c.Nickname) << c.Text;
    EXPECT_EQ(mail.EmailRemetente(), c.Address) << c.Text;
  }
}

TEST(TqvdEmailSender, UnclosedNicknameIsRefusedAndNothingStored) {
  TqvdEmail mail;
  mail.SetEmailRemetente("<Antigo>antigo@exemplo.com.br");
  try {
    mail.SetEmailRemetente("<Loja loja@exemplo.com.br");
    FAIL() << "no exception";
  } catch (const EqvdEmail_ApelidoException& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("O Apelido para o Remetente não foi informado corretamente. Utilize como "
                                    "o exemplo: <Apelido>",
                                    0),
        0u);
  }
  EXPECT_EQ(mail.Apelido(), "Antigo");
  EXPECT_EQ(mail.EmailRemetente(), "antigo@exemplo.com.br");
}

TEST(TqvdEmailChecks, MissingRecipientsSenderAndServerSettings) {
  TqvdEmail mail;
  EXPECT_THROW(
      {
        try {
          mail.Enviar("  ", "");
        } catch (const EqvdEmail_CamposnullException& e) {
          EXPECT_STREQ(e.what(), "o campo EmailDestinatario está vazio.");
          throw;
        }
      },
      EqvdEmail_CamposnullException);
  mail.SetUseSecureBlackBox(true);
  try {
    mail.Enviar("a@b.com", "");
    FAIL();
  } catch (const EqvdEmail_CamposnullException& e) {
    EXPECT_STREQ(e.what(), "o campo EmailRemetente está vazio.");
  }

  // Path A checks server, user and password in this order; the copy list alone is a recipient.
  struct {
    const char* Server;
    const char* User;
    const char* Password;
    const char* Message;
  } const cases[] = {{" ", "u", "p", "Servidor (STMP) não informado"},
                     {"smtp", "", "p", "Usuário do Email não informado"},
                     {"smtp", "u", " ", "Senha do Email não informada"}};
  for (const auto& c : cases) {
    TqvdEmail a;
    a.CCList().push_back("copia@exemplo.com.br");
    a.SetServidor(c.Server);
    a.SetUsuario(c.User);
    a.SetSenha(c.Password);
    try {
      a.Enviar("", "");
      FAIL() << c.Message;
    } catch (const EqvdEmail_EnviarEmailException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

class TqvdEmailSmtp : public ::testing::Test {
protected:
  void SetUp() override {
    FAttachment1 = FDir.File("nota fiscal.xml");
    FAttachment2 = FDir.File("danfe.pdf");
    std::ofstream(FAttachment1, std::ios::binary) << "<NFCom>\xC3\xA7</NFCom>\r\n";
    std::string binary;
    for (int i = 0; i < 3000; ++i)
      binary += static_cast<char>(i * 7 % 256);
    std::ofstream(FAttachment2, std::ios::binary) << binary;
    FBinary = binary;
  }

  void Configure(TqvdEmail& aMail, const TqvdSmtpTestServer& aServer, bool aPathB, TIdUseTLS aTls) {
    aMail.SetServidor("localhost");
    aMail.SetPorta(aServer.Port());
    aMail.SetUsuario("usuario");
    aMail.SetSenha("s3nh@+forte");
    aMail.SetAutenticacao(true);
    aMail.SetUseTLS(aTls);
    aMail.SetUseSecureBlackBox(aPathB);
    aMail.SetCAFile(test::MailTestPki().CAFile);
    aMail.SetEmailRemetente("<Empresa Ção>emissor@exemplo.com.br");
    aMail.SetAssunto("NFCom nº 123 – autorizada");
    aMail.SetMensagem("Olá,\nsegue a nota.\n");
    aMail.SetTimeOut(5000);
    aMail.SetOnProgress([this](const std::string& aLine) { FProgress.push_back(aLine); });
  }

  size_t CountProgress(const std::string& aPrefix) const {
    size_t n = 0;
    for (const auto& line : FProgress)
      n += line.rfind(aPrefix, 0) == 0;
    return n;
  }

  TqvdTempDir FDir;
  std::string FAttachment1;
  std::string FAttachment2;
  std::string FBinary;
  std::vector<std::string> FProgress;
};

struct TModeCase {
  const char* ServerMode;
  TIdUseTLS Tls;
  bool PathB;
};

TEST_F(TqvdEmailSmtp, MailWithTwoAttachmentsReachesServerOnEachPathAndTlsMode) {
  const TModeCase cases[] = {{"starttls", utUseRequireTLS, false},  {"implicit", utUseImplicitTLS, false},
                             {"starttls", utUseExplicitTLS, false}, {"starttls", utUseRequireTLS, true},
                             {"implicit", utUseImplicitTLS, true},  {"starttls", utUseExplicitTLS, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ServerMode) + " tls=" + std::to_string(c.Tls) + (c.PathB ? " B" : " A"));
    TqvdSmtpServerOptions options;
    options.Mode = c.ServerMode;
    TqvdSmtpTestServer server(options);
    TqvdEmail mail;
    Configure(mail, server, c.PathB, c.Tls);
    mail.CCList() = {" copia@exemplo.com.br "};
    mail.BCCList() = {"oculta@exemplo.com.br"};
    mail.Enviar(" cliente@exemplo.com.br , outro@exemplo.com.br ",
                FAttachment1 + "\r\n" + FAttachment2 + "\n");

    const auto messages = server.Messages(1);
    ASSERT_EQ(messages.size(), 1u);
    const auto& m = messages[0];
    EXPECT_EQ(m["mail_from"], "emissor@exemplo.com.br");
    EXPECT_EQ(m["rcpt_tos"], nlohmann::json({"cliente@exemplo.com.br", "outro@exemplo.com.br",
                                             "copia@exemplo.com.br", "oculta@exemplo.com.br"}));
    const auto& h = m["headers"];
    EXPECT_EQ(h["Subject"], "NFCom nº 123 – autorizada");
    EXPECT_EQ(h["From"], "Empresa Ção <emissor@exemplo.com.br>");
    EXPECT_EQ(h["To"], "cliente@exemplo.com.br, outro@exemplo.com.br");
    EXPECT_EQ(h["Cc"], "copia@exemplo.com.br");
    EXPECT_FALSE(h.contains("Bcc"));
    EXPECT_TRUE(h.contains("Date"));
    EXPECT_EQ(m["content_type"], "multipart/mixed");
    ASSERT_EQ(m["parts"].size(), 3u);
    EXPECT_EQ(m["parts"][0]["content_type"], "text/plain");
    EXPECT_EQ(m["parts"][0]["charset"], "utf-8");
    EXPECT_EQ(test::PartBytes(m["parts"][0]), "Olá,\r\nsegue a nota.\r\n");
    EXPECT_EQ(m["parts"][1]["filename"], "nota fiscal.xml");
    EXPECT_EQ(m["parts"][1]["disposition"], "attachment");
    EXPECT_EQ(test::PartBytes(m["parts"][1]), "<NFCom>\xC3\xA7</NFCom>\r\n");
    EXPECT_EQ(m["parts"][2]["filename"], "danfe.pdf");
    EXPECT_EQ(test::PartBytes(m["parts"][2]), FBinary);
    EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"PLAIN usuario ok"});
  }
}

TEST_F(TqvdEmailSmtp, ProgressLinesFollowEachPath) {
  TqvdSmtpTestServer server;
  for (bool pathB : {false, true}) {
    FProgress.clear();
    TqvdEmail mail;
    Configure(mail, server, pathB, utUseRequireTLS);
    mail.Enviar("cliente@exemplo.com.br", "");
    const std::vector<std::string> pathA{"Carregando configurações do Servidor e Usuário.",
                                         "Carregando Anexos.",
                                         "Iniciando conexão com Servidor tentativa: 1.",
                                         "Conexão com servidor estabelecida com sucesso.",
                                         "Enviando Email.",
                                         "Tentativa de envio de e-mail - 1",
                                         "E-mail enviado com sucesso.",
                                         "Encerrando conexão com Servidor."};
    const std::vector<std::string> pathBLines{"Carregando configurações do Servidor e Usuário.",
                                              "Carregando Anexos.", "Tentativa de envio de e-mail - 1",
                                              "E-mail enviado com sucesso."};
    EXPECT_EQ(FProgress, pathB ? pathBLines : pathA);
  }
  EXPECT_EQ(server.Messages(2).size(), 2u);
}

TEST_F(TqvdEmailSmtp, HtmlBodyIsDeclaredUtf8Html) {
  TqvdSmtpTestServer server;
  TqvdEmail mail;
  Configure(mail, server, false, utUseRequireTLS);
  mail.SetisContentHTML(true);
  mail.SetMensagem("<p>Nota <b>autorizada</b> – ç</p>");
  mail.Enviar("cliente@exemplo.com.br", "");
  const auto messages = server.Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["content_type"], "multipart/mixed");
  EXPECT_EQ(messages[0]["parts"][0]["content_type"], "text/html");
  EXPECT_EQ(messages[0]["parts"][0]["charset"], "utf-8");
  EXPECT_EQ(test::PartBytes(messages[0]["parts"][0]), "<p>Nota <b>autorizada</b> – ç</p>");
}

TEST_F(TqvdEmailSmtp, WrongPasswordFailsAfterTheAttemptsOfEachPath) {
  TqvdSmtpTestServer server;
  for (bool pathB : {false, true}) {
    FProgress.clear();
    TqvdEmail mail;
    Configure(mail, server, pathB, utUseRequireTLS);
    mail.SetSenha("errada+senha");
    try {
      mail.Enviar("cliente@exemplo.com.br", "");
      FAIL() << "sent with a wrong password";
    } catch (const EqvdEmail_EnviarEmailException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("535"), std::string::npos) << message;
      EXPECT_EQ(message.find("errada+senha"), std::string::npos) << "password in the message";
    }
    EXPECT_EQ(CountProgress("Iniciando conexão com Servidor tentativa: "), pathB ? 0u : 3u);
    if (!pathB) {
      EXPECT_EQ(FProgress.back(), "Encerrando conexão com Servidor.");
    }
  }
  // Three connect attempts on path A, the single log-in of path B.
  EXPECT_EQ(server.AuthLog().size(), 4u);
  EXPECT_TRUE(server.Messages().empty());
}

TEST_F(TqvdEmailSmtp, RefusalNamingUserAndPasswordStopsAtOnce) {
  TqvdSmtpServerOptions options;
  options.DenyMessage = "535 5.7.8 USERNAME and password NOT accepted. Learn more";
  TqvdSmtpTestServer server(options);
  TqvdEmail mail;
  Configure(mail, server, false, utUseRequireTLS);
  mail.SetSenha("errada");
  EXPECT_THROW(mail.Enviar("cliente@exemplo.com.br", ""), EqvdEmail_EnviarEmailException);
  EXPECT_EQ(CountProgress("Iniciando conexão com Servidor tentativa: "), 1u);
  EXPECT_EQ(server.AuthLog().size(), 1u);
}

TEST_F(TqvdEmailSmtp, ZeroAttemptsStillSendsOnce) {
  TqvdSmtpTestServer server;
  for (bool pathB : {false, true}) {
    TqvdEmail mail;
    Configure(mail, server, pathB, utUseRequireTLS);
    mail.SetQtdeTentativasEmail(0);
    mail.Enviar("cliente@exemplo.com.br", "");
  }
  EXPECT_EQ(server.Messages(2).size(), 2u);
}

TEST_F(TqvdEmailSmtp, WithoutAuthenticationNoLoginAndNoTls) {
  TqvdSmtpServerOptions options;
  options.Mode = "plain";
  options.RequireAuth = false;
  TqvdSmtpTestServer server(options);
  for (bool pathB : {false, true}) {
    TqvdEmail mail;
    Configure(mail, server, pathB, utUseRequireTLS); // ignored without Autenticacao
    mail.SetAutenticacao(false);
    mail.Enviar(pathB ? "cliente@exemplo.com.br; outro@exemplo.com.br"
                      : "cliente@exemplo.com.br,outro@exemplo.com.br",
                "");
  }
  const auto messages = server.Messages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json({"cliente@exemplo.com.br", "outro@exemplo.com.br"}));
  // Path B splits at ';' when there is no comma.
  EXPECT_EQ(messages[1]["rcpt_tos"], nlohmann::json({"cliente@exemplo.com.br", "outro@exemplo.com.br"}));
  EXPECT_TRUE(server.AuthLog().empty());
}

TEST_F(TqvdEmailSmtp, UntrustedServerCertificateIsRefused) {
  TqvdSmtpTestServer server;
  TqvdEmail mail;
  Configure(mail, server, true, utUseRequireTLS);
  mail.SetCAFile("");
  EXPECT_THROW(mail.Enviar("cliente@exemplo.com.br", ""), EqvdEmail_EnviarEmailException);
  EXPECT_TRUE(server.AuthLog().empty());
}

TEST_F(TqvdEmailSmtp, MissingAttachmentFailsBeforeConnecting) {
  TqvdSmtpTestServer server;
  TqvdEmail mail;
  Configure(mail, server, false, utUseRequireTLS);
  EXPECT_THROW(mail.Enviar("cliente@exemplo.com.br", FDir.File("nao-existe.xml")),
               EqvdEmail_EnviarEmailException);
  EXPECT_EQ(CountProgress("Iniciando conexão"), 0u);
  EXPECT_TRUE(server.AuthLog().empty());
}

TEST_F(TqvdEmailSmtp, XOAuth2SendRefreshesAnExpiredTokenFirst) {
  test::TqvdFakeOAuth2Provider provider;
  for (bool pathB : {false, true}) {
    SCOPED_TRACE(pathB ? "B" : "A");
    TqvdSmtpServerOptions options;
    options.Mode = "implicit";
    options.Token = pathB ? "token-2" : "token-1";
    TqvdSmtpTestServer server(options);
    TqvdMailProviderInfo record;
    FindMailProvider("Google", record);
    record.AuthorizationEndpoint = provider.AuthorizationEndpoint();
    record.AccessTokenEndpoint = provider.TokenEndpoint();
    record.SmtpHost = "localhost";
    record.SmtpPort = server.Port();
    SetMailProviderForTesting("gmail", record);

    TqvdEmail mail;
    Configure(mail, server, pathB, utNoTLSSupport);
    mail.SetUseOAuth2(true);
    mail.SetTipoOAuth2("GMail");
    mail.OAuth2().SetClientID(provider.ClientID);
    mail.OAuth2().SetClientSecret(provider.ClientSecret);
    mail.OAuth2().SetRefreshToken(provider.RefreshToken);
    mail.Enviar("cliente@exemplo.com.br", FAttachment1);
    ResetMailProvidersForTesting();

    EXPECT_EQ(mail.OAuth2().AccessToken(), options.Token);
    EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"XOAUTH2 emissor@exemplo.com.br ok"});
    EXPECT_EQ(server.Messages(1).size(), 1u);
  }
  ASSERT_EQ(provider.TokenRequests().size(), 2u);
  EXPECT_EQ(provider.TokenRequests()[0].at("grant_type"), "refresh_token");
  EXPECT_EQ(provider.TokenRequests()[0].at("client_secret"), provider.ClientSecret);
}

TEST_F(TqvdEmailSmtp, XOAuth2WithAValidTokenDoesNotRefresh) {
  TqvdSmtpServerOptions options;
  options.Mode = "starttls";
  options.Token = "vigente";
  TqvdSmtpTestServer server(options);
  TqvdMailProviderInfo record;
  FindMailProvider("Outlook", record);
  record.AccessTokenEndpoint = "https://localhost:1/token"; // never contacted
  record.SmtpHost = "localhost";
  record.SmtpPort = server.Port();
  SetMailProviderForTesting("Outlook", record);
  TqvdEmail mail;
  Configure(mail, server, false, utNoTLSSupport);
  mail.SetUseOAuth2(true);
  mail.SetTipoOAuth2("hotmail");
  mail.OAuth2().SetClientID("cliente");
  mail.OAuth2().SetAccessToken("vigente");
  mail.OAuth2().SetAccessTokenExpiry(1e6); // far in the future
  mail.Enviar("cliente@exemplo.com.br", "");
  mail.Enviar("cliente@exemplo.com.br", "");
  ResetMailProvidersForTesting();
  EXPECT_EQ(server.AuthLog().size(), 2u);
  EXPECT_EQ(server.Messages(2).size(), 2u);
}

TEST_F(TqvdEmailSmtp, XOAuth2FailedRefreshIsReportedWithoutSecrets) {
  test::TqvdFakeOAuth2Provider provider;
  provider.ReplyBody = R"({"error":"invalid_client"})";
  provider.ReplyStatus = 401;
  TqvdMailProviderInfo record;
  FindMailProvider("Google", record);
  record.AccessTokenEndpoint = provider.TokenEndpoint();
  SetMailProviderForTesting("Google", record);
  TqvdSmtpTestServer server;
  TqvdEmail mail;
  Configure(mail, server, false, utUseRequireTLS);
  mail.SetUseOAuth2(true);
  mail.SetTipoOAuth2("Google");
  mail.OAuth2().SetClientID(provider.ClientID);
  mail.OAuth2().SetClientSecret(provider.ClientSecret);
  mail.OAuth2().SetRefreshToken("refresh-secreto");
  mail.OAuth2().SetAccessToken("antigo");
  try {
    mail.Enviar("cliente@exemplo.com.br", "");
    FAIL();
  } catch (const EqvdEmail_EnviarEmailException& e) {
    const std::string message = e.what();
    EXPECT_EQ(message, "Erro ao obter \"refresh_token\": HTTP 401 ({\"error\":\"invalid_client\"})");
  }
  ResetMailProvidersForTesting();
  EXPECT_EQ(mail.OAuth2().AccessToken(), "");
  EXPECT_EQ(mail.OAuth2().AccessTokenExpiry(), 0.0);
  EXPECT_EQ(mail.OAuth2().RefreshToken(), "refresh-secreto");
}

} // namespace
} // namespace qvd
