// TqvdNFCom: conversions between JSON, TX2 and the batch XML, the last through the dataset control.
#include <exception>
#include <filesystem>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComDataSetTexts.h"
#include "qvd/nfcom/qvdNFComUtils.h"

namespace qvd::nfcom {

// The adapter is built on first use and kept for later calls, still owned by this object. The
// error log folder is set again each time, so a folder changed between calls reaches an adapter
// that already exists.
TFiscodata& TqvdNFCom::GetNFComDataSet() {
  if (!FNFComDataSet)
    FNFComDataSet = std::make_unique<TFiscodata>();
  FNFComDataSet->SetDiretorioLogErro(GetDiretorioLogErro());
  return *FNFComDataSet;
}

// Sorts a dataset failure into an exception class by its text alone and never returns normally.
// The first match wins, so the order of the tests matters: a text holding both cCampo and
// cNaoEncontrado ends as the field exception even if it also holds cInclusaoNaoPermitida.
void TqvdNFCom::TrataExcecaoDataset(const std::exception& E) {
  using namespace textos;
  const std::string m = E.what();
  if (Win1252ContainsText(m, cErroInicializacaoDatasets))
    throw EqvdNFComDataSetCreateException(m);
  if ((Win1252ContainsText(m, cArquivoTx2) && Win1252ContainsText(m, cNaoFoiEncontrado)) ||
      Win1252ContainsText(m, cTx2OperacaoDesconhecida) || Win1252ContainsText(m, cComandoInvalido))
    throw EqvdNFComDataSetTX2ConteudoInvalidoException(m);
  if (Win1252ContainsText(m, cCampo) && Win1252ContainsText(m, cNaoEncontrado))
    throw EqvdNFComDataSetCampoNaoEncontradoException(m);
  if (Win1252ContainsText(m, cInclusaoNaoPermitida) || Win1252ContainsText(m, cMaisDeUmaNFCom))
    throw EqvdNFComDataSetIncluirException(m);
  if (Win1252ContainsText(m, cEdicaoNaoPermitida) || Win1252ContainsText(m, cEdicaoSemPrincipal))
    throw EqvdNFComDataSetEditarException(m);
  if (Win1252ContainsText(m, cListaNaoCriada) || Win1252ContainsText(m, cSemEnviNFCom) ||
      Win1252ContainsText(m, cTx2Dataset) ||
      (Win1252ContainsText(m, cParte) && Win1252ContainsText(m, cNaoFoiEncontrada)))
    throw EqvdNFComDataSetNaoEncontradoException(m);
  if (Win1252ContainsText(m, cTx2Carga) && Win1252ContainsText(m, cConjuntoInvalido))
    throw EqvdNFComDataSetNaoEncontradoException(m);
  // A text that matches nothing is still raised; were this to return, the conversion would go on
  // and hand back an empty batch as a success.
  throw EqvdNFComDataSetException(m);
}

std::string TqvdNFCom::ConverterTx2ParaXml(const std::string& aTx2) {
  return ConverterTx2ParaXml(com::TqvdBStr(aTx2).Get()).Utf8();
}

// A batch of thousands of items is megabytes: the host's text and the control's batch each cross once, not
// once more through UTF-8 on the way.
com::TqvdBStr TqvdNFCom::ConverterTx2ParaXml(com::BSTR aTx2) {
  SendTelemetryPing("ConverterTx2ParaXml");
  // The length is 0 for a null BSTR as well as for an empty one, so both are refused here.
  if (com::SysStringLen(aTx2) == 0)
    throw EqvdNFComCheckParamsException("Favor informar o caminho ou o conteúdo do TX2 a ser convertido");
  // A named local lasts until the method returns, through the control's calls; an unnamed
  // temporary would be destroyed at once.
  const TqvdPastaDoProgramaNaChamada pasta;
  const std::string mapping = GetMappingFile();
  DoOnProgress("ConverterTx2ParaXml: MappingFileName = " + mapping);
  DoOnProgress("ConverterTx2ParaXml: Instanciando o componente NFComDataSet");
  TFiscodata& adapter = GetNFComDataSet();
  // The adapter is shared between calls, so the mapping, version and section are set anew, before
  // the control is taken from it.
  adapter.SetMappingFileName(mapping);
  adapter.SetVersao(VersaoManualToStr(GetVersaoManual()));
  adapter.SetConfigSection("XMLENVIO");
  // The settings go into the control once: nothing changes them between its two calls.
  const dataset::IFiscodataClient& control = adapter.GetDatasetControl();
  control.CreateDatasets();
  DoOnProgress("ConverterTx2ParaXml: Iniciando conversão");
  com::TqvdBStr lote;
  try {
    // A failing HRESULT becomes an exception here, which the handler then sorts by its text.
    com::OleCheck(control.Interface()->LoadFromTx2(aTx2, lote.Out()));
  } catch (const std::exception& e) {
    TrataExcecaoDataset(e);
  }
  DoOnProgress("ConverterTx2ParaXml: Conversão finalizada");
  return lote;
}

std::string TqvdNFCom::ConverterJsonParaTx2(const std::string& aJsonFile) {
  return ConverterJson("ConverterJsonParaTx2", aJsonFile, false);
}

std::string TqvdNFCom::ConverterJsonParaXml(const std::string& aJsonFile) {
  return ConverterJson("ConverterJsonParaXml", aJsonFile, true);
}

// Both JSON conversions go through TX2, and aAteXml decides whether that text is the result or is
// converted on to XML.
std::string TqvdNFCom::ConverterJson(const char* aOperacao, const std::string& aJsonFile, bool aAteXml) {
  SendTelemetryPing(aOperacao);
  try {
    std::error_code ec;
    std::string json = aJsonFile;
    // The argument may be a path or the JSON itself: what names no regular file is used as
    // content. With the error code overload, a long JSON text tried as a path gives false instead
    // of throwing.
    if (!aJsonFile.empty() && std::filesystem::is_regular_file(aJsonFile, ec))
      json = Utils().LoadFromFileUTF8(aJsonFile);
    const std::string tx2 = Gov().GerarJsonParaTx2(json);
    return aAteXml ? ConverterTx2ParaXml(tx2) : tx2;
  } catch (const std::exception& e) {
    // The caller supplied JSON, so a message such as "tx2 vazio" is passed on as "json vazio".
    const std::string mensagem = ReplaceStr(ReplaceStr(e.what(), "tx2", "json"), "TX2", "JSON");
    // The class name is reported before the rethrow, which replaces the specific type with the
    // general exception.
    SendTelemetryException(aOperacao, NomeDaClasse(e), mensagem);
    throw ::qvd::Exception("Erro ao gerar XML por Json: " + mensagem);
  }
}

} // namespace qvd::nfcom
