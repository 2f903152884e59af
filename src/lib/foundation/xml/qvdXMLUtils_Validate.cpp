// Schema validation of whole texts: each call collects its own errors, so calls on several threads run at
// once.
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"

#include <filesystem>
#include <functional>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {
namespace {

void RunValidation(TqvdSchemaValidator& aValidator, const std::string& aXml, std::string& aErrors,
                   const char* aMessage, const std::function<void()>& aPrepare) {
  std::vector<std::string> list;
  try {
    aPrepare();
    // A signer that has just returned this very text left its tree here: the text need not be parsed again.
    if (TqvdXmlDocPtr kept = TakeKeptForValidation(aXml))
      aValidator.XMLDOMDocument()->Adopt(kept.release(), aXml);
    else
      aValidator.SetXml(aXml);
    aValidator.BuildErrorList(&list);
  } catch (...) {
    aErrors = JoinLines(list);
    throw;
  }
  aErrors = JoinLines(list);
  if (!list.empty())
    throw EqvdException::CreateFmt(aMessage, {list.front()});
}

} // namespace

void ValidateSchemaByDirectory(const std::string& aXml, const std::string& aSchemaDirectory,
                               std::string& aErrors) {
  TqvdSchemaValidator validator;
  RunValidation(validator, aXml, aErrors, "O arquivo contém 1 ou mais erros de validação de esquema %s",
                [&] { validator.SetSchemaFolder(aSchemaDirectory); });
}

void ValidateSchema(const std::string& aXml, const std::string& aURI, const std::string& aXsdFileName,
                    std::string& aErrors) {
  aErrors.clear();
  std::error_code ec;
  const std::string name = NormalizeSeparators(aXsdFileName);
  if (name.empty() || !std::filesystem::is_regular_file(name, ec))
    throw EqvdFileNotFoundException::CreateFmt("Arquivo de esquema: %s não encontrado.", {aXsdFileName});
  const std::string file = std::filesystem::absolute(name, ec).lexically_normal().string();
  TqvdSchemaValidator validator;
  RunValidation(validator, aXml, aErrors, "O arquivo contém 1 ou mais erros no de validação de esquema %s",
                [&] {
                  validator.SetSchemaFolder(std::filesystem::path(file).parent_path().string());
                  validator.AddSchema(aURI, file);
                });
}

} // namespace qvd
