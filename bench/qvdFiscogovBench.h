// The freshly built engine library as a host meets it: registered into a private class registry and reached
// through the runtime. Shared by the benchmarks that reach the engine library, with the authority's sample
// and documents grown from it.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdTestHelpers.h"
#include "qvdTestPki.h"
#include "qvdTestRegistry.h"

namespace qvd::bench {

inline const std::string cNamespace = "http://www.portalfiscal.inf.br/nfcom";
inline const std::string cSchemaFile = QVD_SHARED_DIR "/schemas/nfcom/nfcom_v1.00.xsd";
inline const std::string cSampleId = "NFCom41250311222333000181620010000001231012345679";

/// The 5 KB sample as the authority publishes it (unsigned).
inline const std::string& Sample() {
  static const std::string text = ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
  return text;
}

/// Registers the engine library once for the process, in a registry of its own.
inline void RegisterFiscogov() {
  static std::once_flag once;
  std::call_once(once, [] {
    static test::TqvdTestRegistry registry;
    void* library = ::dlopen(QVD_FISCOGOV_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
      throw std::runtime_error(::dlerror());
    auto doRegister = reinterpret_cast<com::HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
    if (!doRegister || doRegister() != com::S_OK)
      throw std::runtime_error("DllRegisterServer failed");
  });
}

/// aText with its first aOpen..aClose block written aCount times, aItem becoming aNumbered in each copy with
/// its "%" replaced by the copy's number (1, 2, ...).
inline std::string RepeatBlock(const std::string& aText, const std::string& aOpen, const std::string& aClose,
                               const std::string& aItem, const std::string& aNumbered, int aCount) {
  const size_t start = aText.find(aOpen);
  const size_t end = aText.find(aClose, start) + aClose.size();
  const std::string block = aText.substr(start, end - start);
  std::string items;
  for (int i = 1; i <= aCount; ++i) {
    std::string numbered = aNumbered;
    numbered.replace(numbered.find('%'), 1, std::to_string(i));
    std::string copy = block;
    copy.replace(copy.find(aItem), aItem.size(), numbered);
    items += copy;
  }
  return aText.substr(0, start) + items + aText.substr(end);
}

/// An NFCom XML text (the whole document or its infNFCom) with its first item repeated up to aItems items.
inline std::string RepeatItem(const std::string& aXml, int aItems) {
  return RepeatBlock(aXml, "<det nItem=\"1\">", "</det>", "nItem=\"1\"", "nItem=\"%\"", aItems);
}

/// One thread's engine objects: a qvdGovX that signs the sample with the test PKI's RSA-2048 key, and a
/// qvdGovUtils that validates against the NFCom schema.
struct TEngine {
  TEngine() {
    RegisterFiscogov();
    Gov = com::CreateComObject<gov::IqvdGovX>("Fiscogov.qvdGovX");
    Utils = com::CreateComObject<gov::IqvdGovUtils>("Fiscogov.qvdGovUtils");
    com::TqvdComPtr<gov::ISignerSettings> signer;
    com::OleCheck(Gov->get_SignerSettings(signer.Out()));
    com::OleCheck(
        signer->put_CertificatePath(com::TqvdBStr(test::TqvdTestPki::Shared().Issuer().PfxFile).Get()));
    com::OleCheck(signer->put_CertificatePassword(com::TqvdBStr(test::TqvdTestPki::PfxPassword()).Get()));
    com::OleCheck(signer->put_XmlElement(com::TqvdBStr("infNFCom").Get()));
    com::OleCheck(signer->put_IdTag(com::TqvdBStr("Id").Get()));
    com::OleCheck(signer->put_AllowedTransformations(3));
  }

  /// Signs the text; throws on failure. The result stays a BSTR, as a host hands it on to the next call.
  com::TqvdBStr Sign(const com::TqvdBStr& aXml) {
    com::TqvdBStr signedXml;
    com::OleCheck(Gov->SignXmlById(aXml.Get(), Id.Get(), signedXml.Out()));
    return signedXml;
  }
  /// Validates the text against the NFCom schema; throws on any schema error.
  void Validate(const com::TqvdBStr& aXml) {
    com::TqvdBStr result;
    com::OleCheck(Utils->ValidateSchema(aXml.Get(), Namespace.Get(), Schema.Get(), result.Out()));
  }

  com::TqvdComPtr<gov::IqvdGovX> Gov;
  com::TqvdComPtr<gov::IqvdGovUtils> Utils;
  com::TqvdBStr Id{cSampleId};
  com::TqvdBStr Namespace{cNamespace};
  com::TqvdBStr Schema{cSchemaFile};
};

/// The sample signed by the engine: a document that passes the schema.
inline const std::string& SignedSample() {
  static const std::string text = [] {
    TEngine engine;
    return engine.Sign(com::TqvdBStr(Sample())).Utf8();
  }();
  return text;
}

} // namespace qvd::bench
