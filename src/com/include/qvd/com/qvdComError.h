// qvd COM runtime: the thread's error object, the server-side safecall wrapper and the client-side check.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qvd/com/qvdInterfaces.h"

namespace qvd::com {

QVD_COM_API HRESULT CreateErrorInfo(ICreateErrorInfo** aErrorInfo) noexcept;
/// Makes aErrorInfo (or none) the calling thread's error object; aReserved must be 0.
QVD_COM_API HRESULT SetErrorInfo(uint32_t aReserved, IErrorInfo* aErrorInfo) noexcept;
/// Hands over the thread's error object and clears it; S_FALSE and a null result when there is none.
QVD_COM_API HRESULT GetErrorInfo(uint32_t aReserved, IErrorInfo** aErrorInfo) noexcept;

/// Who reports a failure, as its error object names it, and which code it returns. The default is the
/// engine's convention: GUID IID_IUnknown, no source, E_UNEXPECTED whatever went wrong. A control names its
/// interface and ProgID and passes on the code of a failed COM call (KeepComErrorCodes).
struct TqvdErrorOrigin {
  GUID Guid = IID_IUnknown;
  const char* Source = nullptr;
  bool KeepComErrorCodes = false;
};

/// The server side of a failure: a new error object with the message as description and the origin's GUID and
/// source (help file and context unset) becomes the thread's error object; the result is aCode.
QVD_COM_API HRESULT ReportFailure(std::string_view aMessage, const TqvdErrorOrigin& aOrigin = {},
                                  HRESULT aCode = E_UNEXPECTED) noexcept;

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

/// Runs a member body for aOrigin: any exception becomes the thread's error object and the origin's result
/// code; no exception ever leaves. The listed results are cleared first (see ClearResult).
template <class TBody, class... TResults>
HRESULT SafeCallFrom(const TqvdErrorOrigin& aOrigin, TBody&& aBody, TResults*... aResults) noexcept {
  (ClearResult(aResults), ...);
  try {
    aBody();
    return S_OK;
  } catch (const EOleException& e) {
    bool keep = aOrigin.KeepComErrorCodes && Failed(e.ErrorCode());
    return ReportFailure(e.what(), aOrigin, keep ? e.ErrorCode() : E_UNEXPECTED);
  } catch (const std::exception& e) {
    return ReportFailure(e.what(), aOrigin);
  } catch (...) {
    return ReportFailure("Unknown exception", aOrigin);
  }
}

/// Runs a member body under the engine's convention: any exception becomes the thread's error object and
/// E_UNEXPECTED, the one failure code every member reports whatever went wrong.
template <class TBody, class... TResults> HRESULT SafeCall(TBody&& aBody, TResults*... aResults) noexcept {
  return SafeCallFrom(TqvdErrorOrigin{}, std::forward<TBody>(aBody), aResults...);
}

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

/// Fills an EXCEPINFO (when given) with a failure code and description.
QVD_COM_API void FillExcepInfo(EXCEPINFO* aExcepInfo, HRESULT aCode, std::string_view aDescription) noexcept;

} // namespace qvd::com
