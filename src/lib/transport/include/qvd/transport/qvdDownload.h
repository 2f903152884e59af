// qvd transport: downloading one file over HTTP(S).
#pragma once

#include <string>

namespace qvd {

/// Fetches aUrlResource (http or https only; redirects followed within those two, at most 10) into
/// aPathDestiny. TLS peers are verified against the system CA bundle. Connect time-out 60 s; a transfer that
/// stalls for 30 s is abandoned. The body goes to a temporary file beside the target, renamed over it only
/// when the whole answer arrived with a status below 400: on any failure the result is False and no target
/// file is created or changed. Never throws. Thread-safe.
bool DownloadFile(const std::string& aUrlResource, const std::string& aPathDestiny);

/// A PEM file of further authorities trusted by DownloadFile beside the system bundle (empty: none).
/// Process-wide.
void SetDownloadCAFile(std::string aCAFile);

} // namespace qvd
