/*
 * Checks that ProtectSecret and UnprotectSecret undo each other with the key file named by
 * QVD_SECRET_KEY_FILE, and that altered text or another key makes decryption throw. The fixture
 * points that variable into its own temporary directory, so a test starts without a key file and
 * the first ProtectSecret has to bring one into being.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdSecret.h"
#include "TqvdTempDir.h"

namespace qvd {
namespace {

class qvdSecretTest : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("QVD_SECRET_KEY_FILE", (FDir.Path() + "k/secret.key").c_str(), 1); }
  void TearDown() override { ::unsetenv("QVD_SECRET_KEY_FILE"); }
  TqvdTempDir FDir;
};

TEST_F(qvdSecretTest, RoundTripCreatesAPrivateKeyFile) {
  const std::string stored = ProtectSecret("PIN 1234 çé");
  EXPECT_TRUE(stored.starts_with(kSecretMarker));
  EXPECT_EQ(stored.find("1234"), std::string::npos);
  EXPECT_NE(ProtectSecret("PIN 1234 çé"), stored); // fresh nonce each time
  EXPECT_EQ(UnprotectSecret(stored), "PIN 1234 çé");
  struct stat st {};
  ASSERT_EQ(::stat(SecretKeyFileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(qvdSecretTest, PlainAndEmptyValuesPassThrough) {
  EXPECT_EQ(ProtectSecret(""), "");
  EXPECT_EQ(UnprotectSecret("plain value"), "plain value");
  EXPECT_EQ(UnprotectSecret(""), "");
}

TEST_F(qvdSecretTest, TamperingOrAnotherKeyIsDetected) {
  const std::string stored = ProtectSecret("segredo");
  std::string raw = Base64Decode(stored.substr(kSecretMarker.size()));
  // One flipped bit, with marker, length and Base64 form still valid, must be enough for the
  // secret to be refused.
  raw[14] ^= 1;
  EXPECT_THROW(UnprotectSecret(std::string(kSecretMarker) + Base64Encode(raw)), EqvdException);
  EXPECT_THROW(UnprotectSecret(std::string(kSecretMarker) + "!!"), EqvdException);
  // Valid Base64, unlike "!!" above, but it decodes to just three bytes, so the refusal has to
  // come after decoding.
  EXPECT_THROW(UnprotectSecret(std::string(kSecretMarker) + "AAAA"), EqvdException);

  ::setenv("QVD_SECRET_KEY_FILE", (FDir.Path() + "other.key").c_str(), 1);
  try {
    UnprotectSecret(stored);
    FAIL() << "decrypted under another key";
  } catch (const EqvdException& e) {
    // The error text may reach logs or the screen, so it must not carry the secret.
    EXPECT_EQ(std::string(e.what()).find("segredo"), std::string::npos);
  }
}

} // namespace
} // namespace qvd
