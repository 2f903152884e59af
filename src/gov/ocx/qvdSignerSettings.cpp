/*
 * Gives COM hosts access to the signer shared with the engine object. Values are not cached here:
 * each access goes through Signer() to the live object while the engine object's lock is held, so
 * signer settings changed elsewhere are what the next read returns. Text properties use the
 * property macros, and enumerations have handwritten accessors that convert to and from int32_t.
 */
#include "qvdSignerSettings.h"

#include "qvd/com/qvdComProperty.h"
#include "qvd/foundation/qvdException.h"

namespace qvd::gov {

using namespace ::qvd::com;

// The reference stays valid because FSigner shares ownership. Its exception is meant to be raised
// within a guarded call, which reports it to the host as a failure.
TqvdSigner& TSignerSettings::Signer() const {
  if (!FSigner)
    throw EqvdException("SignerSettings não está ligado a um objeto qvdGovX.");
  return *FSigner;
}

// The macro takes PropertyLock() around each access, so these accessors need no LockedCall of
// their own.
QVD_PROPERTY(TSignerSettings, CertificateName, BSTR, Signer().NomeCertificado(), Signer().SetNomeCertificado)
QVD_PROPERTY(TSignerSettings, IdTag, BSTR, Signer().IdTag(), Signer().SetIdTag)
QVD_PROPERTY(TSignerSettings, XmlElement, BSTR, Signer().ElementoXml(), Signer().SetElementoXml)
QVD_PROPERTY(TSignerSettings, XPathParentNodeSign, BSTR, Signer().XPathNodePaiAssinatura(),
             Signer().SetXPathNodePaiAssinatura)
QVD_PROPERTY(TSignerSettings, Pincode, BSTR, Signer().PinCode(), Signer().SetPinCode)
QVD_PROPERTY(TSignerSettings, CertificatePath, BSTR, Signer().CaminhoCertificado(),
             Signer().SetCaminhoCertificado)
QVD_PROPERTY(TSignerSettings, CertificatePassword, BSTR, Signer().SenhaCertificado(),
             Signer().SetSenhaCertificado)

// Enumerations cross as their ordinal's low 8 bits, unchecked, as the type library's enumerations did.
HRESULT TSignerSettings::get_AdditionalData(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = static_cast<int32_t>(Signer().DadosAdicionais()) & 0xFF; });
}
HRESULT TSignerSettings::put_AdditionalData(int32_t Value) {
  // Out-of-range numbers wrap: 258 & 0xFF selects ordinal 2.
  return LockedCall(FLock,
                    [&] { Signer().SetDadosAdicionais(static_cast<TqvdDadosAdicionais>(Value & 0xFF)); });
}
HRESULT TSignerSettings::get_AllowedTransformations(int32_t* Value) {
  return LockedCall(FLock,
                    [&] { *Value = static_cast<int32_t>(Signer().TransformacoesPermitidas()) & 0xFF; });
}
HRESULT TSignerSettings::put_AllowedTransformations(int32_t Value) {
  return LockedCall(FLock, [&] {
    Signer().SetTransformacoesPermitidas(static_cast<TqvdTransformacoesPermitidas>(Value & 0xFF));
  });
}
HRESULT TSignerSettings::get_CertificateType(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = static_cast<int32_t>(Signer().GetTipoCertificado()) & 0xFF; });
}
HRESULT TSignerSettings::put_CertificateType(int32_t Value) {
  // Signer() runs before the setter, so an unbound object fails without storing anything.
  return LockedCall(FLock, [&] { Signer().SetTipoCertificado(static_cast<TCertificadoKind>(Value & 0xFF)); });
}

} // namespace qvd::gov
