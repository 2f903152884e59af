/*
 * Caps how large unpacked content may grow; a size equal to cqvdMaxExpandedBytes still passes, and
 * the message shows it in megabytes.
 */
#include "qvd/foundation/qvdLimits.h"

#include "qvd/foundation/qvdException.h"

namespace qvd {

void CheckExpandedSize(uint64_t aSize) {
  if (aSize > cqvdMaxExpandedBytes)
    throw EqvdException::CreateFmt("Conteúdo descompactado excede o limite de %d MB.",
                                   {static_cast<int64_t>(cqvdMaxExpandedBytes >> 20)});
}

} // namespace qvd
