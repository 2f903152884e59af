// File, folder and certificate members of the utilities worker.
#include "qvd/engine/qvdGovMainUtils.h"

#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "qvd/transport/qvdDownload.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdUnzip.h"
#include "qvd/transport/qvdCertificate.h"
#include "qvd/transport/qvdPkcs11.h"
#include "qvd/foundation/qvdFileUtils.h"

namespace qvd {

namespace {

// Walks the token's own listing and stops at the first match. X509_cmp returns 0 only for the same
// certificate, so a renewed one with the same common name counts as absent.
bool StoreHolds(TqvdPkcs11Token& aToken, const TqvdCertificate& aCertificate) {
  for (const TqvdCertificate& held : aToken.Certificates())
    if (X509_cmp(held.Cert(), aCertificate.Cert()) == 0)
      return true;
  return false;
}

// Every failure leaves as an exception. A normal return means that a newly opened store listed the
// certificate, whether it was imported now or was already there.
void InstallPfx(const std::string& aFilename, const std::string& aPassword) {
  std::string bytes;
  // Only a file that cannot be opened is rejected here; whether its content is usable is left to
  // FromPfx.
  if (ReadFileBytes(aFilename, bytes) == TqvdReadFile::rfCannotOpen)
    throw EqvdException::CreateFmt("Arquivo %s não pode ser lido.", {aFilename});
  TqvdCertificate::TPfxResult result;
  std::string error;
  TqvdCertificate certificate = TqvdCertificate::FromPfx(bytes, aPassword, result, error);
  // An Ok result with no certificate in it is refused too. The parser's own message wins, and the
  // fixed text is used only when it gave none.
  if (result != TqvdCertificate::TPfxResult::Ok || certificate.IsEmpty())
    throw EqvdException(error.empty() ? "o arquivo não é um PFX válido." : error);
  // The check before Import keeps a second install of the same file from importing the certificate
  // again.
  auto store = TqvdPkcs11Token::OpenStore(ckMemory);
  if (!StoreHolds(*store, certificate))
    store->Import(certificate, certificate.CommonName());
  // A token object keeps listing what it saw when opened: look again through a fresh one.
  ResetPkcs11Tokens();
  if (!StoreHolds(*TqvdPkcs11Token::OpenStore(ckMemory), certificate))
    throw EqvdException("o certificado não foi encontrado no repositório após a importação.");
}

} // namespace

// A UTF-8 file read as Windows-1252 comes back as what it says (see RedecodeUtf8).
std::string TqvdGovMainUtils::LoadFromFile(const std::string& aFilename) const {
  return RedecodeUtf8(qvd::LoadFromFile(aFilename, true));
}

std::string TqvdGovMainUtils::LoadFromFileCached(const std::string& aFilename) const {
  // The repair runs on the returned text at each call, also when that text came from the cache.
  return RedecodeUtf8(qvd::LoadFromFileCached(aFilename, true, true));
}

std::string TqvdGovMainUtils::LoadLog(const std::string& aLog) const {
  return RedecodeUtf8(qvd::LoadLog(aLog));
}

void TqvdGovMainUtils::SaveToFile(const std::string& aContent, const std::string& aFilename) const {
  // The qvd:: prefix is required: inside the member, the bare name finds the member itself, and
  // the call would recurse without end. The same holds for the other forwarders that share a name
  // and arguments with their free function.
  qvd::SaveToFile(aContent, aFilename);
}

void TqvdGovMainUtils::SaveToFileUtf8(const std::string& aContent, const std::string& aFilename) const {
  qvd::SaveToFileUtf8(aContent, aFilename, TqvdTextEncoding::teUtf8);
}

void TqvdGovMainUtils::AppendToFile(const std::string& aContent, const std::string& aFilename) const {
  qvd::AppendToFile(aContent, aFilename);
}

std::string TqvdGovMainUtils::RemoveBOM(const std::string& aXml) const {
  return qvd::RemoveBOM(aXml);
}

std::string TqvdGovMainUtils::ExpandPath(const std::string& aPath) const {
  return qvd::ExpandPath(aPath);
}

std::string TqvdGovMainUtils::GetActualDir() const {
  return qvd::GetActualDir();
}

std::string TqvdGovMainUtils::FixSlash(const std::string& aPath) const {
  // The free FixSlash edits its argument in place, so it works on a copy and the caller's string
  // stays as it was.
  std::string path = aPath;
  qvd::FixSlash(path);
  return path;
}

std::string TqvdGovMainUtils::GetTempDir() const {
  return qvd::GetTempDir();
}

std::string TqvdGovMainUtils::GetSpecialDirectories(int32_t aFolder) const {
  return GetDiretoriosEspeciais(aFolder);
}

std::string TqvdGovMainUtils::BrowseDialog(const std::string& aTitle, int32_t aFlag) const {
  return qvd::BrowseDialog(aTitle, aFlag);
}

bool TqvdGovMainUtils::DownloadFile(const std::string& aUrlResource, const std::string& aPathDestiny) const {
  return qvd::DownloadFile(aUrlResource, aPathDestiny);
}

bool TqvdGovMainUtils::UnZipFile(const std::string& aArchiveName, const std::string& aPathDestiny) const {
  return qvd::UnZipFile(aArchiveName, aPathDestiny);
}

void TqvdGovMainUtils::InstallCertificate(const std::string& aFilename, const std::string& aPassword) const {
  try {
    // Callers get one exception type for whatever std::exception InstallPfx lets out, with the
    // cause appended directly after the colon of the prefix. Anything not derived from
    // std::exception passes through unchanged.
    InstallPfx(aFilename, aPassword);
  } catch (const std::exception& e) {
    throw EqvdException(std::string("Não foi possível instalar o certificado devido ao seguinte problema:") +
                        e.what());
  }
}

} // namespace qvd
