// qvd transport: the invoke options of the SOAP client, set through the HTTP layer.
#pragma once

#include <cstdint>

namespace qvd {

/// Invoke options; bit values as stored.
enum SOAPInvokeOptions : int32_t {
  soNoValueForEmptySOAPAction = 1,
  soIgnoreInvalidCerts = 2,
  soNoSOAPActionHeader = 4,
  soAutoCheckAccessPointViaUDDI = 8, // carried, acts on nothing
};
using TSOAPInvokeOptions = int32_t;

} // namespace qvd
