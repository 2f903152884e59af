/*
 * Joins strings into one text, wrapping each in the quote as it stands, with the delimiter between
 * items; an empty list gives an empty text.
 */
#include "qvd/nfcom/qvdXsdNFComUtils.h"

namespace qvd::nfcom {

std::string PG_DelimitedText(const std::vector<std::string>& aList, const std::string& aDelimiter,
                             const std::string& aQuote) {
  std::string text;
  for (size_t i = 0; i < aList.size(); ++i) {
    if (i > 0)
      text += aDelimiter;
    text += aQuote + aList[i] + aQuote;
  }
  return text;
}

} // namespace qvd::nfcom
