// qvd transport, http: the face every HTTP back end shows the HTTP layer, and the table that names them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qvd/transport/qvdCurlTransfer.h"

namespace qvd {

class TqvdHttp;

/// One SOAP post as the HTTP layer hands it to a back end: the layer's settings at the moment of the post.
struct TqvdHttpPost {
  std::string Content;
  std::string Url;
  int32_t Timeout = 0;    // milliseconds; 0 or less = not set (connect 60 s, 30 s per read, 120 s in all)
  std::string SoapAction; // as the layer reads it
  std::string Encoding;
  TqvdServerTrust Trust;
  std::string Componente;
  /// Loads the holder's certificate and returns it; called by the back ends that take the certificate
  /// before the request, and only by them.
  std::function<TqvdClientCertificatePtr()> LoadClientCertificate;
  /// The layer's reduction of a reply to its result element (the reply as it is when no ResultTag is set),
  /// for the back ends that do not reduce it themselves.
  std::function<std::string(const std::string& aReply)> ExtractResult;
};

class TqvdHttpBackend {
public:
  virtual ~TqvdHttpBackend() = default;
  /// One post of aPost.Content; the reply as the layer returns it. Failures are the back end's own.
  virtual std::string PostSoap(const TqvdHttpPost& aPost) = 0;
};

/// One row of the back-end table; the row's position is its index in TqvdHttpLib.
struct TqvdHttpBackendEntry {
  std::string_view Name; // as written in HttpLibs
  /// The back end that serves one post: the layer's own long-lived client, or one made for this post only.
  std::shared_ptr<TqvdHttpBackend> (*Create)(TqvdHttp& aLayer);
};

} // namespace qvd
