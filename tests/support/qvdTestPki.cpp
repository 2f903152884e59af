/*
 * Issues X.509 certificates with OpenSSL and writes each one, with its key, as PEM, DER and PFX
 * into a single temporary folder. The TqvdTestPki constructor makes the folder and calls Issue
 * once per identity, a CA before the certificates it signs, because Issue takes the signing
 * certificate and key from the identity passed as aIssuer. The helpers turn an OpenSSL failure
 * into an exception. OtherIssuer adds one identity on first request. The destructor removes the
 * folder, so the file paths in an identity hold only while the PKI lives.
 */
#include "qvdTestPki.h"
#include "qvd/foundation/qvdStrUtils.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

extern char** environ;

namespace qvd::test {

namespace {

[[noreturn]] void Fail(const std::string& aWhat) {
  throw std::runtime_error("test PKI: " + aWhat + " " + qvd::OpenSslErrorText());
}

qvd::TqvdPKeyPtr NewRsaKey(int aBits) {
  qvd::TqvdPKeyPtr key(EVP_RSA_gen(static_cast<unsigned>(aBits)));
  if (!key)
    Fail("RSA key generation failed");
  return key;
}

// An empty value adds no field, which is how a request leaves parts of the subject out. Each entry
// is appended at the end, so the order of the calls in Issue is the order of the subject.
void AddName(X509_NAME* aName, const char* aField, const std::string& aValue) {
  if (aValue.empty())
    return;
  if (!X509_NAME_add_entry_by_txt(aName, aField, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(aValue.data()),
                                  static_cast<int>(aValue.size()), -1, 0))
    Fail(std::string("subject field ") + aField);
}

// Builds the extension from its text form, as in an OpenSSL configuration file. The context
// supplies the two certificates that values such as "hash" and "keyid:always" are worked out from.
void AddExt(X509* aCert, X509* aIssuer, int aNid, const char* aValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, aIssuer, aCert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, aNid, aValue);
  if (!ext)
    Fail(std::string("extension ") + aValue);
  // X509_add_ext stores a copy, so ext still has to be freed here.
  X509_add_ext(aCert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string Der(X509* aCert) {
  // Given a null pointer, i2d_X509 allocates the buffer itself; it is copied into the string and
  // released with OPENSSL_free.
  unsigned char* out = nullptr;
  int len = i2d_X509(aCert, &out);
  if (len <= 0)
    Fail("DER encoding");
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  return der;
}

std::string KeyDer(EVP_PKEY* aKey) {
  unsigned char* out = nullptr;
  int len = i2d_PrivateKey(aKey, &out);
  if (len <= 0)
    Fail("key DER encoding");
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  return der;
}

// aWrite receives a memory BIO and returns zero on failure, as the PEM_write_bio functions do.
template <class WriteFn> std::string Pem(WriteFn aWrite) {
  qvd::TqvdBioPtr bio(BIO_new(BIO_s_mem()));
  if (!aWrite(bio.get()))
    Fail("PEM encoding");
  char* data = nullptr;
  // data points into the BIO's own memory, so the text must be copied before bio goes away.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

// Shared by every PKI in the process, so the serials drawn from it differ even between two of
// them: 4097 first, then 4098. A request with a Serial of its own does not advance it.
std::atomic<long> gNextSerial{0x1001};

} // namespace

void WriteTestFile(const std::string& aPath, const std::string& aBytes) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + aPath);
}

// aArgs must hold at least the program, which is looked up in PATH when its name has no slash.
// Standard output and standard error both go to aOutputFile, or to /dev/null when that is empty. A
// program ended by a signal gives -1 too.
int RunTestProgram(const std::vector<std::string>& aArgs, const std::string& aOutputFile) {
  std::vector<char*> argv;
  for (const auto& arg : aArgs)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const char* out = aOutputFile.empty() ? "/dev/null" : aOutputFile.c_str();
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

const std::string& TqvdTestPki::PfxPassword() {
  static const std::string password = "senha1234";
  return password;
}

TqvdTestPki& TqvdTestPki::Shared() {
  // Initialised once even when several threads arrive together, and destroyed at normal program
  // exit, which removes the folder.
  static TqvdTestPki pki;
  return pki;
}

const TqvdTestIdentity& TqvdTestPki::OtherIssuer() {
  // Threads that arrive during the first call wait for it. If Issue throws, the flag stays unset
  // and the next call tries again.
  std::call_once(FOtherIssued, [this] {
    TqvdTestCertRequest wanted;
    wanted.FileStem = "outra-empresa-emitente";
    wanted.CommonName = "OUTRA EMPRESA LTDA:99888777000166";
    wanted.Organization = "ICP-Brasil";
    wanted.ClientAuth = true;
    FOtherIssuer = Issue(wanted, &FCa);
  });
  return FOtherIssuer;
}

// Fills in the certificate, signs it, then exports it. Whatever goes into the certificate has to
// be set before X509_sign, since the signature covers it. A given aIssuer must carry both Cert and
// Key. Reusing a FileStem overwrites the earlier identity's files.
TqvdTestIdentity TqvdTestPki::Issue(const TqvdTestCertRequest& aRequest, const TqvdTestIdentity* aIssuer) {
  qvd::EnsureOpenSslProviders();
  TqvdTestIdentity id;
  id.CommonName = aRequest.CommonName;
  id.Key = NewRsaKey(aRequest.KeyBits);
  id.Cert.reset(X509_new());
  X509* cert = id.Cert.get();
  // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), aRequest.Serial ? aRequest.Serial : gNextSerial++);
  // Both ends are offsets in seconds from now. The default -1 day gives -86400, valid since
  // yesterday; ValidToDays 0 with ValidToSeconds 5 gives a certificate that expires five seconds
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), aRequest.ValidFromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), aRequest.ValidToDays * 86400L + aRequest.ValidToSeconds);
  X509_NAME* name = X509_get_subject_name(cert);
  AddName(name, "C", aRequest.Country);
  AddName(name, "ST", aRequest.State);
  AddName(name, "L", aRequest.Locality);
  AddName(name, "O", aRequest.Organization);
  AddName(name, "OU", aRequest.OrganizationalUnit);
  AddName(name, "CN", aRequest.CommonName);
  AddName(name, "emailAddress", aRequest.Email);
  // Without an issuer the certificate names itself and is signed with its own new key.
  X509* issuerCert = aIssuer ? aIssuer->Cert.get() : cert;
  EVP_PKEY* issuerKey = aIssuer ? aIssuer->Key.get() : id.Key.get();
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  X509_set_pubkey(cert, id.Key.get());
  // "hash" is computed from the certificate's public key, so X509_set_pubkey must come first.
  AddExt(cert, issuerCert, NID_subject_key_identifier, "hash");
  if (aRequest.IsCa) {
    AddExt(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    AddExt(cert, issuerCert, NID_basic_constraints, "CA:FALSE");
    AddExt(cert, issuerCert, NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment");
    if (aRequest.ClientAuth && aRequest.ServerAuth)
      AddExt(cert, issuerCert, NID_ext_key_usage, "clientAuth,serverAuth");
    else if (aRequest.ClientAuth)
      AddExt(cert, issuerCert, NID_ext_key_usage, "clientAuth,emailProtection");
    else if (aRequest.ServerAuth)
      AddExt(cert, issuerCert, NID_ext_key_usage, "serverAuth");
    // TLS clients match an IP address against the IP entries of this extension, not against the
    // common name.
    if (aRequest.ServerAuth)
      AddExt(cert, issuerCert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Copies the issuer's subject key identifier, which Issue puts into every certificate, so that a
  // chain can be followed by key as well as by name.
  if (aIssuer)
    AddExt(cert, issuerCert, NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(cert, issuerKey, EVP_sha256()))
    Fail("signing " + aRequest.CommonName);

  const std::string base = FDir + "/" + aRequest.FileStem;
  id.CertFile = base + ".pem";
  id.KeyFile = base + ".key";
  id.CertDerFile = base + ".der";
  id.KeyDerFile = base + ".key.der";
  id.PfxFile = base + ".pfx";
  id.CertPem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
  id.CertDer = Der(cert);
  WriteTestFile(id.CertFile, id.CertPem);
  WriteTestFile(id.KeyFile, Pem([&](BIO* b) {
                  return PEM_write_bio_PrivateKey(b, id.Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
                }));
  WriteTestFile(id.CertDerFile, id.CertDer);
  WriteTestFile(id.KeyDerFile, KeyDer(id.Key.get()));

  // The stack only borrows the issuer's certificate: the push takes no reference, and sk_X509_free
  // releases the stack alone. Freeing the elements as well would destroy aIssuer's certificate.
  STACK_OF(X509)* chain = sk_X509_new_null();
  if (aIssuer)
    sk_X509_push(chain, aIssuer->Cert.get());
  // 0 leaves the choice of encryption to OpenSSL's defaults.
  const int nidKey = aRequest.LegacyPfx ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
  const int nidCert = aRequest.LegacyPfx ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
  PKCS12* p12raw = PKCS12_create(PfxPassword().c_str(), aRequest.CommonName.c_str(),
                                 aRequest.PfxWithoutKey ? nullptr : id.Key.get(), cert, chain, nidKey,
                                 nidCert, 0, aRequest.LegacyPfx ? 1 : 0, 0);
  sk_X509_free(chain);
  qvd::TqvdPkcs12Ptr p12(p12raw);
  if (!p12)
    Fail("PFX of " + aRequest.CommonName);
  // Replaces the MAC that PKCS12_create made with a SHA-1 one, so it has to happen before the
  // encoding below.
  if (aRequest.LegacyPfx && !PKCS12_set_mac(p12.get(), PfxPassword().c_str(), -1, nullptr, 0, 1, EVP_sha1()))
    Fail("PFX MAC of " + aRequest.CommonName);
  unsigned char* out = nullptr;
  int len = i2d_PKCS12(p12.get(), &out);
  if (len <= 0)
    Fail("PFX encoding");
  id.PfxBytes.assign(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  WriteTestFile(id.PfxFile, id.PfxBytes);
  return id;
}

TqvdTestPki::TqvdTestPki() {
  std::string pattern = GetEnvOr("TMPDIR", "/tmp") + "/qvd-pki-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("test PKI: cannot create a temporary folder");
  FDir = pattern;

  // Takes the unit before the organization. All parameters are strings, so the compiler will not
  // notice two of them swapped.
  auto wanted = [](std::string aStem, std::string aCn, std::string aOu, std::string aO,
                   std::string aState = {}, std::string aLocality = {}, std::string aEmail = {}) {
    TqvdTestCertRequest s;
    s.FileStem = std::move(aStem);
    s.CommonName = std::move(aCn);
    s.OrganizationalUnit = std::move(aOu);
    s.Organization = std::move(aO);
    s.State = std::move(aState);
    s.Locality = std::move(aLocality);
    s.Email = std::move(aEmail);
    return s;
  };

  // Comes first because the identities below are signed with FCa. Its 3650 days outlast the 365
  // they get by default.
  TqvdTestCertRequest ca = wanted("ca", "AC QVD TESTE RAIZ", "", "ICP-Brasil");
  ca.IsCa = true;
  ca.ValidToDays = 3650;
  FCa = Issue(ca, nullptr);

  TqvdTestCertRequest issuer = wanted("issuer", "EMPRESA TESTE LTDA:11222333000181", "Certificado PJ A1",
                                      "ICP-Brasil", "SP", "SAO PAULO", "fiscal@empresateste.com.br");
  issuer.ClientAuth = true;
  FIssuer = Issue(issuer, &FCa);

  // The same identity again, in the old container format: a new key is fine, the subject is what matters.
  TqvdTestCertRequest legacy = issuer;
  // Needs its own stem, or Issue would overwrite the issuer's files.
  legacy.FileStem = "issuer-legacy";
  legacy.LegacyPfx = true;
  FIssuerLegacy = Issue(legacy, &FCa);

  TqvdTestCertRequest server = wanted("server", "localhost", "", "QVD Teste");
  server.ServerAuth = true;
  FServer = Issue(server, &FCa);

  TqvdTestCertRequest expired = wanted("expired", "EMPRESA VENCIDA LTDA:99888777000161", "Certificado PJ A1",
                                       "ICP-Brasil", "SP", "SAO PAULO");
  expired.ClientAuth = true;
  // Valid for 370 days, ending 30 days ago. It chains to FCa like the others, so its dates are
  // what a check should trip over.
  expired.ValidFromDays = -400;
  expired.ValidToDays = -30;
  FExpired = Issue(expired, &FCa);

  TqvdTestCertRequest nokey =
      wanted("nokey", "EMPRESA SEM CHAVE LTDA:55444333000172", "Certificado PJ A1", "ICP-Brasil");
  nokey.ClientAuth = true;
  // Affects the PFX only: the key is still generated, kept in memory and written to its own files.
  nokey.PfxWithoutKey = true;
  FNoKey = Issue(nokey, &FCa);

  TqvdTestCertRequest evilCa = wanted("evil-ca", "AC MALICIOSA", "", "Ninguem");
  evilCa.IsCa = true;
  FEvilCa = Issue(evilCa, nullptr);

  // Copies the issuer's request, so subject and key usage are the same and a check of the subject
  // alone cannot tell the two apart; the signing CA does.
  TqvdTestCertRequest evilClient = issuer;
  evilClient.FileStem = "evil-client";
  FEvilClient = Issue(evilClient, &FEvilCa);
}

TqvdTestPki::~TqvdTestPki() {
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
}

} // namespace qvd::test
