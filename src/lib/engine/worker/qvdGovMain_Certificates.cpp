/*
 * Answers questions about the certificate held by a signer or HTTP object and runs signing
 * operations with it. A configured file path takes precedence: the signer is switched to loading
 * from file before its certificate is used. Dates are day counts held in doubles, and failures are
 * raised as exceptions with messages for the user.
 */
#include <cmath>

#include "qvd/engine/qvdGovMain.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/transport/qvdHttp.h"
#include "qvd/transport/qvdSigner.h"

namespace qvd {

namespace {

// An all-zero hash means that none is set.
bool HasHash(const TqvdCertificateHash& aHash) {
  for (uint8_t b : aHash)
    if (b != 0)
      return true;
  return false;
}

// A date the holder could not read comes back as 0 (30/12/1899): any date of the year 1899 counts as such.
bool IsUnreadable(double aDate) {
  // 1 January 1899 is -363, its times reaching down towards -364; 31 December is 1, reaching up
  // towards 2.
  return aDate > -364.0 && aDate < 2.0;
}

// Compared to the millisecond, as the dates' own resolution.
int64_t Milliseconds(double aDate) {
  // Half a day, 0.5, gives 43200000.
  return static_cast<int64_t>(std::llround(aDate * 86400000.0));
}

} // namespace

void TqvdGovMain::ApplyLoadingMethod(TqvdSigner& aSigner) const {
  if (!aSigner.CaminhoCertificado().empty())
    aSigner.SetMetodoCarregamento(mcArquivo);
}

// The signer is asked first, by file, then by name or hash; aHttp counts only when the signer has
// none of these.
double TqvdGovMain::CertificateDate(TqvdSigner& aSigner, TqvdHttp& aHttp, bool aValidTo) const {
  auto signerDate = [&] {
    return aValidTo ? aSigner.GetVencimentoCertificado() : aSigner.GetValidadeInicialCertificado();
  };
  if (!aSigner.CaminhoCertificado().empty()) {
    aSigner.SetMetodoCarregamento(mcArquivo);
    return signerDate();
  }
  if (!aSigner.NomeCertificado().empty() || HasHash(aSigner.HashCertificado()))
    return signerDate();
  if (!aHttp.NomeCertificado().empty())
    return aValidTo ? aHttp.GetVencimentoCertificado() : aHttp.GetValidadeInicialCertificado();
  throw EqvdException("Certificado não configurado!");
}

// Not the holder's CheckCertificateExpiry: an unreadable date is its own error here, and the engine raises
// the plain exception.
void TqvdGovMain::CheckCertificate(TqvdSigner& aSigner) const {
  ApplyLoadingMethod(aSigner);
  const double validTo = aSigner.GetVencimentoCertificado();
  // Must come before the expiry test, which would otherwise report an unreadable date as a
  // certificate expired in 1899.
  if (IsUnreadable(validTo)) {
    if (aSigner.MetodoCarregamento() == mcArquivo)
      throw EqvdInvalidCertificate(
          "Não foi possível carregar o vencimento do certificado, verifique a senha do certificado.");
    throw EqvdInvalidCertificate("Não foi possível carregar o vencimento do certificado.");
  }
  if (Milliseconds(validTo) < Milliseconds(NowAsDateTime()))
    throw EqvdException::CreateFmt("Certificado vencido em: %s",
                                   {FormatDateTimeBR("dd/mm/yyyy hh:nn:ss", validTo)});
}

void TqvdGovMain::ListCertificates(TqvdSigner& aSigner, std::vector<std::string>& aList, bool aComSerial,
                                   const std::string& aDelimiter) const {
  aList.clear();
  aSigner.ListarCertificados(&aList, aComSerial, aDelimiter);
}

std::string TqvdGovMain::Sign(TqvdSigner& aSigner,
                              const std::function<std::string(TqvdSigner&)>& aOperation) const {
  // Has to precede aOperation, which may load the certificate.
  ApplyLoadingMethod(aSigner);
  return aOperation(aSigner);
}

} // namespace qvd
