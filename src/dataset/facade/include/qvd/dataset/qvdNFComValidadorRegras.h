// qvd dataset control: the list of business rules of one layout version and its run.
#pragma once

#include <memory>
#include <vector>

#include "qvd/dataset/qvdNFComRegras.h"

namespace qvd::dataset {

/// Owns its rules and runs them in list order; the first failure, a rejection or any other, ends the run and
/// passes on unchanged.
class TqvdNFComValidadorRegras {
public:
  explicit TqvdNFComValidadorRegras(TqvdNFComDataSet& aDataset) : FNFComDataset(aDataset) {}

  void AplicarRegras();
  std::vector<std::unique_ptr<TqvdNFComRegra>>& Regras() { return FRegras; }

private:
  TqvdNFComDataSet& FNFComDataset;
  std::vector<std::unique_ptr<TqvdNFComRegra>> FRegras;
};

class TqvdNFComValidadorRegrasFactory {
public:
  /// For vm10 the 34 rules, each made afresh for aNFComDataset; for any other version none.
  static std::unique_ptr<TqvdNFComValidadorRegras>
  CreateValidadorRegras(TqvdNFComDataSet& aNFComDataset, ::qvd::nfcom::TVersaoManualNFCom aVersaoManual);
};

} // namespace qvd::dataset
