// qvd dataset control: the numbered business rules, their two validators (municipality code, access-key
// check digit) and the rule base that reports a rejection. A rule reads the document through the facade by
// fixed part and field names; a part or field the tree does not have fails with the facade's lookup error,
// not with the rule's rejection. Rules change no data.
#pragma once

#include <string>

#include "qvd/dataset/qvdNFComDataSet.h"
#include "qvd/nfcom/qvdNFComTypes.h"

namespace qvd::dataset {

/// Municipality code: 7 decimal digits, a state code in front, not 0 in characters 3-6 and the check digit
/// of weights 1,2,1,2,1,2 in character 7; nine codes of the authority's table are valid as they are. Never
/// raises.
class TqvdValidadorCodigoMunicipio {
public:
  bool Validar(const std::string& aCodigo) const;
};

/// Access key: 44 characters, decimal digits in the first 43 and the modulo-11 check digit (weights 2 to 9
/// from the right, 0 for remainders 0 and 1) in the last. Never raises.
class TqvdValidadorDigitoChave {
public:
  bool Validar(const std::string& aChave) const;
};

/// One rule: name, rejection code, message and the field the user is told to check, set by
/// InicializaDadosRegra when the rule is made.
class TqvdNFComRegra {
public:
  TqvdNFComRegra(TqvdNFComDataSet& aDataset, ::qvd::nfcom::TVersaoManualNFCom aVersaoManual);
  virtual ~TqvdNFComRegra();
  TqvdNFComRegra(const TqvdNFComRegra&) = delete;
  TqvdNFComRegra& operator=(const TqvdNFComRegra&) = delete;

  /// Returns when the document passes; raises the rejection (LancarExcecaoRegra) or a lookup failure.
  virtual void execute() = 0;

  const std::string& Nome() const { return FNome; }
  const std::string& Codigo() const { return FCodigo; }
  const std::string& Mensagem() const { return FMensagem; }
  const std::string& NomeCampo() const { return FNomeCampo; }

protected:
  /// Sets the four constants; called by Initialize, right after construction.
  virtual void InicializaDadosRegra() = 0;
  /// Raises EqvdNFComRuleException "[name]: code - message.\r\n" followed by "Verifique o Campo: " and the
  /// field name (nothing when the rule names no field).
  [[noreturn]] void LancarExcecaoRegra() const;
  void Dados(const char* aNome, const char* aCodigo, const char* aMensagem, const char* aNomeCampo);

  /// The text of the facade's first field of that name.
  std::string Campo(const std::string& aNome) const;
  /// Runs aCheck on every row of a part (nothing for a part without rows).
  template <class TCheck> void PercorreParte(const std::string& aParte, TCheck&& aCheck) const {
    TQvdXSDNFComClientDataSetHandler& part = FNFComDataset.Parte(aParte);
    if (part.Count() <= 0)
      return;
    part.First();
    while (!part.Eof()) {
      aCheck(part);
      part.Next();
    }
  }
  /// The engine's CNPJ check, through the rule's own utilities object.
  bool ValidateCNPJ(const std::string& aCNPJ) const;

  ::qvd::gov::IqvdGovUtilsClient FGovUtils;
  TqvdNFComDataSet& FNFComDataset;
  std::string FNome;
  std::string FMensagem;
  std::string FCodigo;
  std::string FNomeCampo;
  ::qvd::nfcom::TVersaoManualNFCom FVersaoManual;

private:
  friend class TqvdNFComValidadorRegrasFactory;
  void Initialize() { InicializaDadosRegra(); }
};

/// Rules that check a municipality code.
class TqvdNFComRegraCodigoMunicipio : public TqvdNFComRegra {
public:
  using TqvdNFComRegra::TqvdNFComRegra;

protected:
  TqvdValidadorCodigoMunicipio FValidadorCodigoMunicipio;
};

/// Rules that check an access key's check digit.
class TqvdNFComRegraValidaDigitoChave : public TqvdNFComRegra {
public:
  using TqvdNFComRegra::TqvdNFComRegra;

protected:
  TqvdValidadorDigitoChave FValidadorDigitoChave;
};

// One class per row of the rule table; only execute is written by hand.
#define QVD_REGRA(aId, aBase, aCodigo, aMensagem, aCampo)                                                    \
  class TqvdNFComRegra##aId final : public aBase {                                                           \
  public:                                                                                                    \
    using aBase::aBase;                                                                                      \
    static constexpr const char* cCampo = aCampo;                                                            \
    void execute() override;                                                                                 \
                                                                                                             \
  protected:                                                                                                 \
    void InicializaDadosRegra() override;                                                                    \
  };
#include "qvd/dataset/qvdNFComRegras.def"
#undef QVD_REGRA

} // namespace qvd::dataset
