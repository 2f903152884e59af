/*
 * Hands free heap memory back to the system after work on a large text, unless little enough is
 * being held.
 */
#include "qvd/foundation/qvdMemory.h"

#include <malloc.h>

#include <algorithm>

namespace qvd {

void GiveBackFreeMemory(size_t aLength, size_t aKeptPerCharacter) {
  if (aLength < cqvdLargeText)
    return;
  // Zero skips the measurement, so a large text then trims unconditionally.
  if (aKeptPerCharacter &&
      ::mallinfo2().fordblks <= std::min(aLength * aKeptPerCharacter, cqvdMaxKeptFreeMemory))
    return;
  ::malloc_trim(0);
}

} // namespace qvd
