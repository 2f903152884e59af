// qvd transport: every exception class of the certificates, signing and transport subsystem, on one screen.
// The engine's own family (EqvdException and its kin) is the foundation's (qvdException.h); where the
// transport raises the class library's plain exception it throws qvd::Exception itself.
#pragma once

#include <cstdint>
#include <string>

#include "qvd/foundation/qvdException.h"

namespace qvd {

// Certificate holder.
QVD_DECLARE_EXCEPTION(EqvdConfigINIException, EqvdException);
QVD_DECLARE_EXCEPTION(EqvdCertStoreException, EqvdException);
QVD_DECLARE_EXCEPTION(EqvdCertificateException, EqvdException);

// XML signer and signer.
QVD_DECLARE_EXCEPTION(EqvdXMLSignerBaseException, EqvdBaseLogableException);
QVD_DECLARE_EXCEPTION(EqvdXMLSignerException, EqvdXMLSignerBaseException);
QVD_DECLARE_EXCEPTION(EqvdSignerCaminhoCertificado, EqvdXMLSignerBaseException);

// Mailer.
QVD_DECLARE_EXCEPTION(EqvdEmail, EqvdException);
/// A send failed; carries the cause's message.
QVD_DECLARE_EXCEPTION(EqvdEmail_EnviarEmailException, EqvdEmail);
/// A required address is empty.
QVD_DECLARE_EXCEPTION(EqvdEmail_CamposnullException, EqvdEmail);
/// The sender text opens a nickname with '<' and never closes it.
QVD_DECLARE_EXCEPTION(EqvdEmail_ApelidoException, EqvdEmail);

/// Raised by the OAuth2 client; carries the message only, never a token or a secret.
class EqvdOAuth2Exception : public Exception {
public:
  explicit EqvdOAuth2Exception(std::string aMessage) : Exception(std::move(aMessage)) {}
  const char* ClassName() const noexcept override { return "EqvdOAuth2Exception"; }
};

// HTTP back ends: the two platform errors that are not in the engine's family.

/// The class library's silent abort: the post was abandoned (a cancelled request).
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
  const char* ClassName() const noexcept override { return "EAbort"; }
};

/// The platform's COM error of the WinHTTP request object: its message is the object's text for ErrorCode.
/// Its class name is the platform's, "EOleException"; the C++ name keeps it apart from the COM runtime's
/// client-side com::EOleException.
class EqvdWinHttpOleException : public Exception {
public:
  EqvdWinHttpOleException(std::string aMessage, uint32_t aErrorCode)
      : Exception(std::move(aMessage)), FErrorCode(aErrorCode) {}
  const char* ClassName() const noexcept override { return "EOleException"; }
  uint32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  uint32_t FErrorCode;
};

} // namespace qvd
