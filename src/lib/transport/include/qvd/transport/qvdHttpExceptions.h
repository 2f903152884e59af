// qvd transport: the exceptions of the HTTP back ends that are not in the engine's family.
#pragma once

#include <cstdint>

#include "qvd/foundation/qvdException.h"

namespace qvd {

/// The class library's silent abort: the post was abandoned (a cancelled request).
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
  const char* ClassName() const noexcept override { return "EAbort"; }
};

/// The platform's COM error of the WinHTTP request object: its message is the object's text for ErrorCode.
class EOleException : public Exception {
public:
  EOleException(std::string aMessage, uint32_t aErrorCode)
      : Exception(std::move(aMessage)), FErrorCode(aErrorCode) {}
  const char* ClassName() const noexcept override { return "EOleException"; }
  uint32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  uint32_t FErrorCode;
};

} // namespace qvd
