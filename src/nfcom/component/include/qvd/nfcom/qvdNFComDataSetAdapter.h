// qvd NFCom component: TFiscodata, the component's own adapter to the dataset control (ProgID
// Fiscodata.Fiscodata). The control is created by class id through the COM runtime on the first forwarded
// call and receives the adapter's six settings before every call; its failures arrive as COM errors whose
// messages pass through unchanged.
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

  // ---- forwarded to the control member of the same name ----
  void CreateDatasets();
  void Include();
  void Edit();
  void Save();
  void Cancel();
  void IncludePart(const std::string& aPartName);
  void EditPart(const std::string& aPartName);
  void SavePart(const std::string& aPartName);
  int32_t GetFieldAsInteger(const std::string& aName);
  std::string GetFieldAsString(const std::string& aName);
  bool FieldExists(const std::string& aName);
  std::string LoteNFCom();
  std::string LoadFromTx2(const std::string& aTx2);
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof();
  int32_t Count();
  void EmptyDatasets();
  double GetFieldAsFloat(const std::string& aName);
  bool GetFieldAsBoolean(const std::string& aName);
  double GetFieldAsDatetime(const std::string& aName);
  void SetFieldAsString(const std::string& aName, const std::string& aValue);
  void SetFieldAsInteger(const std::string& aName, int32_t aValue);
  void SetFieldAsFloat(const std::string& aName, double aValue);
  void SetFieldAsBoolean(const std::string& aName, bool aValue);
  void SetFieldAsDatetime(const std::string& aName, double aValue);

protected:
  /// The control, created on first use (then the empty section, version and log folder take its values),
  /// with the six settings written into it in their fixed order.
  dataset::IFiscodata* GetDatasetControl();

private:
  void CreateDatasetControl();
  void FreeDatasetControl();

  com::TqvdComPtr<dataset::IFiscodata> FNFComDataset;
  std::string fConfigSection;
  std::string fIdLote;
  std::string fVersao;
  std::string fMappingFileName;
  std::string fDiretorioLogErro;
  bool fValidaRegrasNegocio = false;
};

} // namespace qvd::nfcom
