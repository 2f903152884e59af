// A document signed by the freshly built engine with the test issuer's certificate, then checked against a
// schema: what the authority would say of it.
#pragma once

#include <string>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdTestPki.h"

namespace qvd::test {

/// The sample's document, whose infNFCom the signature covers.
inline const std::string kSampleNFComId = "NFCom41250311222333000181620010000001231012345679";

/// The schema's complaints about aXml once its infNFCom aId is signed (empty: valid); "signing failed: ..."
/// when the engine refuses it. The engine library must be registered (TqvdFiscogovFixture).
inline std::string SignedSchemaErrors(const std::string& aXml, const std::string& aNamespace,
                                      const std::string& aSchemaFile,
                                      const std::string& aId = kSampleNFComId) {
  using namespace ::qvd::gov;
  using ::qvd::com::TqvdBStr;
  auto engine = ::qvd::com::CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
  ::qvd::com::TqvdComPtr<ISignerSettings> signer;
  if (engine->get_SignerSettings(signer.Out()) != ::qvd::com::S_OK)
    return "signing failed: no signer settings";
  const auto& pki = TqvdTestPki::Shared();
  signer->put_CertificatePath(TqvdBStr(pki.Issuer().PfxFile).Get());
  signer->put_CertificatePassword(TqvdBStr(TqvdTestPki::PfxPassword()).Get());
  signer->put_XmlElement(TqvdBStr("infNFCom").Get());
  signer->put_IdTag(TqvdBStr("Id").Get());
  signer->put_AllowedTransformations(3);
  TqvdBStr signedXml;
  if (engine->SignXmlById(TqvdBStr(aXml).Get(), TqvdBStr(aId).Get(), signedXml.Out()) != ::qvd::com::S_OK)
    return "signing failed: " + ::qvd::com::TakeErrorDescription();
  ::qvd::TqvdSchemaValidator validator;
  validator.SetXml(signedXml.Utf8());
  validator.AddSchema(aNamespace, aSchemaFile);
  std::string errors;
  for (const auto& error : validator.GetAllErrors())
    errors += error.Reason + "\n";
  return errors;
}

} // namespace qvd::test
