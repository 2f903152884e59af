// qvd transport, mail: helpers shared by the mailer and the OAuth2 client (not public).
#pragma once

#include "http/qvdCurlPtr.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvd::mail {

/// A fresh easy handle, for a caller that holds an http::TqvdCurlGlobal for the handle's whole life; throws
/// std::runtime_error when libcurl cannot make one.
TqvdCurlPtr NewCurlEasy();
/// Trusts aCAFile besides the system bundle (CAINFO alone would replace the bundle).
void ApplyCAFile(CURL* aHandle, const std::string& aCAFile);

/// Local time as a TDateTime (days since 1899-12-30).
double LocalNow();

} // namespace qvd::mail
