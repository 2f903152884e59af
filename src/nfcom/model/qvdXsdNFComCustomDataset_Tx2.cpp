// The TX2 reader and the choice of reader by file type.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Readers.h"
#include "qvdXsdNFComCustomDataset_Internal.h"

namespace qvd::nfcom {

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

::qvd::TqvdStringList& TQvdNFComConvertTx2ToDataSet::GetTxt2File() const {
  if (FLinesInContent) {
    FTxt2File->SetText(StoredFileContent());
    FLinesInContent = false;
  }
  return *FTxt2File;
}

void TQvdNFComConvertTx2ToDataSet::SetTxt2File(std::unique_ptr<::qvd::TqvdStringList> aValue) {
  FTxt2File = aValue ? std::move(aValue) : std::make_unique<::qvd::TqvdStringList>();
  FLinesInContent = false;
}

void TQvdNFComConvertTx2ToDataSet::SetFileName(const std::string& aValue) {
  TqvdNFComConvertFactory::SetFileName(aValue);
  FTxt2File->Lines.clear();
  FLinesInContent = false;
  if (!IsExistingFile(aValue))
    throw EqvdXSDNFComException::CreateFmt("Arquivo %s não encontrado", {aValue});
  FTxt2File->SetText(::qvd::LoadTextFile(aValue));
}

void TQvdNFComConvertTx2ToDataSet::SetFileContent(const std::string& aValue) {
  TqvdNFComConvertFactory::SetFileContent(aValue);
  FTxt2File->Lines.clear();
  FLinesInContent = true;
}

// What a load looks up for every line, made from the mapping table's lists: commands by folded text, the
// folded field names, the longest folded command, and the dataset and action each command line names. Every
// conversion makes a fresh converter over the same lists: the thread keeps the last few.
struct TQvdNFComConvertTx2ToDataSet::TMaps {
  struct TCommand {
    std::string DataSet;
    std::string Action;
  };
  struct TShared {
    std::vector<std::string> Commands;
    TqvdNameValueList Fields;
    TqvdNameValueList VirtualFields;
    std::unordered_map<std::string, int32_t> CommandIndex;
    std::unordered_set<std::string> Names;
    size_t LongestCommand = 0;
    // Some command holds a "=": without one, a field line ("name=value") is never taken for a command.
    bool CommandWithEquals = false;
    std::vector<TCommand> ByLine;
    // For each command line, the first line naming the same dataset ("det.insert" and "det.post"): both reach
    // the same dataset, which a load looks for once.
    std::vector<size_t> FirstOfDataSet;
    // The shared lists of the mapping table they were made from, if they were: the same holder is the
    // same lists, without comparing them.
    std::shared_ptr<const void> Fed;
    // Told apart from every other maps ever made, as an address is not.
    uint64_t Serial = 0;
  };
  // A field line's name as written (up to its "="): whether the lists know it, and the field it reached
  // last, by dataset position and field index, taken again only while that field has that name.
  // The name that came next the last time this one was read: the lines of each item come in one order.
  struct TSeen {
    bool Known = false;
    int32_t Position = -1;
    size_t Field = 0;
    std::pair<const std::string, TSeen>* Next = nullptr;
  };
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view aName) const { return std::hash<std::string_view>()(aName); }
  };
  // The names the thread's loads met, for the maps of one serial: the lines of every item, and of every
  // document, name the same fields. Changed only between loads, so that a load's own entries stay.
  struct TSeenNames {
    uint64_t Serial = 0;
    int32_t Loads = 0;
    std::unordered_map<std::string, TSeen, TNameHash, std::equal_to<>> Names;
  };
  std::shared_ptr<const TShared> Shared;
  // During a load: the dataset each command line reached (-1: not yet looked up), the buffer lines are
  // folded into, the thread's names when the load keeps them there, and the name of the field line being
  // written with the text that holds that line (its name up to its first "=").
  std::vector<int32_t> CommandPositions;
  std::string Folded;
  bool Loading = false;
  TSeenNames* Seen = nullptr;
  std::pair<const std::string, TSeen>* Writing = nullptr;
  const std::string* WritingLine = nullptr;

  static std::shared_ptr<const TShared> For(const std::vector<std::string>& aCommands,
                                            const TqvdNameValueList& aFields,
                                            const TqvdNameValueList& aVirtualFields,
                                            std::shared_ptr<const void> aFed);
  static TCommand CommandOfLine(const std::string& aLine);
};

// A command line's dataset and action: "det.insert" is dataset "det", action "insert".
TQvdNFComConvertTx2ToDataSet::TMaps::TCommand
TQvdNFComConvertTx2ToDataSet::TMaps::CommandOfLine(const std::string& aLine) {
  const std::string name = NameOfPair(aLine);
  TCommand command{name.substr(0, name.find('.')), name};
  const std::string prefix = command.DataSet + ".";
  for (size_t at = command.Action.find(prefix); at != std::string::npos; at = command.Action.find(prefix, at))
    command.Action.erase(at, prefix.size());
  return command;
}

std::shared_ptr<const TQvdNFComConvertTx2ToDataSet::TMaps::TShared> TQvdNFComConvertTx2ToDataSet::TMaps::For(
    const std::vector<std::string>& aCommands, const TqvdNameValueList& aFields,
    const TqvdNameValueList& aVirtualFields, std::shared_ptr<const void> aFed) {
  constexpr size_t cMaxKept = 4;
  thread_local std::vector<std::shared_ptr<const TShared>> kept;
  for (const auto& maps : kept)
    if ((aFed && maps->Fed == aFed) ||
        (maps->Commands == aCommands && maps->Fields == aFields && maps->VirtualFields == aVirtualFields))
      return maps;
  // A command text listed twice keeps its first line, as a search from the top would.
  static std::atomic<uint64_t> serials{0};
  auto maps = std::make_shared<TShared>();
  maps->Serial = ++serials;
  maps->Fed = std::move(aFed);
  maps->Commands = aCommands;
  maps->Fields = aFields;
  maps->VirtualFields = aVirtualFields;
  for (size_t i = 0; i < aCommands.size(); ++i) {
    maps->ByLine.push_back(TMaps::CommandOfLine(aCommands[i]));
    size_t first = 0;
    while (maps->ByLine[first].DataSet != maps->ByLine[i].DataSet)
      ++first;
    maps->FirstOfDataSet.push_back(first);
    if (aCommands[i].find('=') != std::string::npos) {
      std::string command = Win1252UpperCase(ValueOfLine(aCommands[i]));
      maps->LongestCommand = std::max(maps->LongestCommand, command.size());
      maps->CommandWithEquals = maps->CommandWithEquals || command.find('=') != std::string::npos;
      maps->CommandIndex.emplace(std::move(command), static_cast<int32_t>(i));
    }
  }
  for (const TqvdNameValueList* list : {&aFields, &aVirtualFields})
    for (const std::string& line : *list)
      maps->Names.insert(Win1252UpperCase(line.substr(0, line.find('='))));
  if (kept.size() >= cMaxKept)
    kept.erase(kept.begin());
  kept.push_back(maps);
  return maps;
}

void TQvdNFComConvertTx2ToDataSet::PopulaDataSet() {
  // Uncut, the text is read line by line in place; it is held here for the load, so that nothing the load
  // runs can move it, and given back if the load fails, as the lines would have stayed.
  std::string text;
  const bool inContent = FLinesInContent;
  if (inContent)
    text.swap(StoredFileContent());
  struct TGiveBack {
    TQvdNFComConvertTx2ToDataSet& Reader;
    std::string& Text;
    bool Done = false;
    ~TGiveBack() {
      if (!Done && Reader.FLinesInContent && Reader.StoredFileContent().empty())
        Reader.StoredFileContent().swap(Text);
    }
  } giveBack{*this, text};
  const std::vector<std::string>& lines = FTxt2File->Lines;
  if (inContent ? text.empty() : lines.empty())
    throw EqvdXSDNFComException("Arquivo Tx2 não atribuído.");
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  if (!tree || tree->GetMappingFileName().empty())
    throw EqvdXSDNFComException("Arquivo de mapeamento não atribuído.");

  if (!FMaps)
    FMaps = std::make_unique<TMaps>();
  FMaps->Shared = TMaps::For(CommandLines(), FieldsList(), VirtualFieldsList(), FedLists());
  const TMaps::TShared& maps = *FMaps->Shared;
  std::string& folded = FMaps->Folded;
  // A character takes one to four bytes before and after upper case: a line over four times the longest
  // command cannot be one, and is not folded to find out; nor is a line with a "=" no command has (upper
  // case never makes or takes away a "=").
  auto commandOf = [&](std::string_view aLine) {
    if (aLine.size() > 4 * maps.LongestCommand ||
        (!maps.CommandWithEquals && aLine.find('=') != std::string_view::npos))
      return -1;
    Win1252UpperCaseInto(aLine, folded);
    auto hit = maps.CommandIndex.find(folded);
    return hit == maps.CommandIndex.end() ? -1 : hit->second;
  };
  struct TLoading {
    TMaps& Maps;
    explicit TLoading(TMaps& aMaps) : Maps(aMaps) {
      constexpr size_t cMaxSeen = 4096;
      thread_local TMaps::TSeenNames seen;
      if (seen.Loads == 0 && (seen.Serial != Maps.Shared->Serial || seen.Names.size() > cMaxSeen)) {
        seen.Names.clear();
        seen.Serial = Maps.Shared->Serial;
      }
      // A load that runs inside another one on other maps keeps nothing.
      Maps.Seen = seen.Serial == Maps.Shared->Serial ? &seen : nullptr;
      if (Maps.Seen)
        ++Maps.Seen->Loads;
      Maps.Loading = true;
      Maps.CommandPositions.assign(Maps.Shared->Commands.size(), -1);
    }
    ~TLoading() {
      if (Maps.Seen)
        --Maps.Seen->Loads;
      Maps.Seen = nullptr;
      Maps.Writing = nullptr;
      Maps.WritingLine = nullptr;
      Maps.Loading = false;
      Maps.CommandPositions.clear();
    }
  } loading(*FMaps);
  // Whether the lists know a field line's name: read once per name while the thread keeps them.
  TMaps& state = *FMaps;
  std::pair<const std::string, TMaps::TSeen>* last = nullptr;
  auto knownName = [&](std::string_view aName) {
    state.Writing = nullptr;
    state.WritingLine = nullptr;
    auto known = [&] {
      Win1252UpperCaseInto(aName, folded);
      return maps.Names.count(folded) > 0;
    };
    if (!state.Seen)
      return known();
    std::pair<const std::string, TMaps::TSeen>* seen = last ? last->second.Next : nullptr;
    if (!seen || seen->first != aName) {
      auto hit = state.Seen->Names.find(aName);
      if (hit == state.Seen->Names.end())
        hit = state.Seen->Names.emplace(std::string(aName), TMaps::TSeen{.Known = known()}).first;
      seen = &*hit;
      if (last)
        last->second.Next = seen;
    }
    last = state.Writing = seen;
    return seen->second.Known;
  };

  // Lines before the first command are passed over unread.
  bool commanded = false;
  size_t number = 0;
  const int32_t datasetCount = tree->GetDataSetList().Count();
  int32_t position = -1;
  std::string fieldLine;
  auto readLine = [&](std::string_view aLine) {
    ++number;
    if (!commanded) {
      if (commandOf(aLine) < 0)
        return true;
      commanded = true;
    }
    try {
      if (TrimView(aLine).empty())
        return true;
      if (const int32_t command = commandOf(aLine); command >= 0) {
        position = SetDataSetCommand(command);
        return true;
      }
      const std::string_view name = NameOfPairView(aLine);
      if (!knownName(name)) {
        if (tree->GetIgnoreUnknownElements())
          return true;
        throw EqvdXSDNFComException::CreateFmt("Campo inválido: %s\rLinha %d",
                                               {std::string(name), static_cast<int64_t>(number)});
      }
      if (position < 0)
        throw EqvdXSDNFComException("Campo não pode ser gravado sem atribuir um comando antes.");
      // Only an ignored command leaves the position past the last dataset: its field lines go nowhere.
      if (position >= datasetCount)
        return true;
      fieldLine.assign(aLine);
      state.WritingLine = name.size() < aLine.size() ? &fieldLine : nullptr;
      SetFieldValue(position, fieldLine);
      state.Writing = nullptr;
      state.WritingLine = nullptr;
    } catch (const EqvdXSDTx2EmptyParent&) {
      throw;
    } catch (const EqvdXSDEmptyParent& e) {
      throw EqvdXSDTx2EmptyParent(std::string("Erro ao carregar o arquivo Tx2: \r\n") + e.what());
    }
    return true;
  };
  if (inContent)
    ::qvd::ForEachLine(text, ::qvd::TqvdFinalBreak::fbClosesLine, readLine);
  else
    for (size_t i = 0; i < lines.size(); ++i)
      readLine(lines[i]);
  if (!commanded)
    throw EqvdXSDNFComException("Nenhuma linha de comando encontrada no arquivo Tx2.");
  // Filled, the datasets hold every value: the lines and the text would only stand beside the batch's tree
  // and stay with the control between calls. Every load hands the text again before it reads them.
  giveBack.Done = true;
  std::vector<std::string>().swap(FTxt2File->Lines);
  FLinesInContent = false;
  ReleaseFileContent();
}

int32_t TQvdNFComConvertTx2ToDataSet::SetDataSetCommand(int32_t aIndex) {
  const auto at = static_cast<size_t>(aIndex);
  // Within one load the lists and the tree do not change: a command line's dataset and action were read
  // with the maps, and a command finds the dataset it, or a command on the same dataset, found before.
  const bool loading = FMaps && FMaps->Loading && at < FMaps->CommandPositions.size();
  TMaps::TCommand read;
  if (!loading)
    read = TMaps::CommandOfLine(CommandLines().at(at));
  const TMaps::TCommand& parts = loading ? FMaps->Shared->ByLine[at] : read;
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  const size_t found = loading ? FMaps->Shared->FirstOfDataSet[at] : at;
  int32_t position = loading ? FMaps->CommandPositions[found] : -1;
  if (position < 0)
    CheckXsdDs(tree, {});
  TqvdXsdNFComDatasetList& list = tree->GetDataSetList();
  if (position < 0) {
    position = list.Count();
    for (int32_t i = 0; i < list.Count(); ++i) {
      TQvdXSDNFComClientDataSet& candidate = list.GetItems(i);
      if (Win1252SameText(candidate.Name(), parts.DataSet) ||
          Win1252SameText(candidate.GetXPath(), parts.DataSet)) {
        position = i;
        break;
      }
    }
    // The check by name finds what this search found: only a name the tree does not know needs it.
    if (position == list.Count())
      CheckXsdDs(tree, parts.DataSet);
    if (loading)
      FMaps->CommandPositions[found] = position;
  }
  if (position < list.Count()) {
    TQvdXSDNFComClientDataSet& candidate = list.GetItems(position);
    if (parts.Action == "insert")
      candidate.Append();
    else if (parts.Action == "post")
      candidate.Post();
  }
  return position;
}

bool TQvdNFComConvertTx2ToDataSet::SetFieldValue(int32_t aPosition, const std::string& aLine) {
  TqvdNFComCustomXsdDataset* tree = GetCustomXsdDataSet();
  // The line whose name the load has just read is cut where the load found its "=". Such a line comes after
  // the command that took the load to its dataset, which checked the tree the load does not change.
  const bool read = FMaps && FMaps->Loading && FMaps->Writing && FMaps->WritingLine == &aLine;
  if (!read)
    CheckXsdDs(tree, {});
  TQvdXSDNFComClientDataSet& dataset = tree->GetDataSetList().GetItems(aPosition);
  const size_t equals = read ? FMaps->Writing->first.size() : aLine.find('=');
  const std::string_view line = aLine;
  // Field names compare without regard to ASCII case (FindField).
  const std::string_view name =
      TrimView(equals == std::string::npos ? std::string_view() : line.substr(0, equals));
  // The field this name reached last in this dataset, while it still bears the name.
  TMaps::TSeen* seen = read ? &FMaps->Writing->second : nullptr;
  ::qvd::TqvdField* field = nullptr;
  if (seen && seen->Position == aPosition && seen->Field < dataset.FieldCount()) {
    const std::string& bears = dataset.Fields(seen->Field).FieldName();
    if (bears == name || SameText(bears, name))
      field = &dataset.Fields(seen->Field);
  }
  if (!field && (field = dataset.FindField(name)) && seen) {
    seen->Position = aPosition;
    seen->Field = static_cast<size_t>(field->Index());
  }
  if (!field)
    throw EqvdXSDNFComException::CreateFmt("Campo \"%s\" não encontrado no DataSet \"%s\".",
                                           {std::string(name), dataset.Name()});
  field->SetAsString(equals == std::string::npos ? std::string_view() : line.substr(equals + 1));
  return true;
}

} // namespace qvd::nfcom
