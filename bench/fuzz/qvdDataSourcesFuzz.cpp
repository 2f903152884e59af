// The report data-source JSON a host sets through PrintSettings.DataSources: read, and written back.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "qvd/foundation/qvdSerializer2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  try {
    auto list = qvd::JsonToDataSources(std::string_view(reinterpret_cast<const char*>(aData), aSize));
    if (list)
      qvd::DataSourcesToJson(list->Sources());
  } catch (const std::exception&) {
  }
  return 0;
}
