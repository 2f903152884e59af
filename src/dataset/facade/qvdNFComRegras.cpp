/*
 * Checks a filled NFCom batch against business rules, each a small class whose execute returns
 * when its check holds and otherwise throws through LancarExcecaoRegra. The factory makes the
 * rules from the rows of a .def table, and AplicarRegras runs them in that order. The rules share
 * the dataset they were made with and read its fields by name, so they depend on its current rows,
 * which the part walks move. The calculated fields, such as the document's key, have to be filled
 * before the run, because several rules take that key apart and compare it with the fields.
 */
#include "qvd/dataset/qvdNFComRegras.h"

#include <algorithm>
#include <functional>
#include <set>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/dataset/qvdNFComValidadorRegras.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"

namespace qvd::dataset {

using namespace ::qvd::nfcom;
using ::qvd::com::TqvdBStr;

namespace {

/// Characters aPos (from 1) to aPos + aLength - 1 of a UTF-8 text, cut at its end.
std::string Copy(std::string_view aText, size_t aPos, size_t aLength) {
  std::string out;
  size_t index = 1;
  size_t at = 0;
  // Positions count characters, not bytes, so the text is decoded from its start on every call.
  // Copy("3550308", 3, 4) gives "5030"; a position past the end gives an empty text, not an error.
  while (at < aText.size() && index < aPos + aLength) {
    const size_t start = at;
    ::qvd::DecodeUtf8Char(aText, at);
    if (index >= aPos)
      out.append(aText.substr(start, at - start));
    ++index;
  }
  return out;
}

/// Without leading zeros; a text of zeros keeps its last one.
std::string SemZerosEsquerda(const std::string& aText) {
  // "007" becomes "7" and "000" becomes "0", while an empty text stays empty and so never equals a
  // zero.
  const size_t first = aText.find_first_not_of('0');
  if (first == std::string::npos)
    return aText.empty() ? aText : "0";
  return aText.substr(first);
}

/// The last two digits of the clock's year.
int32_t AnoCorrente() {
  // Two digits, because the access keys carry the year that way: 2024 gives 24.
  return ::qvd::DecodeDateTime(::qvd::NowAsDateTime()).Year % 100;
}

/// A sorted list that refuses duplicates.
class TListaSemRepeticao {
public:
  /// False when the text is already there.
  bool Add(const std::string& aText) { return FItems.insert(aText).second; }
  void Clear() { FItems.clear(); }

private:
  std::set<std::string> FItems;
};

} // namespace

// ---- validators

bool TqvdValidadorCodigoMunicipio::Validar(const std::string& aCodigo) const {
  // The last digit of each of these codes differs from the one calculated below, so they must be
  // accepted before the calculation. For 4305871 the sum is 24, which would call for a 6, not a 1.
  static constexpr const char* kValidos[] = {"4305871", "2201919", "2202251", "2201988", "2611533",
                                             "3117836", "3152131", "5203939", "5203962"};
  if (CharLength(aCodigo) != 7 || !TryStrToInt(aCodigo))
    return false;
  if (std::find(std::begin(kValidos), std::end(kValidos), aCodigo) != std::end(kValidos))
    return true;
  if (!UFValida(Copy(aCodigo, 1, 2)))
    return false;
  // The four digits after the state's two number the municipality; 0000 is refused even if the
  // check digit would fit.
  const std::optional<int32_t> middle = TryStrToInt(Copy(aCodigo, 3, 4));
  if (!middle || *middle == 0)
    return false;
  // Weights 1 and 2 alternate, and the two digits of a product are added together. For 3550308 the
  // terms are 3, 1 (from 10), 5, 0, 3 and 0: the sum is 12 and the expected digit 10 - 2 = 8,
  // which is the seventh.
  int32_t sum = 0;
  for (size_t i = 1; i <= 6; ++i) {
    const std::optional<int32_t> digit = TryStrToInt(Copy(aCodigo, i, 1));
    if (!digit)
      return false;
    const int32_t product = *digit * (i % 2 == 1 ? 1 : 2);
    sum += product / 10 + product % 10;
  }
  // A sum that is a multiple of 10 leaves 10 here, which is not a digit, and stands for 0.
  int32_t expected = 10 - sum % 10;
  if (expected == 10)
    expected = 0;
  const std::optional<int32_t> given = TryStrToInt(Copy(aCodigo, 7, 1));
  return given && *given == expected;
}

// ChaveDeArquivo has to come first: substr throws when it starts past the end of the text, so a
// short key must be turned away before it is cut. The last character is then compared with the
// digit calculated from all those before it.
bool TqvdValidadorDigitoChave::Validar(const std::string& aChave) const {
  return ChaveDeArquivo(aChave) && DigVerificador(std::string_view(aChave).substr(0, cTamanhoChave - 1), 9,
                                                  false) == aChave.substr(cTamanhoChave - 1);
}

// ---- the rule base

TqvdNFComRegra::TqvdNFComRegra(TqvdNFComDataSet& aDataset, TVersaoManualNFCom aVersaoManual)
    : FGovUtils(CreateGovUtils()), FNFComDataset(aDataset), FVersaoManual(aVersaoManual) {}

TqvdNFComRegra::~TqvdNFComRegra() = default;

// Called by the InicializaDadosRegra bodies made from the table. Until it has run, a rejection
// would carry empty texts.
void TqvdNFComRegra::Dados(const char* aNome, const char* aCodigo, const char* aMensagem,
                           const char* aNomeCampo) {
  FNome = aNome;
  FCodigo = aCodigo;
  FMensagem = aMensagem;
  FNomeCampo = aNomeCampo;
}

// Does not return: the rules call it as the end of their check and have no return after it.
// Without a field name the hint is empty, and the message ends with the line break.
void TqvdNFComRegra::LancarExcecaoRegra() const {
  const std::string hint = FNomeCampo.empty() ? std::string() : "Verifique o Campo: " + FNomeCampo;
  throw EqvdNFComRuleException::CreateFmt("[%s]: %s - %s.\r\n%s", {FNome, FCodigo, FMensagem, hint});
}

// The facade gives the first field of this name in its dataset list, at that dataset's current
// row, and throws when there is none.
std::string TqvdNFComRegra::Campo(const std::string& aNome) const {
  return FNFComDataset.Campo(aNome).AsString();
}

bool TqvdNFComRegra::ValidateCNPJ(const std::string& aCNPJ) const {
  return FGovUtils.ValidateCNPJ(aCNPJ);
}

// ---- the rules' data, one row each in the table

#define QVD_REGRA(aId, aBase, aCodigo, aMensagem, aCampo)                                                    \
  void TqvdNFComRegra##aId::InicializaDadosRegra() {                                                         \
    Dados(#aId, aCodigo, aMensagem, aCampo);                                                                 \
  }
#include "qvd/dataset/qvdNFComRegras.def"
#undef QVD_REGRA

// ---- single fields

void TqvdNFComRegraG004::execute() {
  const std::string value = Campo("procEmi_16");
  if (value != "0" && value != "3")
    LancarExcecaoRegra();
}

void TqvdNFComRegraG005::execute() {
  const std::string id = Campo("Id_3");
  // 49 is the 5 characters of the "NFCom" prefix plus the 44 of the key, which therefore starts at
  // character 6.
  if (CharLength(id) < 49 || Copy(id, 1, 5) != "NFCom")
    LancarExcecaoRegra();
  const TqvdDecodeChaveNFCom key = DecodeChave(Copy(id, 6, 44), FVersaoManual);
  auto expectedYearMonth = [&] {
    const std::string dhEmi = Campo("dhEmi_14");
    // The key holds year and month as AAMM: "2024-05-10T08:00:00" gives "24" and "05", so "2405".
    // A date too short to hold the month gives an empty text, which matches no filled AAMM.
    return CharLength(dhEmi) > 6 ? Copy(dhEmi, 3, 2) + Copy(dhEmi, 6, 2) : std::string();
  };
  // The key pads its numbers with zeros and the fields need not: "001" in the key equals "1" in
  // the field.
  auto number = [](const std::string& aText) { return SemZerosEsquerda(aText); };
  // In this order; the first difference rejects and the fields after it are not read.
  if (key.cUF != Campo("cUF_5") || key.AAMM != expectedYearMonth() || key.CNPJ != Campo("CNPJ_26") ||
      key.Modelo != Campo("mod_8") || number(key.Serie) != number(Campo("serie_9")) ||
      number(key.nNFCom) != number(Campo("nMDF_10")) || key.tpEmis != Campo("tpEmis_15") ||
      number(key.nSiteAutoriz + key.cNF) != number(Campo("cMDF_11")) || key.cDV != Campo("cDV_12"))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG006::execute() {
  const TqvdDecodeChaveNFCom key = DecodeChave(Copy(Campo("Id_3"), 6, 44), FVersaoManual);
  // The parts are joined in the key's own order, without cDV. The digit depends on each
  // character's position, so changing the order would change the result.
  const std::string body = key.cUF + key.AAMM + key.CNPJ + key.Modelo + key.Serie + key.nNFCom + key.tpEmis +
                           key.nSiteAutoriz + key.cNF;
  if (DigVerificador(body, 9, false) != key.cDV)
    LancarExcecaoRegra();
}

void TqvdNFComRegraG007::execute() {
  if (FVersaoManual == vm10 && Campo("versaoModal_42") != "1.00")
    LancarExcecaoRegra();
}

void TqvdNFComRegraG009::execute() {
  if (!FValidadorCodigoMunicipio.Validar(Campo("cMunCarrega_21")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG010::execute() {
  // The first two digits of a municipality code are its state's: 3550308 begins with 35, the code
  // of SP.
  if (Copy(Campo("cMunCarrega_21"), 1, 2) != SiglaUFToCodigo(Campo("UFIni_18")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG010a::execute() {
  TListaSemRepeticao codes;
  // The list lives for one run of the rule, so the second row with the same code rejects. Spaces
  // around a code are dropped before comparing.
  PercorreParte("infMunCarrega", [&](TQvdXSDNFComClientDataSetHandler& aPart) {
    if (!codes.Add(Trim(aPart.Campo("cMunCarrega_21").AsString())))
      LancarExcecaoRegra();
  });
}

void TqvdNFComRegraG011::execute() {
  if (!FValidadorCodigoMunicipio.Validar(Campo("cMunDescarga_46")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG012::execute() {
  if (Copy(Campo("cMunDescarga_46"), 1, 2) != SiglaUFToCodigo(Campo("UFFim_19")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG012a::execute() {
  TListaSemRepeticao codes;
  PercorreParte("infMunDescarga", [&](TQvdXSDNFComClientDataSetHandler& aPart) {
    if (!codes.Add(aPart.Campo("cMunDescarga_46").AsString()))
      LancarExcecaoRegra();
  });
}

void TqvdNFComRegraG013::execute() {
  // One row in one of the three parts is enough; the rule rejects only when all three are empty.
  for (const char* part : {"infCTe", "infNFe", "infNF"})
    if (FNFComDataset.Parte(part).Count() != 0)
      return;
  LancarExcecaoRegra();
}

namespace {

/// Duplicated document keys per unloading municipality (G013c, G013d).
void ChavesDuplicadas(TqvdNFComDataSet& aFacade, const char* aParte, const char* aCampo,
                      const std::function<void()>& aRejeita) {
  TQvdXSDNFComClientDataSetHandler& batch = aFacade.Parte("enviNFCom");
  TQvdXSDNFComClientDataSetHandler& unloading = aFacade.Parte("infMunDescarga");
  TQvdXSDNFComClientDataSetHandler& documents = aFacade.Parte(aParte);
  if (documents.Count() <= 0)
    return;
  documents.First();
  unloading.First();
  TListaSemRepeticao keys;
  while (!unloading.Eof()) {
    while (!documents.Eof()) {
      // Stays false when the field cannot be read, so such a row is rejected in the same way as a
      // repeated key.
      bool added = false;
      try {
        added = keys.Add(Trim(documents.Campo(aCampo).AsString()));
      } catch (...) {
      }
      if (!added)
        aRejeita();
      documents.Next();
    }
    // With equal start and end states the keys are forgotten after each unloading row, so a key
    // may come back under another municipality. With different states they are kept, and a key may
    // appear only once in the whole walk.
    if (batch.Campo("UFIni_18").AsString() == batch.Campo("UFFim_19").AsString())
      keys.Clear();
    unloading.Next();
  }
}

} // namespace

// The helper is a free function and knows nothing of the rule, so the rejection, with this rule's
// own code and message, is handed to it as a call.
void TqvdNFComRegraG013c::execute() {
  ChavesDuplicadas(FNFComDataset, "infCTe", "chCTe_49", [this] { LancarExcecaoRegra(); });
}

void TqvdNFComRegraG013d::execute() {
  ChavesDuplicadas(FNFComDataset, "infNFe", "chNFe_58", [this] { LancarExcecaoRegra(); });
}

// ---- key families: every row of one part

namespace {

// Characters 3 and 4 of the key. With a minimum of 9 and a clock in 2024, years 09 to 24 pass,
// while 08 and 25 do not.
bool AnoValido(const std::string& aChave, int32_t aMinimo) {
  const int32_t year = StrToInt(Copy(aChave, 3, 2));
  return year >= aMinimo && year <= AnoCorrente();
}

bool MesValido(const std::string& aChave) {
  const int32_t month = StrToInt(Copy(aChave, 5, 2));
  return month != 0 && month <= 12;
}

// Nine digits from character 26. Even 999999999 fits in 32 bits.
bool NumeroValido(const std::string& aChave) {
  return StrToInt(Copy(aChave, 26, 9)) != 0;
}

/// The issue type at character 35 of the row's key is not "1" (normal): the document went out in
/// contingency, and its second bar code must be there (G020, G029), while a normal one must not have it
/// (G021, G030).
bool EmContingencia(TQvdXSDNFComClientDataSetHandler& aRow, const char* aCampoChave) {
  // An empty or short key has no character 35; the empty text differs from "1", so the row counts
  // as contingency.
  return Copy(aRow.Campo(aCampoChave).AsString(), 35, 1) != "1";
}

} // namespace

// A key family: every row of one part, the rule's own field read as chave (a key; for the second bar code
// rules, the bar code).
#define QVD_REGRA_CHAVE(aId, aPart, aCheck)                                                                  \
  void TqvdNFComRegra##aId::execute() {                                                                      \
    PercorreParte(aPart, [&](TQvdXSDNFComClientDataSetHandler& aRow) {                                       \
      const std::string chave = aRow.Campo(cCampo).AsString();                                               \
      if (!(aCheck))                                                                                         \
        LancarExcecaoRegra();                                                                                \
    });                                                                                                      \
  }

// The last argument is the condition for accepting a row. In G020, G021, G029 and G030 chave is
// the second bar code, and the key is read from the same row by its field name: with "5" at
// character 35 an empty bar code fails G020, with "1" a filled one fails G021. G028 and G031
// compare the document's CNPJ with the batch's CNPJ_26.
QVD_REGRA_CHAVE(G014, "infCTe", FValidadorDigitoChave.Validar(chave))
QVD_REGRA_CHAVE(G015, "infCTe", AnoValido(chave, 9))
QVD_REGRA_CHAVE(G016, "infCTe", MesValido(chave))
QVD_REGRA_CHAVE(G017, "infCTe", ValidateCNPJ(Copy(chave, 7, 14)))
QVD_REGRA_CHAVE(G018, "infCTe", Copy(chave, 21, 2) == "57")
QVD_REGRA_CHAVE(G019, "infCTe", NumeroValido(chave))
QVD_REGRA_CHAVE(G020, "infCTe", !EmContingencia(aRow, "chCTe_49") || !chave.empty())
QVD_REGRA_CHAVE(G021, "infCTe", EmContingencia(aRow, "chCTe_49") || chave.empty())
QVD_REGRA_CHAVE(G022, "infNFe", FValidadorDigitoChave.Validar(chave))
QVD_REGRA_CHAVE(G023, "infNFe", AnoValido(chave, 5))
QVD_REGRA_CHAVE(G024, "infNFe", MesValido(chave))
QVD_REGRA_CHAVE(G025, "infNFe", ValidateCNPJ(Copy(chave, 7, 14)))
QVD_REGRA_CHAVE(G026, "infNFe", Copy(chave, 21, 2) == "55")
QVD_REGRA_CHAVE(G027, "infNFe", NumeroValido(chave))
QVD_REGRA_CHAVE(G028, "infNFe", Copy(chave, 7, 14) == Campo("CNPJ_26"))
QVD_REGRA_CHAVE(G029, "infNFe", !EmContingencia(aRow, "chNFe_58") || !chave.empty())
QVD_REGRA_CHAVE(G030, "infNFe", EmContingencia(aRow, "chNFe_58") || chave.empty())
QVD_REGRA_CHAVE(G031, "infNF", Copy(chave, 1, 14) == Campo("CNPJ_26"))
QVD_REGRA_CHAVE(G035a, "infNFComTransp", TqvdValidadorDigitoChave().Validar(chave))

#undef QVD_REGRA_CHAVE

void TqvdNFComRegraG032::execute() {
  if (!ValidateCNPJ(Campo("CNPJ_26")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG033::execute() {
  const std::string ie = Campo("IE_27");
  // An empty text, zeros only, and a text that is not a number all end in the same rejection; the
  // catch turns the conversion error into the rule's own exception. The value takes 64 bits
  // because a registration can exceed the 32-bit range.
  int64_t value = 0;
  try {
    value = ie.empty() ? 0 : StrToInt64(ie);
  } catch (const ::qvd::EqvdCheckParams&) {
    LancarExcecaoRegra();
  }
  if (value == 0)
    LancarExcecaoRegra();
}

// ---- the list and its factory

void TqvdNFComValidadorRegras::AplicarRegras() {
  for (const auto& rule : FRegras)
    rule->execute();
}

std::unique_ptr<TqvdNFComValidadorRegras>
TqvdNFComValidadorRegrasFactory::CreateValidadorRegras(TqvdNFComDataSet& aNFComDataset,
                                                       TVersaoManualNFCom aVersaoManual) {
  // The result is null, not an empty list, so the caller has to test it before running the rules.
  if (aVersaoManual != vm10)
    return nullptr;
  // The validator keeps a reference to the dataset, which must outlive it.
  auto validator = std::make_unique<TqvdNFComValidadorRegras>(aNFComDataset);
  auto add = [&]<class TRule>() {
    auto rule = std::make_unique<TRule>(aNFComDataset, aVersaoManual);
    rule->Initialize();
    validator->Regras().push_back(std::move(rule));
  };
// The table that gave the rules their texts is read again, this time to make one rule per row. The
// order of its rows is thus the order of the run, and a new row needs a class with its own
// execute.
#define QVD_REGRA(aId, aBase, aCodigo, aMensagem, aCampo) add.template operator()<TqvdNFComRegra##aId>();
#include "qvd/dataset/qvdNFComRegras.def"
#undef QVD_REGRA
  return validator;
}

} // namespace qvd::dataset
