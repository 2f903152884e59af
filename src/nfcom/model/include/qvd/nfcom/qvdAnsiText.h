// qvd NFCom model: the case folding of the comparisons that ignore letter case. It folds what the
// Windows-1252 code page folds: ASCII letters, the Latin-1 letters (à..þ but ÷; ÿ to Ÿ) and š, œ, ž.
// Everything else, ß and µ included, compares as it stands.
#pragma once

#include <string>
#include <string_view>

namespace qvd::nfcom {

/// aText (UTF-8) with every foldable letter in upper case. A byte that is not valid UTF-8 is kept as it is.
std::string AnsiUpperCase(std::string_view aText);

/// True when both texts are equal once folded to upper case.
bool AnsiSameText(std::string_view aLeft, std::string_view aRight);

} // namespace qvd::nfcom
