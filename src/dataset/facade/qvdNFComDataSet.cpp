#include "qvd/dataset/qvdNFComDataSet.h"

#include <algorithm>
#include <typeinfo>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/dataset/qvdNFComValidadorRegras.h"
#include "qvd/nfcom/qvdNFComDataSetTexts.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdFileStamp.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvd/nfcom/qvdRIDudAPath.h"

namespace qvd::dataset {

using namespace ::qvd::nfcom;
using ::qvd::com::TqvdBStr;

namespace {

bool IsHandleOrLink(const ::qvd::TqvdField& aField) {
  return dynamic_cast<const TQvdNFComHandleField*>(&aField) ||
         dynamic_cast<const TQvdNFComFieldLink*>(&aField);
}

std::string Text(const TQvdXSDNFComClientDataSet& aDataSet, const char* aName) {
  return aDataSet.FieldByName(aName).AsString();
}

/// Puts a dataset in edit unless it already is being edited or inserted.
void EditRow(TQvdXSDNFComClientDataSet& aDataSet) {
  if (aDataSet.State() == ::qvd::TqvdDataSet::TState::dsBrowse)
    aDataSet.Edit();
}

/// The ICMS group an item's CST selects: "00", "20", "40" (also for 41), "51", "90", or "SN" for 90 with
/// indSN "1".
std::string GrupoICMS(TQvdXSDNFComClientDataSet& aDet, const std::string& aCST) {
  const std::optional<int32_t> cst = TryStrToInt(aCST);
  if (!cst || (*cst != 0 && *cst != 20 && *cst != 40 && *cst != 41 && *cst != 51 && *cst != 90))
    throw EqvdNFComRuleException("Valor inválido de CST: " + aCST);
  switch (*cst) {
  case 0:
    return "00";
  case 41:
    return "40";
  case 90:
    return Text(aDet, "indSN") == "1" ? "SN" : "90";
  default:
    return std::to_string(*cst);
  }
}

// A virtual field's value goes into the ICMS group fields named after it (vBC into vBC_ICMS00...): a number
// set on it is written with their decimal places. Only a field with "_ICMS" in its name can give them, so
// those are gathered once, in field order, for all of det's virtual fields.
class TGroupDecimalPlaces {
public:
  explicit TGroupDecimalPlaces(const TQvdXSDNFComClientDataSet& aDet) {
    for (size_t i = 0; i < aDet.FieldCount(); ++i)
      Add(aDet.Fields(i));
  }

  /// A field attached after the gathering comes after every field gathered, as it would in a scan.
  void Add(const ::qvd::TqvdField& aField) {
    // Only a "_" with four bytes after it can open "_ICMS": the bytes are read in place, as det's fields are
    // many and short.
    const std::string& name = aField.FieldName();
    for (size_t at = 0; at + 5 <= name.size(); ++at)
      if (name[at] == '_' && LowerChar(name[at + 1]) == 'i' && LowerChar(name[at + 2]) == 'c' &&
          LowerChar(name[at + 3]) == 'm' && LowerChar(name[at + 4]) == 's')
        FGroups.push_back({&aField, at});
  }

  std::optional<::qvd::nfcom::TqvdDecimalPlaces> Of(const std::string& aName) const {
    for (const TGroup& group : FGroups)
      if (group.At == aName.size() &&
          SameText(std::string_view(group.Field->FieldName()).substr(0, group.At), aName))
        if (auto* places = AsDecimalField(*group.Field))
          if (places->DecimalPlaces())
            return places->DecimalPlaces();
    return std::nullopt;
  }

private:
  // The fields the tree makes for det are string fields: that class is told by its type alone, without the
  // search through the hierarchy a cast does.
  static const ::qvd::nfcom::TRIDudAmlField* AsDecimalField(const ::qvd::TqvdField& aField) {
    if (typeid(aField) == typeid(::qvd::nfcom::TqvdXSDNFComStringField))
      return static_cast<const ::qvd::nfcom::TqvdXSDNFComStringField*>(&aField);
    return dynamic_cast<const ::qvd::nfcom::TRIDudAmlField*>(&aField);
  }
  // Each "_ICMS" in a field's name, in field order: a virtual field's name can only be what stands before it,
  // so lengths are compared before names, and the class is asked only of a field a name matches.
  struct TGroup {
    const ::qvd::TqvdField* Field;
    size_t At;
  };
  std::vector<TGroup> FGroups;
};

} // namespace

TqvdNFComDataSet::TqvdNFComDataSet() = default;

TqvdNFComDataSet::TqvdNFComDataSet(const std::string& AMappingFile, const std::string& AConfigSection) {
  FMappingFileName = AMappingFile;
  FConfigSection = AConfigSection;
  CreateDataSets();
}

TqvdNFComDataSet::~TqvdNFComDataSet() = default;

// ---- properties

std::string TqvdNFComDataSet::GetConfigSection() const {
  return FConfigSection;
}

std::string TqvdNFComDataSet::GetMappingFileName() const {
  return FMappingFileName;
}

void TqvdNFComDataSet::SetConfigSection(const std::string& Value) {
  FConfigSection = Value;
}

void TqvdNFComDataSet::SetMappingFileName(const std::string& Value) {
  FMappingFileName = Value;
}

std::string TqvdNFComDataSet::GetIdLote() const {
  return FIdLote;
}

std::string TqvdNFComDataSet::GetVersao() const {
  return FVersao;
}

void TqvdNFComDataSet::SetIdLote(const std::string& Value) {
  FIdLote = Value;
  FIdLoteInformado = true;
}

void TqvdNFComDataSet::SetVersao(const std::string& Value) {
  FVersao = Value;
}

void TqvdNFComDataSet::SetValidaRegrasNegocio(bool Value) {
  FValidaRegrasNegocio = Value;
}

std::string TqvdNFComDataSet::GetDiretorioLogErro() const {
  std::string folder = ::qvd::nfcom::ExpandPath(FDiretorioLogErro);
  if (folder.empty())
    folder = ::qvd::nfcom::GetActualDir();
  return folder;
}

void TqvdNFComDataSet::SetDiretorioLogErro(const std::string& Value) {
  FDiretorioLogErro = Value;
  SetGLOBAL_DiretorioLogErro(::qvd::IncludeTrailingPathDelimiter(GetDiretorioLogErro()));
}

// ---- the tree

void TqvdNFComDataSet::VerificaDataSets() const {
  if (!FXsdDataSet)
    throw EqvdNFComDataSetNaoEncontradoException(textos::cListaNaoCriada);
}

TQvdXSDNFComClientDataSet& TqvdNFComDataSet::GetDataSetNFCom() {
  TQvdXSDNFComClientDataSet* nfcom = FXsdDataSet ? FXsdDataSet->GetDataSetByName("NFCom") : nullptr;
  if (!nfcom)
    throw EqvdNFComDataSetNaoEncontradoException("Não foi possível encontrar o dataset NFCom");
  return *nfcom;
}

TqvdXSDNFComDataset& TqvdNFComDataSet::GetXsdDataSet(const std::string&) {
  VerificaDataSets();
  return *FXsdDataSet;
}

void TqvdNFComDataSet::DoBeforeCreateNewDataSet(TQvdXSDNFComClientDataSet& aDataSet) {
  RedimensionarCamposGrandesNFCom(aDataSet);
  if (aDataSet.Name() != "det")
    return;
  TGroupDecimalPlaces places(aDataSet);
  for (const std::string& pair : FXsdDataSet->VirtualFieldsList()) {
    const std::string name = TqvdXSDNFComDataset::GetFieldNameList(pair);
    if (name.empty() || aDataSet.FindField(name))
      continue;
    auto field = std::make_unique<TqvdXSDNFComVirtualStringField>(aDataSet, name, 256);
    field->SetDecimalPlaces(places.Of(name));
    field->SetDisplayLabel(name);
    field->SetXPath({name});
    field->SetGenerateFieldInXML(false);
    places.Add(*field);
    aDataSet.AttachMadeField(std::move(field));
  }
}

void TqvdNFComDataSet::CreateDataSets() {
  // The build reads the mapping and schema files and writes nothing: each is looked at once.
  const ::qvd::TqvdOneLookPerName looks;
  FXsdDsList.clear();
  auto last = std::move(FXsdDataSet);
  FXsdDataSet = ::qvd::nfcom::NewXSDNFComDataset();
  FXsdDsList.push_back(FXsdDataSet.get());
  try {
    // The last tree's datasets, emptied, are made again into the new tree where it has the same structure.
    if (last)
      FXsdDataSet->TakeDataSetsOf(*last);
    last.reset();
    FXsdDataSet->SetGovUtils(GovUtils());
    FXsdDataSet->SetConfigSection(FConfigSection);
    FXsdDataSet->SetMappingFileName(FMappingFileName);
    // This class's own handler looks at nothing but its dataset; a descendant's may look further.
    FXsdDataSet->SetBeforeCreateNewDataSet(
        [this](TQvdXSDNFComClientDataSet& aDataSet) { DoBeforeCreateNewDataSet(aDataSet); },
        typeid(*this) == typeid(TqvdNFComDataSet));
    FXsdDataSet->CreateXSDDataset();
  } catch (...) {
    // A tree that could not be built is no tree: the next call asks for CreateDataSets again.
    FXsdDsList.clear();
    FXsdDataSet.reset();
    throw;
  }
}

void TqvdNFComDataSet::AplicarRegrasNegocio() {
  const TVersaoManualNFCom version = StrToVersaoManual(GetVersao());
  std::unique_ptr<TqvdNFComValidadorRegras> validator =
      TqvdNFComValidadorRegrasFactory::CreateValidadorRegras(*this, version);
  if (validator)
    validator->AplicarRegras();
}

// ---- the batch and its parts

TQvdXSDNFComClientDataSetHandler& TqvdNFComDataSet::BatchHandler() {
  VerificaDataSets();
  return FXsdDataSet->DataSetByName("enviNFCom");
}

void TqvdNFComDataSet::Incluir() {
  VerificaDataSets();
  if (FState != NFComBrowse)
    throw EqvdNFComDataSetIncluirException(textos::cInclusaoNaoPermitida);
  IncluirParte("enviNFCom");
  FState = NFComAppend;
}

void TqvdNFComDataSet::Editar() {
  VerificaDataSets();
  if (FState != NFComBrowse)
    throw EqvdNFComDataSetEditarException(textos::cEdicaoNaoPermitida);
  TQvdXSDNFComClientDataSetHandler& batch = BatchHandler();
  if (batch.Count() > 0) {
    const bool opened = batch.State() == ::qvd::TqvdDataSet::TState::dsBrowse;
    batch.Editar();
    try {
      batch.Campo("versao").SetAsString(GetVersao());
      if (FIdLoteInformado)
        batch.Campo("idLote").SetAsString(GetIdLote());
      batch.Salvar();
    } catch (...) {
      if (opened)
        batch.Cancelar();
      throw;
    }
  }
  FState = NFComEdit;
}

void TqvdNFComDataSet::Salvar() {
  VerificaDataSets();
  SalvarParte("enviNFCom");
  PreencherCamposCalculados(GetDataSetNFCom());
  if (FValidaRegrasNegocio)
    AplicarRegrasNegocio();
  FState = NFComBrowse;
}

void TqvdNFComDataSet::Cancelar() {
  VerificaDataSets();
  FXsdDataSet->GetDataSetList().CancelDataSetsInList();
  FState = NFComBrowse;
}

void TqvdNFComDataSet::IncluirParte(const std::string& aNomeParte) {
  VerificaDataSets();
  TQvdXSDNFComClientDataSetHandler& handler = Parte(aNomeParte);
  if (!Win1252SameText(aNomeParte, "enviNFCom")) {
    handler.Incluir();
    return;
  }
  if (handler.Count() > 0)
    throw EqvdNFComDataSetIncluirException(textos::cMaisDeUmaNFCom);
  handler.Incluir();
  handler.Campo("versao").SetAsString(GetVersao());
  handler.Campo("idLote").SetAsString(GetIdLote());
}

void TqvdNFComDataSet::EditarParte(const std::string& aNomeParte) {
  if (FState == NFComBrowse)
    throw EqvdNFComDataSetEditarException(textos::cEdicaoSemPrincipal);
  Parte(aNomeParte).Editar();
}

void TqvdNFComDataSet::SalvarParte(const std::string& aNomeParte) {
  VerificaDataSets();
  Parte(aNomeParte).Salvar();
}

TQvdXSDNFComClientDataSetHandler& TqvdNFComDataSet::Parte(const std::string& aNomeParte) {
  VerificaDataSets();
  const std::vector<std::string> pieces = SplitString(aNomeParte, ".");
  if (pieces.size() == 2)
    return GetXsdDataSet(pieces[0]).DataSetByName(pieces[1]);
  for (TqvdXSDNFComDataset* tree : FXsdDsList) {
    std::vector<TQvdXSDNFComClientDataSet*> candidates;
    ::qvd::nfcom::TqvdXsdNFComDatasetList& list = tree->GetDataSetList();
    for (int32_t i = 0; i < list.Count(); ++i)
      if (Win1252SameText(list.GetItems(i).Name(), aNomeParte))
        candidates.push_back(&list.GetItems(i));
    if (candidates.empty())
      continue;
    if (candidates.size() == 1)
      return tree->DataSetByName(aNomeParte);
    // The same element name under different parents: the one whose master row is open.
    TQvdXSDNFComClientDataSetHandler* found = nullptr;
    for (TQvdXSDNFComClientDataSet* candidate : candidates) {
      const ::qvd::TqvdDataSet* master = candidate->Master();
      if (!master || (master->State() != ::qvd::TqvdDataSet::TState::dsEdit &&
                      master->State() != ::qvd::TqvdDataSet::TState::dsInsert))
        continue;
      if (found)
        throw EqvdNFComDataSetNaoEncontradoException::CreateFmt("Dataset \"%s\" não deveria estar aberto",
                                                                {found->Name});
      found = &tree->DataSetByXPath(candidate->GetXPath());
    }
    if (found)
      return *found;
  }
  throw EqvdNFComDataSetNaoEncontradoException::CreateFmt(textos::cParteNaoEncontrada, {aNomeParte});
}

TQvdXSDNFComCustomStringField& TqvdNFComDataSet::Campo(const std::string& ANome) {
  VerificaDataSets();
  for (TqvdXSDNFComDataset* tree : FXsdDsList) {
    ::qvd::nfcom::TqvdXsdNFComDatasetList& list = tree->GetDataSetList();
    for (int32_t i = 0; i < list.Count(); ++i) {
      ::qvd::TqvdField* field = list.GetItems(i).FindField(ANome);
      if (!field || IsHandleOrLink(*field))
        continue;
      auto* text = dynamic_cast<TQvdXSDNFComCustomStringField*>(field);
      if (!text)
        throw ::qvd::Exception("Invalid class typecast");
      return *text;
    }
  }
  throw EqvdNFComDataSetCampoNaoEncontradoException::CreateFmt(textos::cCampoNaoEncontrado, {ANome});
}

bool TqvdNFComDataSet::CampoExiste(const std::string& ANome) {
  VerificaDataSets();
  for (TqvdXSDNFComDataset* tree : FXsdDsList) {
    ::qvd::nfcom::TqvdXsdNFComDatasetList& list = tree->GetDataSetList();
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list.GetItems(i).FindField(ANome))
        return true;
  }
  return false;
}

std::string TqvdNFComDataSet::LoteNFCom() {
  VerificaDataSets();
  PreencherCamposCalculados(GetDataSetNFCom());
  std::string text;
  {
    text = FXsdDataSet->AsXML();
    // The writer's text is nearly always in the form a load and write would give back: the parse, many times
    // the text's size for a large batch, is taken only when it would change something. The tree is then the
    // thread's smaller one, and it goes before the runtime's copy of the text and the compression's own
    // copies are made; the text it is built from leaves the spare room it grew with first.
    if (!TqvdNFComCustomXML::ReadsBackUnchanged(text)) {
      TqvdRIDudAPath document;
      text.shrink_to_fit();
      document.SetXmlOnThisThread(text);
      std::string().swap(text);
      text = document.GetXml();
    }
  }
  // The engine's CompressXml is the foundation's CompressXML behind a crossing that carries the text as
  // UTF-16 both ways, four copies of a text that may be megabytes: UTF-8, which the writer gives, comes back
  // from the crossing as it went, so it is compressed here. Other bytes take the crossing, which replaces
  // them.
  if (::qvd::IsValidUtf8(text))
    return ::qvd::CompressXML(text);
  const TqvdBStr xml(text);
  std::string().swap(text);
  return GovUtils().CompressXml(xml);
}

const ::qvd::gov::IqvdGovUtilsClient& TqvdNFComDataSet::GovUtils() {
  if (!FUtils)
    FUtils = CreateGovUtils();
  return FUtils;
}

std::string TqvdNFComDataSet::LoadFromTX2(std::string aTX2) {
  VerificaDataSets();
  if (Win1252ContainsText(aTX2, "INCLUIRNFCOM"))
    FXsdDataSet->LoadFromTx2Content(aTX2);
  else
    FXsdDataSet->LoadFromTx2(aTX2);
  // Loaded, a large TX2 would only stand beside the batch's tree.
  std::string().swap(aTX2);
  return LoteNFCom();
}

// ---- the batch rows

void TqvdNFComDataSet::First() {
  BatchHandler().First();
}

void TqvdNFComDataSet::Last() {
  BatchHandler().Last();
}

void TqvdNFComDataSet::Next() {
  BatchHandler().Next();
}

void TqvdNFComDataSet::Prior() {
  BatchHandler().Prior();
}

bool TqvdNFComDataSet::Eof() {
  return BatchHandler().Eof();
}

int32_t TqvdNFComDataSet::Count() {
  return BatchHandler().Count();
}

void TqvdNFComDataSet::EmptyDataSets() {
  VerificaDataSets();
  for (TqvdXSDNFComDataset* tree : FXsdDsList)
    tree->GetDataSetList().CleanDataSetsInList();
}

// ---- the fill before the XML

void TqvdNFComDataSet::PreencherCamposCalculados(TQvdXSDNFComClientDataSet& aNFCom) {
  TqvdXSDNFComDataset& tree = *FXsdDataSet;
  TQvdXSDNFComClientDataSet* det = tree.GetDataSetByName("det");
  aNFCom.First();
  while (!aNFCom.Eof()) {
    if (!Trim(Text(aNFCom, "Id")).empty()) {
      aNFCom.Next();
      continue;
    }
    if (!det)
      throw EqvdNFComDataSetNaoEncontradoException("Não foi possível encontrar o dataset det");
    auto campo = [&](const char* aNome) { return Trim(Text(aNFCom, aNome)); };
    TqvdChaveNFCom partes{.cUF = campo("cUF"),
                          .CNPJ = campo("CNPJ"),
                          .Modelo = campo("mod"),
                          .Serie = campo("serie"),
                          .nNFCom = campo("nNF"),
                          .tpEmis = campo("tpEmis"),
                          .nSiteAutoriz = campo("nSiteAutoriz"),
                          .cNF = campo("cNF"),
                          .dhEmi = campo("dhEmi")};
    if (CharLength(partes.CNPJ) == 11)
      partes.CNPJ = "000" + partes.CNPJ;
    const std::string key = CalculaChave(partes, tree.GetGovUtils());
    EditRow(aNFCom);
    try {
      aNFCom.FieldByName("Id").SetAsString("NFCom" + key);
      aNFCom.FieldByName("cDV").SetAsString(key.substr(key.size() - 1));
      PreencherItens(tree, *det);
    } catch (...) {
      // Nothing of this document is half done: a retry computes its key and groups again.
      if (det->State() != ::qvd::TqvdDataSet::TState::dsBrowse)
        det->Cancel();
      aNFCom.Cancel();
      throw;
    }
    aNFCom.Post();
    aNFCom.Next();
  }
}

void TqvdNFComDataSet::PreencherItens(TqvdXSDNFComDataset& aTree, TQvdXSDNFComClientDataSet& aDet) {
  const int32_t virtuals = static_cast<int32_t>(aTree.VirtualFieldsList().size());
  // Editing and posting rows neither adds nor frees fields: each group's pairs of a virtual field and its
  // group field are looked up at the group's first item, for every item of thousands.
  struct TGroup {
    std::string Suffix;
    std::vector<std::pair<::qvd::TqvdField*, ::qvd::TqvdField*>> Fields;
  };
  std::vector<TGroup> groups;
  std::vector<std::string> names;
  aDet.First();
  while (!aDet.Eof()) {
    const std::string cst = Text(aDet, "CST");
    if (Trim(cst).empty()) {
      aDet.Next();
      continue;
    }
    const std::string suffix = "_ICMS" + GrupoICMS(aDet, cst);
    EditRow(aDet);
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const TGroup& g) { return g.Suffix == suffix; });
    if (group == groups.end()) {
      if (names.empty())
        for (int32_t i = 0; i < virtuals; ++i)
          names.push_back(aTree.GetFieldNameVirtualFieldsList(i));
      TGroup made{suffix, {}};
      for (const std::string& name : names)
        if (::qvd::TqvdField* target = aDet.FindField(name + suffix))
          made.Fields.emplace_back(&aDet.FieldByName(name), target);
      group = groups.insert(groups.end(), std::move(made));
    }
    for (const auto& [source, target] : group->Fields)
      target->SetAsString(source->AsString());
    aDet.Post();
    aDet.Next();
  }
}

} // namespace qvd::dataset
