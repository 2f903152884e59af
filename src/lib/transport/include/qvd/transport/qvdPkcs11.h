// qvd transport: the certificate store and smart cards as PKCS#11 tokens (libp11).
//
// The Windows store "MY" becomes one PKCS#11 token (SoftHSM2 by default); a smart card is a token of its own
// module. Certificates are listed without logging in; private keys are CKA_PRIVATE and appear only after a
// login, and never leave the token: signing goes through the token.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvd/foundation/qvdType.h"
#include "qvd/transport/qvdCertificate.h"

struct PKCS11_slot_st;

namespace qvd {

struct TqvdPkcs11Module;

/// Process-wide settings of the PKCS#11 stores. Defaults come from the environment at first use:
/// QVD_PKCS11_MODULE (else the SoftHSM2 module), QVD_PKCS11_TOKEN (else the first initialised token),
/// QVD_PKCS11_PIN (the store's user PIN, else none), QVD_SMARTCARD_MODULE (else OpenSC's module).
struct TqvdPkcs11Settings {
  std::string StoreModule;
  std::string StoreToken;
  std::string StorePin; // secret: never logged nor put in a message
  std::string SmartCardModule;
};

TqvdPkcs11Settings GetPkcs11Settings();
/// Replaces the settings and forgets every open token, so the next use loads the modules anew.
void SetPkcs11Settings(const TqvdPkcs11Settings& aSettings);
/// Forgets every open token (objects still holding one keep it alive).
void ResetPkcs11Tokens();

/// One token of one loaded module. Every call is serialised on the token's own lock.
class TqvdPkcs11Token : public std::enable_shared_from_this<TqvdPkcs11Token> {
public:
  /// Loads aModule (once per process) and finds the initialised token labelled aTokenLabel (any token when
  /// empty). Throws EqvdCertificateException naming the module or the label when either is missing (with no
  /// label: that the module has no initialised token).
  static std::shared_ptr<TqvdPkcs11Token> Open(const std::string& aModule, const std::string& aTokenLabel);
  /// The token that stands for the store of aKind: ckSmartCard the smart-card module, ckActiveDiretory has no
  /// counterpart (EqvdCertificateException naming the kind), every other kind the store token. When the
  /// settings hold a store PIN and the token is not logged in yet, it logs in with it. A store that cannot be
  /// opened (module, token or PIN) raises EqvdCertificateException naming the variables that choose it.
  static std::shared_ptr<TqvdPkcs11Token> OpenStore(TCertificadoKind aKind);

  ~TqvdPkcs11Token();
  TqvdPkcs11Token(const TqvdPkcs11Token&) = delete;
  TqvdPkcs11Token& operator=(const TqvdPkcs11Token&) = delete;

  const std::string& Label() const { return FLabel; }
  const std::string& Module() const { return FModule; }

  /// The token's certificates in the token's order; their keys are looked up in the token when needed.
  std::vector<TqvdCertificate> Certificates();

  enum class TLoginResult { Ok, WrongPin, Failed };
  /// Logs out and in again with aPin (a logged-in session would accept any PIN without asking the token).
  /// aError receives the token's reason on failure and aCode its PKCS#11 return value; never the PIN.
  TLoginResult Login(const std::string& aPin, std::string& aError, unsigned long& aCode);
  bool IsLoggedIn();
  /// Increases with every login and logout: key handles taken before a change are dead.
  uint64_t LoginGeneration();

  /// The private key whose CKA_ID is aId (nullptr when not logged in or absent). Cached per login.
  std::shared_ptr<EVP_PKEY> PrivateKey(const std::vector<unsigned char>& aId);

  /// Writes the certificate and its key (non-extractable, sensitive) as token objects under one new id.
  /// Needs a logged-in session. Throws EqvdCertificateException on failure.
  void Import(const TqvdCertificate& aCertificate, const std::string& aLabel);
  /// Deletes the token's certificate equal to aCertificate and the key of the same id. False when absent.
  /// This token object keeps listing the old set; open the token again to see the change.
  bool Remove(const TqvdCertificate& aCertificate);

private:
  TqvdPkcs11Token(std::shared_ptr<TqvdPkcs11Module> aModuleHandle, PKCS11_slot_st* aSlot, std::string aModule,
                  std::string aLabel);
  void DropKeys();

  std::mutex FLock;
  std::shared_ptr<TqvdPkcs11Module> FModuleHandle;
  PKCS11_slot_st* FSlot;
  std::string FModule;
  std::string FLabel;
  uint64_t FGeneration = 0;
  bool FLoggedIn = false;
  std::vector<std::pair<std::vector<unsigned char>, std::shared_ptr<EVP_PKEY>>> FKeys;
};

} // namespace qvd
