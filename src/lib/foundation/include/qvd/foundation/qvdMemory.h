// qvd foundation: the heap's free memory handed back to the system after work on a large document.
#pragma once

#include <cstddef>

namespace qvd {

/// A text of at least this many characters makes a piece of work large.
inline constexpr size_t cqvdLargeText = size_t{1} << 20;

/// The most free heap memory GiveBackFreeMemory leaves for the next piece of work.
inline constexpr size_t cqvdMaxKeptFreeMemory = size_t{64} << 20;

/// After work on a text of aLength characters: when it was large, the free pages the heap keeps go back to
/// the system. The allocator keeps what a large document's work freed, and a host that handled one large
/// document would carry that memory for the rest of its life. With aKeptPerCharacter, a heap whose free
/// memory is no more than that many bytes a character of the text (and cqvdMaxKeptFreeMemory) keeps it.
void GiveBackFreeMemory(size_t aLength, size_t aKeptPerCharacter = 0);

} // namespace qvd
