// The TX2 reader and the choice of reader by file type.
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
  FTxt2File->SetText(aValue);
}

void TQvdNFComConvertTx2ToDataSet::PopulaDataSet() {
  const std::vector<std::string>& lines = FTxt2File->Lines;
  if (lines.empty())
    throw EqvdXSDNFComException("Arquivo Tx2 não atribuído.");
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  if (!tree || tree->GetMappingFileName().empty())
    throw EqvdXSDNFComException("Arquivo de mapeamento não atribuído.");

  // The lists are read once per load: commands by their text, field names, both folded for the comparisons
  // that ignore case. A command text listed twice keeps its first line, as a search from the top would.
  std::unordered_map<std::string, int32_t> commands;
  const std::vector<std::string>& commandLines = GetComandsList().Lines;
  for (size_t i = 0; i < commandLines.size(); ++i)
    if (commandLines[i].find('=') != std::string::npos)
      commands.emplace(Win1252UpperCase(ValueOfLine(commandLines[i])), static_cast<int32_t>(i));
  std::unordered_set<std::string> names;
  for (const TqvdNameValueList* list : {&GetFieldsList(), &GetVirtualFieldsList()})
    for (const std::string& line : *list)
      names.insert(Win1252UpperCase(line.substr(0, line.find('='))));
  auto commandOf = [&](const std::string& aLine) {
    auto hit = commands.find(Win1252UpperCase(aLine));
    return hit == commands.end() ? -1 : hit->second;
  };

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
  CheckXsdDs(tree, dataset);
  TqvdXsdNFComDatasetList& list = tree->GetDataSetList();
  for (int32_t i = 0; i < list.Count(); ++i) {
    TQvdXSDNFComClientDataSet& candidate = list.GetItems(i);
    if (!Win1252SameText(candidate.Name(), dataset) && !Win1252SameText(candidate.GetXPath(), dataset))
      continue;
    if (action == "insert")
      candidate.Append();
    else if (action == "post")
      candidate.Post();
    return i;
  }
  return list.Count();
}

bool TQvdNFComConvertTx2ToDataSet::SetFieldValue(int32_t aPosition, const std::string& aLine) {
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  CheckXsdDs(tree, {});
  TQvdXSDNFComClientDataSet& dataset = tree->GetDataSetList().GetItems(aPosition);
  const std::string name = Trim(NameOfPair(aLine));
  ::qvd::TqvdField* field = dataset.FindField(name);
  if (!field)
    throw EqvdXSDNFComException::CreateFmt("Campo \"%s\" não encontrado no DataSet \"%s\".",
                                           {name, dataset.Name()});
  field->SetAsString(ValueOfLine(aLine));
  return true;
}

} // namespace qvd::nfcom
