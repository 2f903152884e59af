// qvd foundation: owners of zlib streams (the z_stream itself lives on the caller's stack) and the one
// inflate loop.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <zlib.h>

#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {

/// Ends an inflate stream once it was initialised.
using TqvdInflateEnd = std::unique_ptr<z_stream, TqvdFreeWith<inflateEnd>>;
/// Ends a deflate stream once it was initialised.
using TqvdDeflateEnd = std::unique_ptr<z_stream, TqvdFreeWith<deflateEnd>>;

/// How InflateAll ended.
enum class TqvdInflated {
  ifEnd,       // the stream's end was reached
  ifTruncated, // the input ended inside the stream
  ifDamaged    // zlib refused the data: aRc holds its code, the stream's msg its text
};
/// Inflates the input the caller gave aStream (initialised for the format it expects) up to the end of the
/// stream, appending to aOut in steps of aStep bytes. Throws through CheckExpandedSize once aOut passes the
/// ceiling on expanded outside input.
TqvdInflated InflateAll(z_stream& aStream, std::string& aOut, size_t aStep, int& aRc);

} // namespace qvd
