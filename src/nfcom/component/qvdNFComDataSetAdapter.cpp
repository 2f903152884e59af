#include "qvd/nfcom/qvdNFComDataSetAdapter.h"

#include <mutex>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdRegistry.h"

namespace qvd::nfcom {

namespace {

// Every dataset control of the process is created and released under this one lock.
std::mutex& ControlLock() {
  static std::mutex lock;
  return lock;
}

} // namespace

TFiscodata::~TFiscodata() {
  FreeDatasetControl();
}

const std::string& TFiscodata::GetConfigSection() {
  if (fConfigSection.empty())
    fConfigSection = "XMLENVIO";
  return fConfigSection;
}

const std::string& TFiscodata::GetVersao() {
  if (fVersao.empty())
    fVersao = "1.00";
  return fVersao;
}

void TFiscodata::CreateDatasetControl() {
  std::lock_guard<std::mutex> guard(ControlLock());
  FNFComDataset =
      dataset::IFiscodataClient(com::CreateComObject<dataset::IFiscodata>(dataset::CLASS_Fiscodata));
}

void TFiscodata::FreeDatasetControl() {
  std::lock_guard<std::mutex> guard(ControlLock());
  FNFComDataset = {};
}

const dataset::IFiscodataClient& TFiscodata::GetDatasetControl() {
  if (!FNFComDataset) {
    CreateDatasetControl();
    // Settings the host never gave take the control's own defaults, which are then pushed back unchanged.
    if (fConfigSection.empty())
      fConfigSection = FNFComDataset.GetConfigSection();
    if (fVersao.empty())
      fVersao = FNFComDataset.GetVersao();
    if (fDiretorioLogErro.empty())
      fDiretorioLogErro = FNFComDataset.GetDiretorioLogErro();
  }
  FNFComDataset.SetMappingFileName(fMappingFileName);
  FNFComDataset.SetConfigSection(fConfigSection);
  FNFComDataset.SetIdLote(fIdLote);
  FNFComDataset.SetVersao(fVersao);
  FNFComDataset.SetDiretorioLogErro(fDiretorioLogErro);
  FNFComDataset.SetValidaRegrasNegocio(fValidaRegrasNegocio);
  return FNFComDataset;
}

} // namespace qvd::nfcom
