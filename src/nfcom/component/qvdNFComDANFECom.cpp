// The DANFE-COM print bridge: XML preparation, the print data and the hand-over to the report engine.
#include "qvd/nfcom/qvdNFComDANFECom.h"

#include <filesystem>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdStrings.h"
#include "qvd/foundation/qvdSerializer2.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdNFComChave.h"
#include "qvdNFComGovCalls.h"

namespace qvd::nfcom {

namespace {

using com::OleCheck;
using com::TqvdBStr;

constexpr const char* cFrasePrevisao = "PREVISÃO DE DANFCom";
constexpr const char* cNFComNamespaceImpressao = "http://www.portalfiscal.inf.br/NFCom";
const char* const cCamposImpressao[] = {"FraseHomologacao", "FraseContingencia", "AreaDoContribuinte",
                                        "DeterminacaoAnatel", "ImprimirTarjaCancelada"};

void RemoverSemCaixa(std::string& aText, const std::string& aPart) {
  const std::string upper = Win1252UpperCase(aPart);
  std::string folded = Win1252UpperCase(aText);
  // The declarations are ASCII, so positions in the folded copy are positions in the text.
  for (size_t at = folded.find(upper); at != std::string::npos; at = folded.find(upper, at)) {
    aText.erase(at, aPart.size());
    folded.erase(at, aPart.size());
  }
}

void SetValor(TqvdDataSet& aDataSet, const char* aCampo, const std::string& aValor) {
  if (TqvdField* field = aDataSet.FindField(aCampo))
    field->SetAsString(aValor);
}

std::string Valor(const TqvdDataSet& aDataSet, const char* aCampo) {
  const TqvdField* field = aDataSet.FindField(aCampo);
  return field ? field->AsString() : std::string();
}

} // namespace

TqvdNFComDANFECom::TqvdNFComDANFECom(gov::IqvdGovX* aGovX, gov::IqvdGovUtils* aUtils)
    : FGov(aGovX), FUtils(aUtils) {}

TqvdNFComDANFECom::~TqvdNFComDANFECom() = default;

gov::IPrintSettings& TqvdNFComDANFECom::PrintSettings() {
  if (!FPrintSettings)
    OleCheck(FGov->get_PrintSettings(FPrintSettings.Out()));
  return *FPrintSettings.Get();
}

std::string TqvdNFComDANFECom::GetXML() const {
  TqvdBStr value;
  OleCheck(const_cast<TqvdNFComDANFECom*>(this)->PrintSettings().get_XML(value.Out()));
  return value.Utf8();
}

void TqvdNFComDANFECom::SetXML(const std::string& aValue) {
  OleCheck(PrintSettings().put_XML(TqvdBStr(aValue).Get()));
}

std::string TqvdNFComDANFECom::GetParams() const {
  TqvdBStr value;
  OleCheck(const_cast<TqvdNFComDANFECom*>(this)->PrintSettings().get_Params(value.Out()));
  return value.Utf8();
}

void TqvdNFComDANFECom::SetParams(const std::string& aValue) {
  OleCheck(PrintSettings().put_Params(TqvdBStr(aValue).Get()));
}

void TqvdNFComDANFECom::SetVersaoManual(TVersaoManualNFCom aValue) {
  FDados.reset();
  FVersaoManual = aValue;
  if (aValue == vm10) {
    FDados = std::make_unique<TqvdXsdNFComDados>();
    FDados->SetBeforeCreateNewDataSet(
        [this](TQvdXSDNFComClientDataSet& aDataSet) { BeforeCreateNewDataSet(aDataSet); });
  }
}

std::string TqvdNFComDANFECom::GetFileModelo() const {
  return StrToModeloImpressaoNFCom(FModeloImpressao) == miPaisagem ? FModeloPaisagem : FModeloRetrato;
}

void TqvdNFComDANFECom::Imprimir() {
  Executar(&gov::IqvdGovX::PrintReport);
}
void TqvdNFComDANFECom::Visualizar() {
  Executar(&gov::IqvdGovX::PreviewReport);
}
void TqvdNFComDANFECom::Exportar() {
  Executar(&gov::IqvdGovX::ExportReport);
}
void TqvdNFComDANFECom::Editar() {
  Executar(&gov::IqvdGovX::EditReport);
}

void TqvdNFComDANFECom::Executar(com::HRESULT (gov::IqvdGovX::*aChamada)()) {
  PreparaXml();
  try {
    LoadParams();
    PopulaDataSet();
    OleCheck((FGov->*aChamada)());
  } catch (...) {
    ClearDataSet();
    throw;
  }
  ClearDataSet();
}

void TqvdNFComDANFECom::PreparaXml() {
  const std::string xml = GetXML();
  if (!IsValidXml(xml))
    return; // several documents one after the other: PopulaDataSet cuts them apart
  if (!govcall::XPathSelectSingleNode(FUtils, xml, "/*[local-name()=\"nfcomProc\"]", false).empty())
    return;
  const std::string nfcom =
      govcall::XPathSelectSingleNode(FUtils, xml, ".//*[local-name()=\"NFCom\"]", false);
  if (nfcom.empty())
    throw EqvdNFComReportException("Conteúdo do XML é inválido");
  SetXML("<nfcomProc>" + nfcom + "</nfcomProc>");
}

void TqvdNFComDANFECom::LoadParams() {
  const std::string params = GetParams();
  auto param = [&](const char* aNome) { return GetValueParam(params, aNome); };
  gov::IPrintSettings& settings = PrintSettings();

  const std::string copias = param("QtdeCopias");
  size_t used = 0;
  int copies = 0;
  try {
    copies = std::stoi(copias, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != copias.size())
    throw EqvdNFComCheckParamsException::CreateFmt("'%s' is not a valid integer value", {copias});
  OleCheck(settings.put_Copies(copies));
  OleCheck(settings.put_PrinterName(TqvdBStr(param("Impressora")).Get()));
  OleCheck(settings.put_SaveAs(TqvdBStr(param("SalvarComo")).Get()));
  OleCheck(settings.put_ReportFormat(param("FormatoExportacao") == "2" ? 2 : 1));

  FModeloRetrato = param("ModeloRetrato");
  FModeloPaisagem = param("ModeloPaisagem");
  FLineDelimiter = param("LineDelimiter");
  FModeloImpressao = param("ModeloImpressao");
  const std::string rtm = param("ArquivoRtm");
  OleCheck(settings.put_RTMFile(TqvdBStr(rtm.empty() ? GetFileModelo() : rtm).Get()));
  OleCheck(settings.put_Logo(TqvdBStr(param("LogotipoEmitente")).Get()));

  SetVersaoManual(StrToVersaoManual(param("VersaoManual")));
  FDados->SetFraseContingencia(param("FraseContingencia"));
  FDados->SetFraseHomologacao(Win1252SameText(param("PreverNFCom"), "true") ? std::string(cFrasePrevisao)
                                                                            : param("FraseHomologacao"));
  const std::string tarja = param("ImprimirTarjaCancelada");
  FDados->SetImprimirTarjaCancelada(!tarja.empty() && tarja == "1");
  if (!tarja.empty())
    FDados->SetFraseCancelada(param("FraseCanceladaEncerrada"));

  // Several documents one after the other are no XML as a whole, and no one QR text belongs to all of them:
  // each document then prints the QR text it carries.
  const std::string xml = GetXML();
  FDados->SetQrCodNFCom(
      Win1252ContainsText(xml, "qrCodNFCom") && IsValidXml(xml)
          ? govcall::XPathSelectSingleNode(FUtils, xml, ".//*[local-name()=\"qrCodNFCom\"]", true)
          : std::string());

  FDados->SetConfigSection(C_DANFEComSECTION);
  FDados->SetMappingFileName(param("MappingFile"));
  std::error_code ignored;
  if (FDados->GetMappingFileName().empty() ||
      !std::filesystem::is_regular_file(FDados->GetMappingFileName(), ignored))
    throw EqvdNFComCheckParamsException("MappingFile não configurado ou arquivo inexistente.");
  FDados->LoadConfig();
  CheckParams();
}

void TqvdNFComDANFECom::CheckParams() {
  if (FModeloRetrato.empty() && FModeloPaisagem.empty())
    throw EqvdNFComCheckParamsException(
        "Modelos paisagem e retrato não configurados. Favor configurar ao menos um dos dois.");
  if (FDados->GetXSDElementName().empty())
    throw EqvdNFComCheckParamsException("XSDElementName não configurado.");
  if (FDados->GetXsdFile().empty())
    throw EqvdNFComCheckParamsException("XsdFile não configurado.");
}

void TqvdNFComDANFECom::PopulaDataSet() {
  std::string xml = GetXML();
  if (EmBranco(xml))
    throw EqvdNFComReportException("XML para impressão do DaNFCom está vazio.");
  for (const char* declaration :
       {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
        "<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\"?>"})
    RemoverSemCaixa(xml, declaration);
  xml = "<root>" + xml + "</root>";

  // A text that is not XML (a truncated document) cannot be counted: it is no document.
  int32_t notas = 0;
  try {
    notas = GetNumNotas(xml);
  } catch (const std::exception&) {
    notas = 0;
  }
  if (notas <= 0)
    throw EqvdNFComReportException("Conteúdo do XML é inválido");

  const bool debug = Win1252SameText(GetValueParam(GetParams(), "DebugMode"), "true");
  for (int32_t i = 0; i < notas; ++i) {
    // Each document carries its own protocol or none: a text that joins an authorised document and a bare
    // one must cut each of them at its own end.
    const std::string semProtocolo = GetNFCom(i, xml, false);
    const std::string proximo = GetNFCom(i + 1, xml, false);
    const size_t inicio = xml.find(semProtocolo);
    const size_t fim = proximo.empty() ? xml.size() : xml.find(proximo, inicio + semProtocolo.size());
    const bool comProtocolo =
        inicio != std::string::npos && xml.substr(inicio, fim - inicio).find("<nProt>") != std::string::npos;
    const std::string nota = comProtocolo ? GetNFCom(i, xml, true) : semProtocolo;
    if (nota.empty())
      throw EqvdNFComReportException("Conteúdo do XML é inválido");
    std::string documento = std::string("<nfcomProc xmlns=\"") + cNFComNamespaceImpressao + "\"><NFCom>" +
                            nota + (comProtocolo ? "</nfcomProc>" : "</NFCom></nfcomProc>");
    if (!IsValidXml(documento))
      throw EqvdNFComReportException("Conteúdo do XML é inválido");
    FDados->LoadFromXMLContent(documento);
    if (debug) {
      const std::string pasta = IncludeTrailingPathDelimiter(FDiretorioLog);
      std::filesystem::create_directories(pasta);
      SaveToFile(govcall::ReformatXML(FUtils, documento), pasta + "XmlDaNFCom.xml");
      SaveToFile(govcall::ReformatXML(FUtils, FDados->AsXML()), pasta + "XmlDados.xml");
    }
  }

  // The dataset layer has no before-post hook: the print-only values go into every document row once the
  // rows are read, which gives each row what a hook would have given it.
  if (TQvdXSDNFComClientDataSet* proc = FDados->GetDataSetByName("nfcomProc")) {
    for (proc->First(); !proc->Eof(); proc->Next()) {
      proc->Edit();
      NFComProcBeforePost(*proc);
      proc->Post();
    }
  }

  std::vector<TqvdDataSource*> fontes;
  TqvdXsdNFComDatasetList& lista = FDados->GetDataSetList();
  for (int32_t i = 0; i < lista.Count(); ++i)
    fontes.push_back(lista.GetItems(i).GetDataSource());
  OleCheck(PrintSettings().put_DataSources(TqvdBStr(DataSourcesToJson(fontes)).Get()));
}

void TqvdNFComDANFECom::BeforeCreateNewDataSet(TQvdXSDNFComClientDataSet& aDataSet) {
  if (!Win1252SameText(aDataSet.Name(), "nfcomProc"))
    return;
  for (const char* nome : cCamposImpressao) {
    auto field = std::make_unique<TqvdXSDNFComStringField>(aDataSet, nome, 100);
    field->SetXPath({std::string("nfcomProc/") + nome});
    aDataSet.AttachField(std::move(field));
  }
  RedimensionarCamposGrandesNFCom(aDataSet);
}

void TqvdNFComDANFECom::NFComProcBeforePost(TQvdXSDNFComClientDataSet& aDataSet) {
  if (Valor(aDataSet, "tpEmis") == "2")
    SetValor(aDataSet, "nProt", FDados->GetFraseContingencia());
  SetValor(aDataSet, "FraseHomologacao", FDados->GetFraseHomologacao());
  SetValor(aDataSet, "FraseContingencia", FDados->GetFraseContingencia());
  // The run's QR text is the one document's: a bare document, whose QR supplement the cut leaves out, needs
  // it; without one each row keeps its own.
  if (!FDados->GetQrCodNFCom().empty())
    SetValor(aDataSet, "QrCodNFCom", FDados->GetQrCodNFCom());
  if (FDados->GetImprimirTarjaCancelada())
    SetValor(aDataSet, "ImprimirTarjaCancelada", FDados->GetFraseCancelada());
}

void TqvdNFComDANFECom::ClearDataSet() {
  if (!FDados)
    return;
  FDados->Reset();
}

} // namespace qvd::nfcom

namespace qvd::nfcom {

void TqvdNFComDANFECom::AplicarQuebraDeLinha(const std::string& aDataSetName, const std::string& aFieldName) {
  if (!FDados)
    throw EqvdXSDNFComException("Dados de impressão não carregados.");
  TQvdXSDNFComClientDataSetHandler& handler = FDados->DataSetByName(aDataSetName);
  // An empty delimiter would match everywhere and never move on: nothing to break then.
  const std::string delimitador = Win1252UpperCase(FLineDelimiter);
  handler.First();
  while (!handler.Eof()) {
    handler.Editar();
    auto& campo = handler.Campo(aFieldName);
    if (!delimitador.empty()) {
      const std::string texto = campo.AsString();
      const std::string maiusculo = Win1252UpperCase(texto);
      std::string novo;
      size_t de = 0;
      for (size_t at = maiusculo.find(delimitador); at != std::string::npos;
           at = maiusculo.find(delimitador, de)) {
        novo += texto.substr(de, at - de) + "\r\n";
        de = at + delimitador.size();
      }
      novo += texto.substr(de);
      campo.SetAsString(novo);
    }
    handler.Salvar();
    handler.Next();
  }
}

} // namespace qvd::nfcom
