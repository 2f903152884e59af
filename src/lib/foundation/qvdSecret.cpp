/*
 * Encrypts text with AES-256-GCM under a key kept in a file, and decrypts it again. A protected
 * value is the marker followed by the Base64 form of nonce, ciphertext and tag, in that order.
 * ProtectSecret and UnprotectSecret both get the key from LoadOrCreateKey, which reads the file on
 * each call and creates it when it cannot be opened. Text without the marker passes through
 * UnprotectSecret unchanged, so plain and protected values can be stored side by side.
 */
#include "qvd/foundation/qvdSecret.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdOpenSslPtr.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {
namespace {

// These sizes fix the stored layout; changing one makes existing values unreadable. 12 bytes is
// also OpenSSL's default nonce length for GCM, so it is not set on the context.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

std::mutex& KeyLock() {
  static std::mutex m;
  return m;
}

// Returns false only when the file cannot be opened. A file of the wrong length throws, so it is
// not mistaken for a missing key.
bool ReadKey(const std::string& aFile, std::string& aKey) {
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // The extra byte exposes a file that is too long: it fills 33 bytes, which differs from 32.
  std::string key(kKeySize + 1, '\0');
  size_t got = 0;
  ssize_t n;
  while (got < key.size() && (n = ::read(fd, key.data() + got, key.size() - got)) > 0)
    got += static_cast<size_t>(n);
  ::close(fd);
  if (got != kKeySize)
    throw EqvdException::CreateFmt("Arquivo de chave inválido: %s", {aFile});
  key.resize(kKeySize);
  aKey = std::move(key);
  return true;
}

// The key, created on first use. O_EXCL makes a race between two processes end with both using one file.
std::string LoadOrCreateKey() {
  // Keeps threads of this process from creating the key at the same time.
  std::lock_guard lock(KeyLock());
  const std::string file = SecretKeyFileName();
  std::string key;
  if (ReadKey(file, key))
    return key;
  std::error_code ec;
  const auto dir = std::filesystem::path(file).parent_path();
  // Only a directory created here is restricted to its owner; an existing one keeps its mode.
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  key.resize(kKeySize);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeySize)) != 1)
    throw EqvdException("Falha ao gerar a chave de proteção.");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Another process created the file after the first attempt to read it, so its key replaces the
    // one generated here.
    if (errno == EEXIST && ReadKey(file, key))
      return key;
    throw EqvdException::CreateFmt("Não foi possível criar o arquivo de chave: %s", {file});
  }
  const bool ok = ::write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  // An incomplete file is removed, because ReadKey would reject it on later calls.
  if (::close(fd) != 0 || !ok) {
    ::unlink(file.c_str());
    throw EqvdException::CreateFmt("Não foi possível criar o arquivo de chave: %s", {file});
  }
  return key;
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

} // namespace

// The first variable that is not empty decides; without HOME the path is relative to the current
// directory.
std::string SecretKeyFileName() {
  if (std::string file = GetEnvOr("QVD_SECRET_KEY_FILE", ""); !file.empty())
    return file;
  if (std::string config = GetEnvOr("XDG_CONFIG_HOME", ""); !config.empty())
    return config + "/qvd/secret.key";
  return GetEnvOr("HOME", ".") + "/.config/qvd/secret.key";
}

bool IsProtectedSecret(std::string_view aStored) {
  return aStored.starts_with(kSecretMarker);
}

std::string ProtectSecret(std::string_view aPlain) {
  // An empty value stays empty and gets no marker.
  if (aPlain.empty())
    return {};
  const std::string key = LoadOrCreateKey();
  // GCM ciphertext is as long as the plain text, so 5 bytes take 12 + 5 + 16 = 33.
  std::string out(kNonceSize + aPlain.size() + kTagSize, '\0');
  // GCM needs a different nonce for each encryption under the same key. It also makes equal texts
  // give different results.
  if (RAND_bytes(Bytes(out), static_cast<int>(kNonceSize)) != 1)
    throw EqvdException("Falha ao proteger o valor.");
  TqvdCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  // The tag can be fetched only after the final step, so this order matters.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(out) + kNonceSize, &len,
                        reinterpret_cast<const unsigned char*>(aPlain.data()),
                        static_cast<int>(aPlain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + kNonceSize + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          Bytes(out) + kNonceSize + aPlain.size()) != 1)
    throw EqvdException("Falha ao proteger o valor.");
  return std::string(kSecretMarker) + Base64Encode(out);
}

std::string UnprotectSecret(std::string_view aStored) {
  if (!IsProtectedSecret(aStored))
    return std::string(aStored);
  const char* kFail = "Não foi possível decifrar o valor protegido.";
  std::string raw;
  try {
    raw = Base64Decode(aStored.substr(kSecretMarker.size()));
  } catch (const EqvdException&) {
    throw EqvdException(kFail);
  }
  // 28 bytes are nonce and tag around an empty ciphertext; anything shorter would make the length
  // below wrap around.
  if (raw.size() < kNonceSize + kTagSize)
    throw EqvdException(kFail);
  const std::string key = LoadOrCreateKey();
  const size_t cipherLen = raw.size() - kNonceSize - kTagSize;
  std::string plain(cipherLen, '\0');
  TqvdCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  // The tag has to be set before the final step, which compares it. The decrypted text leaves this
  // function only if that step succeeds; otherwise the call throws the same message as for
  // malformed input.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(raw)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), Bytes(plain), &len, Bytes(raw) + kNonceSize,
                        static_cast<int>(cipherLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          Bytes(raw) + kNonceSize + cipherLen) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + len, &fin) != 1)
    throw EqvdException(kFail);
  return plain;
}

} // namespace qvd
