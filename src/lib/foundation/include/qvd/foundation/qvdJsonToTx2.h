// qvd foundation: JSON documents turned into TX2 text (blocks opened by a command line, closed by a "SALVAR"
// line, holding name=value lines), the form the component's TX2 reader takes.
#pragma once

#include <string>
#include <string_view>

namespace qvd {

/// The flat form: an array member opens one block per element (a block of a new key closes the open one),
/// an object member continues the current block, any other member becomes a name=value line. Blocks are never
/// nested; the last open block is closed at the end. Every line ends with CR LF; nothing produced gives "".
/// Numbers are written with the fixed regional decimal comma. Throws qvd::Exception "Json inválido" when
/// aJson does not parse.
std::string JsonToTx2Linear(std::string_view aJson);

/// The nested form: an array member opens one block around all its elements, an object member whose name
/// is a command key opens a block around its value, other object members flatten into the open block.
/// Same lines and failure as JsonToTx2Linear.
std::string JsonToTx2(std::string_view aJson);

/// True when the upper-case form of aKey starts with "ALTERAR", "EXCLUIR" or "INCLUIR".
bool IsTx2CommandKey(std::string_view aKey);

} // namespace qvd
