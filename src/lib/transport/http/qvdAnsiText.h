// Windows-1252 bytes <-> UTF-8 for the back ends. Temporary: it forwards to the foundation's codec
// (qvdEncoding.h) once that is on main.
#pragma once

#include <string>
#include <string_view>

namespace qvd::http {

std::string AnsiBytesToUtf8(std::string_view aAnsi);
/// Characters outside Windows-1252 become '?'.
std::string Utf8ToAnsiBytes(std::string_view aUtf8);
bool IsValidUtf8Text(std::string_view aText);

} // namespace qvd::http
