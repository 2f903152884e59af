// qvd foundation: owners of libzip handles. An archive is only read, so it is discarded, never written back.
#pragma once

#include <memory>

#include <zip.h>

#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {

using TqvdZipPtr = std::unique_ptr<zip_t, TqvdFreeWith<zip_discard>>;
using TqvdZipFilePtr = std::unique_ptr<zip_file_t, TqvdFreeWith<zip_fclose>>;

} // namespace qvd
