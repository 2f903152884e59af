// Schema validation of whole texts: each call collects its own errors, so calls on several threads run at
// once.
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlKeptDocument.h"

#include <libxml/tree.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdMemory.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {
namespace {

void RunValidation(TqvdSchemaValidator& aValidator, const std::string& aXml, std::string& aErrors,
                   const char* aMessage, const std::function<void()>& aPrepare) {
  std::vector<std::string> list;
  try {
    aPrepare();
    // A large text's tree is many times the text: one that passes as it is read needs none. Any other is
    // judged on its tree, which words its errors.
    if (aXml.size() >= cqvdLargeText && aValidator.ValidAsRead(aXml)) {
      aErrors.clear();
      return;
    }
    // A signer that has just returned this very text left its tree here, or a question just asked of it:
    // the text need not be parsed again, and the tree stays for the questions by local name that follow.
    // Otherwise the tree, which lives only for this call, is built with the thread's name dictionary (names
    // shared, not copied node by node); a text that is no plain well-formed document is parsed again the
    // usual way, which words the error.
    if (TqvdXmlDocumentPtr kept = TakeKeptForValidation(aXml))
      aValidator.SetXMLDOMDocument(std::move(kept));
    else if (TqvdXmlDocPtr tree = ParseOnThisThread(aXml); tree && !tree->intSubset && !tree->extSubset)
      aValidator.XMLDOMDocument()->Adopt(tree.release(), aXml);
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
  const std::string name = NormalizeSeparators(aXsdFileName);
  struct stat info {};
  if (name.empty() || LookAt(name, info) != 0 || !S_ISREG(info.st_mode))
    throw EqvdFileNotFoundException::CreateFmt("Arquivo de esquema: %s não encontrado.", {aXsdFileName});
  // A host validates against the same schema call after call: the absolute form of the last absolute name
  // is kept, so a call builds no path (a relative name depends on the current folder and is built anew).
  thread_local std::string lastName, lastFile;
  if (name != lastName || name.front() != '/') {
    std::error_code ec;
    lastFile = std::filesystem::absolute(name, ec).lexically_normal().string();
    lastName = name;
  }
  const std::string& file = lastFile;
  TqvdSchemaValidator validator;
  // The file is named by its absolute path, so the validator needs no schema folder to find it.
  RunValidation(validator, aXml, aErrors, "O arquivo contém 1 ou mais erros no de validação de esquema %s",
                [&] { validator.AddSchema(aURI, file); });
}

} // namespace qvd
