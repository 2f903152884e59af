#include "qvd/foundation/qvdSerializer2.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

namespace qvd {

namespace {

using nlohmann::json;

// Only these four are escaped: the other writer of this format (the document side) escapes control characters
// the JSON way, so the reader below accepts both.
void WriteString(std::string& aOut, std::string_view aText) {
  aOut += '"';
  for (char c : aText) {
    switch (c) {
    case '\0':
      aOut += "\\u0000";
      break;
    case '"':
      aOut += "\\\"";
      break;
    case '/':
      aOut += "\\/";
      break;
    case '\\':
      aOut += "\\\\";
      break;
    default:
      aOut += c;
    }
  }
  aOut += '"';
}

void WriteTable(std::string& aOut, TqvdDataSet& aDataSet, bool aAsDetail) {
  aOut += "{\"Name\":";
  WriteString(aOut, aDataSet.Name());
  aOut += ",\"Items\":[";
  aDataSet.First();
  bool firstRecord = true;
  // The test comes after the record: a table without rows still yields one record of empty values, from
  // which a reader takes the table's structure.
  do {
    if (!firstRecord)
      aOut += ',';
    firstRecord = false;
    aOut += '[';
    for (size_t i = 0; i < aDataSet.FieldCount(); ++i) {
      const TqvdField& field = aDataSet.Fields(i);
      if (i)
        aOut += ',';
      aOut += "{\"Name\":";
      WriteString(aOut, field.FieldName());
      aOut += ",\"Value\":";
      WriteString(aOut, field.AsString());
      aOut += ",\"Size\":" + std::to_string(field.Size()) + ",\"Type\":\"string\"}";
    }
    bool needComma = aDataSet.FieldCount() > 0;
    for (TqvdDataSet* detail : aDataSet.Details()) {
      if (needComma)
        aOut += ',';
      needComma = true;
      WriteTable(aOut, *detail, true);
    }
    aOut += ']';
    aDataSet.Next();
  } while (!aDataSet.Eof());
  aOut += ']';
  if (aAsDetail) {
    aOut += ",\"Type\":\"dataset\",\"IndexFieldNames\":";
    WriteString(aOut, aDataSet.IndexFieldNames());
    aOut += ",\"MasterFields\":";
    WriteString(aOut, aDataSet.MasterFields());
  }
  aOut += '}';
}

bool IsDetailOfAny(const TqvdDataSet* aDataSet, std::span<TqvdDataSource* const> aList) {
  for (const TqvdDataSource* source : aList) {
    if (!source || !source->DataSet())
      continue;
    const auto& details = source->DataSet()->Details();
    if (std::find(details.begin(), details.end(), aDataSet) != details.end())
      return true;
  }
  return false;
}

// The writer leaves control characters raw, which a strict JSON parser refuses: escape them first, inside
// strings only, so that both writers' texts parse the same way.
std::string EscapeRawControls(std::string_view aJson) {
  std::string out;
  out.reserve(aJson.size() + 16);
  bool inString = false;
  for (size_t i = 0; i < aJson.size(); ++i) {
    const char c = aJson[i];
    if (inString) {
      if (c == '\\' && i + 1 < aJson.size()) {
        out += c;
        out += aJson[++i];
        continue;
      }
      if (c == '"')
        inString = false;
      if (static_cast<unsigned char>(c) < 0x20) {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out += hex[(c >> 4) & 0xF];
        out += hex[c & 0xF];
        continue;
      }
    } else if (c == '"') {
      inString = true;
    }
    out += c;
  }
  return out;
}

[[noreturn]] void Refuse(std::string_view aWhy) {
  throw EqvdDataSetException::CreateFmt("Texto de fontes de dados do relatório inválido: %s", {aWhy});
}

std::string TextOf(const json& aObject, const char* aKey) {
  auto it = aObject.find(aKey);
  if (it == aObject.end() || it->is_null())
    return {};
  if (it->is_string())
    return it->get<std::string>();
  return it->dump();
}

const json& ItemsOf(const json& aTable) {
  if (!aTable.is_object())
    Refuse("uma tabela não é um objeto");
  auto it = aTable.find("Items");
  if (it == aTable.end() || !it->is_array() || it->empty())
    Refuse("a tabela \"" + TextOf(aTable, "Name") + "\" não tem registros em \"Items\"");
  for (const json& record : *it)
    if (!record.is_array())
      Refuse("um registro da tabela \"" + TextOf(aTable, "Name") + "\" não é uma lista");
  return *it;
}

// The longest value, in characters, of each field of each table name anywhere in the text. A declared
// "Size" is the writer's hint; a value longer than it is still read whole (a report must never print a cut
// value), so the reader's field is made as long as the longest value it will hold.
using TLongest = std::map<std::string, size_t>;

// Table and field names are identifiers, compared without regard to ASCII case.
std::string LongestKey(const std::string& aTable, const std::string& aField) {
  std::string key = aTable + '\n' + aField;
  for (char& c : key)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

size_t CharCount(std::string_view aText) {
  size_t chars = 0;
  for (char c : aText)
    chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars;
}

void MeasureTable(const json& aTable, TLongest& aLongest) {
  if (!aTable.is_object())
    return;
  auto items = aTable.find("Items");
  if (items == aTable.end() || !items->is_array())
    return;
  const std::string name = TextOf(aTable, "Name");
  for (const json& record : *items) {
    if (!record.is_array())
      continue;
    for (const json& entry : record) {
      if (!entry.is_object())
        continue;
      if (TextOf(entry, "Type") == "string") {
        size_t& longest = aLongest[LongestKey(name, TextOf(entry, "Name"))];
        longest = std::max(longest, CharCount(TextOf(entry, "Value")));
      } else {
        MeasureTable(entry, aLongest);
      }
    }
  }
}

// What the build step learned about one table: its dataset and, for each of its details in the order the
// dataset lists them, the record position the detail's object came from.
struct TTableNode {
  TqvdDataSet* DataSet = nullptr;
  std::vector<std::pair<size_t, std::unique_ptr<TTableNode>>> Details;
};

std::unique_ptr<TTableNode> BuildTable(const json& aTable, TqvdDataSource* aMaster, TqvdDataSourceList& aList,
                                       const TLongest& aLongest) {
  const json& items = ItemsOf(aTable);
  auto node = std::make_unique<TTableNode>();
  TqvdDataSource* source = aList.Add(std::make_unique<TqvdDataSet>(TextOf(aTable, "Name")));
  TqvdDataSet& dataSet = *source->DataSet();
  node->DataSet = &dataSet;
  if (aMaster)
    dataSet.SetMasterSource(aMaster, TextOf(aTable, "MasterFields"), TextOf(aTable, "IndexFieldNames"));

  const json& first = items.front();
  std::vector<std::pair<size_t, std::unique_ptr<TTableNode>>> built;
  for (size_t i = first.size(); i-- > 0;) {
    const json& entry = first[i];
    if (!entry.is_object())
      Refuse("uma entrada de registro não é um objeto");
    if (TextOf(entry, "Type") == "string") {
      int size = 0;
      auto sizeIt = entry.find("Size");
      if (sizeIt != entry.end() && sizeIt->is_number_integer())
        size = std::max(0, sizeIt->get<int>());
      if (size > 0) {
        auto longest = aLongest.find(LongestKey(TextOf(aTable, "Name"), TextOf(entry, "Name")));
        if (longest != aLongest.end() && longest->second > static_cast<size_t>(size))
          size = static_cast<int>(longest->second);
      }
      TqvdField& field = dataSet.AddField(TextOf(entry, "Name"), TqvdFieldType::ftString, size);
      field.SetDisplayWidth(cqvdDefaultStringSize);
      field.SetDisplayLabel(TextOf(entry, "Name"));
    } else {
      built.emplace_back(i, BuildTable(entry, source, aList, aLongest));
    }
  }
  // Details were linked while walking backwards; record each one's entry position in the dataset's own order.
  for (TqvdDataSet* detail : dataSet.Details())
    for (auto& [position, child] : built)
      if (child && child->DataSet == detail)
        node->Details.emplace_back(position, std::move(child));
  dataSet.CreateDataSet();
  return node;
}

void FillTable(const json& aTable, const TTableNode& aNode) {
  TqvdDataSet& dataSet = *aNode.DataSet;
  const size_t fieldCount = dataSet.FieldCount();
  for (const json& record : ItemsOf(aTable)) {
    dataSet.Append();
    for (size_t i = 0; i < fieldCount && i < record.size(); ++i) {
      if (!record[i].is_object())
        Refuse("uma entrada de registro não é um objeto");
      dataSet.FieldByName(TextOf(record[i], "Name")).SetAsString(TextOf(record[i], "Value"));
    }
    for (const auto& [position, child] : aNode.Details)
      if (position < record.size())
        FillTable(record[position], *child);
    dataSet.Post();
  }
}

} // namespace

std::string DataSourcesToJson(std::span<TqvdDataSource* const> aList) {
  std::string out;
  bool first = true;
  for (TqvdDataSource* source : aList) {
    if (!source || !source->DataSet() || IsDetailOfAny(source->DataSet(), aList))
      continue;
    out += first ? '[' : ',';
    first = false;
    WriteTable(out, *source->DataSet(), false);
  }
  if (!first)
    out += ']';
  return out;
}

std::unique_ptr<TqvdDataSourceList> JsonToDataSources(std::string_view aJson) {
  auto list = std::make_unique<TqvdDataSourceList>();
  if (aJson.empty())
    return list;
  json document;
  try {
    document = json::parse(EscapeRawControls(aJson));
  } catch (const json::exception& e) {
    Refuse(e.what());
  }
  if (!document.is_array())
    Refuse("o documento não é uma lista de tabelas");
  TLongest longest;
  for (const json& table : document)
    MeasureTable(table, longest);
  for (const json& table : document) {
    auto node = BuildTable(table, nullptr, *list, longest);
    FillTable(table, *node);
  }
  return list;
}

} // namespace qvd
