// A service's answer as it arrives: the SOAP result extraction of every back end, and the cleaning of an
// answer that is not well-formed XML.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "qvd/foundation/qvdTextUtils.h"
#include "qvdSOAPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string reply(reinterpret_cast<const char*>(aData), aSize);
  struct TTag {
    const char* ResultTag;
    const char* TargetNamespace;
  };
  static const TTag tags[] = {{"nfcomResultMsg", "http://www.portalfiscal.inf.br/nfcom/wsdl/NFComRecepcao"},
                              {".//soap:Body/*/*", ""},
                              {"", ""},
                              {"retConsSitNFCom", "http://www.portalfiscal.inf.br/nfcom"}};
  for (const TTag& tag : tags)
    for (bool removeBom : {false, true}) {
      try {
        qvd::ExtractSoapResult(reply, "NFCom", removeBom, tag.ResultTag, tag.TargetNamespace);
      } catch (const std::exception&) {
        // A clear error is an answer; only a crash, a hang or a leak is a finding.
      }
    }
  qvd::CleanResponseXml(reply);
  return 0;
}
