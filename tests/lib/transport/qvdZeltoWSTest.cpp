// The certificate holder: PFX loads, the store search by name, hash and component rules, listing, removal,
// the INI settings and the smart-card PIN routine, on real PFX files and a SoftHSM2 token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdIniFile.h"
#include "qvd/transport/qvdPkcs11.h"
#include "qvd/transport/qvdZeltoWS.h"
#include "TqvdTempDir.h"
#include "qvdTestPki.h"
#include "qvdTestToken.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

using test::TqvdTestCertRequest;
using test::TqvdTestIdentity;
using test::TqvdTestPki;
using test::TqvdTestToken;
using ::testing::HasSubstr;
using ::testing::Not;

// A holder with nothing loaded reports 0 as its expiry, so that check has to come before the load.
// The same holder is then loaded twice more, which covers replacing one certificate by another as
// well as a first load.
TEST(TqvdCertificateHolder, PfxFileLoadsAndNamesTheCertificate) {
  TqvdCertificateHolder holder;
  EXPECT_EQ(0, holder.GetVencimentoCertificado());
  holder.SetFilePathCertificate(TqvdTestPki::Shared().Issuer().PfxFile);
  holder.SetPasswordCertificate(TqvdTestPki::PfxPassword());
  holder.LoadCertificate();
  EXPECT_TRUE(holder.HasContext());
  const std::string subject = holder.Certificate().SubjectText();
  // The names are kept as a list and the text form ends each entry with CR LF, so even a single
  // subject comes back with the line break behind it.
  EXPECT_EQ(subject + "\r\n", holder.NomeCertificadoText());
  EXPECT_DOUBLE_EQ(ToDateTime(holder.Certificate().ValidTo()), holder.GetVencimentoCertificado());
  EXPECT_NO_THROW(holder.CheckCertificateExpiry());
  // Same path: kept. A path that merely contains the old one is another certificate.
  holder.LoadCertificate();
  EXPECT_EQ(subject, holder.Certificate().SubjectText());
  // The password stays in the holder when the path changes, and it opens this file too. An expired
  // certificate still loads without an error; it is CheckCertificateExpiry that refuses it.
  holder.SetFilePathCertificate(TqvdTestPki::Shared().Expired().PfxFile);
  holder.LoadCertificate();
  EXPECT_THAT(holder.Certificate().CommonName(), HasSubstr("VENCIDA"));
  EXPECT_THAT(MessageOf([&] { holder.CheckCertificateExpiry(); }), HasSubstr("Certificado vencido em: "));
}

// The error has to surface in LoadCertificate, since the setters are called outside MessageOf.
// Comparing the whole message, and not a part of it, is what proves that the password does not
// appear in it.
TEST(TqvdCertificateHolder, UnusablePfxRaisesAtLoadWithoutThePassword) {
  const auto& pki = TqvdTestPki::Shared();
  struct TCase {
    std::string Path, Password, Inner;
  };
  // One case pairs a usable file with a wrong password, the other the right password with a file
  // that lacks its private key, so each inner text has a single cause.
  for (const auto& c : std::vector<TCase>{
           {pki.Issuer().PfxFile, "segredo-errado", "Senha do certificado inválida."},
           {pki.NoKey().PfxFile, TqvdTestPki::PfxPassword(), "Chave privada inexistente ou inválida"}}) {
    TqvdCertificateHolder holder;
    holder.SetFilePathCertificate(c.Path);
    holder.SetPasswordCertificate(c.Password);
    const std::string message = MessageOf([&] { holder.LoadCertificate(); });
    EXPECT_EQ("Não foi possível carregar o certificado \"" + c.Path + "\" devido ao seguinte problema: \"" +
                  c.Inner + "\"",
              message);
    // A failed load must leave the holder as empty as a new one: no context, and the expiry back
    // at 0.
    EXPECT_FALSE(holder.HasContext());
    EXPECT_EQ(0, holder.GetVencimentoCertificado());
  }
  // Bytes given as a stream have no path to quote, so the message says "via stream" instead. Just
  // the prefix is checked here; the inner reason is left open.
  TqvdCertificateHolder stream;
  stream.SetStreamCertificate(std::make_shared<std::string>("não é um PFX"));
  stream.SetPasswordCertificate("x");
  EXPECT_THAT(MessageOf([&] { stream.LoadCertificate(); }),
              HasSubstr("Não foi possível carregar o certificado via stream: \""));
}

TEST(TqvdCertificateHolder, NameListAndChecks) {
  TqvdCertificateHolder holder;
  EXPECT_EQ("O nome do certificado está vazio.", MessageOf([&] { holder.CheckCertificateName(); }));
  EXPECT_EQ("Parâmetro aList não foi instanciado (nil).",
            MessageOf([&] { holder.ListarCertificados(nullptr, false, ""); }));
  holder.SetTipoCertificado(ckSmartCard);
  EXPECT_EQ(4, holder.CurrentStore());
  holder.SetNomeCertificado(std::vector<std::string>{"CN=A", "OU=B"}); // copying does not load
  // Both entries end with CR LF, the last one included. The list setter used here only stores the
  // names, while SetNomeCertificadoText in the tests below starts a search at once.
  EXPECT_EQ("CN=A\r\nOU=B\r\n", holder.NomeCertificadoText());
}

// The four identities are imported once for the whole suite, and its tests share them, so no test
// here may remove one. The twins have the same common name on purpose: a search has to use the
// unit or the validity to tell them apart.
class TqvdHolderStoreTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto& pki = TqvdTestPki::Shared();
    auto wanted = [](std::string aStem, std::string aCn, std::string aOu, std::string aLocality,
                     long aValidTo) {
      TqvdTestCertRequest s;
      s.FileStem = std::move(aStem);
      s.CommonName = std::move(aCn);
      s.OrganizationalUnit = std::move(aOu);
      s.Organization = "ICP-Brasil";
      s.Locality = std::move(aLocality);
      s.ValidToDays = aValidTo;
      // The start moves along with an end that lies in the past, so the validity period cannot be
      // inverted: for -5 days it runs from day -305 to day -5.
      if (aValidTo < 0)
        s.ValidFromDays = aValidTo - 300;
      return s;
    };
    // Three certificates of one name: two valid in different units, one expired; and a name with a comma.
    gTwinA = new TqvdTestIdentity(
        pki.Issue(wanted("twin-a", "EMPRESA GEMEA:11", "Unidade A", "CURITIBA", 300), &pki.Ca()));
    gTwinB = new TqvdTestIdentity(
        pki.Issue(wanted("twin-b", "EMPRESA GEMEA:11", "Unidade B", "CURITIBA", 300), &pki.Ca()));
    // This one shares Unidade B with the valid twin, so a search for that unit finds two
    // candidates and only the dates separate them.
    gTwinOld = new TqvdTestIdentity(
        pki.Issue(wanted("twin-old", "EMPRESA GEMEA:11", "Unidade B", "CURITIBA", -5), &pki.Ca()));
    gComma = new TqvdTestIdentity(
        pki.Issue(wanted("comma", "EMPRESA, FILIAL LTDA", "Matriz", "RECIFE", 300), &pki.Ca()));
    auto& token = TqvdTestToken::Shared();
    token.Import(*gTwinA, "21");
    token.Import(*gTwinB, "22");
    token.Import(*gTwinOld, "23");
    token.Import(*gComma, "24");
  }
  static void TearDownTestSuite() {
    // The token is shared beyond this suite, and certificates left on it would turn up in the
    // searches and listings of other tests.
    for (const char* id : {"21", "22", "23", "24"})
      TqvdTestToken::Shared().Delete(id);
  }
  static inline TqvdTestIdentity* gTwinA = nullptr;
  static inline TqvdTestIdentity* gTwinB = nullptr;
  static inline TqvdTestIdentity* gTwinOld = nullptr;
  static inline TqvdTestIdentity* gComma = nullptr;
};

TEST_F(TqvdHolderStoreTest, NameSelectsAmongCandidates) {
  struct TCase {
    std::string Name;
    std::string ExpectedUnit;
  };
  // A comma separates the components of a name, so a common name that contains one is quoted in
  // the full form. The second case gives it bare and unquoted, and it must still be taken as one
  // common name.
  const std::vector<TCase> cases = {
      {"CN=\"EMPRESA, FILIAL LTDA\", OU=Matriz, O=ICP-Brasil", "Matriz"},
      {"EMPRESA, FILIAL LTDA", "Matriz"},
      {"CN=EMPRESA GEMEA:11, OU=Unidade A", "Unidade A"},
      {"CN=EMPRESA GEMEA:11, OU=Unidade B", "Unidade B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TqvdCertificateHolder holder;
    // The store kind has to be set before the name, because setting the name text runs the search
    // immediately.
    holder.SetTipoCertificado(ckLocalMachine);
    holder.SetNomeCertificadoText(c.Name); // fires the load
    ASSERT_TRUE(holder.HasContext());
    EXPECT_EQ(c.ExpectedUnit, holder.Certificate().OrganizationalUnit());
    EXPECT_TRUE(holder.Certificate().IsKeyValid());
    // For Unidade B the unit check above would pass with the expired twin as well; this line
    // proves that the valid one was chosen.
    EXPECT_FALSE(holder.Certificate().ValidTo() < Now());
  }
}

// The hash belongs to the expired twin of Unidade B while the name asks for the valid one of
// Unidade A. Getting the expired one shows that neither the name nor the validity overrules a
// hash.
TEST_F(TqvdHolderStoreTest, HashWinsOverTheNameAndZeroHashIsOff) {
  TqvdCertificateHolder holder;
  holder.SetTipoCertificado(ckLocalMachine);
  holder.SetIsUsingHashCertificate(true);
  TqvdCertificate::TPfxResult result;
  std::string error;
  holder.SetCertificateHash(
      TqvdCertificate::FromPfx(gTwinOld->PfxBytes, TqvdTestPki::PfxPassword(), result, error).Md5Hash());
  holder.SetNomeCertificadoText("CN=EMPRESA GEMEA:11, OU=Unidade A");
  EXPECT_TRUE(holder.Certificate().ValidTo() < Now()); // the expired twin, by its hash
  // The flag is on but no hash was ever set, so the search has to fall back to the name.
  TqvdCertificateHolder zero;
  zero.SetTipoCertificado(ckLocalMachine);
  zero.SetIsUsingHashCertificate(true);
  zero.SetNomeCertificadoText("CN=EMPRESA GEMEA:11, OU=Unidade A");
  EXPECT_EQ("Unidade A", zero.Certificate().OrganizationalUnit());
}

// The name in the message carries a CR LF because it is quoted in its list form. Lower-case "nfse"
// still raises, and only the upper-case spelling below is exempt, so the component is compared
// with regard to case.
TEST_F(TqvdHolderStoreTest, NotFoundAndTheNfseException) {
  for (const std::string component : {"", "nfse"}) {
    TqvdCertificateHolder holder;
    holder.SetTipoCertificado(ckLocalMachine);
    holder.SetComponente(component);
    EXPECT_EQ("Não foi possível carregar o certificado \"CN=NINGUEM\r\n\" devido ao seguinte problema: "
              "\"Certificado não encontrado.\"",
              MessageOf([&] { holder.SetNomeCertificadoText("CN=NINGUEM"); }));
  }
  TqvdCertificateHolder nfse;
  nfse.SetTipoCertificado(ckLocalMachine);
  nfse.SetComponente("NFSE");
  EXPECT_NO_THROW(nfse.SetNomeCertificadoText("CN=NINGUEM"));
}

TEST_F(TqvdHolderStoreTest, ListingAppendsAndRemovalMatchesWholeNames) {
  TqvdCertificateHolder holder;
  holder.SetTipoCertificado(ckLocalMachine);
  std::vector<std::string> list{"já estava"};
  holder.ListarCertificados(&list, true, "");
  // One entry was there before and four were imported by the suite. The bound is a minimum because
  // the shared token may hold more.
  ASSERT_GE(list.size(), 5u);
  EXPECT_EQ("já estava", list[0]);
  TqvdCertificate::TPfxResult result;
  std::string error;
  const auto comma = TqvdCertificate::FromPfx(gComma->PfxBytes, TqvdTestPki::PfxPassword(), result, error);
  // SerialHex puts spaces between its digits but the listing writes the serial without them, so
  // they are stripped before the line "serial|common name" is built.
  std::string serial = comma.SerialHex();
  serial.erase(std::remove(serial.begin(), serial.end(), ' '), serial.end());
  EXPECT_NE(list.end(), std::find(list.begin(), list.end(), serial + "|EMPRESA, FILIAL LTDA"));
  std::vector<std::string> subjects;
  holder.SetListValidCertificates(true);
  holder.ListarCertificados(&subjects, false, "");
  EXPECT_NE(subjects.end(), std::find(subjects.begin(), subjects.end(), comma.SubjectText()));
  EXPECT_EQ(0u, comma.SubjectText().find("CN=\"EMPRESA, FILIAL LTDA\", OU=Matriz"));
  for (const auto& line : subjects)
    EXPECT_THAT(line, Not(HasSubstr("twin-old")));
  // The 1 taken off is the entry that was in the list beforehand. With just the suite's four
  // certificates on the token, list has 5 entries and subjects 3, and 3 < 4 holds.
  EXPECT_LT(subjects.size(), list.size() - 1); // at least the expired twin is left out

  // The first name is only the beginning of "EMPRESA GEMEA:11", and the second differs from the
  // twins in its unit alone. Neither may remove anything.
  EXPECT_FALSE(holder.RemoverCertificado("EMPRESA GEMEA"));
  EXPECT_FALSE(holder.RemoverCertificado("CN=EMPRESA GEMEA:11, OU=Unidade C, O=ICP-Brasil"));
}

// This test imports its own certificate, outside the fixture, because it really removes one.
TEST(TqvdHolderRemoval, RemovesTheFirstMatchFromTheToken) {
  TqvdTestToken::Shared().Import(TqvdTestPki::Shared().Expired(), "31");
  TqvdCertificateHolder holder;
  holder.SetTipoCertificado(ckLocalMachine);
  EXPECT_TRUE(holder.RemoverCertificado(
      "CN=EMPRESA VENCIDA LTDA:99888777000161, OU=Certificado PJ A1, O=ICP-Brasil"));
  // The id "31" given to Import is hexadecimal text, so the token reports it as the single byte
  // 0x31.
  for (const auto& certificate : TqvdPkcs11Token::OpenStore(ckLocalMachine)->Certificates())
    EXPECT_NE(std::vector<unsigned char>{0x31}, certificate.TokenId());
  // A failed EXPECT does not end the test, so this cleans up the id even when the removal above
  // did not work.
  TqvdTestToken::Shared().Delete("31");
}

TEST(TqvdHolderConfig, SaveAndLoadTheSection) {
  TqvdTempDir dir;
  TqvdIniFile ini(dir.Path() + "cert.ini");
  TqvdCertificateHolder holder;
  EXPECT_EQ(
      "Não foi possível salvar as configurações, pois o objeto ConfigINI não foi definido corretamente.",
      MessageOf([&] { holder.SaveConfig(); }));
  holder.SetConfigINI(&ini);
  holder.SetSectionINI("Certificado");
  // Naming the file in TqvdIniFile does not create it. Loading before the first SaveConfig
  // therefore fails, and the message gives the full path.
  EXPECT_EQ("Arquivo ini de configuração não foi encontrado em " + dir.Path() + "cert.ini",
            MessageOf([&] { holder.LoadConfig(); }));
  holder.SetTipoCertificado(ckSmartCard);
  holder.SetFilePathCertificate(TqvdTestPki::Shared().Issuer().PfxFile); // keeps the name from loading
  holder.SetNomeCertificado(std::vector<std::string>{"CN=EMPRESA TESTE LTDA:11222333000181"});
  holder.SetPinCode("4321");
  holder.SaveConfig();
  EXPECT_EQ((std::vector<std::string>{"Repositorio", "NomeCertificado", "PINCODE"}),
            ini.ReadSection("Certificado"));
  EXPECT_EQ("SMART_CARD_USER_STORE", ini.ReadString("Certificado", "Repositorio", ""));
  EXPECT_EQ("CN=EMPRESA TESTE LTDA:11222333000181", ini.ReadString("Certificado", "NomeCertificado", ""));
  // The PIN is stored in a changed form that can be reversed: it is not readable here, yet
  // LoadConfig gives back "4321" below.
  EXPECT_THAT(ini.ReadString("Certificado", "PINCODE", ""), Not(HasSubstr("4321")));

  struct TCase {
    std::string Repositorio;
    TCertificadoKind Expected;
  };
  // A missing key gives ckFile even though TipoCertificado says LocalMachine. The stored value is
  // compared with regard to case, so the lower-case spelling is not taken as a smart card and ends
  // as ckLocalMachine.
  for (const auto& c : std::vector<TCase>{
           {"", ckFile}, {"SMART_CARD_USER_STORE", ckSmartCard}, {"smart_card_user_store", ckLocalMachine}}) {
    // The file still holds the Repositorio written by SaveConfig, so the case without a value has
    // to delete the key.
    if (c.Repositorio.empty())
      ini.DeleteKey("Certificado", "Repositorio");
    else
      ini.WriteString("Certificado", "Repositorio", c.Repositorio);
    ini.WriteString("Certificado", "TipoCertificado", "LocalMachine");
    TqvdCertificateHolder loaded;
    loaded.SetConfigINI(&ini);
    loaded.SetSectionINI("Certificado");
    loaded.SetFilePathCertificate(TqvdTestPki::Shared().Issuer().PfxFile);
    loaded.SetPasswordCertificate(TqvdTestPki::PfxPassword());
    loaded.LoadConfig();
    EXPECT_EQ(c.Expected, loaded.GetTipoCertificado()) << c.Repositorio;
    EXPECT_EQ("4321", loaded.PinCode());
  }
}

TEST(TqvdSmartCardPin, WrongPinIsRetriedAndTheRightOneRemembered) {
  TqvdTestToken::Shared().Import(TqvdTestPki::Shared().Issuer(), "41");
  const std::string name = "CN=" + TqvdTestPki::Shared().Issuer().CommonName + ", OU=x";
  const std::string wrong = "PINFALSE|9999";
  EXPECT_EQ("Pin Code informado não confere.",
            MessageOf([&] { ApplySmartCardPin(name, wrong, ckSmartCard); }));
  // Not remembered after the refusal: the same wrong PIN is tried again and refused again.
  EXPECT_EQ("Pin Code informado não confere.",
            MessageOf([&] { ApplySmartCardPin(name, wrong, ckSmartCard); }));
  // The prefix is accepted in lower and upper case, and the earlier refusals do not stop the right
  // PIN from going through.
  EXPECT_NO_THROW(ApplySmartCardPin(name, std::string("pinfalse|") + TqvdTestToken::kUserPin, ckSmartCard));
  EXPECT_NO_THROW(ApplySmartCardPin(name, std::string("PINFALSE|") + TqvdTestToken::kUserPin, ckSmartCard));
  // The PIN is right here, so the error comes from the name alone.
  EXPECT_EQ("Não foi possível encontrar o certificado \"CN=OUTRO\" no repositório do windows",
            MessageOf([&] { ApplySmartCardPin("CN=OUTRO", TqvdTestToken::kUserPin, ckSmartCard); }));
  // Any thread may apply a PIN: the lock serialises them.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole process, so it is caught and
      // counted. The counter is atomic because several threads may raise it at once.
      try {
        ApplySmartCardPin(name, TqvdTestToken::kUserPin, ckSmartCard);
      } catch (...) {
        ++failures;
      }
    });
  // All threads must be done before the counter is read and before the certificate they use is
  // deleted from the token.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(0, failures);
  TqvdTestToken::Shared().Delete("41");
}

} // namespace
} // namespace qvd
