// qvd NFCom component: the built-in message and recipient-XML templates.
#pragma once

#include <string>
#include <string_view>

namespace qvd::nfcom {

/// The template named aName, compared with the stored names after lower-casing it (no trimming, no
/// extension guessing); the empty text when no template has that name. Each text is a pattern whose "%s"
/// placeholders the caller fills in order with Format. Thread-safe: the texts are constants.
std::string LoadTemplate(std::string_view aName);

} // namespace qvd::nfcom
