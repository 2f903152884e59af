/*
 * Loads an NFCom document from a TX2 or XML source, file or text, into datasets built from an XSD,
 * and writes those datasets out again as XML. The build settings come from one section of an INI
 * mapping file. A load sets the file type, then the source, builds the datasets if there are none
 * yet, and lets a converter fill them. The converter is created on first need and dropped when the
 * file type changes. A file name, once set, wins over text content, so the loads from text clear
 * it.
 */
#include "qvd/nfcom/qvdXsdNFComDataset.h"

#include <algorithm>
#include <filesystem>

#include "qvd/foundation/qvdIniFile.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComDataSetTexts.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"
#include "qvdXsdNFComCustomDataset_Internal.h"

namespace qvd::nfcom {

namespace {

// Picks out the fields GenerateMapping must leave out: row handles and links to other datasets,
// which have no mapping line of their own.
bool IsHandleOrLink(::qvd::TqvdField& aField) {
  return dynamic_cast<TQvdNFComHandleField*>(&aField) || dynamic_cast<TQvdNFComFieldLink*>(&aField);
}

} // namespace

TqvdXSDNFComDataset::TqvdXSDNFComDataset() {
  // The callback keeps a plain pointer to this object, so it must not be called once the object is
  // gone.
  SetBeforeReadRecord([this](TQvdXSDNFComClientDataSet& aDataSet) { BeforeReadRecord(aDataSet); });
}

// Expands and checks the path before any setting is touched. Since it delegates to the default
// constructor, an exception thrown in this body still runs the destructor.
TqvdXSDNFComDataset::TqvdXSDNFComDataset(const std::string& aMappingFile, const std::string& aConfigSection,
                                         bool ACreateDatasets)
    : TqvdXSDNFComDataset() {
  const std::string path = GetGovUtils().ExpandPath(aMappingFile);
  if (!IsExistingFile(path))
    throw EqvdXSDFileNotFound::CreateFmt("Arquivo não encontrado: \"%s\"", {path});
  // The section goes in before the file name: SetMappingFileName calls LoadConfig, which throws
  // while the section is empty.
  SetConfigSection(aConfigSection);
  SetMappingFileName(path);
  LoadConfig();
  if (ACreateDatasets)
    CreateXSDDataset();
}

TqvdXSDNFComDataset::~TqvdXSDNFComDataset() = default;

// Accepts null. DestroyObjects runs while the object is still complete, before the delete starts
// to take it apart.
void TqvdXSDNFComDatasetFree::operator()(TqvdXSDNFComDataset* aDataset) const noexcept {
  if (!aDataset)
    return;
  aDataset->DestroyObjects();
  delete aDataset;
}

// Reads the settings of the section and hands them to the base class or to the fields here. It
// runs again whenever the section or the mapping file name is set, so it must bear being repeated.
void TqvdXSDNFComDataset::LoadConfig() {
  if (FConfigSection.empty())
    throw EqvdXSDNFComException("Propriedade ConfigSection não configurada.");
  const std::string mapping = GetMappingFileName();
  // Not an error: SetConfigSection may be called before there is a mapping file, and
  // SetMappingFileName will load again.
  if (mapping.empty())
    return;
  // One read of the section: each read of the file checks it for a change, and a conversion configures
  // several datasets.
  const auto values = ::qvd::TqvdIniFile(mapping).ReadSectionValues(FConfigSection);
  // With no values found, the settings already in place stay as they are.
  if (values.empty())
    return;
  // Key names are compared through SameText and the first match wins. The default serves a key
  // that is absent; a key present with an empty value gives the empty value.
  const auto read = [&values](std::string_view aKey, std::string_view aDefault) {
    for (const auto& [name, value] : values)
      if (::qvd::SameText(name, aKey))
        return value;
    return std::string(aDefault);
  };
  // The mapping names the schema relative to its own folder, so both files can move together.
  SetXsdFile(MappingFolder(mapping) + read("XsdFile", ""));
  SetIgnoredXPaths(SplitDelimitedText(read("IgnoredXPaths", ""), ';'));
  FXSDElementName = read("XSDElementName", "");
  SetXMLHeader(read("XMLHeader", ""));
  FXSDStartNode = read("XSDStartNode", "");
  SetUseNamespacePrefixes(::qvd::TqvdIniFile::IntegerValue(read("UseNamespacePrefixes", "0"), 0) != 0);
  std::string attributes = read("RootAttributes", "");
  // An INI value is a single line, so the attributes are stored with ";" between them: "a=1;b=2"
  // becomes the two lines "a=1" and "b=2".
  std::replace(attributes.begin(), attributes.end(), ';', '\n');
  SetRootAttributes(::qvd::SplitLines(attributes));
  // Falls back on the element name, which is why XSDElementName has to be read earlier in this
  // method.
  SetFieldNamesSection(read("FieldNamesSection", FXSDElementName));
}

// Gives the folder with its trailing "/": "/a/b/map.ini" has its last "/" at position 4, so the
// first five characters, "/a/b/", are returned. The name must not be empty, since front() is read
// at once; LoadConfig returns earlier in that case.
std::string TqvdXSDNFComDataset::MappingFolder(const std::string& aMapping) {
  // A name as the builder expands it (absolute, "/" only, none repeated) holds its folder up to its last
  // "/", which is what the library's reading of its parent gives: no path object at every conversion.
  if (aMapping.front() == '/' && aMapping.find('\\') == std::string::npos &&
      aMapping.find("//") == std::string::npos)
    return aMapping.substr(0, aMapping.rfind('/') + 1);
  // An absolute folder expands to itself, with a "/" only when it is one: the same folder name either way.
  const std::string parent = std::filesystem::path(aMapping).parent_path().string();
  return ::qvd::IncludeTrailingPathDelimiter(::qvd::HasDrivePart(parent) ? ::qvd::NormalizeSeparators(parent)
                                                                         : GetGovUtils().ExpandPath(parent));
}

void TqvdXSDNFComDataset::SetConfigSection(const std::string& aValue) {
  FConfigSection = aValue;
  LoadConfig();
}

// Needs the section to be set already, because the reload at the end throws without one.
void TqvdXSDNFComDataset::SetMappingFileName(const std::string& aValue) {
  TqvdNFComCustomXsdDataset::SetMappingFileName(aValue);
  LoadConfig();
}

// The name is compared as given with the stored, expanded one, so an equal name skips the check on
// disk. If the file is missing, the former name is kept.
void TqvdXSDNFComDataset::SetFileName(const std::string& aValue) {
  if (aValue == FFilename)
    return;
  const std::string resolved = GetGovUtils().ExpandPath(aValue);
  if (!IsExistingFile(resolved))
    throw EqvdXSDNFComException::CreateFmt("Arquivo não encontrado: \"%s\"", {aValue});
  FFilename = resolved;
}

// A converter serves one file type, so a change drops it and Converter() makes the next one.
// Setting the same type again keeps the converter along with what it holds.
void TqvdXSDNFComDataset::SetFileType(TqvdNFComFileType aValue) {
  if (aValue == FFileType)
    return;
  FConverter.reset();
  FFileType = aValue;
}

// Decides, field by field, whether the current row puts the field in the XML: a null or empty
// value, or no current row at all, turns it off. Handles and links are passed over.
void TqvdXSDNFComDataset::BeforeReadRecord(TQvdXSDNFComClientDataSet& aDataSet) {
  // The row is looked up once for all its fields.
  const auto* values = aDataSet.CurrentValues();
  for (const TQvdXSDNFComClientDataSet::TXmlField& entry : aDataSet.XmlFields())
    if (!entry.Handle && !entry.Link && entry.Xml) {
      // The row's values are indexed by the field's position in the dataset.
      const auto* value = values ? &(*values)[static_cast<size_t>(entry.Field->Index())] : nullptr;
      entry.Xml->SetGenerateFieldInXML(value && *value && !(*value)->empty());
    }
}

// Creates the converter for the current file type on first use and gives it no source. Callers
// that need no file or text use this one; GetConverter adds the source.
TqvdNFComConvertFactory& TqvdXSDNFComDataset::Converter() {
  if (!FConverter) {
    FConverter = GetActionFactory(FFileType, this);
    // The factory gives null for a type it has no converter for. The exception leaves FConverter
    // empty, so a later call tries again.
    if (!FConverter)
      throw EqvdXSDNFComException("O tipo de arquivo ftRec não possui conversor.");
  }
  return *FConverter;
}

// Hands the source over at each call, because a converter that is kept may still hold the source
// of the load before. The file name has priority over the text.
TqvdNFComConvertFactory& TqvdXSDNFComDataset::GetConverter() {
  Converter();
  if (!FFilename.empty())
    FConverter->SetFileName(FFilename);
  else
    FConverter->SetFileContent(FFileContent);
  return *FConverter;
}

// The start node is set first, since the build call itself is given just the element name.
void TqvdXSDNFComDataset::CreateXSDDataset() {
  SetStartNode(FXSDStartNode);
  CreateXsdDataSet(FXSDElementName);
}

// Common end of the loads from file and from text, despite its name. Datasets already built are
// reused, so a second load does not build them again.
void TqvdXSDNFComDataset::LoadFromFile() {
  if (!GetDataSetsGerados())
    CreateXSDDataset();
  GetConverter().PopulaDataSet();
}

// Shared by the file loads. aMissingMessage is a format with one "%s", filled with the name as the
// caller wrote it rather than the expanded path. Type and file name change after the check, so a
// missing file leaves both untouched.
void TqvdXSDNFComDataset::Load(TqvdNFComFileType aType, const std::string& aFileName,
                               const std::string& aMissingMessage) {
  // One resolution: the path that is checked is the path that is read.
  const std::string resolved = GetGovUtils().ExpandPath(aFileName);
  if (!IsExistingFile(resolved))
    throw EqvdXSDNFComException::CreateFmt(aMissingMessage, {aFileName});
  SetFileType(aType);
  FFilename = resolved;
  LoadFromFile();
}

void TqvdXSDNFComDataset::LoadFromTx2(const std::string& aTx2FileName) {
  Load(ftTx2, aTx2FileName, textos::cArquivoTx2NaoEncontrado);
}

void TqvdXSDNFComDataset::LoadFromTx2Content(const std::string& aTx2Content) {
  if (aTx2Content.empty())
    throw EqvdXSDNFComException("Conteúdo TX2 não informado.");
  SetFileType(ftTx2);
  FFileContent = aTx2Content;
  // A file name left from an earlier load would win over this text in GetConverter.
  FFilename.clear();
  LoadFromFile();
  // Loaded, the rows hold it all: a large TX2 kept here would stand beside the batch's tree.
  std::string().swap(FFileContent);
}

void TqvdXSDNFComDataset::LoadFromXMLFile(const std::string& aXMLFileName) {
  Load(ftXml, aXMLFileName, "O arquivo XML \"%s\" não foi encontrado.");
}

void TqvdXSDNFComDataset::LoadFromXMLContent(const std::string& aXMLContent) {
  if (aXMLContent.empty())
    throw EqvdXSDNFComException("XML não informado.");
  SetFileType(ftXml);
  FFileContent = aXMLContent;
  FFilename.clear();
  LoadFromFile();
}

// Loads XML that the caller has already parsed, as either of two tree types. The text is still
// needed beside the tree: it is stored as the source and goes to the reader together with the
// tree.
template <class TParsed>
void TqvdXSDNFComDataset::LoadParsedXMLContent(const std::string& aXMLContent, TParsed aParsed) {
  if (aXMLContent.empty())
    throw EqvdXSDNFComException("XML não informado.");
  // Must come before Converter() below: a change of type drops the converter, and the tree handed
  // to it would go too.
  SetFileType(ftXml);
  FFileContent = aXMLContent;
  FFilename.clear();
  // The tree goes to the same converter that LoadFromFile will use. If that converter is of
  // another class, the tree is not used and the text alone is loaded.
  if (auto* reader = dynamic_cast<TQvdNFComConvertXMLToDataSet*>(&Converter()))
    reader->SetXml(std::move(aParsed), aXMLContent);
  LoadFromFile();
}

void TqvdXSDNFComDataset::LoadFromXMLContent(const std::string& aXMLContent,
                                             std::unique_ptr<TqvdRIDudAPath> aParsed) {
  LoadParsedXMLContent(aXMLContent, std::move(aParsed));
}

void TqvdXSDNFComDataset::LoadFromXMLContent(const std::string& aXMLContent,
                                             std::unique_ptr<::qvd::TqvdXmlReadTree> aRead) {
  LoadParsedXMLContent(aXMLContent, std::move(aRead));
}

std::string TqvdXSDNFComDataset::AsXML() {
  if (!GetDataSetsGerados())
    CreateXSDDataset();
  // The writer reads the datasets, not the text they were loaded from: the text is not handed over again
  // (a file is, so that one gone since fails as it did).
  if (FFilename.empty())
    return Converter().GeraXMLEnvio();
  return GetConverter().GeraXMLEnvio();
}

// The handler belongs to FHandlerList, and a second call with the same name gives the same one. An
// unknown name throws instead of returning null.
TQvdXSDNFComClientDataSetHandler& TqvdXSDNFComDataset::DataSetByName(const std::string& DataSetName) {
  TQvdXSDNFComClientDataSet* ds = GetDataSetByName(DataSetName);
  if (!ds)
    throw EqvdXSDNFComException::CreateFmt("DataSet %s não foi encontrado", {DataSetName});
  return FHandlerList.Load(*ds);
}

TQvdXSDNFComClientDataSetHandler& TqvdXSDNFComDataset::DataSetByXPath(const std::string& DataSetXPath) {
  TQvdXSDNFComClientDataSet* ds = GetDataSetByXPath(DataSetXPath);
  if (!ds)
    throw EqvdXSDNFComException::CreateFmt("DataSet %s não foi encontrado", {DataSetXPath});
  return FHandlerList.LoadXPath(*ds);
}

// Writes a mapping file for the datasets as built: the XML settings, the TX2 command names and the
// XPath of the fields. What aStrings held before is lost, but not when the check for datasets
// throws.
void TqvdXSDNFComDataset::GenerateMapping(::qvd::TqvdStringList& aStrings) {
  if (!GetDataSetsGerados())
    throw EqvdXSDNFComException("Datasets não foram gerados");
  std::vector<std::string>& lines = aStrings.Lines;
  lines.clear();
  const std::string rule = ";" + std::string(99, '*');
  // Writes a title between two rules; the leading ";" makes all three lines INI comments.
  auto block = [&](const std::string& aTitle) { lines.insert(lines.end(), {rule, ";" + aTitle, rule}); };

  block("        ARQUIVO DE MAPEAMENTO");
  lines.emplace_back();
  block("Configurações para a geração do XML");
  lines.push_back("[XML]");
  const std::string xsdFile = GetXsdFile();
  lines.push_back("XSDElementName=" + FXSDElementName);
  // Keeps the file name without its folder, since LoadConfig puts the mapping's folder in front.
  // With no "/" the search gives npos, npos + 1 wraps to 0, and the whole name is kept.
  lines.push_back("XSDFile=" + xsdFile.substr(xsdFile.find_last_of('/') + 1));
  lines.push_back("XSDStartNode=" + FXSDStartNode);
  lines.push_back("IgnoredXPaths=" + JoinDelimitedText(GetIgnoredXPaths(), ';', false));
  lines.insert(lines.end(), {"UseNamespacePrefixes=0", "XMLHeader=", "RootAttributes=", ""});

  block("Nomes dos comandos para os respectivos datasets (para uso nos arquivos TX2)");
  lines.push_back("[comandos]");
  TqvdXsdNFComDatasetList& list = GetDataSetList();
  for (int32_t i = 0; i < list.Count(); ++i) {
    const std::string name = list.GetItems(i).Name();
    // The first dataset gets the bare commands and the others add their name in capitals: datasets
    // Doc and Item give "Doc.Insert=INCLUIR" and "Item.Insert=INCLUIRITEM".
    const std::string suffix = i == 0 ? std::string() : Win1252UpperCase(name);
    lines.push_back(name + ".Insert=INCLUIR" + suffix);
    lines.push_back(name + ".Post=SALVAR" + suffix);
  }
  lines.emplace_back();

  block("Nomes dos Campos do XML");
  // The fields of all datasets go under this one section, named after the first dataset.
  lines.push_back("[" + (list.Count() > 0 ? list.GetItems(0).Name() : std::string()) + "]");
  for (int32_t i = 0; i < list.Count(); ++i) {
    TQvdXSDNFComClientDataSet& ds = list.GetItems(i);
    for (size_t f = 0; f < ds.FieldCount(); ++f) {
      ::qvd::TqvdField& field = ds.Fields(f);
      if (IsHandleOrLink(field))
        continue;
      // Fields a host added without an XPath have no line to give.
      auto* xml = dynamic_cast<IqvdXSDNFComField*>(&field);
      if (!xml || xml->XPaths().empty())
        continue;
      // A field may answer to several XPaths; the first one is written.
      lines.push_back(field.FieldName() + "=" + xml->XPaths().front());
    }
  }
}

TqvdNameValueList& TqvdXSDNFComDataset::GetVirtualFieldsList() {
  // The list comes from the mapping file, not from the text being read: asked for once per item by the fill
  // before the XML, it must not hand the whole text to the converter again each time.
  return Converter().GetVirtualFieldsList();
}

const TqvdNameValueList& TqvdXSDNFComDataset::VirtualFieldsList() {
  return Converter().VirtualFieldsList();
}

std::string TqvdXSDNFComDataset::GetFieldNameList(const std::string& aFieldValuePair) {
  return NameOfPair(aFieldValuePair);
}

// aIndex counts in the converter's virtual field list, so the call creates the converter if there
// is none yet.
std::string TqvdXSDNFComDataset::GetFieldNameVirtualFieldsList(int32_t aIndex) {
  return GetFieldNameList(VirtualFieldsList().at(static_cast<size_t>(aIndex)));
}

} // namespace qvd::nfcom
