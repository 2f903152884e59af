#include "qvd/transport/qvdPkcs11.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/sha.h>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/transport/qvdZeltoWS.h"

namespace qvd {

/// A loaded module with its slot list; unloaded (C_Finalize) when the last token of it goes away.
struct TqvdPkcs11Module {
  PKCS11_CTX* Ctx = nullptr;
  PKCS11_SLOT* Slots = nullptr;
  unsigned int SlotCount = 0;
  // Slot lists of earlier enumerations: tokens handed out before may still use them.
  std::vector<std::pair<PKCS11_SLOT*, unsigned int>> OldSlots;
  ~TqvdPkcs11Module() {
    if (Slots)
      PKCS11_release_all_slots(Ctx, Slots, SlotCount);
    for (auto& [slots, count] : OldSlots)
      PKCS11_release_all_slots(Ctx, slots, count);
    if (Ctx) {
      PKCS11_CTX_unload(Ctx);
      PKCS11_CTX_free(Ctx);
    }
  }
};

namespace {

constexpr unsigned long kCkrPinIncorrect = 0xA0;
constexpr unsigned long kCkrPinInvalid = 0xA1;
constexpr unsigned long kCkrPinLenRange = 0xA2;

struct TRegistry {
  std::mutex Lock;
  bool Loaded = false;
  TqvdPkcs11Settings Settings;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<TqvdPkcs11Token>> Tokens;
  // A module stays loaded for the life of the process: C_Finalize of one handle would end the sessions of
  // every other user of the same library in the process.
  std::map<std::string, std::shared_ptr<TqvdPkcs11Module>> Modules;
};

TRegistry& Registry() {
  // Never destroyed: at process exit the PKCS#11 library may already have torn its own state down, and a
  // C_Finalize then would crash. The operating system reclaims everything anyway.
  static TRegistry& registry = *std::make_unique<TRegistry>().release();
  return registry;
}

void EnsureSettingsLocked(TRegistry& aRegistry) {
  if (aRegistry.Loaded)
    return;
  aRegistry.Settings.StoreModule = GetEnvOr("QVD_PKCS11_MODULE", "/usr/lib/softhsm/libsofthsm2.so");
  aRegistry.Settings.StoreToken = GetEnvOr("QVD_PKCS11_TOKEN", "");
  aRegistry.Settings.StorePin = GetEnvOr("QVD_PKCS11_PIN", "");
  aRegistry.Settings.SmartCardModule =
      GetEnvOr("QVD_SMARTCARD_MODULE", "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
  aRegistry.Loaded = true;
}

// PKCS#11 pads token labels with blanks to 32 characters.
std::string TokenLabel(const PKCS11_SLOT& aSlot) {
  return TrimBlanks(aSlot.token->label ? aSlot.token->label : "");
}

} // namespace

TqvdPkcs11Settings GetPkcs11Settings() {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  EnsureSettingsLocked(registry);
  return registry.Settings;
}

void SetPkcs11Settings(const TqvdPkcs11Settings& aSettings) {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  registry.Settings = aSettings;
  registry.Loaded = true;
  registry.Tokens.clear();
}

void ResetPkcs11Tokens() {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  registry.Tokens.clear();
}

std::shared_ptr<TqvdPkcs11Token> TqvdPkcs11Token::Open(const std::string& aModule,
                                                       const std::string& aTokenLabel) {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  const auto key = std::make_pair(aModule, aTokenLabel);
  if (auto found = registry.Tokens.find(key); found != registry.Tokens.end())
    return found->second;

  EnsureOpenSslProviders();
  std::shared_ptr<TqvdPkcs11Module>& module = registry.Modules[aModule];
  if (!module) {
    auto loaded = std::make_shared<TqvdPkcs11Module>();
    loaded->Ctx = PKCS11_CTX_new();
    if (!loaded->Ctx || PKCS11_CTX_load(loaded->Ctx, aModule.c_str()) != 0) {
      ERR_clear_error();
      PKCS11_CTX_free(loaded->Ctx);
      loaded->Ctx = nullptr;
      registry.Modules.erase(aModule);
      throw EqvdCertificateException::CreateFmt("Não foi possível carregar o módulo PKCS#11 \"%s\".",
                                                {aModule});
    }
    module = loaded;
  }
  // Enumerated afresh, so tokens initialised since the last look are found.
  if (module->Slots)
    module->OldSlots.emplace_back(module->Slots, module->SlotCount);
  module->Slots = nullptr;
  module->SlotCount = 0;
  if (PKCS11_enumerate_slots(module->Ctx, &module->Slots, &module->SlotCount) != 0) {
    ERR_clear_error();
    throw EqvdCertificateException::CreateFmt("Não foi possível listar os slots do módulo PKCS#11 \"%s\".",
                                              {aModule});
  }
  // Tokens are found by label, never by slot number: SoftHSM moves an initialised token to a random slot id.
  for (unsigned int i = 0; i < module->SlotCount; ++i) {
    PKCS11_SLOT* slot = &module->Slots[i];
    if (!slot->token || !slot->token->initialized)
      continue;
    if (!aTokenLabel.empty() && TokenLabel(*slot) != aTokenLabel)
      continue;
    std::shared_ptr<TqvdPkcs11Token> token(new TqvdPkcs11Token(module, slot, aModule, TokenLabel(*slot)));
    registry.Tokens.emplace(key, token);
    return token;
  }
  if (aTokenLabel.empty())
    throw EqvdCertificateException::CreateFmt("Nenhum token PKCS#11 inicializado no módulo \"%s\".",
                                              {aModule});
  throw EqvdCertificateException::CreateFmt("Token PKCS#11 \"%s\" não encontrado no módulo \"%s\".",
                                            {aTokenLabel, aModule});
}

namespace {

// What a store that cannot be opened asks of the user: the variables that choose it.
std::string WhatToConfigure(TCertificadoKind aKind) {
  if (aKind == ckSmartCard)
    return " Configure o módulo PKCS#11 do cartão na variável de ambiente QVD_SMARTCARD_MODULE.";
  return " Configure o repositório de certificados nas variáveis de ambiente QVD_PKCS11_MODULE (módulo "
         "PKCS#11), QVD_PKCS11_TOKEN (rótulo do token) e QVD_PKCS11_PIN (PIN do usuário do token).";
}

} // namespace

std::shared_ptr<TqvdPkcs11Token> TqvdPkcs11Token::OpenStore(TCertificadoKind aKind) {
  const TqvdPkcs11Settings settings = GetPkcs11Settings();
  if (aKind == ckActiveDiretory)
    throw EqvdCertificateException("O repositório de certificados do tipo ckActiveDiretory (Active "
                                   "Directory) não existe nesta plataforma.");
  std::shared_ptr<TqvdPkcs11Token> token;
  try {
    token = aKind == ckSmartCard ? Open(settings.SmartCardModule, {})
                                 : Open(settings.StoreModule, settings.StoreToken);
  } catch (const EqvdCertificateException& e) {
    throw EqvdCertificateException(e.what() + WhatToConfigure(aKind));
  }
  if (aKind != ckSmartCard && !settings.StorePin.empty() && !token->IsLoggedIn()) {
    std::string error;
    unsigned long code = 0;
    if (token->Login(settings.StorePin, error, code) != TLoginResult::Ok)
      throw EqvdCertificateException::CreateFmt("Não foi possível abrir o repositório de certificados: %s.%s",
                                                {error, WhatToConfigure(aKind)});
  }
  return token;
}

TqvdPkcs11Token::TqvdPkcs11Token(std::shared_ptr<TqvdPkcs11Module> aModuleHandle, PKCS11_slot_st* aSlot,
                                 std::string aModule, std::string aLabel)
    : FModuleHandle(std::move(aModuleHandle)), FSlot(aSlot), FModule(std::move(aModule)),
      FLabel(std::move(aLabel)) {}

TqvdPkcs11Token::~TqvdPkcs11Token() {
  // Keys refer into the module: they go before the module handle does.
  FKeys.clear();
}

std::vector<TqvdCertificate> TqvdPkcs11Token::Certificates() {
  std::lock_guard guard(FLock);
  PKCS11_CERT* certs = nullptr;
  unsigned int count = 0;
  if (PKCS11_enumerate_certs(FSlot->token, &certs, &count) != 0) {
    ERR_clear_error();
    throw EqvdCertificateException::CreateFmt("Não foi possível listar os certificados do token \"%s\".",
                                              {FLabel});
  }
  std::vector<TqvdCertificate> result;
  // Each certificate holds the token, so the module stays loaded while the certificate lives.
  std::shared_ptr<TqvdPkcs11Token> self = shared_from_this();
  for (unsigned int i = 0; i < count; ++i) {
    if (!certs[i].x509)
      continue;
    X509_up_ref(certs[i].x509);
    TqvdX509Ptr cert(certs[i].x509);
    std::vector<unsigned char> id(certs[i].id, certs[i].id + certs[i].id_len);
    result.emplace_back(std::move(cert), self, std::move(id));
  }
  return result;
}

TqvdPkcs11Token::TLoginResult TqvdPkcs11Token::Login(const std::string& aPin, std::string& aError,
                                                     unsigned long& aCode) {
  std::lock_guard guard(FLock);
  DropKeys();
  ++FGeneration;
  // A logged-in session accepts any PIN without asking the token, so a PIN is only checked after a logout.
  PKCS11_logout(FSlot);
  FLoggedIn = false;
  ERR_clear_error();
  // A read-write session, so that the store can import and delete objects under the same login.
  PKCS11_open_session(FSlot, 1);
  if (PKCS11_login(FSlot, 0, aPin.c_str()) == 0) {
    FLoggedIn = true;
    return TLoginResult::Ok;
  }
  const unsigned long code = ERR_peek_last_error();
  const unsigned long reason = static_cast<unsigned long>(ERR_GET_REASON(code));
  aError = OpenSslErrorText();
  aCode = reason;
  if (static_cast<int>(ERR_GET_LIB(code)) == ERR_get_CKR_code() &&
      (reason == kCkrPinIncorrect || reason == kCkrPinInvalid || reason == kCkrPinLenRange))
    return TLoginResult::WrongPin;
  return TLoginResult::Failed;
}

bool TqvdPkcs11Token::IsLoggedIn() {
  std::lock_guard guard(FLock);
  return FLoggedIn;
}

uint64_t TqvdPkcs11Token::LoginGeneration() {
  std::lock_guard guard(FLock);
  return FGeneration;
}

void TqvdPkcs11Token::DropKeys() {
  FKeys.clear();
}

std::shared_ptr<EVP_PKEY> TqvdPkcs11Token::PrivateKey(const std::vector<unsigned char>& aId) {
  std::lock_guard guard(FLock);
  if (!FLoggedIn)
    return nullptr;
  for (auto& [id, key] : FKeys)
    if (id == aId)
      return key;
  PKCS11_KEY* keys = nullptr;
  unsigned int count = 0;
  if (PKCS11_enumerate_keys(FSlot->token, &keys, &count) != 0) {
    ERR_clear_error();
    return nullptr;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (!keys[i].isPrivate || keys[i].id_len != aId.size() || !std::equal(aId.begin(), aId.end(), keys[i].id))
      continue;
    EVP_PKEY* pkey = PKCS11_get_private_key(&keys[i]);
    if (!pkey)
      break;
    std::shared_ptr<EVP_PKEY> key(pkey, EVP_PKEY_free);
    FKeys.emplace_back(aId, key);
    return key;
  }
  ERR_clear_error();
  return nullptr;
}

void TqvdPkcs11Token::Import(const TqvdCertificate& aCertificate, const std::string& aLabel) {
  EVP_PKEY* key = aCertificate.PrivateKey();
  if (aCertificate.IsEmpty() || !key)
    throw EqvdCertificateException("Chave privada inexistente ou inválida");
  // CKA_ID is the SHA-1 of the public key, as the usual token tools write it: it pairs certificate and key.
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int length = 0;
  X509_pubkey_digest(aCertificate.Cert(), EVP_sha1(), digest, &length);
  std::lock_guard guard(FLock);
  if (!FLoggedIn)
    throw EqvdCertificateException::CreateFmt("O token \"%s\" não está autenticado.", {FLabel});
  std::string label = aLabel;
  // libp11 stores keys as CKA_SENSITIVE and leaves CKA_EXTRACTABLE false: the key cannot leave the token.
  if (PKCS11_store_private_key(FSlot->token, key, label.data(), digest, length) != 0 ||
      PKCS11_store_certificate(FSlot->token, aCertificate.Cert(), label.data(), digest, length, nullptr) != 0)
    throw EqvdCertificateException::CreateFmt("Não foi possível gravar o certificado no token \"%s\": %s",
                                              {FLabel, OpenSslErrorText()});
  DropKeys();
}

bool TqvdPkcs11Token::Remove(const TqvdCertificate& aCertificate) {
  std::lock_guard guard(FLock);
  PKCS11_CERT* certs = nullptr;
  unsigned int count = 0;
  if (aCertificate.IsEmpty() || PKCS11_enumerate_certs(FSlot->token, &certs, &count) != 0) {
    ERR_clear_error();
    return false;
  }
  for (unsigned int i = 0; i < count; ++i) {
    if (!certs[i].x509 || X509_cmp(certs[i].x509, aCertificate.Cert()) != 0)
      continue;
    std::vector<unsigned char> id(certs[i].id, certs[i].id + certs[i].id_len);
    if (PKCS11_remove_certificate(&certs[i]) != 0) {
      ERR_clear_error();
      return false;
    }
    DropKeys();
    PKCS11_KEY* keys = nullptr;
    unsigned int keyCount = 0;
    if (FLoggedIn && !id.empty() && PKCS11_enumerate_keys(FSlot->token, &keys, &keyCount) == 0) {
      for (unsigned int k = 0; k < keyCount; ++k)
        if (keys[k].id_len == id.size() && std::equal(id.begin(), id.end(), keys[k].id)) {
          PKCS11_remove_key(&keys[k]);
          break;
        }
    }
    ERR_clear_error();
    // libp11 keeps listing a deleted certificate from its cache: the next open enumerates the token afresh.
    auto& registry = Registry();
    std::lock_guard regGuard(registry.Lock);
    for (auto it = registry.Tokens.begin(); it != registry.Tokens.end(); ++it)
      if (it->second.get() == this) {
        registry.Tokens.erase(it);
        break;
      }
    return true;
  }
  return false;
}

} // namespace qvd
