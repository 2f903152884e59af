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
  // Other tests of the same program may have left certificates of their own: take ours by its id.
  std::vector<TqvdCertificate> certs;
  for (auto& certificate : token->Certificates())
    if (certificate.TokenId() == std::vector<unsigned char>{0x01})
      certs.push_back(certificate);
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
  const size_t before = token->Certificates().size();
  token->Import(pfx, "vencido");
  auto certs = token->Certificates();
  ASSERT_EQ(before + 1, certs.size());
  TqvdCertificate imported;
  for (const auto& certificate : certs)
    if (X509_cmp(certificate.Cert(), pfx.Cert()) == 0)
      imported = certificate;
  EXPECT_TRUE(imported.IsTokenCertificate());
  EXPECT_TRUE(imported.IsKeyValid());
  EXPECT_TRUE(token->Remove(imported));
  EXPECT_FALSE(token->Remove(imported));
  EXPECT_EQ(before, TqvdPkcs11Token::OpenStore(ckLocalMachine)->Certificates().size());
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
