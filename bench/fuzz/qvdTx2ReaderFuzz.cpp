// TX2 text from a business application: read into the NFCom tree (the first byte chooses whether unknown
// names are ignored), then written as XML.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "qvdNFComFuzzDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0)
    return 0;
  auto& document = qvd::nfcom::fuzz::TqvdNFComFuzzDocument::Empty();
  document.SetIgnoreUnknownElements(aData[0] & 1);
  try {
    document.LoadFromTx2Content(std::string(reinterpret_cast<const char*>(aData) + 1, aSize - 1));
    document.AsXML();
  } catch (const std::exception&) {
  }
  return 0;
}
