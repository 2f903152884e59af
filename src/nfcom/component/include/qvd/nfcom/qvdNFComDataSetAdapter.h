// qvd NFCom component: TFiscodata, the component's own adapter to the dataset control (ProgID
// Fiscodata.Fiscodata). The control is created by class id through the COM runtime on the first call and
// receives the adapter's six settings before every call; its failures arrive as COM errors whose messages
// pass through unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "qvd/com/qvdComObject.h"
#include "qvd/dataset/qvdFiscodataTlb.h"

namespace qvd::nfcom {

class TFiscodata {
public:
  TFiscodata() = default;
  /// Releases the control, if any, under the process-wide lock.
  ~TFiscodata();
  TFiscodata(const TFiscodata&) = delete;
  TFiscodata& operator=(const TFiscodata&) = delete;

  /// An empty section reads, and becomes, "XMLENVIO".
  const std::string& GetConfigSection();
  void SetConfigSection(const std::string& aValue) { fConfigSection = aValue; }
  const std::string& GetIdLote() const { return fIdLote; }
  void SetIdLote(const std::string& aValue) { fIdLote = aValue; }
  /// An empty version reads, and becomes, "1.00".
  const std::string& GetVersao();
  void SetVersao(const std::string& aValue) { fVersao = aValue; }
  const std::string& GetMappingFileName() const { return fMappingFileName; }
  void SetMappingFileName(const std::string& aValue) { fMappingFileName = aValue; }
  const std::string& GetDiretorioLogErro() const { return fDiretorioLogErro; }
  void SetDiretorioLogErro(const std::string& aValue) { fDiretorioLogErro = aValue; }
  bool GetValidaRegrasNegocio() const { return fValidaRegrasNegocio; }
  void SetValidaRegrasNegocio(bool aValue) { fValidaRegrasNegocio = aValue; }

  /// The control, created on first use (then the empty section, version and log folder take its values),
  /// with the six settings written into it in their fixed order: every call of the control goes through here.
  const dataset::IFiscodataClient& GetDatasetControl();

private:
  void CreateDatasetControl();
  void FreeDatasetControl();

  dataset::IFiscodataClient FNFComDataset;
  std::string fConfigSection;
  std::string fIdLote;
  std::string fVersao;
  std::string fMappingFileName;
  std::string fDiretorioLogErro;
  bool fValidaRegrasNegocio = false;
};

} // namespace qvd::nfcom
