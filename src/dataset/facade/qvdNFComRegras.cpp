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
using ::qvd::com::OleCheck;
using ::qvd::com::TqvdBStr;

namespace {

/// Characters aPos (from 1) to aPos + aLength - 1 of a UTF-8 text, cut at its end.
std::string Copy(std::string_view aText, size_t aPos, size_t aLength) {
  std::string out;
  size_t index = 1;
  size_t at = 0;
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
  const size_t first = aText.find_first_not_of('0');
  if (first == std::string::npos)
    return aText.empty() ? aText : "0";
  return aText.substr(first);
}

/// The last two digits of the clock's year.
int32_t AnoCorrente() {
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
  static constexpr const char* kValidos[] = {"4305871", "2201919", "2202251", "2201988", "2611533",
                                             "3117836", "3152131", "5203939", "5203962"};
  if (CharLength(aCodigo) != 7 || !TryStrToInt(aCodigo))
    return false;
  if (std::find(std::begin(kValidos), std::end(kValidos), aCodigo) != std::end(kValidos))
    return true;
  if (!UFValida(Copy(aCodigo, 1, 2)))
    return false;
  const std::optional<int32_t> middle = TryStrToInt(Copy(aCodigo, 3, 4));
  if (!middle || *middle == 0)
    return false;
  int32_t sum = 0;
  for (size_t i = 1; i <= 6; ++i) {
    const std::optional<int32_t> digit = TryStrToInt(Copy(aCodigo, i, 1));
    if (!digit)
      return false;
    const int32_t product = *digit * (i % 2 == 1 ? 1 : 2);
    sum += product / 10 + product % 10;
  }
  int32_t expected = 10 - sum % 10;
  if (expected == 10)
    expected = 0;
  const std::optional<int32_t> given = TryStrToInt(Copy(aCodigo, 7, 1));
  return given && *given == expected;
}

bool TqvdValidadorDigitoChave::Validar(const std::string& aChave) const {
  static constexpr int32_t kPesos[] = {4, 3, 2, 9, 8, 7, 6, 5};
  if (CharLength(aChave) != 44)
    return false;
  int32_t sum = 0;
  for (size_t i = 1; i <= 43; ++i) {
    const std::optional<int32_t> digit = TryStrToInt(Copy(aChave, i, 1));
    if (!digit)
      return false;
    sum += *digit * kPesos[(i - 1) % 8];
  }
  const int32_t rest = sum % 11;
  const int32_t expected = rest < 2 ? 0 : 11 - rest;
  const std::optional<int32_t> given = TryStrToInt(Copy(aChave, 44, 1));
  return given && *given == expected;
}

// ---- the rule base

TqvdNFComRegra::TqvdNFComRegra(TqvdNFComDataSet& aDataset, TVersaoManualNFCom aVersaoManual)
    : FGovUtils(CreateGovUtils()), FNFComDataset(aDataset), FVersaoManual(aVersaoManual) {}

TqvdNFComRegra::~TqvdNFComRegra() = default;

void TqvdNFComRegra::Dados(const char* aNome, const char* aCodigo, const char* aMensagem,
                           const char* aNomeCampo) {
  FNome = aNome;
  FCodigo = aCodigo;
  FMensagem = aMensagem;
  FNomeCampo = aNomeCampo;
}

void TqvdNFComRegra::LancarExcecaoRegra() const {
  const std::string hint = FNomeCampo.empty() ? std::string() : "Verifique o Campo: " + FNomeCampo;
  throw EqvdNFComRuleException::CreateFmt("[%s]: %s - %s.\r\n%s", {FNome, FCodigo, FMensagem, hint});
}

std::string TqvdNFComRegra::Campo(const std::string& aNome) const {
  return FNFComDataset.Campo(aNome).AsString();
}

bool TqvdNFComRegra::ValidateCNPJ(const std::string& aCNPJ) const {
  ::qvd::com::VARIANT_BOOL valid = ::qvd::com::VARIANT_FALSE;
  OleCheck(FGovUtils->ValidateCNPJ(TqvdBStr(aCNPJ).Get(), &valid));
  return valid != ::qvd::com::VARIANT_FALSE;
}

// ---- single fields

void TqvdNFComRegraG004::InicializaDadosRegra() {
  Dados("G004", "494", "Rejeição: Processo de emissão informado inválido", "procEmi_16");
}
void TqvdNFComRegraG004::execute() {
  const std::string value = Campo("procEmi_16");
  if (value != "0" && value != "3")
    LancarExcecaoRegra();
}

void TqvdNFComRegraG005::InicializaDadosRegra() {
  Dados("G005", "227", "Rejeição: Erro na composição do Campo ID", "Id_3");
}
void TqvdNFComRegraG005::execute() {
  const std::string id = Campo("Id_3");
  if (CharLength(id) < 49 || Copy(id, 1, 5) != "NFCom")
    LancarExcecaoRegra();
  const TqvdDecodeChaveNFCom key = DecodeChave(Copy(id, 6, 44), FVersaoManual);
  auto expectedYearMonth = [&] {
    const std::string dhEmi = Campo("dhEmi_14");
    return CharLength(dhEmi) > 6 ? Copy(dhEmi, 3, 2) + Copy(dhEmi, 6, 2) : std::string();
  };
  auto number = [](const std::string& aText) { return SemZerosEsquerda(aText); };
  // In this order; the first difference rejects and the fields after it are not read.
  if (key.cUF != Campo("cUF_5") || key.AAMM != expectedYearMonth() || key.CNPJ != Campo("CNPJ_26") ||
      key.Modelo != Campo("mod_8") || number(key.Serie) != number(Campo("serie_9")) ||
      number(key.nNFCom) != number(Campo("nMDF_10")) || key.tpEmis != Campo("tpEmis_15") ||
      number(key.cNF) != number(Campo("cMDF_11")) || key.cDV != Campo("cDV_12"))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG006::InicializaDadosRegra() {
  Dados("G006", "253", "Rejeição: Digito Verificador da chave de acesso composta inválido", "Id_3");
}
void TqvdNFComRegraG006::execute() {
  const TqvdDecodeChaveNFCom key = DecodeChave(Copy(Campo("Id_3"), 6, 44), FVersaoManual);
  const std::string body =
      key.cUF + key.AAMM + key.CNPJ + key.Modelo + key.Serie + key.nNFCom + key.tpEmis + key.cNF;
  if (DigVerificador(body, 9, false) != key.cDV)
    LancarExcecaoRegra();
}

void TqvdNFComRegraG007::InicializaDadosRegra() {
  Dados("G007", "579", "Rejeição: Versão informada para o modal não suportada", "versaoModal_42");
}
void TqvdNFComRegraG007::execute() {
  if (FVersaoManual == vm10 && Campo("versaoModal_42") != "1.00")
    LancarExcecaoRegra();
}

void TqvdNFComRegraG009::InicializaDadosRegra() {
  Dados("G009", "455", "Rejeição: Código de Município de Carregamento do MDF-e: dígito inválido",
        "cMunCarrega_21");
}
void TqvdNFComRegraG009::execute() {
  if (!FValidadorCodigoMunicipio.Validar(Campo("cMunCarrega_21")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG010::InicializaDadosRegra() {
  Dados("G010", "456", "Rejeição: Código de Município diverge da UF de Carregamento do MDF-e",
        "cMunCarrega_21");
}
void TqvdNFComRegraG010::execute() {
  if (Copy(Campo("cMunCarrega_21"), 1, 2) != SiglaUFToCodigo(Campo("UFIni_18")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG010a::InicializaDadosRegra() {
  Dados("G010a", "685", "Rejeição: Munícípio de carregamento duplicado no MDF-e ", "cMunCarrega_21");
}
void TqvdNFComRegraG010a::execute() {
  TListaSemRepeticao codes;
  PercorreParte("infMunCarrega", [&](TQvdXSDNFComClientDataSetHandler& aPart) {
    if (!codes.Add(Trim(aPart.Campo("cMunCarrega_21").AsString())))
      LancarExcecaoRegra();
  });
}

void TqvdNFComRegraG011::InicializaDadosRegra() {
  Dados("G011", "611", "Rejeição: Código de Município de descarregamento: dígito inválido",
        "cMunDescarga_46");
}
void TqvdNFComRegraG011::execute() {
  if (!FValidadorCodigoMunicipio.Validar(Campo("cMunDescarga_46")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG012::InicializaDadosRegra() {
  Dados("G012", "612", "Rejeição: Código de Município diverge da UF de descarregamento do MDF-e",
        "cMunDescarga_46");
}
void TqvdNFComRegraG012::execute() {
  if (Copy(Campo("cMunDescarga_46"), 1, 2) != SiglaUFToCodigo(Campo("UFFim_19")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG012a::InicializaDadosRegra() {
  Dados("G012a", "680", "Rejeição: Munícípio de descarregamento duplicado no MDF-e", "cMunDescarga_46");
}
void TqvdNFComRegraG012a::execute() {
  TListaSemRepeticao codes;
  PercorreParte("infMunDescarga", [&](TQvdXSDNFComClientDataSetHandler& aPart) {
    if (!codes.Add(aPart.Campo("cMunDescarga_46").AsString()))
      LancarExcecaoRegra();
  });
}

void TqvdNFComRegraG013::InicializaDadosRegra() {
  Dados("G013", "616", "Rejeição: Nenhum grupo de documentos foi informado (CT-e, CT, NF-e, NF)", "");
}
void TqvdNFComRegraG013::execute() {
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
      bool added = false;
      try {
        added = keys.Add(Trim(documents.Campo(aCampo).AsString()));
      } catch (...) {
      }
      if (!added)
        aRejeita();
      documents.Next();
    }
    if (batch.Campo("UFIni_18").AsString() == batch.Campo("UFFim_19").AsString())
      keys.Clear();
    unloading.Next();
  }
}

} // namespace

void TqvdNFComRegraG013c::InicializaDadosRegra() {
  Dados("G013c", "668", "Rejeição: chave de acesso CT-e duplicada no MDF-e", "chCTe_49");
}
void TqvdNFComRegraG013c::execute() {
  ChavesDuplicadas(FNFComDataset, "infCTe", "chCTe_49", [this] { LancarExcecaoRegra(); });
}

void TqvdNFComRegraG013d::InicializaDadosRegra() {
  Dados("G013d", "669", "Rejeição: Chave de acesso de NF-e duplicada no MDF-e", "chNFe_58");
}
void TqvdNFComRegraG013d::execute() {
  ChavesDuplicadas(FNFComDataset, "infNFe", "chNFe_58", [this] { LancarExcecaoRegra(); });
}

// ---- key families: every row of one part

namespace {

bool AnoValido(const std::string& aChave, int32_t aMinimo) {
  const int32_t year = StrToInt(Copy(aChave, 3, 2));
  return year >= aMinimo && year <= AnoCorrente();
}

bool MesValido(const std::string& aChave) {
  const int32_t month = StrToInt(Copy(aChave, 5, 2));
  return month != 0 && month <= 12;
}

bool NumeroValido(const std::string& aChave) {
  return StrToInt(Copy(aChave, 26, 9)) != 0;
}

} // namespace

#define QVD_REGRA_CHAVE(aClass, aName, aCode, aField, aMessage, aPart, aCheck)                               \
  void aClass::InicializaDadosRegra() {                                                                      \
    Dados(aName, aCode, aMessage, aField);                                                                   \
  }                                                                                                          \
  void aClass::execute() {                                                                                   \
    PercorreParte(aPart, [&](TQvdXSDNFComClientDataSetHandler& aRow) {                                       \
      const std::string chave = aRow.Campo(aField).AsString();                                               \
      (void)chave;                                                                                           \
      if (!(aCheck))                                                                                         \
        LancarExcecaoRegra();                                                                                \
    });                                                                                                      \
  }

QVD_REGRA_CHAVE(TqvdNFComRegraG014, "G014", "601", "chCTe_49",
                "Rejeição: Chave de acesso do CT-e informado inválida", "infCTe",
                FValidadorDigitoChave.Validar(chave))
QVD_REGRA_CHAVE(TqvdNFComRegraG015, "G015", "617", "chCTe_49",
                "Rejeição: Chave de acesso de CT-e inválida (Ano < 2009 ou Ano maior que Ano corrente)",
                "infCTe", AnoValido(chave, 9))
QVD_REGRA_CHAVE(TqvdNFComRegraG016, "G016", "618", "chCTe_49",
                "Rejeição: Chave de acesso de CT-e inválida (Mês = 0 ou Mês > 12)", "infCTe",
                MesValido(chave))
QVD_REGRA_CHAVE(TqvdNFComRegraG017, "G017", "619", "chCTe_49",
                "Rejeição: Chave de acesso de CT-e inválida (CNPJ zerado ou digito inválido)", "infCTe",
                ValidateCNPJ(Copy(chave, 7, 14)))
QVD_REGRA_CHAVE(TqvdNFComRegraG018, "G018", "620", "chCTe_49",
                "Rejeição: Chave de acesso de CT-e inválida (modelo diferente de 57)", "infCTe",
                Copy(chave, 21, 2) == "57")
QVD_REGRA_CHAVE(TqvdNFComRegraG019, "G019", "621", "chCTe_49",
                "Rejeição: Chave de acesso de CT-e inválida (numero CT = 0)", "infCTe", NumeroValido(chave))
QVD_REGRA_CHAVE(TqvdNFComRegraG020, "G020", "602", "SegCodBarra_50",
                "Rejeição: Segundo Código de Barras deve ser informado para CT-e em contingência", "infCTe",
                Copy(aRow.Campo("chCTe_49").AsString(), 35, 1) == "1" ||
                    !aRow.Campo("SegCodBarra_50").AsString().empty())
QVD_REGRA_CHAVE(TqvdNFComRegraG021, "G021", "603", "SegCodBarra_50",
                "Rejeição: Segundo Código de Barras não deve ser informado para CT-e Normal", "infCTe",
                Copy(aRow.Campo("chCTe_49").AsString(), 35, 1) != "1" ||
                    aRow.Campo("SegCodBarra_50").AsString().empty())
QVD_REGRA_CHAVE(TqvdNFComRegraG022, "G022", "604", "chNFe_58",
                "Rejeição: Chave de acesso de NF-e informada inválida", "infNFe",
                FValidadorDigitoChave.Validar(chave))
QVD_REGRA_CHAVE(TqvdNFComRegraG023, "G023", "622", "chNFe_58",
                "Rejeição: Chave de acesso de NF-e inválida (Ano < 2005 ou Ano maior que Ano corrente)",
                "infNFe", AnoValido(chave, 5))
QVD_REGRA_CHAVE(TqvdNFComRegraG024, "G024", "623", "chNFe_58",
                "Rejeição: Chave de acesso de NF-e inválida (Mês = 0 ou Mês > 12)", "infNFe",
                MesValido(chave))
QVD_REGRA_CHAVE(TqvdNFComRegraG025, "G025", "624", "chNFe_58",
                "Rejeição: Chave de acesso de NF-e inválida (CNPJ zerado ou digito inválido)", "infNFe",
                ValidateCNPJ(Copy(chave, 7, 14)))
QVD_REGRA_CHAVE(TqvdNFComRegraG026, "G026", "625", "chNFe_58",
                "Rejeição: Chave de acesso de NF-e inválida (modelo diferente de 55)", "infNFe",
                Copy(chave, 21, 2) == "55")
QVD_REGRA_CHAVE(TqvdNFComRegraG027, "G027", "626", "chNFe_58",
                "Rejeição: Chave de acesso de NF-e inválida (numero NF = 0)", "infNFe", NumeroValido(chave))
QVD_REGRA_CHAVE(TqvdNFComRegraG028, "G028", "605", "chNFe_58",
                "Rejeição: NF-e emitida por empresa diferente da empresa emitente do MDF-e", "infNFe",
                Copy(chave, 7, 14) == Campo("CNPJ_26"))
QVD_REGRA_CHAVE(TqvdNFComRegraG029, "G029", "606", "SegCodBarra_59",
                "Rejeição: Segundo Código de Barras deve ser informado para NF-e em contingência", "infNFe",
                Copy(aRow.Campo("chNFe_58").AsString(), 35, 1) == "1" ||
                    !aRow.Campo("SegCodBarra_59").AsString().empty())
QVD_REGRA_CHAVE(TqvdNFComRegraG030, "G030", "607", "SegCodBarra_59",
                "Rejeição: Segundo Código de Barras não deve ser informado para NF-e Normal", "infNFe",
                Copy(aRow.Campo("chNFe_58").AsString(), 35, 1) != "1" ||
                    aRow.Campo("SegCodBarra_59").AsString().empty())
QVD_REGRA_CHAVE(TqvdNFComRegraG031, "G031", "608", "CNPJ_61",
                "Rejeição: NF emitida por empresa diferente da empresa emitente do MDF-e", "infNF",
                Copy(chave, 1, 14) == Campo("CNPJ_26"))
QVD_REGRA_CHAVE(TqvdNFComRegraG035a, "G035a", "679", "chNFCom_130",
                "Rejeição: Chave de acesso do MDF-e informado inválida", "infNFComTransp",
                TqvdValidadorDigitoChave().Validar(chave))

#undef QVD_REGRA_CHAVE

void TqvdNFComRegraG032::InicializaDadosRegra() {
  Dados("G032", "207", "Rejeição: CNPJ do emitente inválido", "CNPJ_26");
}
void TqvdNFComRegraG032::execute() {
  if (!ValidateCNPJ(Campo("CNPJ_26")))
    LancarExcecaoRegra();
}

void TqvdNFComRegraG033::InicializaDadosRegra() {
  Dados("G033", "229", "Rejeição: IE do emitente não informada", "IE_27");
}
void TqvdNFComRegraG033::execute() {
  const std::string ie = Campo("IE_27");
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
  if (aVersaoManual != vm10)
    return nullptr;
  auto validator = std::make_unique<TqvdNFComValidadorRegras>(aNFComDataset);
  auto add = [&]<class TRule>() {
    auto rule = std::make_unique<TRule>(aNFComDataset, aVersaoManual);
    rule->Initialize();
    validator->Regras().push_back(std::move(rule));
  };
  add.template operator()<TqvdNFComRegraG004>();
  add.template operator()<TqvdNFComRegraG005>();
  add.template operator()<TqvdNFComRegraG006>();
  add.template operator()<TqvdNFComRegraG007>();
  add.template operator()<TqvdNFComRegraG009>();
  add.template operator()<TqvdNFComRegraG010>();
  add.template operator()<TqvdNFComRegraG010a>();
  add.template operator()<TqvdNFComRegraG011>();
  add.template operator()<TqvdNFComRegraG012>();
  add.template operator()<TqvdNFComRegraG012a>();
  add.template operator()<TqvdNFComRegraG013>();
  add.template operator()<TqvdNFComRegraG013c>();
  add.template operator()<TqvdNFComRegraG013d>();
  add.template operator()<TqvdNFComRegraG014>();
  add.template operator()<TqvdNFComRegraG015>();
  add.template operator()<TqvdNFComRegraG016>();
  add.template operator()<TqvdNFComRegraG017>();
  add.template operator()<TqvdNFComRegraG018>();
  add.template operator()<TqvdNFComRegraG019>();
  add.template operator()<TqvdNFComRegraG020>();
  add.template operator()<TqvdNFComRegraG021>();
  add.template operator()<TqvdNFComRegraG022>();
  add.template operator()<TqvdNFComRegraG023>();
  add.template operator()<TqvdNFComRegraG024>();
  add.template operator()<TqvdNFComRegraG025>();
  add.template operator()<TqvdNFComRegraG026>();
  add.template operator()<TqvdNFComRegraG027>();
  add.template operator()<TqvdNFComRegraG028>();
  add.template operator()<TqvdNFComRegraG029>();
  add.template operator()<TqvdNFComRegraG030>();
  add.template operator()<TqvdNFComRegraG031>();
  add.template operator()<TqvdNFComRegraG032>();
  add.template operator()<TqvdNFComRegraG033>();
  add.template operator()<TqvdNFComRegraG035a>();
  return validator;
}

} // namespace qvd::dataset
