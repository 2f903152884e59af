// qvd foundation: the engine's own diagnostic log.
#pragma once

#include <string_view>

namespace qvd {

/// One line to the system log (facility user, priority warning, tag "qvd"): the place for reasons that a
/// member keeps out of its result and its message, such as why an archive was refused.
void EngineLog(std::string_view aText);

} // namespace qvd
