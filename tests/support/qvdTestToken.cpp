/*
 * Sets up a SoftHSM2 token in its own folder and drives it from outside with softhsm2-util and
 * pkcs11-tool. Because those programs change the token behind the PKCS#11 layer of this process,
 * Import and Delete finish with ResetPkcs11Tokens. The environment variable and the PKCS#11
 * settings are process-wide state, so one fixture serves the whole program through Shared.
 */
#include "qvdTestToken.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "qvd/transport/qvdPkcs11.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd::test {

TqvdTestToken::TqvdTestToken(bool aLoginWithStorePin) {
  std::string pattern = GetEnvOr("TMPDIR", "/tmp") + "/qvd-token-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("test token: cannot create a temporary folder");
  FDir = pattern;
  std::filesystem::create_directory(FDir + "/tokens");
  WriteTestFile(FDir + "/softhsm2.conf", "directories.tokendir = " + FDir +
                                             "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"
                                             "slots.removable = false\n");
  // The old value is copied before setenv replaces it; FHadConf tells a variable that was unset
  // from one that was set but empty.
  if (const char* old = std::getenv("SOFTHSM2_CONF")) {
    FHadConf = true;
    FOldConf = old;
  }
  // This has to come before softhsm2-util runs, since the variable leads it to the new token
  // folder.
  setenv("SOFTHSM2_CONF", (FDir + "/softhsm2.conf").c_str(), 1);
  if (RunTestProgram({"softhsm2-util", "--init-token", "--free", "--label", kLabel, "--so-pin", kSoPin,
                      "--pin", kUserPin}) != 0)
    throw std::runtime_error("test token: softhsm2-util --init-token failed");
  // Starting from the current settings keeps the fields that are not assigned here.
  TqvdPkcs11Settings settings = GetPkcs11Settings();
  settings.StoreModule = kModule;
  settings.StoreToken = kLabel;
  settings.StorePin = aLoginWithStorePin ? kUserPin : "";
  settings.SmartCardModule = kModule;
  SetPkcs11Settings(settings);
}

TqvdTestToken::~TqvdTestToken() {
  // The layer lets go of the token while its folder and configuration still exist; only then are
  // they taken away.
  ResetPkcs11Tokens();
  if (FHadConf)
    setenv("SOFTHSM2_CONF", FOldConf.c_str(), 1);
  else
    unsetenv("SOFTHSM2_CONF");
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
}

// The token is built on the first call and destroyed at program exit, with the store PIN set by
// the default argument.
TqvdTestToken& TqvdTestToken::Shared() {
  static TqvdTestToken token;
  return token;
}

void TqvdTestToken::Tool(std::vector<std::string> aArgs) {
  std::vector<std::string> args = {"pkcs11-tool", "--module", kModule, "--token-label",
                                   kLabel,        "--login",  "--pin", kUserPin};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  if (RunTestProgram(args) != 0)
    throw std::runtime_error("test token: pkcs11-tool failed");
}

// Key and certificate get the same id and label, which is how the two are matched as one identity
// on the token.
void TqvdTestToken::Import(const TqvdTestIdentity& aIdentity, const std::string& aIdHex, bool aWithKey) {
  if (aWithKey)
    Tool({"--write-object", aIdentity.KeyDerFile, "--type", "privkey", "--id", aIdHex, "--label",
          aIdentity.CommonName, "--usage-sign", "--sensitive", "--private"});
  Tool({"--write-object", aIdentity.CertDerFile, "--type", "cert", "--id", aIdHex, "--label",
        aIdentity.CommonName});
  ResetPkcs11Tokens();
}

void TqvdTestToken::Delete(const std::string& aIdHex) {
  // The exit codes are ignored on purpose: an identity imported with aWithKey false has no private
  // key to delete.
  for (const char* type : {"cert", "privkey"})
    RunTestProgram({"pkcs11-tool", "--module", kModule, "--token-label", kLabel, "--login", "--pin", kUserPin,
                    "--delete-object", "--type", type, "--id", aIdHex});
  ResetPkcs11Tokens();
}

} // namespace qvd::test
