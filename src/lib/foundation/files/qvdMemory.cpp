#include "qvd/foundation/qvdMemory.h"

#include <malloc.h>

namespace qvd {

void GiveBackFreeMemory(size_t aLength) {
  if (aLength >= cqvdLargeText)
    ::malloc_trim(0);
}

} // namespace qvd
