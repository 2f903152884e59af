// qvd transport (private): owners of libcurl handles, for the HTTP and mail units.
#pragma once

#include <memory>

#include <curl/curl.h>

#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {

using TqvdCurlPtr = std::unique_ptr<CURL, TqvdFreeWith<curl_easy_cleanup>>;
using TqvdCurlSlistPtr = std::unique_ptr<curl_slist, TqvdFreeWith<curl_slist_free_all>>;
using TqvdCurlMimePtr = std::unique_ptr<curl_mime, TqvdFreeWith<curl_mime_free>>;
using TqvdCurlUrlPtr = std::unique_ptr<CURLU, TqvdFreeWith<curl_url_cleanup>>;

} // namespace qvd
