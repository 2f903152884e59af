// Text-helper and schema members of the utilities worker: the foundation's operations, plus the error list.
#include "qvd/engine/qvdGovMainUtils.h"

#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {

std::string TqvdGovMainUtils::Escape(const std::string& aXml) const {
  const std::string text = TqvdEscUn::escape(aXml);
  // An escaped quote entity must reach the host as the entity itself.
  static const std::string doubled = "&amp;quot;";
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at; (at = text.find(doubled, start)) != std::string::npos; start = at + doubled.size()) {
    out.append(text, start, at - start);
    out += "&quot;";
  }
  out.append(text, start);
  return out;
}

std::string TqvdGovMainUtils::Unescape(const std::string& aXml) const {
  return TqvdEscUn::unescape(aXml);
}

std::string TqvdGovMainUtils::RemoveAccents(const std::string& aText) const {
  return qvd::RemoveAccents(aText);
}

std::string TqvdGovMainUtils::DynamicRemoveAccents(const std::string& aText,
                                                   const std::string& aCharacters) const {
  return qvd::DynamicRemoveAccents(aText, aCharacters);
}

std::string TqvdGovMainUtils::Czro(const std::string& aText, int32_t aLength) const {
  return qvd::Czro(aText, aLength);
}

int32_t TqvdGovMainUtils::PosStr(const std::string& aSubText, const std::string& aText) const {
  return qvd::PosStr(aSubText, aText);
}

bool TqvdGovMainUtils::IsNumber(const std::string& aText) const {
  return qvd::IsNumber(aText);
}

std::string TqvdGovMainUtils::GetValueParam(const std::string& aParams, const std::string& aParamName) const {
  return qvd::GetValueParam(aParams, aParamName);
}

bool TqvdGovMainUtils::ValidateCPF(const std::string& aCPF) const {
  return qvd::ValidateCPF(aCPF);
}

bool TqvdGovMainUtils::ValidateCNPJ(const std::string& aCNPJ) const {
  return qvd::ValidateCNPJ(aCNPJ);
}

double TqvdGovMainUtils::XsdDateTimeToDateTime(const std::string& aXsdDateTime) const {
  return qvd::XsdDateTimeToDateTime(aXsdDateTime);
}

bool TqvdGovMainUtils::CompareDigValLogs(const std::string& aXmlEnvio, const std::string& aXmlInfProt) const {
  return qvd::CompareDigValLogs(aXmlEnvio, aXmlInfProt);
}

std::string TqvdGovMainUtils::ValidatorErrors() const {
  std::lock_guard<std::mutex> guard(FValidatorErrorsLock);
  return FValidatorErrors;
}

void TqvdGovMainUtils::SetValidatorErrors(std::string aValue) {
  std::lock_guard<std::mutex> guard(FValidatorErrorsLock);
  FValidatorErrors = std::move(aValue);
}

// The error list is kept whatever happens: hosts read it after a failed validation. Each call collects its
// own list and replaces the stored one whole when it ends.
std::string TqvdGovMainUtils::ValidateSchema(const std::string& aXml, const std::string& aURI,
                                             const std::string& aXsdFileName) {
  std::string errors;
  try {
    // A validation reads the schema files and writes none: expanding the name, finding the file and the
    // stamps that tell whether the compiled schemas still stand are one look at each file.
    const TqvdOneLookPerName looks;
    qvd::ValidateSchema(aXml, aURI, ExpandPathFull(aXsdFileName), errors);
  } catch (...) {
    SetValidatorErrors(errors);
    throw;
  }
  SetValidatorErrors(errors);
  return {};
}

std::string TqvdGovMainUtils::ValidateSchemaByDirectory(const std::string& aXml,
                                                        const std::string& aSchemaDirectory) {
  std::string errors;
  try {
    qvd::ValidateSchemaByDirectory(aXml, ExpandPathFull(aSchemaDirectory), errors);
  } catch (...) {
    SetValidatorErrors(errors);
    throw;
  }
  SetValidatorErrors(errors);
  return {};
}

} // namespace qvd
