// The document component the NFCom reader targets fill: the built engine library registered in a private
// registry (the tree's build reads its schemas through the engine), and one component on the project's
// mapping file, built once; each input starts from empty datasets.
//
// Build settings these targets need beside the other fuzz targets: link qvd_nfcom_model, depend on Fiscogov,
// define QVD_FISCOGOV_PATH (the engine library) and QVD_ESQUEMAS_DIR (the assembled schema folder).
#pragma once

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

#include "qvd/com/qvdComBase.h"
#include "qvd/nfcom/qvdXsdNFComDataset.h"
#include "qvdTestRegistry.h"

namespace qvd::nfcom::fuzz {

class TqvdNFComFuzzDocument {
public:
  static TqvdXSDNFComDataset& Empty() {
    static TqvdNFComFuzzDocument environment;
    TqvdXSDNFComDataset& document = *environment.FDocument;
    document.GetDataSetList().CancelDataSetsInList();
    document.GetDataSetList().CleanDataSetsInList();
    return document;
  }

private:
  TqvdNFComFuzzDocument() {
    FLibrary = ::dlopen(QVD_FISCOGOV_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary)
      throw std::runtime_error(::dlerror());
    auto doRegister = reinterpret_cast<::qvd::com::HRESULT (*)()>(::dlsym(FLibrary, "DllRegisterServer"));
    if (!doRegister || doRegister() != ::qvd::com::S_OK)
      throw std::runtime_error("engine registration failed");
    FDocument = std::make_unique<TqvdXSDNFComDataset>(std::string(QVD_ESQUEMAS_DIR) + "/Mapping.txt",
                                                      "XMLNFCOM", true);
  }

  ::qvd::test::TqvdTestRegistry FRegistry;
  void* FLibrary = nullptr;
  std::unique_ptr<TqvdXSDNFComDataset> FDocument;
};

} // namespace qvd::nfcom::fuzz
