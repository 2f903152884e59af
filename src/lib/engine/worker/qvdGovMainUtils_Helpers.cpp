// Text-helper and schema members of the utilities worker: the foundation's operations, plus the error list.
#include "qvd/engine/qvdGovMainUtils.h"

#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {

std::string TqvdGovMainUtils::Escape(const std::string& aXml) const {
  std::string text = TqvdEscUn::escape(aXml);
  // An escaped quote entity must reach the host as the entity itself.
  static const std::string doubled = "&amp;quot;";
  for (size_t at = 0; (at = text.find(doubled, at)) != std::string::npos; at += 6)
    text.replace(at, doubled.size(), "&quot;");
  return text;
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

// The error list is kept whatever happens: hosts read it after a failed validation.
std::string TqvdGovMainUtils::ValidateSchema(const std::string& aXml, const std::string& aURI,
                                             const std::string& aXsdFileName) {
  FValidatorErrors.clear();
  std::string errors;
  try {
    qvd::ValidateSchema(aXml, aURI, ExpandPathFull(aXsdFileName), errors);
  } catch (...) {
    FValidatorErrors = errors;
    throw;
  }
  FValidatorErrors = errors;
  return {};
}

std::string TqvdGovMainUtils::ValidateSchemaByDirectory(const std::string& aXml,
                                                        const std::string& aSchemaDirectory) {
  FValidatorErrors.clear();
  std::string errors;
  try {
    qvd::ValidateSchemaByDirectory(aXml, ExpandPathFull(aSchemaDirectory), errors);
  } catch (...) {
    FValidatorErrors = errors;
    throw;
  }
  FValidatorErrors = errors;
  return {};
}

} // namespace qvd
