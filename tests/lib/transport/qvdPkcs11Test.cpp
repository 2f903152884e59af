// The PKCS#11 store on a real SoftHSM2 token: listing, keys behind the login, wrong PIN, import and removal.
#include <gtest/gtest.h>

#include "qvd/transport/qvdPkcs11.h"
#include "qvd/transport/qvdZeltoWS.h"
#include "qvdTestToken.h"

namespace qvd {
namespace {

using test::TqvdTestPki;
using test::TqvdTestToken;

class TqvdPkcs11Test : public ::testing::Test {
protected:
  void SetUp() override { TqvdTestToken::Shared().Import(TqvdTestPki::Shared().Issuer(), "01"); }
  void TearDown() override { TqvdTestToken::Shared().Delete("01"); }
};

TEST_F(TqvdPkcs11Test, KeyAppearsOnlyAfterLoginAndSigns) {
  auto token = TqvdPkcs11Token::Open(TqvdTestToken::kModule, TqvdTestToken::kLabel);
  auto certs = token->Certificates();
  ASSERT_EQ(1u, certs.size());
  EXPECT_EQ(TqvdTestPki::Shared().Issuer().CommonName, certs[0].CommonName());
  std::string error;
  unsigned long code = 0;
  EXPECT_EQ(TqvdPkcs11Token::TLoginResult::WrongPin, token->Login("9999", error, code));
  EXPECT_EQ(0xA0u, code);
  EXPECT_EQ(std::string::npos, error.find("9999"));
  EXPECT_FALSE(certs[0].HasPrivateKey());
  ASSERT_EQ(TqvdPkcs11Token::TLoginResult::Ok, token->Login(TqvdTestToken::kUserPin, error, code));
  EXPECT_TRUE(certs[0].IsKeyValid());
  // A new login invalidates key handles: the certificate must take a fresh one, not a dead one.
  ASSERT_EQ(TqvdPkcs11Token::TLoginResult::Ok, token->Login(TqvdTestToken::kUserPin, error, code));
  EXPECT_TRUE(certs[0].IsKeyValid());
}

TEST_F(TqvdPkcs11Test, ImportAndRemoveWriteTokenObjects) {
  auto token = TqvdPkcs11Token::OpenStore(ckLocalMachine);
  TqvdCertificate::TPfxResult result;
  std::string error;
  auto& expired = TqvdTestPki::Shared().Expired();
  TqvdCertificate pfx = TqvdCertificate::FromPfx(expired.PfxBytes, TqvdTestPki::PfxPassword(), result, error);
  ASSERT_EQ(TqvdCertificate::TPfxResult::Ok, result);
  token->Import(pfx, "vencido");
  auto certs = token->Certificates();
  ASSERT_EQ(2u, certs.size());
  const auto& imported = X509_cmp(certs[0].Cert(), pfx.Cert()) == 0 ? certs[0] : certs[1];
  EXPECT_TRUE(imported.IsTokenCertificate());
  EXPECT_TRUE(imported.IsKeyValid());
  EXPECT_TRUE(token->Remove(imported));
  EXPECT_FALSE(token->Remove(imported));
  EXPECT_EQ(1u, TqvdPkcs11Token::OpenStore(ckLocalMachine)->Certificates().size());
}

TEST(TqvdPkcs11Store, ActiveDirectoryHasNoCounterpart) {
  try {
    TqvdPkcs11Token::OpenStore(ckActiveDiretory);
    FAIL();
  } catch (const EqvdCertificateException& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("ckActiveDiretory"));
  }
}

} // namespace
} // namespace qvd
