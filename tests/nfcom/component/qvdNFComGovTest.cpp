// The binding to the engine object, asserted against a recording stand-in registered under the engine's class
// id: what every fetch of the engine writes into it, in which order, and what it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "qvd/com/qvdComError.h"
#include "qvdNFComFixture.h"
#include "qvdTestPki.h"

namespace qvd::nfcom {
namespace {

using test::MessageOf;
using qvdNFComGov = test::TqvdNFComFakeGovFixture;

// The 23 lines one fetch records when no e-mail setting was touched: empty texts, zeros and False
// are written, not skipped. The tests compare whole lists, so the entries must stay in the order
// the fetch writes them, and the size also feeds the line count in the failing-write test.
const std::vector<std::string> kEmailDefaults = {"Email.SenderEmail=",
                                                 "Email.Server=",
                                                 "Email.Login=",
                                                 "Email.Password=",
                                                 "Email.Subject=",
                                                 "Email.Message=",
                                                 "Email.Port=0",
                                                 "Email.Authentication=False",
                                                 "Email.BCC=",
                                                 "Email.CC=",
                                                 "Email.Timeout=0",
                                                 "Email.isContentHTML=False",
                                                 "Email.UseSecureBlackBox=False",
                                                 "Email.QtdeTentativasEmail=0",
                                                 "Email.UseTLS=0",
                                                 "Email.ProvedorOAuth=",
                                                 "Email.RefreshToken=",
                                                 "Email.AccessToken=",
                                                 "Email.ExpireIn=",
                                                 "Email.UseOAuth2=False",
                                                 "Email.ClientId=",
                                                 "Email.ClientSecret=",
                                                 "Email.TenantId="};

// The first list is taken by value and extended, so a braced list can be passed directly and the
// shared defaults are only read.
std::vector<std::string> Concat(std::vector<std::string> aFirst, const std::vector<std::string>& aSecond) {
  aFirst.insert(aFirst.end(), aSecond.begin(), aSecond.end());
  return aFirst;
}

// Each text set here is different, so one that lands in the wrong property, or in only one of the
// Signer and Http pair, breaks the comparison.
TEST_F(qvdNFComGov, FirstUseWritesEverySettingInItsOrder) {
  FNFCom->SetNomeCertificado("CN=EMPRESA TESTE");
  FNFCom->SetPinCode("1234");
  FNFCom->SetTimeOut(15000);
  FNFCom->SetCaminhoCertificado("/certificados/a1.pfx");
  FNFCom->SetSenhaCertificado("senha-do-pfx");
  // The three proxy values are set although no line is expected for them; the exact comparison
  // below would show one that got through.
  FNFCom->SetProxy("proxy.local:3128");
  FNFCom->SetUsuarioProxy("usuario");
  FNFCom->SetSenhaProxy("senha-do-proxy");
  TqvdEmailSettings& mail = *FNFCom->GetEmailSettings();
  mail.SetEmailRemetente("remetente@x.br");
  mail.SetServidorSmtp("smtp.x.br");
  mail.SetUsuario("login");
  mail.SetSenha("senha-smtp");
  mail.SetAssunto("Assunto");
  mail.SetMensagem("Mensagem");
  mail.SetPorta(587);
  mail.SetAutenticacao(true);
  mail.SetCCo("cco@x.br");
  mail.SetCC("cc@x.br");
  mail.SetTimeOut(30000);
  mail.SetConteudoHtml(true);
  mail.SetUseSecureBlackBox(true);
  mail.SetQtdeTentativas(3);
  // The enum is recorded as its number, 3, which equals the number of attempts set above; only the
  // property name tells the two lines apart.
  mail.SetUseTLS(utUseExplicitTLS);
  mail.SetProvedorOAuth("GOOGLE");
  mail.SetRefreshToken("rt");
  mail.SetAccessToken("at");
  mail.SetExpireIn("3600");
  mail.SetUseOAuth2(true);
  mail.SetClientId("cid");
  mail.SetClientSecret("csecret");
  mail.SetTenantId("tid");
  // The recipient and the PDF flag have no line in the expected list: they stay in the component
  // and are not passed on by the fetch.
  mail.SetEmailDestinatario("fica@no.componente");
  mail.SetAnexarDANFEComPDF(true);

  ASSERT_NE(FNFCom->GetGov(), nullptr);
  // Thirteen certificate, HTTP and GovX lines come first, then the 23 e-mail lines. Signer
  // precedes Http for the type and the name, but Http precedes Signer for the PIN, the path and
  // the password. Equality of the vectors pins that order and also rejects any extra write.
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"Signer.CertificateType=2",
                                                  "Http.CertificateType=2",
                                                  "Signer.CertificateName=CN=EMPRESA TESTE",
                                                  "Http.CertificateName=CN=EMPRESA TESTE",
                                                  "Http.Pincode=1234",
                                                  "Signer.Pincode=1234",
                                                  "Http.Timeout=15000",
                                                  "Http.CertificatePath=/certificados/a1.pfx",
                                                  "Signer.CertificatePath=/certificados/a1.pfx",
                                                  "Http.CertificatePassword=senha-do-pfx",
                                                  "Signer.CertificatePassword=senha-do-pfx",
                                                  "GovX.DiagnosticMode=False",
                                                  "GovX.Configure(HttpLibs)=wininet,sbb",
                                                  "Email.SenderEmail=remetente@x.br",
                                                  "Email.Server=smtp.x.br",
                                                  "Email.Login=login",
                                                  "Email.Password=senha-smtp",
                                                  "Email.Subject=Assunto",
                                                  "Email.Message=Mensagem",
                                                  "Email.Port=587",
                                                  "Email.Authentication=True",
                                                  "Email.BCC=cco@x.br",
                                                  "Email.CC=cc@x.br",
                                                  "Email.Timeout=30000",
                                                  "Email.isContentHTML=True",
                                                  "Email.UseSecureBlackBox=True",
                                                  "Email.QtdeTentativasEmail=3",
                                                  "Email.UseTLS=3",
                                                  "Email.ProvedorOAuth=GOOGLE",
                                                  "Email.RefreshToken=rt",
                                                  "Email.AccessToken=at",
                                                  "Email.ExpireIn=3600",
                                                  "Email.UseOAuth2=True",
                                                  "Email.ClientId=cid",
                                                  "Email.ClientSecret=csecret",
                                                  "Email.TenantId=tid"}));
  // Neither value was set in this test, so after the fetch the component itself reports the
  // defaults that the engine received.
  EXPECT_EQ(FNFCom->GetTipoCertificado(), ckFile);
  EXPECT_EQ(FNFCom->GetHttpLibs(), "wininet,sbb");
}

// Empty texts are written too; an empty path is not, so the engine keeps what it had, nor an empty password
// without a path (a path goes with its password as it is, empty included).
TEST_F(qvdNFComGov, EveryFetchWritesAgainButNeverClearsPathOrPassword) {
  // A path without a password: the first fetch has a path to write, which gives the engine
  // something that the second fetch could wrongly clear.
  FNFCom->SetCaminhoCertificado("/a1.pfx");
  FNFCom->GetGov();
  // Reading the record also deletes the log file, so this call drops the first fetch's lines and
  // the comparison below sees the second fetch alone.
  Recorded();
  FNFCom->SetCaminhoCertificado("");
  FNFCom->SetHttpLibs("winhttp");
  FNFCom->GetGov();
  // Nine lines plus the e-mail defaults. The certificate name, the PIN and the zero timeout are
  // written again although they are empty or zero, while no CertificatePath or CertificatePassword
  // line may appear.
  EXPECT_EQ(Recorded(),
            Concat({"Signer.CertificateType=2", "Http.CertificateType=2", "Signer.CertificateName=",
                    "Http.CertificateName=", "Http.Pincode=", "Signer.Pincode=", "Http.Timeout=0",
                    "GovX.DiagnosticMode=False", "GovX.Configure(HttpLibs)=winhttp"},
                   kEmailDefaults));
}

TEST_F(qvdNFComGov, CertificateKindOnFirstUse) {
  struct TCase {
    const char* Name;
    bool Set;
    // The first value is applied only when Set is true, so ckMemory in the "never set" row is not
    // used. The second is the expected kind, both in the engine and in the component afterwards.
    TCertificadoKind Before, Pushed;
  } cases[] = {
      {"never set", false, ckMemory, ckFile},
      {"smart card chosen", true, ckSmartCard, ckSmartCard},
      {"memory chosen", true, ckMemory, ckMemory},
      {"store chosen", true, ckLocalMachine, ckLocalMachine},
  };
  // Each row builds its own component, because the default kind is decided on the first fetch and
  // a reused object would already be past it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TqvdNFCom nfcom;
    if (c.Set)
      nfcom.SetTipoCertificado(c.Before);
    nfcom.GetGov();
    const auto lines = Recorded();
    // The two lines indexed below must exist, so a shorter record ends the test here instead of
    // reading past the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Signer.CertificateType=" + std::to_string(c.Pushed));
    EXPECT_EQ(lines[1], "Http.CertificateType=" + std::to_string(c.Pushed));
    EXPECT_EQ(nfcom.GetTipoCertificado(), c.Pushed);
    // A kind chosen after the first use stands.
    nfcom.SetTipoCertificado(ckSmartCard);
    // The second fetch must push the new kind and not fall back to the default: in the "never set"
    // row the recorded type goes from 2 to 4.
    nfcom.GetGov();
    EXPECT_EQ(Recorded()[0], "Signer.CertificateType=4");
  }
}

// Whitespace alone counts as blank, tabs included, so all three inputs end up as the same list.
TEST_F(qvdNFComGov, BlankHttpLibsBecomeTheDefaultList) {
  for (const char* blank : {"", "   ", " \t "}) {
    TqvdNFCom nfcom;
    nfcom.SetHttpLibs(blank);
    nfcom.GetGov();
    const auto lines = Recorded();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "GovX.Configure(HttpLibs)=wininet,sbb"), lines.end());
    // The default replaces the blank text in the component too, not only in what is sent.
    EXPECT_EQ(nfcom.GetHttpLibs(), "wininet,sbb");
  }
}

// Looks for the word in every recorded line, so a proxy property on any of the engine's objects
// would fail the test and print the offending line.
TEST_F(qvdNFComGov, ProxyIsNeverHandedToTheEngine) {
  FNFCom->SetProxy("proxy:8080");
  FNFCom->SetUsuarioProxy("u");
  FNFCom->SetSenhaProxy("p");
  FNFCom->GetGov();
  for (const auto& line : Recorded())
    EXPECT_EQ(line.find("Proxy"), std::string::npos) << line;
}

// The environment variable names the member that has to fail. Http.Pincode is the fifth write, so
// the four before it are recorded, and neither the failing write nor anything after it leaves a
// line.
TEST_F(qvdNFComGov, AFailingWriteStopsTheFetchWithTheEnginesMessage) {
  FNFCom->SetPinCode("9876");
  ::setenv("QVD_FAKE_GOV_FAIL", "Http.Pincode", 1);
  // Only com::EOleException is caught by the helper; an exception of another type would escape and
  // fail the test.
  EXPECT_EQ(MessageOf<com::EOleException>([&] { FNFCom->GetGov(); }), "falha simulada em Http.Pincode");
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"Signer.CertificateType=2", "Http.CertificateType=2",
                                                  "Signer.CertificateName=", "Http.CertificateName="}));
  ::unsetenv("QVD_FAKE_GOV_FAIL");
  // A failed fetch leaves no half-done state behind: the next one starts again from the first
  // setting and writes all 9 + 23 = 32 lines.
  FNFCom->GetGov();
  EXPECT_EQ(Recorded().size(), 9u + kEmailDefaults.size());
}

TEST_F(qvdNFComGov, CheckCertificateWrapsTheEnginesRefusal) {
  const auto at = FromDateTime(EncodeDateTime(2024, 6, 3, 10));
  // The clock is pinned because the name of the diagnostic file read at the end depends on the
  // date. The environment object restores the real clock when it is destroyed.
  SetNowForTesting([at] { return at; });
  FNFCom->CheckCertificate();
  // The check is the last line recorded, so the settings are written before the engine is asked
  // about the certificate.
  EXPECT_EQ(Recorded().back(), "GovX.CheckCertificate=");
  ::setenv("QVD_FAKE_GOV_FAIL", "GovX.CheckCertificate", 1);
  // The exception type changes to the component's own, while the engine's text passes through
  // unaltered.
  EXPECT_EQ(MessageOf<EqvdNFComChecaCertificadoException>([&] { FNFCom->CheckCertificate(); }),
            "falha simulada em GovX.CheckCertificate");
  // A failure of the fetch itself is the certificate check's failure too.
  ::setenv("QVD_FAKE_GOV_FAIL", "Signer.CertificateType", 1);
  EXPECT_EQ(MessageOf<EqvdNFComChecaCertificadoException>([&] { FNFCom->CheckCertificate(); }),
            "falha simulada em Signer.CertificateType");
  // Three calls were made: one passed, one was refused by the engine and one failed during the
  // fetch. The call counter therefore reads 3 and the exception counter 2, which shows that a call
  // is counted even when it never reaches the engine's check.
  EXPECT_EQ(
      ReadTestFile(FEnv.App() + "Log/diagnosticmode/nfcom/2024-06-2.ini"),
      "[DIAGNOSTIC]\r\nCheckCertificate=3\r\nCheckCertificate.EqvdNFComChecaCertificadoException=2\r\n");
}

} // namespace
} // namespace qvd::nfcom

namespace qvd::nfcom {
namespace {

// The certificate checks through the real engine, with certificate files of the test PKI.
using qvdNFComCertificado = test::TqvdNFComFixture;

TEST_F(qvdNFComCertificado, ValidExpiredAndLockedCertificateFiles) {
  const auto& pki = ::qvd::test::TqvdTestPki::Shared();
  FNFCom->SetCaminhoCertificado(pki.Issuer().PfxFile);
  FNFCom->SetSenhaCertificado(::qvd::test::TqvdTestPki::PfxPassword());
  EXPECT_NO_THROW(FNFCom->CheckCertificate());
  // Date values count in days, so the difference is the remaining validity in days; the bounds
  // below accept a certificate that expires in about a year.
  const double days = FNFCom->GetVencimentoCertificado() - NowAsDateTime();
  EXPECT_GT(days, 360);
  EXPECT_LT(days, 366);

  // The password set above stays in force, so the expired file can be opened and the refusal is
  // about its date, not its password.
  FNFCom->SetCaminhoCertificado(pki.Expired().PfxFile);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this text; the part after it is left unchecked.
  EXPECT_EQ(MessageOf<EqvdNFComChecaCertificadoException>([&] {
              FNFCom->CheckCertificate();
            }).rfind("Certificado vencido em: ", 0),
            0u);

  // Returning to the valid file leaves the wrong password as the only reason for the check to
  // fail.
  FNFCom->SetCaminhoCertificado(pki.Issuer().PfxFile);
  FNFCom->SetSenhaCertificado("uma-senha-errada");
  const std::string message =
      MessageOf<EqvdNFComChecaCertificadoException>([&] { FNFCom->CheckCertificate(); });
  // The engine's own words reach the host, and never the password.
  EXPECT_NE(message.find("Senha do certificado inválida"), std::string::npos) << message;
  EXPECT_EQ(message.find("uma-senha-errada"), std::string::npos);
  // The password must also stay out of the exception log that the component keeps under the
  // program folder.
  EXPECT_EQ(FEnv.ExceptionLog().find("uma-senha-errada"), std::string::npos);
}

} // namespace
} // namespace qvd::nfcom
