// qvd NFCom component: the DANFE-COM print bridge. It takes the XML and the key=value parameter block that
// the component wrote into the engine's print settings, fills the print data (a document dataset configured
// by the mapping file's section "DANFECOM") from the XML, hands the engine the report data-source JSON and
// runs the engine's print, preview, export or designer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvd/nfcom/qvdNFComTypes.h"
#include "qvd/nfcom/qvdXsdNFComDataset.h"

namespace qvd {
class TqvdXmlNode;
}

namespace qvd::nfcom {

/// The print data: one document dataset plus the texts the bridge puts into the print-only fields.
class TqvdXsdNFComDados : public TqvdXSDNFComDataset {
public:
  const std::string& GetFraseContingencia() const { return FFraseContingencia; }
  void SetFraseContingencia(const std::string& aValue) { FFraseContingencia = aValue; }
  const std::string& GetFraseHomologacao() const { return FFraseHomologacao; }
  void SetFraseHomologacao(const std::string& aValue) { FFraseHomologacao = aValue; }
  const std::string& GetFraseCancelada() const { return FFraseCancelada; }
  void SetFraseCancelada(const std::string& aValue) { FFraseCancelada = aValue; }
  const std::string& GetQrCodNFCom() const { return FQrCodNFCom; }
  void SetQrCodNFCom(const std::string& aValue) { FQrCodNFCom = aValue; }
  bool GetImprimirTarjaCancelada() const { return FImprimirTarjaCancelada; }
  void SetImprimirTarjaCancelada(bool aValue) { FImprimirTarjaCancelada = aValue; }

private:
  std::string FFraseContingencia, FFraseHomologacao, FFraseCancelada, FQrCodNFCom;
  bool FImprimirTarjaCancelada = false;
};

class QVD_NFCOM_API TqvdNFComDANFECom {
public:
  /// Neither object is owned; both must outlive the bridge.
  TqvdNFComDANFECom(gov::IqvdGovX* aGovX, gov::IqvdGovUtils* aUtils);
  virtual ~TqvdNFComDANFECom();
  TqvdNFComDANFECom(const TqvdNFComDANFECom&) = delete;
  TqvdNFComDANFECom& operator=(const TqvdNFComDANFECom&) = delete;

  virtual TVersaoManualNFCom GetVersaoManual() const { return FVersaoManual; }
  /// Frees the print data; vm10 makes a new one hooked to BeforeCreateNewDataSet.
  virtual void SetVersaoManual(TVersaoManualNFCom aValue);
  /// The landscape template for "Paisagem" (any case), else the portrait one.
  virtual std::string GetFileModelo() const;
  /// The engine's print XML and parameter block: stored there, not here.
  std::string GetXML() const;
  void SetXML(std::string aValue);
  std::string GetParams() const;
  void SetParams(const std::string& aValue);
  /// The print data of the last run (emptied after it); null before the first run.
  TqvdXsdNFComDados* GetDados() const;
  /// Where the debug files of "DebugMode=true" are written (never the current folder).
  void SetDiretorioLog(const std::string& aValue) { FDiretorioLog = aValue; }

  /// In the rows the handler of print dataset aDataSetName shows (for a detail, those of its master's current
  /// row), the line delimiter of the last run (any case) in the field aFieldName becomes CR LF. The print run
  /// itself never applies it and empties its print data when it ends: a program loads documents into
  /// GetDados() after a run, or calls this from NFComProcBeforePost of a derived bridge, where what it
  /// breaks reaches the report. An empty delimiter changes nothing. A dataset or field that does not exist
  /// raises the datasets' own error.
  void AplicarQuebraDeLinha(const std::string& aDataSetName, const std::string& aFieldName);

  void Imprimir();
  void Visualizar();
  void Exportar();
  void Editar();

protected:
  virtual void BeforeCreateNewDataSet(TQvdXSDNFComClientDataSet& aDataSet);
  /// The print-only values of one nfcomProc row (the row is in edit or insert state).
  virtual void NFComProcBeforePost(TQvdXSDNFComClientDataSet& aDataSet);
  virtual void CheckParams();

private:
  struct TDocumento;

  void Executar(com::HRESULT (gov::IqvdGovX::*aChamada)());
  void PreparaXml(TDocumento& aDocumento);
  void LoadParams(const TDocumento& aDocumento);
  void PopulaDataSet(TDocumento& aDocumento);
  void ClearDataSet(bool aDescartar);
  void Configurar(TqvdXsdNFComDados& aDados, const std::string& aMapping);
  const gov::IPrintSettingsClient& PrintSettings();

  gov::IqvdGovX* FGov;
  gov::IqvdGovUtils* FUtils;
  gov::IPrintSettingsClient FPrintSettings;
  // The text SetXML gave the engine, kept until the next run takes it, when the engine gives back exactly
  // these bytes (valid UTF-8): a print of megabytes need not cross the boundary twice more to have it back.
  std::optional<std::string> FXmlEntregue;
  // FDados is what a run fills and what GetDados() shows; between runs it is an empty print data made on
  // demand, while the dataset tree built from the schemas waits in FReserva for the next run: building it
  // costs more than a one-page print.
  mutable std::unique_ptr<TqvdXsdNFComDados> FDados;
  std::unique_ptr<TqvdXsdNFComDados> FReserva;
  std::string FModeloImpressao;
  TVersaoManualNFCom FVersaoManual = vm10;
  std::string FModeloPaisagem, FModeloRetrato, FLineDelimiter, FDiretorioLog;
  // FReserva's configuration as it was read: the mapping parameter and its file as it was then. The schema
  // files its tree was built from, included ones too, FReserva keeps itself.
  std::string FMappingLido;
  TqvdFileStamps FMappingLidoEm;
};

} // namespace qvd::nfcom
