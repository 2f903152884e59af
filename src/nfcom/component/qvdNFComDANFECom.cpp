// The DANFE-COM print bridge: XML preparation, the print data and the hand-over to the report engine.
#include "qvd/nfcom/qvdNFComDANFECom.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdStrings.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdSerializer2.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/foundation/qvdXmlReadTree.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvd/nfcom/qvdRIDudAPath.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"
#include "qvdNFComChave.h"

namespace qvd::nfcom {

namespace {

using com::OleCheck;

constexpr const char* cFrasePrevisao = "PREVISÃO DE DANFCom";
constexpr const char* cNFComNamespaceImpressao = "http://www.portalfiscal.inf.br/NFCom";
const char* const cCamposImpressao[] = {"FraseHomologacao", "FraseContingencia", "AreaDoContribuinte",
                                        "DeterminacaoAnatel", "ImprimirTarjaCancelada"};

// aPart begins with "<?", which has no case: only where the text holds those two characters can it match. A
// document holds "<" everywhere and "?" hardly anywhere, so the search runs over the "?".
void RemoverSemCaixa(std::string& aText, std::string_view aPart) {
  for (size_t q = aText.find('?', 1); q != std::string::npos; q = aText.find('?', q)) {
    if (aText[q - 1] == '<' && StartsText(std::string_view(aText).substr(q - 1), aPart))
      aText.erase(q - 1, aPart.size());
    else
      ++q;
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

const gov::IPrintSettingsClient& TqvdNFComDANFECom::PrintSettings() {
  if (!FPrintSettings)
    FPrintSettings = gov::IqvdGovXClient(FGov).GetPrintSettings();
  return FPrintSettings;
}

std::string TqvdNFComDANFECom::GetXML() const {
  return const_cast<TqvdNFComDANFECom*>(this)->PrintSettings().GetXML();
}

void TqvdNFComDANFECom::SetXML(std::string aValue) {
  FXmlEntregue.reset();
  PrintSettings().SetXML(aValue);
  if (IsValidUtf8(aValue))
    FXmlEntregue = std::move(aValue);
}

std::string TqvdNFComDANFECom::GetParams() const {
  return const_cast<TqvdNFComDANFECom*>(this)->PrintSettings().GetParams();
}

void TqvdNFComDANFECom::SetParams(const std::string& aValue) {
  PrintSettings().SetParams(aValue);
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

// The print XML as read once from the engine and what the bridge needs to know of it when it is one document.
// Each question asked through the utilities object would parse the whole text again.
struct TqvdNFComDANFECom::TDocumento {
  std::string Xml;
  bool Um = false;        // Xml is one document (not several, nor broken): the values below are read from it
  int32_t Notas = 0;      // its infNFCom elements
  std::string QrCodNFCom; // the text of its first qrCodNFCom; empty when it has none

  // The first document cut from Xml as the run began, and its read tree, made while a helper thread checks
  // the whole text: the two parses of megabytes take the time of one. Taken only where the cut is made from
  // those very bytes.
  bool Adiantado = false;
  std::string Recortado; // empty when Xml gives no first document
  std::unique_ptr<::qvd::TqvdXmlReadTree> Lida;
};

namespace {

// The first element, in document order, named aNome among aNode and its descendants.
xmlNode* PrimeiroElemento(xmlNode* aNode, const char* aNome) {
  if (!aNode || aNode->type != XML_ELEMENT_NODE)
    return nullptr;
  if (xmlStrEqual(aNode->name, X(aNome)))
    return aNode;
  for (xmlNode* child = aNode->children; child; child = child->next)
    if (xmlNode* found = PrimeiroElemento(child, aNome))
      return found;
  return nullptr;
}

int32_t ContaElementos(const xmlNode* aNode, const char* aNome) {
  if (!aNode || aNode->type != XML_ELEMENT_NODE)
    return 0;
  int32_t count = xmlStrEqual(aNode->name, X(aNome));
  for (const xmlNode* child = aNode->children; child; child = child->next)
    count += ContaElementos(child, aNome);
  return count;
}

// A recipient XML of hundreds of items makes a tree of hundreds of thousands of nodes, and the bridge needs
// of it only its root's name, its documents and its QR text: one pass of the parser that builds nothing
// answers them, and leaves no tree to free.
struct TVarredura {
  int Profundidade = 0;
  std::string Raiz;
  int32_t Notas = 0;
  int ProfundidadeQr = 0; // the first qrCodNFCom's depth while its text is read, else 0
  bool QrLido = false;
  std::string Qr;
};

thread_local TVarredura* tVarredura = nullptr;

void InicioElemento(void*, const xmlChar* aNome, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                    int, const xmlChar**) {
  TVarredura& v = *tVarredura;
  if (++v.Profundidade == 1)
    v.Raiz = reinterpret_cast<const char*>(aNome);
  if (xmlStrEqual(aNome, X("infNFCom")))
    ++v.Notas;
  if (!v.QrLido && v.ProfundidadeQr == 0 && xmlStrEqual(aNome, X("qrCodNFCom")))
    v.ProfundidadeQr = v.Profundidade;
}

void FimElemento(void*, const xmlChar*, const xmlChar*, const xmlChar*) {
  TVarredura& v = *tVarredura;
  if (v.ProfundidadeQr == v.Profundidade) {
    v.ProfundidadeQr = 0;
    v.QrLido = true;
  }
  --v.Profundidade;
}

void Texto(void*, const xmlChar* aTexto, int aTamanho) {
  TVarredura& v = *tVarredura;
  if (v.ProfundidadeQr != 0)
    v.Qr.append(reinterpret_cast<const char*>(aTexto), static_cast<size_t>(aTamanho));
}

void Nada(void*, const xmlChar*) {}
void SemErro(void*, xmlErrorPtr) {}

// This thread's parser for the pass above, its handler made once. Its names stay in its dictionary: a thread
// fed ever new names starts afresh, as the project's other parsers do.
xmlParserCtxt* ParserVarredura() {
  thread_local TqvdXmlParserCtxtPtr ctxt;
  if (ctxt && xmlDictSize(ctxt->dict) > 100000)
    ctxt.reset();
  if (!ctxt) {
    InitXmlLibrary();
    ctxt.reset(xmlNewParserCtxt());
    if (!ctxt)
      throw std::bad_alloc();
    xmlSAXHandler* sax = ctxt->sax;
    sax->startElementNs = InicioElemento;
    sax->endElementNs = FimElemento;
    sax->characters = Texto;
    sax->ignorableWhitespace = Texto;
    sax->cdataBlock = Texto;
    sax->reference = Nada;
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    sax->serror = SemErro;
  }
  return ctxt.get();
}

// Whether aXml is one well-formed document by the verdict of the project's parser (a DTD refused), filling
// aVarredura.
bool Varrer(const std::string& aXml, TVarredura& aVarredura) {
  xmlParserCtxt* ctxt = ParserVarredura();
  tVarredura = &aVarredura;
  TqvdXmlDocPtr doc(xmlCtxtReadMemory(ctxt, aXml.data(), static_cast<int>(aXml.size()), nullptr, "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOWARNING));
  tVarredura = nullptr;
  const bool valido = doc && !doc->intSubset && !doc->extSubset && ctxt->wellFormed;
  xmlCtxtReset(ctxt);
  return valido;
}

// Document aIndex of aXml as the print data reads it: its infNFCom, with its protocol when it carries one, in
// an nfcomProc of its own; empty when aXml has no such document.
std::string Recorte(std::string_view aXml, int32_t aIndex) {
  // Each document carries its own protocol or none: a text that joins an authorised document and a bare one
  // must cut each of them at its own end.
  const std::string_view semProtocolo = GetNFCom(aIndex, aXml, false);
  const std::string_view proximo = GetNFCom(aIndex + 1, aXml, false);
  const size_t inicio = aXml.find(semProtocolo);
  const size_t fim = proximo.empty() ? aXml.size() : aXml.find(proximo, inicio + semProtocolo.size());
  const bool comProtocolo = inicio != std::string_view::npos &&
                            FindBytes(aXml.substr(inicio, fim - inicio), "<nProt>") != std::string_view::npos;
  const std::string_view nota = comProtocolo ? GetNFCom(aIndex, aXml, true) : semProtocolo;
  if (nota.empty())
    return {};
  std::string documento;
  documento.reserve(nota.size() + 96);
  documento.append("<nfcomProc xmlns=\"").append(cNFComNamespaceImpressao).append("\"><NFCom>");
  documento.append(nota).append(comProtocolo ? "</nfcomProc>" : "</NFCom></nfcomProc>");
  return documento;
}

// Runs aLa on a helper thread while aAqui runs on this one, and returns once both are done; what aLa raised
// is raised here then. Without a thread to be had, aLa runs here after aAqui.
template <class FLa, class FAqui> void AoMesmoTempo(FLa&& aLa, FAqui&& aAqui) {
  // libxml2 sets itself up on its first use without a lock: here, before a helper may parse.
  InitXmlLibrary();
  std::future<void> ajudante;
  try {
    ajudante = std::async(std::launch::async, std::ref(aLa));
  } catch (const std::system_error&) {
  }
  // The future of a helper thread waits for it as it goes, also when aAqui raises.
  aAqui();
  if (ajudante.valid())
    ajudante.get();
  else
    aLa();
}

// aDados configured from the mapping file aMapping names; false, before its configuration is read, when that
// names no file.
bool ConfiguraSeHaMapping(TqvdXsdNFComDados& aDados, const std::string& aMapping) {
  aDados.SetConfigSection(C_DANFEComSECTION);
  aDados.SetMappingFileName(aMapping);
  std::error_code ignored;
  if (aDados.GetMappingFileName().empty() ||
      !std::filesystem::is_regular_file(aDados.GetMappingFileName(), ignored))
    return false;
  aDados.LoadConfig();
  return true;
}

// The mapping file and the schema files a first run builds its print data from are read once for the
// process and kept, while they stay as they were, for every build after it. A fresh bridge has the helper
// read them into those keeps while the run checks and reads its XML, so that the build finds them read. The
// helper's print data is its own and is dropped. What goes wrong there is left for the run, which meets it
// again and reports it: the helper makes none of the exceptions that write to the log.
std::future<void> LeEsquemasAoLado(const std::string& aParams) {
  const std::string mapping = DecodeParamValue(GetValueParam(aParams, "MappingFile"));
  if (mapping.empty() || StrToVersaoManual(DecodeParamValue(GetValueParam(aParams, "VersaoManual"))) != vm10)
    return {};
  InitXmlLibrary();
  return std::async(std::launch::async, [mapping] {
    try {
      TqvdXsdNFComDados dados;
      if (ConfiguraSeHaMapping(dados, mapping))
        dados.CreateXSDDataset();
    } catch (const std::exception&) {
    }
  });
}

} // namespace

void TqvdNFComDANFECom::Executar(com::HRESULT (gov::IqvdGovX::*aChamada)()) {
  TDocumento documento;
  if (FXmlEntregue)
    documento.Xml = std::move(*std::exchange(FXmlEntregue, std::nullopt));
  else
    documento.Xml = GetXML();
  // Only a run that builds its print data anew reads the schema files (a later one takes the last run's
  // tree). Waited for before the run's own build, and, whatever happens, before the run returns.
  std::future<void> esquemas;
  if (!FReserva) {
    try {
      esquemas = LeEsquemasAoLado(GetParams());
    } catch (const std::exception&) {
      // No helper (or parameters the run itself refuses): the build reads the files.
    }
  }
  PreparaXml(documento);
  try {
    if (esquemas.valid())
      esquemas.wait();
    LoadParams(documento);
    PopulaDataSet(documento);
    OleCheck((FGov->*aChamada)());
  } catch (...) {
    ClearDataSet(true);
    throw;
  }
  ClearDataSet(false);
}

void TqvdNFComDANFECom::PreparaXml(TDocumento& aDocumento) {
  TVarredura varredura;
  bool valido = false;
  // The whole text is checked on a helper thread while this one cuts and reads its first document, which
  // PopulaDataSet takes where it would cut the same bytes.
  AoMesmoTempo([&] { valido = Varrer(aDocumento.Xml, varredura); },
               [&] {
                 try {
                   aDocumento.Recortado = Recorte(aDocumento.Xml, 0);
                   if (!aDocumento.Recortado.empty())
                     aDocumento.Lida = ::qvd::TqvdXmlReadTree::ReadOnThisThread(aDocumento.Recortado);
                   aDocumento.Adiantado = true;
                 } catch (const std::exception&) {
                   // PopulaDataSet cuts and reads the document itself, and meets what went wrong.
                 }
               });
  if (!valido)
    return; // several documents one after the other: PopulaDataSet cuts them apart
  if (varredura.Raiz == "nfcomProc") {
    aDocumento.Um = true;
    aDocumento.Notas = varredura.Notas;
    aDocumento.QrCodNFCom = std::move(varredura.Qr);
    return;
  }
  // Another root (a bare document): its first NFCom, taken whole from the tree, becomes the print XML.
  aDocumento.Adiantado = false;
  aDocumento.Lida.reset();
  TqvdXmlDocumentPtr arvore = TryLoadXmlDocument(aDocumento.Xml);
  if (!arvore)
    return;
  aDocumento.Um = true;
  xmlNode* nfcom = PrimeiroElemento(xmlDocGetRootElement(arvore->Handle()), "NFCom");
  if (!nfcom)
    throw EqvdNFComReportException("Conteúdo do XML é inválido");
  aDocumento.Xml = "<nfcomProc>" + TqvdXmlNode(arvore, nfcom).Xml() + "</nfcomProc>";
  aDocumento.Notas = ContaElementos(nfcom, "infNFCom");
  if (xmlNode* qr = PrimeiroElemento(nfcom, "qrCodNFCom"))
    aDocumento.QrCodNFCom = TqvdXmlNode(arvore, qr).Text();
  SetXML(aDocumento.Xml);
}

void TqvdNFComDANFECom::LoadParams(const TDocumento& aDocumento) {
  const std::string params = GetParams();
  auto param = [&](const char* aNome) { return DecodeParamValue(GetValueParam(params, aNome)); };
  const gov::IPrintSettingsClient& settings = PrintSettings();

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
  settings.SetCopies(copies);
  settings.SetPrinterName(param("Impressora"));
  settings.SetSaveAs(param("SalvarComo"));
  settings.SetReportFormat(param("FormatoExportacao") == "2" ? 2 : 1);

  FModeloRetrato = param("ModeloRetrato");
  FModeloPaisagem = param("ModeloPaisagem");
  FLineDelimiter = param("LineDelimiter");
  FModeloImpressao = param("ModeloImpressao");
  const std::string rtm = param("ArquivoRtm");
  settings.SetRTMFile(rtm.empty() ? GetFileModelo() : rtm);
  settings.SetLogo(param("LogotipoEmitente"));

  const TVersaoManualNFCom versao = StrToVersaoManual(param("VersaoManual"));
  const std::string mapping = param("MappingFile");
  const bool reaproveita = FReserva && versao == FVersaoManual && mapping == FMappingLido &&
                           FMappingLidoEm.Unchanged() && FReserva->GetSchemaFiles().Unchanged();
  if (reaproveita) {
    FDados = std::move(FReserva);
  } else {
    FReserva.reset();
    FMappingLido.clear();
    SetVersaoManual(versao);
  }
  FDados->SetFraseContingencia(param("FraseContingencia"));
  FDados->SetFraseHomologacao(Win1252SameText(param("PreverNFCom"), "true") ? std::string(cFrasePrevisao)
                                                                            : param("FraseHomologacao"));
  const std::string tarja = param("ImprimirTarjaCancelada");
  FDados->SetImprimirTarjaCancelada(!tarja.empty() && tarja == "1");
  FDados->SetFraseCancelada(tarja.empty() ? std::string() : param("FraseCanceladaEncerrada"));

  // Several documents one after the other are no XML as a whole, and no one QR text belongs to all of them:
  // each document then prints the QR text it carries.
  FDados->SetQrCodNFCom(aDocumento.QrCodNFCom);

  if (!reaproveita) {
    // Stamped before it is read: a file changed while it is read shows another stamp next time.
    FMappingLidoEm.Clear();
    FMappingLidoEm.Add(mapping);
    Configurar(*FDados, mapping);
    FMappingLidoEm.Add(FDados->GetMappingFileName()); // the name as resolved, when it is another
  }
  CheckParams();
  FMappingLido = mapping;
}

void TqvdNFComDANFECom::Configurar(TqvdXsdNFComDados& aDados, const std::string& aMapping) {
  if (!ConfiguraSeHaMapping(aDados, aMapping))
    throw EqvdNFComCheckParamsException("MappingFile não configurado ou arquivo inexistente.");
}

TqvdXsdNFComDados* TqvdNFComDANFECom::GetDados() const {
  // After a run, an empty print data configured as the run's was, as the run leaves it: a program may load
  // documents into it.
  if (!FDados && FReserva) {
    auto self = const_cast<TqvdNFComDANFECom*>(this);
    self->SetVersaoManual(FVersaoManual);
    if (FDados) {
      FDados->SetFraseContingencia(FReserva->GetFraseContingencia());
      FDados->SetFraseHomologacao(FReserva->GetFraseHomologacao());
      FDados->SetFraseCancelada(FReserva->GetFraseCancelada());
      FDados->SetImprimirTarjaCancelada(FReserva->GetImprimirTarjaCancelada());
      FDados->SetQrCodNFCom(FReserva->GetQrCodNFCom());
      self->Configurar(*FDados, FMappingLido);
    }
  }
  return FDados.get();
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

void TqvdNFComDANFECom::PopulaDataSet(TDocumento& aDocumento) {
  if (EmBranco(aDocumento.Xml))
    throw EqvdNFComReportException("XML para impressão do DaNFCom está vazio.");
  // Every cut below begins at the first "<infNFCom": one document with no "<?" from there on (a
  // declaration only at its start) loses nothing there to the declarations' removal, and its documents are
  // already counted, so it is cut where it is. A document of hundreds of items is megabytes, and each copy of
  // it is as many fresh pages.
  const size_t primeira = FindBytes(aDocumento.Xml, "<infNFCom");
  const bool noLugar = aDocumento.Um && (primeira == std::string::npos ||
                                         FindBytes(aDocumento.Xml, "<?", primeira) == std::string::npos);
  std::string juntos;
  if (!noLugar) {
    juntos = aDocumento.Xml;
    for (const char* declaration :
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
          "<?xml version=\"1.0\" ?>", "<?xml version=\"1.0\"?>"})
      RemoverSemCaixa(juntos, declaration);
    juntos = "<root>" + juntos + "</root>";
  }
  const std::string_view xml = noLugar ? std::string_view(aDocumento.Xml) : std::string_view(juntos);

  // A text that is not XML (a truncated document) cannot be counted: it is no document.
  int32_t notas = 0;
  if (aDocumento.Um) {
    notas = aDocumento.Notas;
  } else {
    try {
      notas = GetNumNotas(juntos);
    } catch (const std::exception&) {
      notas = 0;
    }
  }
  if (notas <= 0)
    throw EqvdNFComReportException("Conteúdo do XML é inválido");

  const bool debug = Win1252SameText(DecodeParamValue(GetValueParam(GetParams(), "DebugMode")), "true");
  // The reader's tree below is this thread's (the smaller one, quicker to build): it goes before this call
  // returns, whatever happens, and the rows hold what the report needs. Going before the engine's copy of
  // the data is built, its memory, freed, is taken instead of fresh pages.
  struct TLargaArvore {
    TqvdXsdNFComDados& Dados;
    // GetConverter hands the reader the last text again: once the tree is gone, that text would be parsed
    // anew only to be dropped.
    bool Largada = false;
    void operator()() noexcept {
      if (std::exchange(Largada, true))
        return;
      try {
        if (auto* leitor = dynamic_cast<TQvdNFComConvertXMLToDataSet*>(&Dados.GetConverter()))
          leitor->SetXml(nullptr);
      } catch (const std::exception&) {
        // Only the empty reader that replaces the tree could fail to be made: nothing of the run is lost.
      }
    }
    ~TLargaArvore() { (*this)(); }
  } larga{*FDados};
  // PreparaXml cut the first document from the text as the run began: where the cut below is made from
  // those same bytes, it would make the same text and the same tree.
  const bool tomaAdiantado = aDocumento.Adiantado && noLugar && !aDocumento.Recortado.empty();
  if (!tomaAdiantado) {
    aDocumento.Lida.reset();
    aDocumento.Recortado = std::string();
  }
  for (int32_t i = 0; i < notas; ++i) {
    std::string documento;
    std::unique_ptr<::qvd::TqvdXmlReadTree> lida;
    if (i == 0 && tomaAdiantado) {
      documento = std::move(aDocumento.Recortado);
      lida = std::move(aDocumento.Lida);
    } else {
      documento = Recorte(xml, i);
      if (documento.empty())
        throw EqvdNFComReportException("Conteúdo do XML é inválido");
      // The check that the cut makes a document is the parse the print data reads: a read tree, whose
      // thousands of nodes are a few blocks of memory, not a libxml2 tree of hundreds of thousands of
      // pieces to make and free. What it does not take goes the tree's way, which refuses it or reads it
      // the same.
      lida = ::qvd::TqvdXmlReadTree::ReadOnThisThread(documento);
    }
    if (lida) {
      FDados->LoadFromXMLContent(documento, std::move(lida));
    } else {
      auto arvore = std::make_unique<TqvdRIDudAPath>();
      try {
        arvore->SetXmlOnThisThread(documento);
      } catch (const std::exception&) {
        throw EqvdNFComReportException("Conteúdo do XML é inválido");
      }
      FDados->LoadFromXMLContent(documento, std::move(arvore));
    }
    if (debug) {
      const std::string pasta = IncludeTrailingPathDelimiter(FDiretorioLog);
      std::filesystem::create_directories(pasta);
      SaveToFile(gov::IqvdGovUtilsClient(FUtils).ReformatXML(documento), pasta + "XmlDaNFCom.xml");
      SaveToFile(gov::IqvdGovUtilsClient(FUtils).ReformatXML(FDados->AsXML()), pasta + "XmlDados.xml");
    }
  }

  larga();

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
  PrintSettings().SetDataSources(DataSourcesToJson(fontes));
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

void TqvdNFComDANFECom::ClearDataSet(bool aDescartar) {
  if (!FDados)
    return;
  if (aDescartar || FMappingLido.empty()) {
    // After a failure nothing of the run is trusted: the next one builds the print data anew.
    FDados->Reset();
    FReserva.reset();
    FMappingLido.clear();
    return;
  }
  FDados->GetDataSetList().CleanDataSetsInList();
  FReserva = std::move(FDados);
}

} // namespace qvd::nfcom

namespace qvd::nfcom {

void TqvdNFComDANFECom::AplicarQuebraDeLinha(const std::string& aDataSetName, const std::string& aFieldName) {
  TqvdXsdNFComDados* dados = GetDados();
  if (!dados)
    throw EqvdXSDNFComException("Dados de impressão não carregados.");
  TQvdXSDNFComClientDataSetHandler& handler = dados->DataSetByName(aDataSetName);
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
