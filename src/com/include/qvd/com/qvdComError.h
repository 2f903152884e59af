// qvd COM runtime: the thread's error object, the server-side safecall wrapper and the client-side check.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "qvd/com/qvdUnknown.h"

namespace qvd::com {

QVD_COM_API HRESULT CreateErrorInfo(ICreateErrorInfo** aErrorInfo) noexcept;
/// Makes aErrorInfo (or none) the calling thread's error object; aReserved must be 0.
QVD_COM_API HRESULT SetErrorInfo(uint32_t aReserved, IErrorInfo* aErrorInfo) noexcept;
/// Hands over the thread's error object and clears it; S_FALSE and a null result when there is none.
QVD_COM_API HRESULT GetErrorInfo(uint32_t aReserved, IErrorInfo** aErrorInfo) noexcept;

/// The server side of a failure: a new error object with the message as description and aGuid as GUID
/// (source, help file and context unset) becomes the thread's error object; the result is E_UNEXPECTED, the
/// one failure code every member reports whatever went wrong.
QVD_COM_API HRESULT ReportFailure(std::string_view aMessage, const GUID& aGuid = IID_IUnknown) noexcept;

/// Clears a member's text and interface results before its body runs, so a failing member leaves them empty.
inline void ClearResult(BSTR* aResult) noexcept {
  if (aResult)
    *aResult = nullptr;
}
template <class I>
requires std::is_base_of_v<IUnknown, I>
inline void ClearResult(I** aResult) noexcept {
  if (aResult)
    *aResult = nullptr;
}

/// Runs a member body: any exception becomes the thread's error object and E_UNEXPECTED; no exception ever
/// leaves. The listed results are cleared first (see ClearResult).
template <class TBody, class... TResults> HRESULT SafeCall(TBody&& aBody, TResults*... aResults) noexcept {
  (ClearResult(aResults), ...);
  try {
    aBody();
    return S_OK;
  } catch (const std::exception& e) {
    return ReportFailure(e.what());
  } catch (...) {
    return ReportFailure("Unknown exception");
  }
}

/// A failed HRESULT seen by a client, with the description of the error object that came with it.
class EOleException : public std::runtime_error {
public:
  EOleException(HRESULT aErrorCode, const std::string& aDescription, std::string aSource = {})
      : std::runtime_error(aDescription), FErrorCode(aErrorCode), FSource(std::move(aSource)) {}
  HRESULT ErrorCode() const noexcept { return FErrorCode; }
  const std::string& Source() const noexcept { return FSource; }

private:
  HRESULT FErrorCode;
  std::string FSource;
};

/// The thread's error object's description, taken (so it is not seen twice); empty when there is none.
QVD_COM_API std::string TakeErrorDescription();

/// Client side: returns aHr when it succeeded; otherwise throws EOleException with the thread's error
/// object's description or, without one, the code's own text.
inline HRESULT OleCheck(HRESULT aHr) {
  if (Succeeded(aHr))
    return aHr;
  std::string description = TakeErrorDescription();
  if (description.empty())
    description = HResultText(aHr);
  throw EOleException(aHr, description);
}

} // namespace qvd::com
