#include "qvd/foundation/qvdException.h"

namespace qvd {

EqvdBaseException::EqvdBaseException(const char* aClassName, std::string aMsg,
                                     const TqvdOnLogEvent& aLogEventHandler, bool aFormatted)
    : Exception(std::move(aMsg)), FClassName(aClassName) {
  if (!aLogEventHandler)
    return;
  // The formatted road logs the message alone; only the plain road builds the class-and-message line.
  if (aFormatted)
    aLogEventHandler(Message(), 1);
  else
    aLogEventHandler(Format("Exceção: %s - Mensagem: %s", {aClassName, Message()}), 1);
}

EqvdBaseLogableException::EqvdBaseLogableException(const char* aClassName, std::string aMsg,
                                                   const TqvdLogFunction& aLogFunction)
    : Exception(std::move(aMsg)), FClassName(aClassName) {
  if (aLogFunction)
    aLogFunction(Message());
}

} // namespace qvd
