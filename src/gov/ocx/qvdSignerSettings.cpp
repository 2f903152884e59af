#include "qvdSignerSettings.h"

#include "qvd/com/qvdClassFactory.h"
#include "qvd/foundation/qvdException.h"

namespace qvd::gov {
namespace {

const TqvdFactoryRegistration<TSignerSettings> gSignerSettings{CLASS_SignerSettings, "SignerSettings",
                                                               "SignerSettings Object"};

} // namespace

TqvdSigner& TSignerSettings::Signer() const {
  if (!FSigner)
    throw EqvdException("SignerSettings não está ligado a um objeto qvdGovX.");
  return *FSigner;
}

#define QVD_SIGNER_TEXT(aName, aGet, aSet)                                                                   \
  HRESULT TSignerSettings::get_##aName(BSTR* Value) {                                                        \
    return LockedCall(                                                                                       \
        FLock, [&] { *Value = ToBStr(Signer().aGet()); }, Value);                                            \
  }                                                                                                          \
  HRESULT TSignerSettings::put_##aName(BSTR Value) {                                                         \
    return LockedCall(FLock, [&] { Signer().aSet(FromBStr(Value)); });                                       \
  }

QVD_SIGNER_TEXT(CertificateName, NomeCertificado, SetNomeCertificado)
QVD_SIGNER_TEXT(IdTag, IdTag, SetIdTag)
QVD_SIGNER_TEXT(XmlElement, ElementoXml, SetElementoXml)
QVD_SIGNER_TEXT(XPathParentNodeSign, XPathNodePaiAssinatura, SetXPathNodePaiAssinatura)
QVD_SIGNER_TEXT(Pincode, PinCode, SetPinCode)
QVD_SIGNER_TEXT(CertificatePath, CaminhoCertificado, SetCaminhoCertificado)
QVD_SIGNER_TEXT(CertificatePassword, SenhaCertificado, SetSenhaCertificado)

#undef QVD_SIGNER_TEXT

// Enumerations cross as their ordinal's low 8 bits, unchecked, as the type library's enumerations did.
HRESULT TSignerSettings::get_AdditionalData(int32_t* Value) {
  return LockedCall(FLock, [&] { *Value = static_cast<int32_t>(Signer().DadosAdicionais()) & 0xFF; });
}
HRESULT TSignerSettings::put_AdditionalData(int32_t Value) {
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
  return LockedCall(FLock, [&] { Signer().SetTipoCertificado(static_cast<TCertificadoKind>(Value & 0xFF)); });
}

} // namespace qvd::gov
