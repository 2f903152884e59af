// qvd foundation: secrets kept in settings files (PIN, passwords, client secrets, tokens).
#pragma once

#include <string>
#include <string_view>

namespace qvd {

/// The prefix that marks a protected value in a settings file.
inline constexpr std::string_view kSecretMarker = "qvdenc:";

/// The per-user key file: $QVD_SECRET_KEY_FILE, else $XDG_CONFIG_HOME/qvd/secret.key, else
/// ~/.config/qvd/secret.key.
std::string SecretKeyFileName();

/// aPlain encrypted with AES-256-GCM under the per-user key (created 0600, 32 random bytes, on first use),
/// as kSecretMarker + base64(nonce | ciphertext | tag). The empty text stays empty.
/// Throws EqvdException when the key file cannot be read or created; the secret never enters the message.
std::string ProtectSecret(std::string_view aPlain);

/// The plain text of a value written by ProtectSecret; any value without the marker is returned as it is
/// (plain values and older forms are still read). Throws EqvdException when a marked value does not
/// decrypt (another user's key, or a changed value).
std::string UnprotectSecret(std::string_view aStored);

/// True when aStored carries the marker.
bool IsProtectedSecret(std::string_view aStored);

} // namespace qvd
