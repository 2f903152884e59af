// The report module's entry point: the engine library asks it for each engine object's report printer.
#include <memory>
#include <type_traits>

#include "qvd/com/qvdComBase.h"
#include "qvdReportModule.h"

QVD_EXPORT qvd::TqvdCustomGovPrint* qvdNewGovPrint() {
  static_assert(std::is_same_v<decltype(&qvdNewGovPrint), qvd::gov::TqvdNewGovPrint>);
  return std::make_unique<qvd::TqvdCustomGovPrint>().release();
}
