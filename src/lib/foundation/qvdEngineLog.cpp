/*
 * Sends a warning to syslog; the copy gives %s a terminated string.
 */
#include "qvd/foundation/qvdEngineLog.h"

#include <syslog.h>

#include <string>

namespace qvd {

void EngineLog(std::string_view aText) {
  const std::string line(aText);
  syslog(LOG_USER | LOG_WARNING, "qvd: %s", line.c_str());
}

} // namespace qvd
