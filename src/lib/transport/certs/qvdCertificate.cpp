/*
 * Loads a certificate and its key from PFX bytes and answers questions about them through OpenSSL.
 * An object holds the certificate plus either its own key or a token and a key id, and PrivateKey
 * hides which of the two it is. Copies share the same OpenSSL objects, which are freed with the
 * last copy. An object without a certificate is valid too: texts come back empty, dates as
 * NoCertificateDate and the hash as zeros.
 */
#include "qvd/transport/qvdCertificate.h"

#include <cstring>
#include <ctime>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include "qvd/transport/qvdPkcs11.h"

namespace qvd {

namespace {

std::string NameEntry(const X509_NAME* aName, int aNid) {
  if (!aName)
    return {};
  // The search starts before the first entry (-1), so when a name repeats a field, such as several
  // organizational units, the first one is returned. A negative index means there is none.
  const int index = X509_NAME_get_index_by_NID(aName, aNid, -1);
  if (index < 0)
    return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(aName, index));
  unsigned char* utf8 = nullptr;
  // Certificates store names in several string types; this turns each into UTF-8 in a buffer
  // OpenSSL allocates, which must go back through OPENSSL_free. A negative length means no buffer
  // was made.
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0)
    return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

std::chrono::system_clock::time_point AsTimePoint(const ASN1_TIME* aTime) {
  struct tm parts {};
  // The null test has to come first: ASN1_TIME_to_tm takes a null time as the current time, which
  // would pass for a real date.
  if (!aTime || ASN1_TIME_to_tm(aTime, &parts) != 1)
    return NoCertificateDate();
  // Certificate times are in GMT, so timegm is used; mktime would shift them by the machine's time
  // zone.
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

} // namespace

std::chrono::system_clock::time_point NoCertificateDate() {
  using namespace std::chrono;
  return sys_days{year{1899} / December / 30};
}

TqvdCertificate::TqvdCertificate(TqvdX509Ptr aCert, TqvdPKeyPtr aKey)
    : FCert(aCert.release(), X509_free), FKey(aKey.release(), EVP_PKEY_free) {}

// No key is fetched here: the id is kept and PrivateKey asks the token for it at each call.
TqvdCertificate::TqvdCertificate(TqvdX509Ptr aCert, std::shared_ptr<TqvdPkcs11Token> aToken,
                                 std::vector<unsigned char> aId)
    : FCert(aCert.release(), X509_free), FToken(std::move(aToken)), FTokenId(std::move(aId)) {}

TqvdCertificate TqvdCertificate::FromPfx(std::string_view aBytes, const std::string& aPassword,
                                         TPfxResult& aResult, std::string& aError) {
  EnsureOpenSslProviders();
  // Errors left by earlier calls on this thread would otherwise end up in the messages built
  // below.
  ERR_clear_error();
  // Set before any step can fail, so that the early returns need to change it only for a wrong
  // password.
  aResult = TPfxResult::Unreadable;
  // d2i_PKCS12 moves the pointer it is given past what it read, hence a separate cursor.
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(aBytes.data());
  TqvdPkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(aBytes.size())));
  if (!p12) {
    aError = "Arquivo PFX inválido. " + OpenSslErrorText();
    return {};
  }
  // The MAC check first tells a wrong password from an algorithm the build cannot read.
  if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), aPassword.c_str(), -1)) {
    // Reading the error text empties OpenSSL's queue, so it is taken once and used for both the
    // decision and the message.
    const std::string detail = OpenSslErrorText();
    const bool unsupported = detail.find("unsupported") != std::string::npos;
    aResult = unsupported ? TPfxResult::Unreadable : TPfxResult::WrongPassword;
    aError = unsupported ? "Formato de PFX não suportado. " + detail
                         : std::string("Senha do certificado inválida.");
    return {};
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* others = nullptr;
  // A PFX without a MAC skips the check above and gets here directly; if it can't be opened, the
  // result stays Unreadable even when the password is the cause.
  if (!PKCS12_parse(p12.get(), aPassword.c_str(), &key, &cert, &others)) {
    aError = "Não foi possível ler o PFX. " + OpenSslErrorText();
    return {};
  }
  TqvdPKeyPtr keyOwner(key);
  TqvdX509Ptr certOwner(cert);
  // Without a key OpenSSL returns every certificate among the others: the leaf is the one that is no CA.
  for (int i = 0; !certOwner && i < sk_X509_num(others); ++i) {
    X509* candidate = sk_X509_value(others, i);
    if (X509_check_ca(candidate) == 0) {
      // The list gives up its own reference when it is freed below; this extra one keeps the
      // chosen certificate alive.
      X509_up_ref(candidate);
      certOwner.reset(candidate);
    }
  }
  // When every certificate counts as a CA, the first is taken rather than reporting an empty PFX.
  if (!certOwner && sk_X509_num(others) > 0) {
    X509_up_ref(sk_X509_value(others, 0));
    certOwner.reset(sk_X509_value(others, 0));
  }
  sk_X509_pop_free(others, X509_free);
  if (!certOwner) {
    aError = "O PFX não contém certificado.";
    return {};
  }
  // Ok promises a certificate, not a key: keyOwner may be empty, and PrivateKey then returns null.
  aResult = TPfxResult::Ok;
  return TqvdCertificate(std::move(certOwner), std::move(keyOwner));
}

// The caller borrows the pointer and must not free it. The object's own key comes before the
// token's.
EVP_PKEY* TqvdCertificate::PrivateKey() const {
  if (FKey)
    return FKey.get();
  if (FToken)
    return FToken->PrivateKey(FTokenId).get(); // the token keeps it alive until its login changes
  return nullptr;
}

bool TqvdCertificate::IsKeyValid() const {
  EVP_PKEY* key = PrivateKey();
  if (!FCert || !key)
    return false;
  // Compares the public half of the key with the one in the certificate; dates and issuer play no
  // part.
  const bool valid = X509_check_private_key(FCert.get(), key) == 1;
  // A mismatch leaves entries in OpenSSL's error queue, which the next OpenSslErrorText would
  // report as its own.
  ERR_clear_error();
  return valid;
}

// Like the getters after it, returns an empty text both without a certificate and when the name
// lacks the field.
std::string TqvdCertificate::CommonName() const {
  return NameEntry(FCert ? X509_get_subject_name(FCert.get()) : nullptr, NID_commonName);
}
std::string TqvdCertificate::OrganizationalUnit() const {
  return NameEntry(FCert ? X509_get_subject_name(FCert.get()) : nullptr, NID_organizationalUnitName);
}
std::string TqvdCertificate::Organization() const {
  return NameEntry(FCert ? X509_get_subject_name(FCert.get()) : nullptr, NID_organizationName);
}
std::string TqvdCertificate::Country() const {
  return NameEntry(FCert ? X509_get_subject_name(FCert.get()) : nullptr, NID_countryName);
}
std::string TqvdCertificate::State() const {
  return NameEntry(FCert ? X509_get_subject_name(FCert.get()) : nullptr, NID_stateOrProvinceName);
}
std::string TqvdCertificate::Locality() const {
  return NameEntry(FCert ? X509_get_subject_name(FCert.get()) : nullptr, NID_localityName);
}
std::string TqvdCertificate::Email() const {
  return NameEntry(FCert ? X509_get_subject_name(FCert.get()) : nullptr, NID_pkcs9_emailAddress);
}
std::string TqvdCertificate::IssuerCommonName() const {
  return NameEntry(FCert ? X509_get_issuer_name(FCert.get()) : nullptr, NID_commonName);
}

std::string TqvdCertificate::SerialHex() const {
  if (!FCert)
    return {};
  const ASN1_INTEGER* serial = X509_get0_serialNumber(FCert.get());
  const unsigned char* bytes = ASN1_STRING_get0_data(serial);
  const int length = ASN1_STRING_length(serial);
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < length; ++i) {
    if (i)
      text += ' ';
    // Each byte gives two digits, high half first: 0x0A gives '0' and 'A', so the bytes 0A 1F
    // become "0A 1F".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

std::string TqvdCertificate::SubjectText() const {
  std::string cn = CommonName();
  // A comma also separates the fields, so a common name such as A, B is written CN="A, B".
  if (cn.find(',') != std::string::npos)
    cn = "\"" + cn + "\"";
  // Missing fields keep their label with nothing after it, as in "OU=, O=", so the order and
  // number of labels stay fixed.
  return "CN=" + cn + ", OU=" + OrganizationalUnit() + ", O=" + Organization() + ", C=" + Country() +
         ", S=" + State() + ", L=" + Locality() + ", E=" + Email() + ", SE=" + SerialHex();
}

std::string TqvdCertificate::Der() const {
  if (!FCert)
    return {};
  unsigned char* out = nullptr;
  // Given a null pointer, i2d_X509 allocates the output itself, and it is freed once copied.
  const int length = i2d_X509(FCert.get(), &out);
  if (length <= 0)
    return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  OPENSSL_free(out);
  return der;
}

// Taken over the whole DER encoding, so a renewed certificate with the same name has another hash.
// The zeros returned without a certificate are what SelectByHashOrName treats as no hash.
TqvdCertificateHash TqvdCertificate::Md5Hash() const {
  TqvdCertificateHash hash{};
  if (!FCert)
    return hash;
  const std::string der = Der();
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), hash.data(), &length, EVP_md5(), nullptr);
  return hash;
}

std::chrono::system_clock::time_point TqvdCertificate::ValidFrom() const {
  return FCert ? AsTimePoint(X509_get0_notBefore(FCert.get())) : NoCertificateDate();
}

std::chrono::system_clock::time_point TqvdCertificate::ValidTo() const {
  return FCert ? AsTimePoint(X509_get0_notAfter(FCert.get())) : NoCertificateDate();
}

} // namespace qvd
