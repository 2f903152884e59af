// The five print-family operations: they build the parameter block, split a document given with its
// cancellation and run the print bridge.
#include <string>
#include <vector>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComDANFECom.h"

namespace qvd::nfcom {

namespace {

// The list's value setter: replaces the key's line, adds it when absent, removes it for an empty value. The
// value is written so that it stays on its line: a phrase with a line break must not add a key.
void SetValorParametro(std::vector<std::string>& aLista, const std::string& aChave,
                       const std::string& aValor) {
  // Only the first line holding the key is changed. The return right after it also keeps the loop
  // from using an iterator that erase has invalidated.
  for (auto it = aLista.begin(); it != aLista.end(); ++it) {
    // The key ends at the first '=', so a value may hold further '=' signs: "A=b=c" has key "A". A
    // line without '=' is skipped and stays in the list.
    const size_t igual = it->find('=');
    if (igual != std::string::npos && Win1252SameText(it->substr(0, igual), aChave)) {
      if (aValor.empty())
        aLista.erase(it);
      else
        *it = aChave + "=" + EncodeParamValue(aValor);
      return;
    }
  }
  // Reached only when no line holds the key. An empty value then leaves the list as it was, so a
  // bare "Impressora=" is not added.
  if (!aValor.empty())
    aLista.push_back(aChave + "=" + EncodeParamValue(aValor));
}

// Every line ends in CRLF, the last one included: {"A=1", "B=2"} gives "A=1\r\nB=2\r\n", and an
// empty list gives an empty string.
std::string TextoParametros(const std::vector<std::string>& aLista) {
  std::string text;
  for (const std::string& line : aLista)
    text += line + "\r\n";
  return text;
}

// Chooses the bridge call made at the end of Impressao. pImprimir also makes Impressao report an
// empty XML to telemetry, and pVisualizar serves both VisualizarNFCom and PreverNFCom.
enum TPonte { pImprimir, pVisualizar, pExportar, pEditar };

} // namespace

// What sets one print operation apart from another: its texts, its bridge call and how a failed
// split is reported. The instances are filled by position, so a reordered field must be reordered
// in each of them. LinhaModelo needs one %s, which takes the model file's name.
struct TqvdNFCom::TImpressao {
  const char* Nome;
  const char* MensagemVazio;
  const char* LinhaModelo;
  const char* LinhaInicio;
  const char* LinhaFim;
  TPonte Ponte;
  bool CancelamentoComMensagemPropria; // the cancellation check's failure gets the print family's message
};

// The bridge is created on first use and then kept by the component. Callers get a reference to
// that same object, so whatever one run sets on it is still there until the next run sets it
// again.
TqvdNFComDANFECom& TqvdNFCom::GetNFComDANFECom() {
  if (!FNFComDANFECom) {
    gov::IqvdGovX* gov = GetGov();
    FNFComDANFECom = std::make_unique<TqvdNFComDANFECom>(gov, GetGovUtils());
  }
  return *FNFComDANFECom;
}

// Shared path of the five operations. The first lambda given to Operacao refuses an empty XML or a
// second run and takes the busy flag. The second builds the parameter list, splits off a
// cancellation and drives the bridge. aChaves lets the caller add its own keys, and it may be
// empty.
void TqvdNFCom::Impressao(const TImpressao& aImpressao, const std::string& aXML,
                          const std::string& aArquivoRtm,
                          const std::function<void(std::vector<std::string>&)>& aChaves) {
  const TqvdOperacao op{aImpressao.Nome, nullptr, "EqvdNFComReportException", rlPropriaClasse};
  // True only once this call has taken FImprimindo. A call refused because another is running
  // leaves it false, so its exit does not clear the flag of the run still in progress.
  bool minha = false;
  // Releases the flag on every way out, exceptions included. It holds references, so it sees the
  // value minha has at the exit and not the false it started with.
  struct TFim {
    bool& Flag;
    const bool& Minha;
    ~TFim() {
      if (Minha)
        Flag = false;
    }
  } fim{FImprimindo, minha};

  Operacao<EqvdNFComReportException>(
      op,
      [&] {
        // Tested before the flag is taken, so a call with an empty XML has nothing to release.
        if (aXML.empty()) {
          if (aImpressao.Ponte == pImprimir)
            SendTelemetryException(aImpressao.Nome, "EqvdNFComCheckParamsException",
                                   aImpressao.MensagemVazio);
          throw EqvdNFComCheckParamsException(aImpressao.MensagemVazio);
        }
        // The run shares the parameter list, the bridge and the engine's print settings: a second run on the
        // same component (another thread, or the progress event of this one) would print a mix of both.
        if (FImprimindo)
          throw EqvdNFComReportException::CreateFmt(
              "%s: já existe uma impressão em andamento neste componente; aguarde o seu término.",
              {aImpressao.Nome});
        FImprimindo = minha = true;
      },
      [&] {
        Passo(op, "Carregando as configurações");
        // Runs before the keys below are set, so the arguments of this call are applied on top of
        // the list and not under it.
        LoadConfiguracoesImpressao();
        // An empty name must skip the setter, which would remove an "ArquivoRtm" line already in
        // the list.
        if (!aArquivoRtm.empty()) {
          PassoFmt(op, aImpressao.LinhaModelo, {aArquivoRtm});
          SetValorParametro(FPrintSettings, "ArquivoRtm", aArquivoRtm);
        }
        // An empty std::function tests false here; calling it would throw.
        if (aChaves)
          aChaves(FPrintSettings);
        // A working copy: the split below may replace it, and the bridge takes it over at the end.
        std::string xml = aXML;
        if (isXMLEnvioECancelamento(xml)) {
          try {
            xml = TratarXMLEnviCancelamento(xml);
          } catch (const std::exception& e) {
            // With the flag set, any split failure is reported as the two XMLs not belonging
            // together. Without it, the original exception goes on with its own type and text.
            if (aImpressao.CancelamentoComMensagemPropria)
              throw EqvdNFComReportException(
                  "Os XMLs de envio e cancelamento informados não pertencem a mesma NFCom");
            throw;
          }
          // Set after aChaves, so for a cancelled document these two values replace any the
          // caller's keys put there.
          SetValorParametro(FPrintSettings, "ImprimirTarjaCancelada", "1");
          SetValorParametro(FPrintSettings, "FraseCanceladaEncerrada", "CANCELADA");
        }
        TqvdNFComDANFECom& ponte = GetNFComDANFECom();
        ponte.SetDiretorioLog(GetDiretorioLog());
        // The bridge gets the list as text at this moment, so a key set later would not reach this
        // run.
        ponte.SetParams(TextoParametros(FPrintSettings));
        ponte.SetXML(std::move(xml));
        Passo(op, aImpressao.LinhaInicio);
        switch (aImpressao.Ponte) {
        case pImprimir:
          ponte.Imprimir();
          break;
        case pVisualizar:
          ponte.Visualizar();
          break;
        case pExportar:
          ponte.Exportar();
          break;
        case pEditar:
          ponte.Editar();
          break;
        }
        // Not reached when the bridge call throws, so this line marks a run that came back
        // normally.
        Passo(op, aImpressao.LinhaFim);
      });
}

void TqvdNFCom::ImprimirNFCom(const std::string& aXMLDestinatario, const std::string& aArquivoRtm,
                              const std::string& aImpressora) {
  static const TImpressao impressao{"ImprimirNFCom",
                                    "O parâmetro aXMLDestinatario não pode ser vazio",
                                    "Imprimindo usando modelo %s",
                                    "Iniciando impressão do NFCom",
                                    "Impressão do NFCom finalizada",
                                    pImprimir,
                                    true};
  // An empty aImpressora is passed on to the setter, which removes any "Impressora" line, unlike
  // an empty model name, which leaves its line alone.
  Impressao(impressao, aXMLDestinatario, aArquivoRtm,
            [&](std::vector<std::string>& aLista) { SetValorParametro(aLista, "Impressora", aImpressora); });
}

void TqvdNFCom::VisualizarNFCom(const std::string& aXML, const std::string& aArquivoRtm) {
  static const TImpressao impressao{"VisualizarNFCom",
                                    "Favor preencher o campo aXML",
                                    "Visualizando arquivo %s",
                                    "Iniciando visualização do NFCom",
                                    "Visualização do NFCom finalizada",
                                    pVisualizar,
                                    true};
  Impressao(impressao, aXML, aArquivoRtm, {});
}

// Makes the same bridge call as VisualizarNFCom; the bridge can tell the two apart by the
// "PreverNFCom=true" key.
void TqvdNFCom::PreverNFCom(const std::string& aXML, const std::string& aArquivoRtm) {
  static const TImpressao impressao{"PreverNFCom",
                                    "Favor preencher o campo aXML",
                                    "Prevendo arquivo %s",
                                    "Iniciando previsão do NFCom",
                                    "Previsão do NFCom finalizada",
                                    pVisualizar,
                                    true};
  Impressao(impressao, aXML, aArquivoRtm,
            [](std::vector<std::string>& aLista) { SetValorParametro(aLista, "PreverNFCom", "true"); });
}

void TqvdNFCom::ExportarNFCom(const std::string& aXMLDestinatario, const std::string& aArquivoRtm,
                              TFormatoExportacaoNFCom aFormato, const std::string& aExportarParaArquivo) {
  static const TImpressao impressao{"ExportarNFCom",
                                    "Favor preencher o campo aXMLDestinatario",
                                    "Exportando usando arquivo %s",
                                    "Iniciando exportação do NFCom",
                                    "Exportação do NFCom finalizada",
                                    pExportar,
                                    false};
  Impressao(impressao, aXMLDestinatario, aArquivoRtm, [&](std::vector<std::string>& aLista) {
    // The format travels as the enum's number, so a value of 2 is written "FormatoExportacao=2".
    aLista.push_back("FormatoExportacao=" + std::to_string(static_cast<int32_t>(aFormato)));
    // Without a target file no progress is reported, and a "SalvarComo" line already in the list
    // stays.
    if (!aExportarParaArquivo.empty()) {
      DoOnProgress("ExportarNFCom: Exportando para o arquivo " + aExportarParaArquivo);
      SetValorParametro(aLista, "SalvarComo", aExportarParaArquivo);
    }
  });
}

void TqvdNFCom::EditarModeloNFCom(const std::string& aXML, const std::string& aArquivoRtm) {
  static const TImpressao impressao{"EditarModeloNFCom",
                                    "Favor preencher o campo aXML",
                                    "Editando arquivo %s",
                                    "Iniciando edição do modelo",
                                    "Edição do modelo finalizada",
                                    pEditar,
                                    false};
  Impressao(impressao, aXML, aArquivoRtm, {});
}

} // namespace qvd::nfcom
