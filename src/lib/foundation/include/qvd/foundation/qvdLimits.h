// qvd foundation: the ceiling on what decompressing or unpacking outside input may produce.
#pragma once

#include <cstdint>

namespace qvd {

/// Far above any real document (a whole NFCom is a few tens of MB) and far below what a small hostile input
/// expands to: gzip members and ZIP archives stop here.
constexpr uint64_t cqvdMaxExpandedBytes = uint64_t(256) << 20;

/// Throws EqvdException "Conteúdo descompactado excede o limite de 256 MB." once aSize passes the ceiling.
void CheckExpandedSize(uint64_t aSize);

} // namespace qvd
