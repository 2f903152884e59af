// qvd transport, http: what the original platform's HTTP libraries (WinINet, WinHTTP) said about a failed
// exchange — their error numbers and system texts, and which failures were secure-channel failures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qvd/transport/qvdCurlTransfer.h"

namespace qvd {

/// The system texts of the secure-channel error (12157) that move the HTTP layer to its next back end.
inline constexpr const char* cSecureChannelTextPt = "Erro no suporte a canais seguros";
inline constexpr const char* cSecureChannelTextEn = "An error occurred in the secure channel support";

/// The one rule: does this libcurl outcome (code and error-buffer text) mean that the TLS negotiation itself
/// failed (protocol, cipher, a rejected client certificate)? A server certificate that fails verification is
/// not one: it is reported as an invalid certificate, as the original platform did.
bool IsSecureChannelFailure(int aCurlCode, std::string_view aDetail);

/// Does the message carry one of the secure-channel texts (case-sensitive)?
bool HasSecureChannelText(std::string_view aMessage);

} // namespace qvd

namespace qvd::http {

/// WinINet/WinHTTP error number that the original platform gave for this failure, and its system text.
uint32_t PlatformErrorOf(const EqvdCurlFailure& aFailure);
std::string PlatformErrorText(uint32_t aError);

} // namespace qvd::http
