// Test PKI generated at run time in a temporary folder: a CA, the issuer's certificate (Brazilian subject
// with CNPJ, EKU clientAuth), a server certificate for 127.0.0.1/localhost, an expired certificate, a PFX
// without private key and an unrelated ("evil") CA with a client certificate of its own. Every identity is
// written as PEM (certificate, key), DER and PFX. Nothing is downloaded; nothing is written outside the
// temporary folder.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qvd/transport/qvdOpenSsl.h"

namespace qvd::test {

/// Subject and options of one generated certificate.
struct TqvdTestCertRequest {
  std::string FileStem; // file names: <stem>.pem, <stem>.key, <stem>.der, <stem>.key.der, <stem>.pfx
  std::string CommonName;
  std::string OrganizationalUnit;
  std::string Organization;
  std::string Country = "BR";
  std::string State;
  std::string Locality;
  std::string Email;
  long Serial = 0;         // 0: a fresh serial
  long ValidFromDays = -1; // relative to now
  long ValidToDays = 365;
  long ValidToSeconds = 0; // added to ValidToDays: a certificate that runs out while a test runs
  bool IsCa = false;
  bool ClientAuth = false;    // EKU clientAuth
  bool ServerAuth = false;    // EKU serverAuth with SAN IP:127.0.0.1, DNS:localhost
  bool PfxWithoutKey = false; // the PFX carries the certificate only
  bool LegacyPfx = false;     // RC2/3DES PFX as old Windows exports (needs the legacy provider)
  int KeyBits = 2048;
};

/// One generated certificate with its key, in memory and as files.
struct TqvdTestIdentity {
  std::string CommonName;
  std::string CertFile; // PEM
  std::string KeyFile;  // PEM, unencrypted
  std::string CertDerFile;
  std::string KeyDerFile;
  std::string PfxFile; // protected with TqvdTestPki::PfxPassword()
  std::string CertPem;
  std::string CertDer; // DER bytes
  std::string PfxBytes;
  qvd::TqvdX509Ptr Cert;
  qvd::TqvdPKeyPtr Key;
};

class TqvdTestPki {
public:
  /// Generates everything into a new folder under TMPDIR (or /tmp). Takes about a second.
  TqvdTestPki();
  /// Removes the folder.
  ~TqvdTestPki();
  TqvdTestPki(const TqvdTestPki&) = delete;
  TqvdTestPki& operator=(const TqvdTestPki&) = delete;

  /// One PKI per test program, made on first use: generation is the slow part, so share it.
  static TqvdTestPki& Shared();

  static const std::string& PfxPassword();

  const std::string& Dir() const { return FDir; }
  const TqvdTestIdentity& Ca() const { return FCa; }
  /// "CN=EMPRESA TESTE LTDA:11222333000181, OU=Certificado PJ A1, O=ICP-Brasil, C=BR, S=SP, L=SAO PAULO,
  /// ...", issued by Ca(), clientAuth.
  const TqvdTestIdentity& Issuer() const { return FIssuer; }
  /// The issuer's certificate and key in a legacy (RC2/3DES, SHA-1 MAC) PFX.
  const TqvdTestIdentity& IssuerLegacy() const { return FIssuerLegacy; }
  /// serverAuth certificate for 127.0.0.1 and localhost, issued by Ca().
  const TqvdTestIdentity& Server() const { return FServer; }
  /// Issued by Ca(), valid-to in the past.
  const TqvdTestIdentity& Expired() const { return FExpired; }
  /// Issued by Ca(); its PFX holds the certificate only.
  const TqvdTestIdentity& NoKey() const { return FNoKey; }
  /// An unrelated self-signed CA, and a clientAuth certificate it issued with the issuer's subject.
  const TqvdTestIdentity& EvilCa() const { return FEvilCa; }
  const TqvdTestIdentity& EvilClient() const { return FEvilClient; }

  /// "CN=OUTRA EMPRESA LTDA:99888777000166, O=ICP-Brasil, C=BR", issued by Ca(), clientAuth: a second
  /// company, made on first use.
  const TqvdTestIdentity& OtherIssuer();

  /// Issues one more certificate (by aIssuer, or self-signed when aIssuer is null) into Dir().
  TqvdTestIdentity Issue(const TqvdTestCertRequest& aRequest, const TqvdTestIdentity* aIssuer);

private:
  std::string FDir;
  TqvdTestIdentity FCa, FIssuer, FIssuerLegacy, FServer, FExpired, FNoKey, FEvilCa, FEvilClient;
  std::once_flag FOtherIssued;
  TqvdTestIdentity FOtherIssuer;
};

/// Writes aBytes to aPath (whole file), throwing std::runtime_error on failure.
void WriteTestFile(const std::string& aPath, const std::string& aBytes);
/// Runs a program (no shell) with its output discarded; returns its exit status (-1 when it could not run).
int RunTestProgram(const std::vector<std::string>& aArgs, const std::string& aOutputFile = {});

} // namespace qvd::test
