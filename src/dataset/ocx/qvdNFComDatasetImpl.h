// Fiscodata: TFiscodata, the dataset object (coclass Fiscodata) over the document dataset facade.
#pragma once

#include <memory>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/dataset/qvdFiscodataTlb.h"
#include "qvd/dataset/qvdNFComDataSet.h"

namespace qvd::dataset {

/// Every member converts its COM values and calls the facade; a failure becomes the member's error result
/// (the code of a failed COM call, else com::E_UNEXPECTED) with the message, this class's ProgID as source
/// and IFiscodata's IID. Text results are cleared first. No events; one call at a time per object.
class TFiscodata : public com::TqvdAutoObject<IFiscodata> {
public:
  /// Makes the facade, without a document tree.
  void Initialize() override;

  static com::TqvdErrorOrigin ErrorOrigin() noexcept {
    return {IFiscodata::Iid, "Fiscodata.Fiscodata", true};
  }

#define QVD_MEMBER(aId, aName, aKind, aParams) com::HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/dataset/IFiscodata.def"
#undef QVD_MEMBER

protected:
  virtual std::string GetCampo(const std::string& aNomeCampo);
  virtual void SetCampo(const std::string& aNomeCampo, const std::string& aValorCampo);

private:
  TqvdNFComDataSet& Facade();

  std::unique_ptr<TqvdNFComDataSet> FNFComDataset;
};

} // namespace qvd::dataset
