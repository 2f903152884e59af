// qvd foundation: the engine's exception family. The whole tree is on this page.
#pragma once

#include <exception>
#include <string>

#include "qvd/foundation/qvdFormat.h"
#include "qvd/foundation/qvdType.h"

namespace qvd {

/// The root of every exception the system raises itself: holds the message (UTF-8).
class Exception : public std::exception {
public:
  explicit Exception(std::string aMessage) : FMessage(std::move(aMessage)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  /// Name of the most derived class, as the log lines print it.
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string FMessage;
};

/// A message already filled from a pattern (the CreateFmt road): it is logged as it stands.
struct TqvdFormattedMessage {
  std::string Text;
};

inline TqvdFormattedMessage FormatMsg(std::string_view aPattern, TqvdFormatArgs aArgs) {
  return {Format(aPattern, aArgs)};
}

/// Root of the engine's exceptions. Logging happens once, inside construction: a plain message is logged as
/// "Exceção: <class> - Mensagem: <message>" with level 1, a formatted one as itself. A handler that throws
/// replaces the exception being built.
class EqvdBaseException : public Exception {
public:
  using THandler = TqvdOnLogEvent;
  explicit EqvdBaseException(std::string aMsg, const TqvdOnLogEvent& aLogEventHandler = {})
      : EqvdBaseException("EqvdBaseException", std::move(aMsg), aLogEventHandler, false) {}
  explicit EqvdBaseException(TqvdFormattedMessage aMsg, const TqvdOnLogEvent& aLogEventHandler = {})
      : EqvdBaseException("EqvdBaseException", std::move(aMsg.Text), aLogEventHandler, true) {}
  const char* ClassName() const noexcept override { return FClassName; }

protected:
  EqvdBaseException(const char* aClassName, std::string aMsg, const TqvdOnLogEvent& aLogEventHandler,
                    bool aFormatted);

private:
  const char* FClassName;
};

/// Second root, beside (not under) EqvdBaseException: logs the bare message through a TqvdLogFunction.
class EqvdBaseLogableException : public Exception {
public:
  using THandler = TqvdLogFunction;
  explicit EqvdBaseLogableException(std::string aMsg, const TqvdLogFunction& aLogFunction = {})
      : EqvdBaseLogableException("EqvdBaseLogableException", std::move(aMsg), aLogFunction) {}
  explicit EqvdBaseLogableException(TqvdFormattedMessage aMsg, const TqvdLogFunction& aLogFunction = {})
      : EqvdBaseLogableException("EqvdBaseLogableException", std::move(aMsg.Text), aLogFunction) {}
  const char* ClassName() const noexcept override { return FClassName; }

protected:
  EqvdBaseLogableException(const char* aClassName, std::string aMsg, const TqvdLogFunction& aLogFunction);
  EqvdBaseLogableException(const char* aClassName, std::string aMsg, const TqvdLogFunction& aLogFunction,
                           bool /*aFormatted*/)
      : EqvdBaseLogableException(aClassName, std::move(aMsg), aLogFunction) {}

private:
  const char* FClassName;
};

/// Declares an exception class of either family: Name(message, sink), Name(FormatMsg(...), sink) and
/// Name::CreateFmt(pattern, {values}, sink). Descendants may be declared under any class made by this macro.
#define QVD_DECLARE_EXCEPTION(Name, Parent)                                                                  \
  class Name : public Parent {                                                                               \
  public:                                                                                                    \
    using THandler = Parent::THandler;                                                                       \
    explicit Name(std::string aMsg, const THandler& aHandler = {})                                           \
        : Parent(#Name, std::move(aMsg), aHandler, false) {}                                                 \
    explicit Name(::qvd::TqvdFormattedMessage aMsg, const THandler& aHandler = {})                           \
        : Parent(#Name, std::move(aMsg.Text), aHandler, true) {}                                             \
    static Name CreateFmt(std::string_view aPattern, ::qvd::TqvdFormatArgs aArgs,                            \
                          const THandler& aHandler = {}) {                                                   \
      return Name(::qvd::FormatMsg(aPattern, aArgs), aHandler);                                              \
    }                                                                                                        \
                                                                                                             \
  protected:                                                                                                 \
    Name(const char* aClassName, std::string aMsg, const THandler& aHandler, bool aFormatted)                \
        : Parent(aClassName, std::move(aMsg), aHandler, aFormatted) {}                                       \
  }

// Under EqvdBaseException.
QVD_DECLARE_EXCEPTION(EqvdException, EqvdBaseException);
QVD_DECLARE_EXCEPTION(EqvdCheckParams, EqvdBaseException);
QVD_DECLARE_EXCEPTION(EqvdFileNotFoundException, EqvdBaseException);
QVD_DECLARE_EXCEPTION(EqvdDirNotFoundException, EqvdBaseException);
QVD_DECLARE_EXCEPTION(EqvdLogException, EqvdBaseException);
QVD_DECLARE_EXCEPTION(EqvdSingletonException, EqvdBaseException);
QVD_DECLARE_EXCEPTION(EqvdInvalidProductException, EqvdBaseException);
QVD_DECLARE_EXCEPTION(EqvdInvalidCertificate, EqvdBaseException);
// Under EqvdException.
QVD_DECLARE_EXCEPTION(EqvdHTTPSecureCertRevFailedException, EqvdException);

/// Formatting of a message pattern failed (a placeholder without a matching value).
QVD_DECLARE_EXCEPTION(EqvdFormatError, EqvdBaseException);

// The other units declare their own classes under these with the same macro:
//   EqvdException: EqvdCacheException, EqvdRedeException, EqvdConfigINIException, EqvdCertStoreException,
//     EqvdCertificateException, EqvdEmail (+ its three), EqvdPrintRBException, EqvdPrintPaperNameException,
//     EqvdPrintDataPipelineException, EvrException (+ product-model descendants).
//   EqvdBaseLogableException: EqvdXMLSignerBaseException (+ EqvdXMLSignerException),
//   EqvdSignerCaminhoCertificado. Exception directly: EqvdOAuth2Exception.

} // namespace qvd
