// qvd NFCom model: the component's exception family and its exception log. The whole tree is on this page.
//
// Constructing any class from EqvdNFComException down appends one line to "NFCom_exception.log" before the
// exception exists; a copy or move of an exception object writes nothing. When the line cannot be written the
// exception is still the one raised: its message is followed by a line end and the log's failure.
#pragma once

#include <string>
#include <string_view>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdFormat.h"

namespace qvd::nfcom {

/// Root of the component family. Not the engine's class of the same name (::qvd::EqvdException). Writes no
/// log line.
class EqvdException : public ::qvd::Exception {
public:
  explicit EqvdException(std::string aMsg) : EqvdException("EqvdException", std::move(aMsg), false) {}
  static EqvdException CreateFmt(std::string_view aMsg, ::qvd::TqvdFormatArgs aArgs) {
    return EqvdException("EqvdException", ::qvd::Format(aMsg, aArgs), true);
  }
  /// The leaf class's name, as the log line and the telemetry print it.
  const char* ClassName() const noexcept override { return FClassName; }

protected:
  EqvdException(const char* aClassName, std::string aMsg, bool /*aFormatted*/)
      : ::qvd::Exception(std::move(aMsg)), FClassName(aClassName) {}

private:
  const char* FClassName;
};

/// Declares an exception class under Parent: Name(message) and Name::CreateFmt(pattern, {values}). Under
/// EqvdNFComException the construction writes the log line; elsewhere it writes nothing.
#define QVD_DECLARE_NFCOM_EXCEPTION(Name, Parent)                                                            \
  class Name : public Parent {                                                                               \
  public:                                                                                                    \
    explicit Name(std::string aMsg) : Parent(#Name, std::move(aMsg), false) {}                               \
    static Name CreateFmt(std::string_view aMsg, ::qvd::TqvdFormatArgs aArgs) {                              \
      return Name(#Name, ::qvd::Format(aMsg, aArgs), true);                                                  \
    }                                                                                                        \
                                                                                                             \
  protected:                                                                                                 \
    Name(const char* aClassName, std::string aMsg, bool aFormatted)                                          \
        : Parent(aClassName, std::move(aMsg), aFormatted) {}                                                 \
  }

/// Raised by the exception log itself; writes no line.
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComBaseException, EqvdException);

/// The logging root. Create(Msg) logs "[time] thread -  Class : message" (two blanks after the dash),
/// CreateFmt "[time] thread - Class : message" (one blank).
class EqvdNFComException : public EqvdNFComBaseException {
public:
  explicit EqvdNFComException(std::string aMsg)
      : EqvdNFComException("EqvdNFComException", std::move(aMsg), false) {}
  static EqvdNFComException CreateFmt(std::string_view aMsg, ::qvd::TqvdFormatArgs aArgs) {
    return EqvdNFComException("EqvdNFComException", ::qvd::Format(aMsg, aArgs), true);
  }

  /// GLOBAL_DiretorioLogErro followed directly by "NFCom_exception.log". An empty folder is first set to the
  /// host program's folder; the folder and its parents are created when missing (a failure is left to the
  /// write).
  static std::string GetLogFile();
  /// Appends aLine and CR LF (Windows-1252) under the log's lock, creating the file when missing. Throws
  /// EqvdNFComBaseException "Não foi possível gravar o log no arquivo %s." or "Não foi possível fechar o
  /// arquivo %s.".
  static void AppendToFile(const std::string& aLine, const std::string& aFileName);

protected:
  EqvdNFComException(const char* aClassName, std::string aMsg, bool aFormatted);

private:
  /// Writes the line of a construction and hands the message on; when the line cannot be written, the message
  /// followed by CR LF and the log's failure.
  static std::string Logged(const char* aClassName, std::string aMsg, bool aFormatted);
};

/// GLOBAL_DiretorioLogErro, the process-wide folder of the exception log (with its trailing separator when
/// the component sets it); empty at start. Reads and writes are guarded.
std::string GetGLOBAL_DiretorioLogErro();
void SetGLOBAL_DiretorioLogErro(std::string aFolder);

QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComVersaoManualException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComLoadConfigException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComSaveConfigException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComQuantidadeInvalidaException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdRIDudAMLInvalidoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComEnderecoNaoEncontradoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComCheckParamsException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComEventoCheckParamsException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComTamanhoLoteException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComAssinaturaException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComFalhaEsquemaException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDFeUFInvalidaException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDFeCNPJInvalidoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDFeCPFInvalidoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDFeException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComEventosException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDescompactarXMLException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDataSetException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDataSetCreateException, EqvdNFComDataSetException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDataSetTX2ConteudoInvalidoException, EqvdNFComDataSetException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDataSetCampoNaoEncontradoException, EqvdNFComDataSetException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDataSetIncluirException, EqvdNFComDataSetException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDataSetEditarException, EqvdNFComDataSetException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDataSetNaoEncontradoException, EqvdNFComDataSetException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComArquivoNaoEncontradoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComGerarXMLDestinatarioException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComTamanhoMaximoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComTamanhoMinimoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComCancelarEventoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComEventoNaoImplementadoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdRIDudAMLEventoDestinatarioException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComTipoOperacaoXMLDestinatarioException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComEnviarNFComException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComChavesTemporariasException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComReportException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComChecaCertificadoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComChaveException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComCheckConfigException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComMetodoNaoImplementadoException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComDirNotFoundException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComRuleException, EqvdNFComException);
QVD_DECLARE_NFCOM_EXCEPTION(EqvdNFComAutoUpdaterException, EqvdNFComException);

} // namespace qvd::nfcom
