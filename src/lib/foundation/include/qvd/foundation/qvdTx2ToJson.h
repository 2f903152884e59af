// qvd foundation: TX2 text read back into JSON.
#pragma once

#include <string>
#include <string_view>

namespace qvd {

/// Each command line (starting with "ALTERAR", "EXCLUIR" or "INCLUIR", any case) opens an array member keyed
/// by the whole line holding one object; a further block under the same line adds an object to that array.
/// A line starting with "SALVAR" closes the innermost open block (ignored when none is open). A name=value
/// line becomes a string member of the open object, the value trimmed and its TABs removed. Other lines are
/// skipped. Lines end with CR LF, LF or CR. Returns the compact JSON text of the root object.
std::string Tx2ToJson(std::string_view aTx2);

} // namespace qvd
