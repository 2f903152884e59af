// qvd foundation: text-to-text gzip coder of the unit qvdUtils (GZipString / UnGZipString).
#pragma once

#include <string>
#include <string_view>

namespace qvd {

/// Compresses aText (UTF-8) into one gzip member (zlib, level 9, window bits 31, memory level 9) of its
/// Windows-1252 bytes (a character the code page lacks becomes "?") and packs the bytes two per UTF-16 code
/// unit, low byte first; an odd last byte sits in the low half of the last unit with 0 above it. The result
/// is not text: it may hold unpaired surrogates and U+0000, so a BSTR must be built from its code units. An
/// empty text still gives a complete 20-byte member (10 units). Throws EqvdException on a zlib failure.
std::u16string GZipString(std::string_view aText);

/// One gzip member of aBytes as zlib writes it with window bits 31, level 9 and memory level aMemLevel
/// (1..9). Throws EqvdException "Erro durante processamento gzip. Retorno da biblioteca ZLib: %d" on a zlib
/// failure.
std::string GZipBytes(std::string_view aBytes, int aMemLevel);

/// Inverse of GZipString: unpacks the code units to bytes, inflates exactly one gzip member (CRC and size are
/// checked by zlib) and returns the Windows-1252 bytes as UTF-8. An empty, cut or damaged string throws
/// EqvdException "Erro durante descompactação de string gzip. Erro: EqvdException - ..." with zlib's result
/// code; a member that expands past cqvdMaxExpandedBytes (qvdLimits.h) throws the same wrapped error with the
/// limit's message as soon as it does. Nothing partial is ever returned.
std::string UnGZipString(std::u16string_view aText);

} // namespace qvd
