/*
 * Holds the component's common ground: its construction and teardown, folder and settings
 * properties, event dispatch, print parameters and template lookup. The folder getters do real
 * work: they pass through AplicarRegra, which fills in defaults, expands paths and, for some rows,
 * creates the folder. LoadConfiguracoesImpressao gathers those paths and the DANFE-COM settings
 * into the "key=value" lines that the print bridge parses. Progress messages from operations run
 * through Passo or PassoFmt into DoOnProgress, which drops them when no handler is set.
 */
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComDANFECom.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComTemplates.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvd/nfcom/qvdTelemetria.h"

namespace qvd::nfcom {

namespace {

namespace fs = std::filesystem;

// True when the folder is there: found, or made now.
bool CriarPastas(const std::string& aPasta) {
  std::error_code ec;
  // The return value is no use here: it is false for a folder that already exists. Only the error
  // code tells failure from "nothing to do".
  fs::create_directories(aPasta, ec);
  return !ec;
}

} // namespace

std::string NomeDaClasse(const std::exception& aException) {
  // The library's own exceptions name themselves and are asked first; whatever matches neither
  // test, any plain std::exception included, gets the general name.
  if (const auto* own = dynamic_cast<const ::qvd::Exception*>(&aException))
    return own->ClassName();
  if (dynamic_cast<const com::EOleException*>(&aException))
    return "EOleException";
  return "Exception";
}

TqvdNFCom::TApartamento::TApartamento() {
  com::CoInitialize(nullptr);
}

TqvdNFCom::TApartamento::~TApartamento() {
  // The counter is shared by the process, so another live component loses it too; its next
  // Instance() call makes a new one, and no count is lost because the counts live in files.
  TqvdTelemetria::Liberar();
  com::CoUninitialize();
}

TqvdNFCom::TqvdNFCom()
    : FCaracteresRemoverAcentos(cCaracteresRemoverAcentos),
      FDANFEComSettings(std::make_unique<TDANFEComSettings>()) {
  LoadLocal();
}

// The members go in the reverse of their order in the class: the print bridge and the dataset, the servers
// file, the engine, then the utilities object and, last, the runtime they all need.
TqvdNFCom::~TqvdNFCom() {
  // Done in the destructor's body because the members, the utilities object and the runtime among
  // them, are still alive here. A zero cookie means there is no connection to undo.
  if (FUtils && FUtilsCookie) {
    try {
      com::DisconnectEvents(FUtils.Interface(), gov::IGovUtilsEvents::Iid, FUtilsCookie);
    } catch (...) {
      // The object goes away with us; a refused disconnection changes nothing.
    }
  }
}

// ---- properties ------------------------------------------------------------------------------------------

std::string TqvdNFCom::GetArquivoServidoresHom() const {
  return ExpandPath(FArquivoServidoresHom);
}

std::string TqvdNFCom::GetArquivoServidoresProd() const {
  return ExpandPath(FArquivoServidoresProd);
}

// The folder rule: default when empty, expanded against the host program's folder, then the steps that
// each folder's table row marks.
namespace {
// One row per folder property. The initialisers below are positional, so a new or moved field must
// be matched in every row.
struct TRegraPasta {
  const char* Padrao;
  bool Barra;  // trailing "/" ensured
  bool Criar;  // created when missing
  bool Gravar; // the expanded path written back into the field
};
// An empty field receives its default even when Gravar is false; Gravar concerns only the expanded
// path. With an empty FDiretorioLogErro, the field becomes "LogErro/" while the caller gets that
// path expanded, with its folder created. A failed creation raises nothing: the path is returned
// all the same, and only a caller passing aFeita learns of it.
std::string AplicarRegra(std::string& aCampo, const TRegraPasta& aRegra, bool* aFeita = nullptr) {
  if (aCampo.empty())
    aCampo = aRegra.Padrao;
  std::string pasta = ExpandPath(aCampo);
  if (aRegra.Barra)
    FixSlash(pasta);
  if (aRegra.Criar) {
    const bool feita = CriarPastas(pasta);
    if (aFeita)
      *aFeita = feita;
  }
  if (aRegra.Gravar)
    aCampo = pasta;
  return pasta;
}
} // namespace

std::string TqvdNFCom::GetDiretorioLog() {
  bool feita = false;
  // The creation result is discarded here; code that must know whether the log folder exists calls
  // PastaDeLog instead.
  return PastaDeLog(feita);
}

std::string TqvdNFCom::PastaDeLog(bool& aFeita) {
  return AplicarRegra(FDiretorioLog, {"Log/", false, true, true}, &aFeita);
}

std::string TqvdNFCom::GetDiretorioLogErro() {
  return AplicarRegra(FDiretorioLogErro, {"LogErro/", true, true, false});
}

std::string TqvdNFCom::GetDiretorioTemporario() {
  return AplicarRegra(FDiretorioTemporario, {"Temp/", true, true, false});
}

std::string TqvdNFCom::GetDiretorioXmlDestinatario() {
  return AplicarRegra(FDiretorioXmlDestinatario, {"XmlDestinatario/", false, true, false});
}

std::string TqvdNFCom::GetDiretorioEsquemas() {
  return AplicarRegra(FDiretorioEsquemas, {"Esquemas/", false, false, false});
}

std::string TqvdNFCom::GetDiretorioTemplates() {
  return AplicarRegra(FDiretorioTemplates, {"Templates/", false, false, false});
}

void TqvdNFCom::SetDiretorioLogErro(const std::string& aValue) {
  FDiretorioLogErro = aValue;
  // Goes through the getter so that the global receives the expanded path with its trailing slash,
  // which also creates the folder at once. An empty value therefore sets the default folder, not
  // none.
  SetGLOBAL_DiretorioLogErro(GetDiretorioLogErro());
}

void TqvdNFCom::SetTipoCertificado(TCertificadoKind aValue) {
  FTipoCertificado = aValue;
  // Tells a kind that was set explicitly from the initial one, even when both are equal.
  FTipoCertificadoDefinido = true;
}

// Takes ownership of aValue and destroys the previous settings, so pointers obtained earlier
// become invalid. Null is refused because LoadConfiguracoesImpressao dereferences the holder
// untested.
void TqvdNFCom::SetDANFEComSettings(TDANFEComSettings* aValue) {
  if (!aValue)
    throw EqvdNFComException("DANFEComSettings não pode ser nulo.");
  // Resetting a unique_ptr to the pointer it already holds would delete the object and keep a
  // dangling pointer.
  if (aValue != FDANFEComSettings.get())
    FDANFEComSettings.reset(aValue);
}

TqvdEmailSettings* TqvdNFCom::GetEmailSettings() {
  if (!FEmailSettings)
    FEmailSettings = std::make_unique<TqvdEmailSettings>();
  return FEmailSettings.get();
}

// ---- helpers ---------------------------------------------------------------------------------------------

std::string TqvdNFCom::DiretorioEsquemasCompleto() {
  return GetDiretorioEsquemas() + VersaoManualToStr(FVersaoManual) + "/";
}

std::string TqvdNFCom::GetMappingFile() {
  return DiretorioEsquemasCompleto() + "Mapping.txt";
}

std::string TqvdNFCom::GetTipoAmbiente() const {
  return FAmbiente == akProducao ? "1" : "2";
}

std::string TqvdNFCom::GetReferenceInfo(const std::string& aXml, bool aEvento) {
  // Matching on local-name() finds the element whatever its namespace or prefix, and the
  // parentheses make [1] the first in the whole document rather than the first under each parent.
  const std::string xpath =
      aEvento ? "(//*[local-name()=\"infEvento\"])[1]/@Id" : "(//*[local-name()=\"infNFCom\"])[1]/@Id";
  std::string id;
  if (!Utils().XPathSelectSingleNode(aXml, xpath, id, "", true))
    throw EqvdRIDudAMLInvalidoException(aEvento ? "Campo Id do Evento não encontrado."
                                                : "Campo Id não encontrado na NFCom");
  return id;
}

int32_t TqvdNFCom::ObterCodigoUF(const std::string& aUF) {
  return Operacao({"ObterCodigoUF", nullptr, nullptr, rlPropriaClasse}, [&] {
    // Empty is the sign for an unknown state and must be tested before std::stoi, which would
    // raise its own exception on it.
    if (const std::string code = GetCodeUF(aUF, cEstadosUF); !code.empty())
      return static_cast<int32_t>(std::stoi(code));
    throw EqvdNFComException::CreateFmt("UF %s não encontrada.", {aUF});
  });
}

void TqvdNFCom::CopiaArquivo(const std::string& aOrigem, const std::string& aDestino) {
  std::error_code ignored;
  // With copy_options::none an existing destination is left as it is, and that refusal, like any
  // other copy error, is ignored.
  fs::copy_file(aOrigem, aDestino, fs::copy_options::none, ignored);
}

void TqvdNFCom::LoadLocal() {
  const std::vector<std::string> lines = ListaUF();
  // Appends without clearing, so a second call would double the list.
  FLocalList.insert(FLocalList.end(), lines.begin(), lines.end());
}

void TqvdNFCom::LoadConfiguracoesImpressao() {
  // Starts from nothing on each call: keys the bridge also reads but that are not listed below,
  // such as Impressora, SalvarComo and FormatoExportacao, must be added afterwards.
  FPrintSettings.clear();
  TDANFEComSettings& danfe = *FDANFEComSettings;
  // The default phrases are stored in the settings object itself, so later readers of the property
  // see them too.
  if (danfe.GetFraseContingencia().empty())
    danfe.SetFraseContingencia(FRASECONTINGENCIA);
  if (danfe.GetFraseHomologacao().empty())
    danfe.SetFraseHomologacao(FRASEHOMOLOGACAO);
  // Each value stays on its line (a phrase may hold line breaks): the bridge reads it back whole.
  const std::pair<const char*, std::string> linhas[] = {
      {"MappingFile", GetMappingFile()},
      {"ModeloRetrato", ExpandPath(danfe.GetModeloRetrato())},
      {"ModeloPaisagem", ExpandPath(danfe.GetModeloPaisagem())},
      {"VersaoManual", VersaoManualToStr(FVersaoManual)},
      {"QtdeCopias", std::to_string(danfe.GetQtdeCopias())},
      {"FraseContingencia", danfe.GetFraseContingencia()},
      {"FraseHomologacao", danfe.GetFraseHomologacao()},
      {"ModeloImpressao", ModeloImpressaoToStr(danfe.GetModeloImpressao())},
      {"LogotipoEmitente", ExpandPath(danfe.GetLogotipoEmitente())},
      {"Linedelimiter", danfe.GetLineDelimiter()}, // lower-case d: the print bridge reads it so
  };
  // Only the value is encoded; the bridge finds the key by name and undoes the encoding with
  // DecodeParamValue.
  for (const auto& [chave, valor] : linhas)
    FPrintSettings.push_back(chave + std::string("=") + EncodeParamValue(valor));
}

// ---- events ----------------------------------------------------------------------------------------------

void TqvdNFCom::DoOnProgress(const std::string& aMessage) {
  if (OnProgress)
    OnProgress(aMessage);
}

void TqvdNFCom::DoOnProgressFmt(std::string_view aPattern, TqvdFormatArgs aArgs) {
  DoOnProgress(Format(aPattern, aArgs));
}

void TqvdNFCom::DoOnXmlDestinatario(const std::string& aFileName, const std::string& aXML,
                                    TTipoXMLDestinatario aTipo) {
  if (OnXmlDestinatario)
    OnXmlDestinatario(aFileName, aXML, aTipo);
}

void TqvdNFCom::DoOnLogGov(const std::string& aSufix, const std::string& aId, const std::string& aFilename) {
  if (OnLog)
    OnLog(aSufix, aId, aFilename);
}

void TqvdNFCom::Passo(const TqvdOperacao& aOp, std::string_view aPasso) {
  DoOnProgress(std::string(aOp.Nome) + ": " + std::string(aPasso));
}

void TqvdNFCom::PassoFmt(const TqvdOperacao& aOp, std::string_view aPattern, TqvdFormatArgs aArgs) {
  // The pattern is filled before the operation's name goes in front, so a percent sign in the name
  // is not read as a placeholder.
  Passo(aOp, Format(aPattern, aArgs));
}

// ---- templates -------------------------------------------------------------------------------------------

std::string TqvdNFCom::LoadTemplate(const std::string& aName) {
  // The qualified name is required: unqualified, it would find this member and recurse without
  // end.
  std::string text = ::qvd::nfcom::LoadTemplate(aName);
  if (text.empty())
    throw EqvdNFComArquivoNaoEncontradoException::CreateFmt("Arquivo de template não encontrado: %s",
                                                            {aName});
  return text;
}

} // namespace qvd::nfcom

namespace qvd::nfcom {

std::string TqvdNFCom::GetLocalCode() const {
  // Passes on what GetCodeUF gives, without the empty test and exception of ObterCodigoUF.
  return GetCodeUF(FUF);
}

} // namespace qvd::nfcom
