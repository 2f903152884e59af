/*
 * Holds a client certificate with its private key and chain, and puts them into an OpenSSL
 * context. The objects come either from PEM files, where the pair is checked, or from handles the
 * caller already owns, where it is not. Installing skips an incomplete pair.
 */
#include "qvd/transport/qvdClientCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "qvd/foundation/qvdException.h"

namespace qvd {

std::shared_ptr<const TqvdClientCertificate>
TqvdClientCertificate::FromPemFiles(const std::string& aCertFile, const std::string& aKeyFile) {
  auto result = std::make_shared<TqvdClientCertificate>();
  TqvdBioPtr certBio(BIO_new_file(aCertFile.c_str(), "r"));
  if (!certBio)
    throw EqvdException("Arquivo de certificado não encontrado: " + aCertFile);
  result->Certificate.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!result->Certificate)
    throw EqvdException("Certificado inválido: " + aCertFile);
  // The first certificate is the client's own; those after it in the file form the chain, in file
  // order.
  while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr))
    result->Chain.emplace_back(extra);
  // The loop ends on a failed read, which leaves an error in OpenSSL's per-thread queue that later
  // calls could mistake for their own.
  ERR_clear_error();
  TqvdBioPtr keyBio(BIO_new_file(aKeyFile.c_str(), "r"));
  if (keyBio)
    result->Key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  // A missing key file, an unreadable key and a key of another certificate all end here.
  if (!result->Key || X509_check_private_key(result->Certificate.get(), result->Key.get()) != 1) {
    ERR_clear_error();
    throw EqvdException("Chave privada inválida para o certificado: " + aCertFile);
  }
  return result;
}

std::shared_ptr<const TqvdClientCertificate> TqvdClientCertificate::FromObjects(X509* aCert, EVP_PKEY* aKey) {
  auto result = std::make_shared<TqvdClientCertificate>();
  // The extra reference is taken before ownership, so the caller keeps its own and must still
  // release it.
  if (aCert && X509_up_ref(aCert) == 1)
    result->Certificate.reset(aCert);
  if (aKey && EVP_PKEY_up_ref(aKey) == 1)
    result->Key.reset(aKey);
  return result;
}

std::string TqvdClientCertificate::SubjectCommonName() const {
  if (!Certificate)
    return {};
  X509_NAME* name = X509_get_subject_name(Certificate.get());
  // Starting from -1 finds the first common name in the subject.
  int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (idx < 0)
    return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0)
    return {};
  // OpenSSL allocated the buffer, so it is copied before being freed.
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return cn;
}

bool TqvdClientCertificate::InstallInto(SSL_CTX* aContext) const {
  // Having nothing to present counts as success; false means OpenSSL refused the pair.
  if (!Certificate || !Key)
    return true;
  // The certificate goes first, since the key is checked against it and the chain attaches to it.
  if (SSL_CTX_use_certificate(aContext, Certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(aContext, Key.get()) != 1)
    return false;
  for (const auto& extra : Chain)
    SSL_CTX_add1_chain_cert(aContext, extra.get());
  return true;
}

} // namespace qvd
