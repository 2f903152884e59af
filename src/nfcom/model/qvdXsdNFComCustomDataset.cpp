/*
 * Edits and searches lists of "name=value" lines, and builds a dataset builder's settings,
 * namespace lookups and log on top of them. The Relate methods store which prefix or namespace
 * belongs to a node or XPath through SetListValue, and add the change it returns to the step from
 * RecordStep when there is one. The lookups read the same lists back through ListValue, so both
 * sides share one rule for matching names. Prefixes come from the first schema in FXmlSchemas, so
 * schemas have to be in place before a prefix is asked for. The setters that take a pointer turn
 * null into an empty object, which lets the other methods use these members unchecked.
 */
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"

#include <algorithm>
#include <filesystem>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdXsdNFComCustomDataset_Internal.h"

namespace qvd::nfcom {

// ---- name=value lists

std::string NameOfLine(const std::string& aLine) {
  // A line without '=' is all name here, whereas NameOfPair gives an empty name for it.
  const size_t eq = aLine.find('=');
  return eq == std::string::npos ? aLine : aLine.substr(0, eq);
}

std::string ValueOfLine(const std::string& aLine) {
  return std::string(ValueOfLineView(aLine));
}

// Splits at the first '=', so "a=b=c" gives "b=c". The view points into the caller's text and must
// not outlive it; ValueOfLine returns a copy instead.
std::string_view ValueOfLineView(std::string_view aLine) {
  const size_t eq = aLine.find('=');
  return eq == std::string_view::npos ? std::string_view() : aLine.substr(eq + 1);
}

std::string NameOfPair(const std::string& aLine) {
  return std::string(NameOfPairView(aLine));
}

std::string_view NameOfPairView(std::string_view aLine) {
  const size_t eq = aLine.find('=');
  return eq == std::string_view::npos ? std::string_view() : aLine.substr(0, eq);
}

bool IsExistingFile(const std::string& aName) {
  // With the error code, a failed look at the disk counts as "no file" instead of throwing.
  std::error_code ec;
  return !aName.empty() && std::filesystem::is_regular_file(aName, ec);
}

namespace {

// True when aLine is aName (without regard to case) followed by "=". Case folding keeps the byte length of
// every letter it folds, so lines of another length are passed over without folding; ASCII letters are
// compared here, and only names with other bytes go through the whole folding. The namespace lists of a
// build are searched once per element, so this runs for every pair of a schema's elements.
bool IsLineOf(const std::string& aLine, const std::string& aName) {
  // The size test comes first because it keeps the index that follows inside the line. The '='
  // after the name must also be the line's first, so a name that itself holds '=' never matches:
  // "a=b" is not found in "a=b=c".
  if (aLine.size() <= aName.size() || aLine[aName.size()] != '=' || aLine.find('=') != aName.size())
    return false;
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (size_t i = 0; i < aName.size(); ++i) {
    const auto a = static_cast<unsigned char>(aLine[i]);
    const auto b = static_cast<unsigned char>(aName[i]);
    if (a == b)
      continue;
    // From the first differing pair with a byte above 0x7F, the answer for the whole name is left
    // to the Windows-1252 comparison.
    if ((a | b) & 0x80)
      return Win1252SameText(std::string_view(aLine).substr(0, aName.size()), aName);
    if (lower(a) != lower(b))
      return false;
  }
  return true;
}

} // namespace

// The first matching line wins. An empty result can mean a missing name or a line with nothing
// after its '='.
std::string ListValue(const TqvdNameValueList& aList, const std::string& aName) {
  for (const std::string& line : aList)
    if (IsLineOf(line, aName))
      return line.substr(aName.size() + 1);
  return {};
}

// An empty value removes the line, and the default change is returned when there was none to
// remove. Otherwise the first match is replaced where it stands, taking aName's spelling, or a new
// line is appended.
TqvdListChange SetListValue(TqvdNameValueList& aList, const std::string& aName, const std::string& aValue) {
  auto it = std::find_if(aList.begin(), aList.end(),
                         [&](const std::string& aLine) { return IsLineOf(aLine, aName); });
  TqvdListChange change;
  // Taken before the list changes, since erasing or appending can invalidate the iterator. For a
  // new name it is the old size, which is where the line lands: 2 in a list of two lines.
  change.Index = static_cast<int>(it - aList.begin());
  if (aValue.empty()) {
    if (it == aList.end())
      return {};
    change.Erased = true;
    aList.erase(it);
    return change;
  }
  change.Line = aName + "=" + aValue;
  if (it != aList.end())
    *it = change.Line;
  else
    aList.push_back(change.Line);
  return change;
}

// ---- TqvdNFComCustomXsdDataset: construction, settings, lookups

TqvdNFComCustomXsdDataset::TqvdNFComCustomXsdDataset()
    : FUsedNamespaces(std::make_unique<TqvdNameValueList>()),
      FXmlSchemas(std::make_unique<TqvdRIDudAmlSchemaList>()),
      FDataSetList(std::make_unique<TqvdXsdNFComDatasetList>()),
      FMapping(std::make_unique<TqvdNFComMappingFile>()), FNsPrefixes(std::make_unique<TqvdNameValueList>()),
      FXpathsNamespaces(std::make_unique<TqvdNameValueList>()) {}

TqvdNFComCustomXsdDataset::~TqvdNFComCustomXsdDataset() {
  // The datasets go first: their handlers and links must not see a half-destroyed builder.
  FDataSetList->Clear();
}

// The client is created on the first call and kept for later ones.
const ::qvd::gov::IqvdGovUtilsClient& TqvdNFComCustomXsdDataset::GetGovUtils() {
  if (!FUtils)
    FUtils = CreateGovUtils();
  return FUtils;
}

namespace {

// An absolute name is expanded here as the engine would (its program folder plays no part), without the
// crossing both ways, and its look at the disk is the one the build's later looks share.
std::string ExpandFileName(const ::qvd::gov::IqvdGovUtilsClient& aUtils, const std::string& aValue) {
  if (::qvd::HasDrivePart(aValue) && ::qvd::IsValidUtf8(aValue))
    return ::qvd::ExpandPath(aValue);
  return aUtils.ExpandPath(aValue);
}

} // namespace

void TqvdNFComCustomXsdDataset::SetXsdFile(const std::string& aValue) {
  const std::string expanded = ExpandFileName(GetGovUtils(), aValue);
  if (expanded != FXsdFile)
    FXsdFile = expanded;
}

// Names are compared after expansion, so two spellings of one path load the mapping once, and
// setting the current name again does not reread the file.
void TqvdNFComCustomXsdDataset::SetMappingFileName(const std::string& aValue) {
  const std::string expanded = ExpandFileName(GetGovUtils(), aValue);
  if (expanded == FMappingFileName)
    return;
  FMappingFileName = expanded;
  FMapping->LoadMapping(FMappingFileName);
}

void TqvdNFComCustomXsdDataset::SetXmlSchemas(std::unique_ptr<TqvdRIDudAmlSchemaList> aValue) {
  // The indexes and the current schema are dropped before the assignment destroys the old list, so
  // neither is left referring to schemas that are gone.
  FIndexes.clear();
  FCurrentXmlSchema = nullptr;
  FXmlSchemas = aValue ? std::move(aValue) : std::make_unique<TqvdRIDudAmlSchemaList>();
}

void TqvdNFComCustomXsdDataset::SetMapping(std::unique_ptr<TqvdNFComMappingFile> aValue) {
  FMapping = aValue ? std::move(aValue) : std::make_unique<TqvdNFComMappingFile>();
}

void TqvdNFComCustomXsdDataset::SetUsedNameSpaces(std::unique_ptr<TqvdNameValueList> aValue) {
  UnshareLists();
  FUsedNamespaces = aValue ? std::move(aValue) : std::make_unique<TqvdNameValueList>();
}

void TqvdNFComCustomXsdDataset::SetNsPrefixes(std::unique_ptr<TqvdNameValueList> aValue) {
  UnshareLists();
  FNsPrefixes = aValue ? std::move(aValue) : std::make_unique<TqvdNameValueList>();
}

void TqvdNFComCustomXsdDataset::SetXpathsNamespaces(std::unique_ptr<TqvdNameValueList> aValue) {
  UnshareLists();
  FXpathsNamespaces = aValue ? std::move(aValue) : std::make_unique<TqvdNameValueList>();
}

TQvdXSDNFComClientDataSet* TqvdNFComCustomXsdDataset::GetDataSetByName(const std::string& aName) const {
  return FDataSetList->GetDataSetByName(aName);
}

// The first match is returned, still owned by FDataSetList, or null when there is none. The size
// and exact comparisons spare most datasets the case folding.
TQvdXSDNFComClientDataSet* TqvdNFComCustomXsdDataset::GetDataSetByXPath(const std::string& aXPath) const {
  for (int32_t i = 0; i < FDataSetList->Count(); ++i) {
    TQvdXSDNFComClientDataSet& dataSet = FDataSetList->GetItems(i);
    const std::string& xpath = dataSet.GetXPath();
    if (xpath.size() == aXPath.size() && (xpath == aXPath || Win1252SameText(xpath, aXPath)))
      return &dataSet;
  }
  return nullptr;
}

std::string TqvdNFComCustomXsdDataset::ObterNamespaceDoXPath(const std::string& aXPath) const {
  return ListValue(XpathsNamespaces(), aXPath);
}

std::string TqvdNFComCustomXsdDataset::ObterPrefixoDoNode(const std::string& aXPath,
                                                          bool BlankIfDefault) const {
  const std::string ns = ObterNamespaceDoXPath(aXPath);
  if (ns.empty())
    return {};
  // Reached only for an XPath with a known namespace; an unknown one has already returned an empty
  // prefix.
  if (FXmlSchemas->Count() == 0)
    throw EqvdXSDNFComException::CreateFmt("Não foi encontrado prefixo para o namespace \"%s\"", {ns});
  // A declaration such as "xmlns:ds" is cut to ":ds", then to "ds", and returned as "ds:". A bare
  // "xmlns" leaves nothing, which gives "default:" unless BlankIfDefault is set.
  std::string prefix = FXmlSchemas->GetItems(0).PrefixOfNamespace(ns);
  if (size_t at = prefix.find("xmlns"); at != std::string::npos)
    prefix.erase(at, 5);
  if (size_t at = prefix.find(':'); at != std::string::npos)
    prefix.erase(at, 1);
  if (prefix.empty() && !BlankIfDefault)
    return "default:";
  return prefix + ":";
}

std::string TqvdNFComCustomXsdDataset::GetRootAttributesText() const {
  std::string text;
  for (size_t i = 0; i < FRootAttributes.size(); ++i) {
    const std::string& item = FRootAttributes[i];
    if (i > 0)
      text += ';';
    // The cast keeps accented bytes, negative where char is signed, from passing as control
    // characters.
    const bool quote = std::any_of(item.begin(), item.end(), [](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '"';
    });
    if (!quote) {
      text += item;
      continue;
    }
    text += '"';
    text += ReplaceStr(item, "\"", "\"\"");
    text += '"';
  }
  // Trimming comes before the quotes are removed, so blanks at the ends of a quoted item survive
  // it.
  text = Trim(text);
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return text;
}

std::string TqvdNFComCustomXsdDataset::GetLog() const {
  std::string text;
  for (const std::string& line : FLog)
    text += line + "\r\n";
  return text;
}

void TqvdNFComCustomXsdDataset::RelateNodeToNsPrefix(const std::string& aNodeName,
                                                     const std::string& aNsPrefix) {
  // The step is requested before the schema test, so a call that changes no list still goes
  // through RecordStep.
  TWalkStep* step = RecordStep(TWalkStep::kRelateNode);
  const TqvdWalkNesting nesting(FWalkNesting);
  if (!FCurrentXmlSchema || IndexOf(*FCurrentXmlSchema).TargetNamespace.empty())
    return;
  // The value ends in ':' and so is never empty, which means this call never erases: node "ide"
  // without a prefix is stored as "ide=default:".
  TqvdListChange change = SetListValue(OwnList(*FNsPrefixes), aNodeName,
                                       (aNsPrefix.empty() ? std::string("default") : aNsPrefix) + ":");
  if (step)
    step->Changes.push_back(std::move(change));
}

void TqvdNFComCustomXsdDataset::RelateXPathToNamespace(const std::string& aXPath,
                                                       const std::string& aNamespace) {
  TWalkStep* step = RecordStep(TWalkStep::kRelateXPath);
  const TqvdWalkNesting nesting(FWalkNesting);
  // An empty namespace removes the XPath's line here.
  TqvdListChange change = SetListValue(OwnList(*FXpathsNamespaces), aXPath, aNamespace);
  change.List = 1;
  if (step)
    step->Changes.push_back(std::move(change));
  if (FXmlSchemas->Count() == 0)
    return;
  // The added quotes keep this value from being empty, so the line is set even for an empty
  // namespace. The List number tells this change (2) from the one above (1).
  change = SetListValue(OwnList(*FUsedNamespaces), FXmlSchemas->GetItems(0).PrefixOfNamespace(aNamespace),
                        "\"" + aNamespace + "\"");
  change.List = 2;
  if (step)
    step->Changes.push_back(std::move(change));
}

void TqvdNFComCustomXsdDataset::AddLog(const std::string& aText) {
  if (!FDebugMode)
    return;
  // A negative level is raised to 0, because converted to size_t it would ask for an enormous run
  // of tabs.
  FLog.push_back(std::string(static_cast<size_t>(std::max(FLogIndentLevel, 0)), '\t') + aText);
}

void TqvdNFComCustomXsdDataset::OutputDebug(const std::string& aText) {
  if (FDebugMode)
    DebugOutput(aText);
}

// Cuts at the first colon: "xs:string" gives "string", and a name without a colon comes back
// whole, while GetPrefix gives an empty text for it.
std::string TqvdNFComCustomXsdDataset::GetRefName(const std::string& aName) {
  const size_t colon = aName.find(':');
  return colon == std::string::npos ? aName : aName.substr(colon + 1);
}

std::string TqvdNFComCustomXsdDataset::GetPrefix(const std::string& aName) {
  const size_t colon = aName.find(':');
  return colon == std::string::npos ? std::string() : aName.substr(0, colon);
}

// The slash goes only between two non-empty parts, so a path never gains a leading or trailing one
// here.
std::string TqvdNFComCustomXsdDataset::AddPath(const std::string& aPath, const std::string& aStep) {
  if (aPath.empty())
    return aStep;
  if (aStep.empty())
    return aPath;
  return aPath + "/" + aStep;
}

// The prefix is ignored, so "xs:string" and "string" get the same answer whatever namespace the
// prefix stands for.
bool TqvdNFComCustomXsdDataset::IsXsdSimpleType(const std::string& aTypeName) {
  const std::string name = GetRefName(aTypeName);
  return std::find(XSDSIMPLETYPES.begin(), XSDSIMPLETYPES.end(), name) != XSDSIMPLETYPES.end();
}

} // namespace qvd::nfcom
