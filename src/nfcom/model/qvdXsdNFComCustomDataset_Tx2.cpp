// The TX2 reader and the choice of reader by file type.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"
#include "qvdXsdNFComCustomDataset_Internal.h"

namespace qvd::nfcom {

namespace {

bool IsBlankLine(const std::string& aLine) {
  return Trim(aLine).empty();
}

} // namespace

std::unique_ptr<TqvdNFComConvertFactory> GetActionFactory(TqvdNFComFileType aType,
                                                          TqvdNFComCustomXsdDataset* aCustomXsdDataset) {
  switch (aType) {
  case ftTx2:
    return std::make_unique<TQvdNFComConvertTx2ToDataSet>(aCustomXsdDataset);
  case ftXml:
    return std::make_unique<TQvdNFComConvertXMLToDataSet>(aCustomXsdDataset);
  case ftDatabase:
    return std::make_unique<TqvdNFComConvertDatasetToXSDDataSet>(aCustomXsdDataset);
  default:
    return nullptr;
  }
}

TQvdNFComConvertTx2ToDataSet::TQvdNFComConvertTx2ToDataSet(TqvdNFComCustomXsdDataset* aCustomXsdDataset)
    : TqvdNFComConvertFactory(aCustomXsdDataset), FTxt2File(std::make_unique<::qvd::TqvdStringList>()) {
  FeedMaps();
}

TQvdNFComConvertTx2ToDataSet::~TQvdNFComConvertTx2ToDataSet() = default;

void TQvdNFComConvertTx2ToDataSet::SetTxt2File(std::unique_ptr<::qvd::TqvdStringList> aValue) {
  FTxt2File = aValue ? std::move(aValue) : std::make_unique<::qvd::TqvdStringList>();
}

void TQvdNFComConvertTx2ToDataSet::SetFileName(const std::string& aValue) {
  TqvdNFComConvertFactory::SetFileName(aValue);
  FTxt2File->Lines.clear();
  if (!IsExistingFile(aValue))
    throw EqvdXSDNFComException::CreateFmt("Arquivo %s não encontrado", {aValue});
  FTxt2File->SetText(::qvd::LoadTextFile(aValue));
}

void TQvdNFComConvertTx2ToDataSet::SetFileContent(const std::string& aValue) {
  TqvdNFComConvertFactory::SetFileContent(aValue);
  // The component hands the same text again before every use: lines that already are its lines stay.
  if (!::qvd::SameLines(FTxt2File->Lines, aValue))
    FTxt2File->SetText(aValue);
}

// What a load looks up for every line, kept while the lists it was made from stay the same: commands by
// folded text, the folded field names, the longest folded command.
struct TQvdNFComConvertTx2ToDataSet::TMaps {
  std::vector<std::string> Commands;
  TqvdNameValueList Fields;
  TqvdNameValueList VirtualFields;
  std::unordered_map<std::string, int32_t> CommandIndex;
  std::unordered_set<std::string> Names;
  size_t LongestCommand = 0;
  // Some command holds a "=": without one, a field line ("name=value") is never taken for a command.
  bool CommandWithEquals = false;
  // During a load: the dataset each command line reached, and the fields found by name in each dataset.
  std::unordered_map<int32_t, int32_t> CommandPositions;
  std::unordered_map<std::string, ::qvd::TqvdField*> FieldsByName;
  bool Loading = false;
};

void TQvdNFComConvertTx2ToDataSet::PopulaDataSet() {
  const std::vector<std::string>& lines = FTxt2File->Lines;
  if (lines.empty())
    throw EqvdXSDNFComException("Arquivo Tx2 não atribuído.");
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  if (!tree || tree->GetMappingFileName().empty())
    throw EqvdXSDNFComException("Arquivo de mapeamento não atribuído.");

  // The lists are read once: commands by their text, field names, both folded for the comparisons that
  // ignore case. A command text listed twice keeps its first line, as a search from the top would.
  const std::vector<std::string>& commandLines = GetComandsList().Lines;
  if (!FMaps || FMaps->Commands != commandLines || FMaps->Fields != GetFieldsList() ||
      FMaps->VirtualFields != GetVirtualFieldsList()) {
    auto maps = std::make_unique<TMaps>();
    maps->Commands = commandLines;
    maps->Fields = GetFieldsList();
    maps->VirtualFields = GetVirtualFieldsList();
    for (size_t i = 0; i < commandLines.size(); ++i)
      if (commandLines[i].find('=') != std::string::npos) {
        std::string command = Win1252UpperCase(ValueOfLine(commandLines[i]));
        maps->LongestCommand = std::max(maps->LongestCommand, command.size());
        maps->CommandWithEquals = maps->CommandWithEquals || command.find('=') != std::string::npos;
        maps->CommandIndex.emplace(std::move(command), static_cast<int32_t>(i));
      }
    for (const TqvdNameValueList* list : {&GetFieldsList(), &GetVirtualFieldsList()})
      for (const std::string& line : *list)
        maps->Names.insert(Win1252UpperCase(line.substr(0, line.find('='))));
    FMaps = std::move(maps);
  }
  const std::unordered_set<std::string>& names = FMaps->Names;
  // A character takes one to four bytes before and after upper case: a line over four times the longest
  // command cannot be one, and is not folded to find out; nor is a line with a "=" no command has (upper
  // case never makes or takes away a "=").
  auto commandOf = [&](const std::string& aLine) {
    if (aLine.size() > 4 * FMaps->LongestCommand ||
        (!FMaps->CommandWithEquals && aLine.find('=') != std::string::npos))
      return -1;
    auto hit = FMaps->CommandIndex.find(Win1252UpperCase(aLine));
    return hit == FMaps->CommandIndex.end() ? -1 : hit->second;
  };
  struct TLoading {
    TMaps& Maps;
    explicit TLoading(TMaps& aMaps) : Maps(aMaps) { Maps.Loading = true; }
    ~TLoading() {
      Maps.Loading = false;
      Maps.CommandPositions.clear();
      Maps.FieldsByName.clear();
    }
  } loading(*FMaps);

  size_t first = 0;
  while (first < lines.size() && commandOf(lines[first]) < 0)
    ++first;
  if (first == lines.size())
    throw EqvdXSDNFComException("Nenhuma linha de comando encontrada no arquivo Tx2.");

  const int32_t datasetCount = tree->GetDataSetList().Count();
  int32_t position = -1;
  for (size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    try {
      if (IsBlankLine(line))
        continue;
      if (const int32_t command = commandOf(line); command >= 0) {
        position = SetDataSetCommand(command);
        continue;
      }
      const std::string name = NameOfPair(line);
      if (!names.count(Win1252UpperCase(name))) {
        if (tree->GetIgnoreUnknownElements())
          continue;
        throw EqvdXSDNFComException::CreateFmt("Campo inválido: %s\rLinha %d",
                                               {name, static_cast<int64_t>(i + 1)});
      }
      if (position < 0)
        throw EqvdXSDNFComException("Campo não pode ser gravado sem atribuir um comando antes.");
      // Only an ignored command leaves the position past the last dataset: its field lines go nowhere.
      if (position >= datasetCount)
        continue;
      SetFieldValue(position, line);
    } catch (const EqvdXSDTx2EmptyParent&) {
      throw;
    } catch (const EqvdXSDEmptyParent& e) {
      throw EqvdXSDTx2EmptyParent(std::string("Erro ao carregar o arquivo Tx2: \r\n") + e.what());
    }
  }
}

int32_t TQvdNFComConvertTx2ToDataSet::SetDataSetCommand(int32_t aIndex) {
  const std::string name = NameOfPair(GetComandsList().Lines.at(static_cast<size_t>(aIndex)));
  const std::string dataset = name.substr(0, name.find('.'));
  std::string action = name;
  const std::string prefix = dataset + ".";
  for (size_t at = action.find(prefix); at != std::string::npos; at = action.find(prefix, at))
    action.erase(at, prefix.size());
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  // Within one load the tree does not change: a command finds the dataset it found before.
  int32_t position = -1;
  if (FMaps && FMaps->Loading)
    if (auto known = FMaps->CommandPositions.find(aIndex); known != FMaps->CommandPositions.end())
      position = known->second;
  if (position < 0)
    CheckXsdDs(tree, dataset);
  TqvdXsdNFComDatasetList& list = tree->GetDataSetList();
  if (position < 0) {
    position = list.Count();
    for (int32_t i = 0; i < list.Count(); ++i) {
      TQvdXSDNFComClientDataSet& candidate = list.GetItems(i);
      if (Win1252SameText(candidate.Name(), dataset) || Win1252SameText(candidate.GetXPath(), dataset)) {
        position = i;
        break;
      }
    }
    if (FMaps && FMaps->Loading)
      FMaps->CommandPositions.emplace(aIndex, position);
  }
  if (position < list.Count()) {
    TQvdXSDNFComClientDataSet& candidate = list.GetItems(position);
    if (action == "insert")
      candidate.Append();
    else if (action == "post")
      candidate.Post();
  }
  return position;
}

bool TQvdNFComConvertTx2ToDataSet::SetFieldValue(int32_t aPosition, const std::string& aLine) {
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  CheckXsdDs(tree, {});
  TQvdXSDNFComClientDataSet& dataset = tree->GetDataSetList().GetItems(aPosition);
  const std::string name = Trim(NameOfPair(aLine));
  ::qvd::TqvdField* field = nullptr;
  if (FMaps && FMaps->Loading) {
    // Field names compare without regard to ASCII case, as FindField does.
    std::string key = std::to_string(aPosition) + ":" + name;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    auto [entry, made] = FMaps->FieldsByName.try_emplace(std::move(key), nullptr);
    if (made)
      entry->second = dataset.FindField(name);
    field = entry->second;
  } else {
    field = dataset.FindField(name);
  }
  if (!field)
    throw EqvdXSDNFComException::CreateFmt("Campo \"%s\" não encontrado no DataSet \"%s\".",
                                           {name, dataset.Name()});
  field->SetAsString(ValueOfLine(aLine));
  return true;
}

} // namespace qvd::nfcom
