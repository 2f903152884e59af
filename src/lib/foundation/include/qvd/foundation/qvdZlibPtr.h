// qvd foundation: owners of zlib streams (the z_stream itself lives on the caller's stack).
#pragma once

#include <memory>

#include <zlib.h>

#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {

/// Ends an inflate stream once it was initialised.
using TqvdInflateEnd = std::unique_ptr<z_stream, TqvdFreeWith<inflateEnd>>;
/// Ends a deflate stream once it was initialised.
using TqvdDeflateEnd = std::unique_ptr<z_stream, TqvdFreeWith<deflateEnd>>;

} // namespace qvd
