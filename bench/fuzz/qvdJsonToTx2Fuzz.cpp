// JSON from a host turned into TX2 text, both forms.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "qvd/foundation/qvdJsonToTx2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view json(reinterpret_cast<const char*>(aData), aSize);
  for (auto convert : {&qvd::JsonToTx2Linear, &qvd::JsonToTx2}) {
    try {
      convert(json);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
