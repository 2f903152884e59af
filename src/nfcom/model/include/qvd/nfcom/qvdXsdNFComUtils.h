// qvd NFCom model: shared declarations of the schema-driven dataset engine, starting with its exception
// family, which writes no log line.
#pragma once

#include <string>
#include <vector>

#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/nfcom/qvdNFComException.h"

namespace qvd::nfcom {

/// Root of the dataset engine's exceptions: a plain message, no log line.
class EqvdXSDNFComException : public ::qvd::Exception {
public:
  explicit EqvdXSDNFComException(std::string aMsg)
      : EqvdXSDNFComException("EqvdXSDNFComException", std::move(aMsg), false) {}
  static EqvdXSDNFComException CreateFmt(std::string_view aMsg, ::qvd::TqvdFormatArgs aArgs) {
    return EqvdXSDNFComException("EqvdXSDNFComException", ::qvd::Format(aMsg, aArgs), true);
  }
  const char* ClassName() const noexcept override { return FClassName; }

protected:
  EqvdXSDNFComException(const char* aClassName, std::string aMsg, bool /*aFormatted*/)
      : ::qvd::Exception(std::move(aMsg)), FClassName(aClassName) {}

private:
  const char* FClassName;
};

QVD_DECLARE_NFCOM_EXCEPTION(EqvdXSDEmptyParent, EqvdXSDNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdXSDTx2EmptyParent, EqvdXSDEmptyParent);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdXSDFileNotFound, EqvdXSDNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdXSDStartNodeNotFound, EqvdXSDNFComException);

/// The items in order, each as aQuote + item + aQuote, separated by aDelimiter; empty for an empty list.
QVD_NFCOM_API std::string PG_DelimitedText(const std::vector<std::string>& aList,
                                           const std::string& aDelimiter, const std::string& aQuote);

} // namespace qvd::nfcom
