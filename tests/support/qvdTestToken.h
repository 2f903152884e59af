// A SoftHSM2 token in a temporary folder (SOFTHSM2_CONF points there while the fixture lives), initialised
// with label "QVDTEST", and the process-wide PKCS#11 settings pointed at it. Certificates and keys are
// imported with pkcs11-tool as a user's token would hold them: the key private, sensitive, not extractable.
#pragma once

#include <string>

#include "qvdTestPki.h"

namespace qvd::test {

class TqvdTestToken {
public:
  static constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
  static constexpr const char* kLabel = "QVDTEST";
  static constexpr const char* kUserPin = "1234";
  static constexpr const char* kSoPin = "12345678";

  /// Creates and initialises the token; aLoginWithStorePin puts the user PIN in the store settings, so the
  /// store's keys are usable without a smart-card PIN (as a logged-in Windows user's store is).
  explicit TqvdTestToken(bool aLoginWithStorePin = true);
  /// Forgets the token in the PKCS#11 layer, restores SOFTHSM2_CONF and removes the folder.
  ~TqvdTestToken();
  TqvdTestToken(const TqvdTestToken&) = delete;
  TqvdTestToken& operator=(const TqvdTestToken&) = delete;

  /// One token per test program; each test removes what it adds. SoftHSM reads its configuration once per
  /// process, so a second token in another folder would not be seen anyway.
  static TqvdTestToken& Shared();

  /// Writes aIdentity's certificate (and key, unless aWithKey is false) under CKA_ID aIdHex (hex digits).
  /// The PKCS#11 layer is reset afterwards, so the next open sees the new objects.
  void Import(const TqvdTestIdentity& aIdentity, const std::string& aIdHex, bool aWithKey = true);
  /// Deletes every object with CKA_ID aIdHex.
  void Delete(const std::string& aIdHex);

  const std::string& Dir() const { return FDir; }

private:
  void Tool(std::vector<std::string> aArgs);

  std::string FDir;
  std::string FOldConf;
  bool FHadConf = false;
};

} // namespace qvd::test
