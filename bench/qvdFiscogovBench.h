// The freshly built engine library as a host meets it: registered into a private class registry and reached
// through the runtime. Shared by the benchmarks that measure the engine's objects against plain OpenSSL and
// libxml2 doing the same work.
#pragma once

#include <dlfcn.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdTestPki.h"
#include "qvdTestRegistry.h"

namespace qvd::bench {

inline const std::string cNamespace = "http://www.portalfiscal.inf.br/nfcom";
inline const std::string cSchemaFile = QVD_SHARED_DIR "/schemas/nfcom/nfcom_v1.00.xsd";
inline const std::string cSampleId = "NFCom41250311222333000181620010000001231012345679";

/// The 5 KB sample as the authority publishes it (unsigned).
inline const std::string& Sample() {
  static const std::string text = [] {
    std::ifstream in(QVD_SHARED_DIR "/samples/nfcom/nfcom-unsigned-rich-homolog.xml", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }();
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

  /// Signs the text; throws on failure.
  std::string Sign(const com::TqvdBStr& aXml) {
    com::TqvdBStr signedXml;
    com::OleCheck(Gov->SignXmlById(aXml.Get(), Id.Get(), signedXml.Out()));
    return signedXml.Utf8();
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
    return engine.Sign(com::TqvdBStr(Sample()));
  }();
  return text;
}

} // namespace qvd::bench
