// qvd transport: OpenSSL start-up shared by the certificate and signing units (owners: qvdOpenSslPtr.h).
#pragma once

#include <string>

#include "qvd/foundation/qvdOpenSslPtr.h"

namespace qvd {

/// Loads the "legacy" and "default" OpenSSL providers once, so that PFX files protected with RC2/3DES open as
/// well as current ones, and gives them back at exit, before OpenSSL's own clean-up. Must run before the
/// first PFX is read; every loader calls it.
void EnsureOpenSslProviders();

/// Drains the calling thread's OpenSSL error queue into one line ("" when it is empty).
std::string OpenSslErrorText();

} // namespace qvd
