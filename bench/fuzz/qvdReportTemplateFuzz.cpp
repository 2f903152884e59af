// A report template file: parsed and checked against the template schema.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "qvd/engine/qvdReportTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  try {
    auto report =
        qvd::ParseReportTemplate(std::string(reinterpret_cast<const char*>(aData), aSize), "/nonexistent");
    if (report)
      report->ImageNames();
  } catch (const std::exception&) {
  }
  return 0;
}
