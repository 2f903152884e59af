// qvd engine: TqvdGovMain, the engine object's stateless worker. Each operation takes the components it works
// on as arguments; the members of the engine object only convert their COM values and call it.
#pragma once

#include <string>

namespace qvd {

class TqvdGovMain {
public:
  TqvdGovMain() = default;

  // Telemetry: nothing is sent anywhere and nothing is kept; the members exist for the type library's sake.
  void TelemetryOperation(const char* /*aName*/) const {}
};

} // namespace qvd
