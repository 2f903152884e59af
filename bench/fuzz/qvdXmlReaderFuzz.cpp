// An NFCom document from outside: read into the NFCom tree, then written as XML.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "qvdNFComFuzzDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  auto& document = qvd::nfcom::fuzz::TqvdNFComFuzzDocument::Empty();
  try {
    document.LoadFromXMLContent(std::string(reinterpret_cast<const char*>(aData), aSize));
    document.AsXML();
  } catch (const std::exception&) {
  }
  return 0;
}
