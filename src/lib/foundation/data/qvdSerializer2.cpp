#include "qvd/foundation/qvdSerializer2.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdEncoding.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qvd {

namespace {

using nlohmann::json;

// Only these four are escaped: the other writer of this format (the document side) escapes control characters
// the JSON way, so the reader below accepts both.
constexpr std::array<const char*, 256> cEscapes = [] {
  std::array<const char*, 256> escapes{};
  escapes['\0'] = "\\u0000";
  escapes['"'] = "\\\"";
  escapes['/'] = "\\/";
  escapes['\\'] = "\\\\";
  return escapes;
}();

// aText as it stands inside a string, escapes included, without the quotes.
void WriteEscaped(std::string& aOut, std::string_view aText) {
  // Most values need no escape at all: they go in whole runs.
  size_t from = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char* escape = cEscapes[static_cast<unsigned char>(aText[i])];
    if (!escape)
      continue;
    aOut.append(aText, from, i - from);
    aOut += escape;
    from = i + 1;
  }
  aOut.append(aText, from);
}

void WriteString(std::string& aOut, std::string_view aText) {
  aOut += '"';
  WriteEscaped(aOut, aText);
  aOut += '"';
}

// About what a record's entry takes, value included: the text of a list's tables is first given that much
// room for every record of every table, and a print's data of megabytes is written into it in large pages.
constexpr size_t cEntryGuess = 96;

void WriteTable(std::string& aOut, TqvdDataSet& aDataSet, bool aAsDetail) {
  aOut += "{\"Name\":";
  WriteString(aOut, aDataSet.Name());
  aOut += ",\"Items\":[";
  // What a record holds besides its values is the same in every record: written once per table, as the
  // text between one value and the next (the end of one entry and the start of the next, quotes included).
  const size_t fields = aDataSet.FieldCount();
  std::vector<std::string> between(fields + 1);
  for (size_t i = 0; i < fields; ++i) {
    const TqvdField& field = aDataSet.Fields(i);
    std::string& head = between[i];
    head += i ? ",{\"Name\":" : "{\"Name\":";
    WriteString(head, field.FieldName());
    head += ",\"Value\":\"";
    between[i + 1] = "\",\"Size\":" + std::to_string(field.Size()) + ",\"Type\":\"string\"}";
  }
  aDataSet.First();
  bool firstRecord = true;
  // The test comes after the record: a table without rows still yields one record of empty values, from
  // which a reader takes the table's structure.
  do {
    if (!firstRecord)
      aOut += ',';
    firstRecord = false;
    aOut += '[';
    for (size_t i = 0; i < fields; ++i) {
      aOut += between[i];
      WriteEscaped(aOut, aDataSet.Fields(i).AsString());
    }
    aOut += between[fields];
    bool needComma = fields > 0;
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

// ---- the text as the reader sees it

// The member names the reader asks for; every other member is dropped when the text is read.
enum TKey : uint8_t { kName, kValue, kSize, kType, kItems, kIndexFieldNames, kMasterFields, kOtherKey };

// Every member of every object is looked up here, a million times for a long print: told apart by length and
// first letter, each name is compared once.
TKey KeyOf(std::string_view aName) {
  auto is = [&](std::string_view aKey, TKey aResult) { return aName == aKey ? aResult : kOtherKey; };
  switch (aName.size()) {
  case 4:
    return aName[0] == 'N'   ? is("Name", kName)
           : aName[0] == 'S' ? is("Size", kSize)
           : aName[0] == 'T' ? is("Type", kType)
                             : kOtherKey;
  case 5:
    return aName[0] == 'V' ? is("Value", kValue) : aName[0] == 'I' ? is("Items", kItems) : kOtherKey;
  case 12:
    return is("MasterFields", kMasterFields);
  case 15:
    return is("IndexFieldNames", kIndexFieldNames);
  default:
    return kOtherKey;
  }
}

// Members read with TextOf: a value of another type than string gives its JSON text.
bool IsTextKey(TKey aKey) {
  return aKey != kItems && aKey != kSize && aKey != kOtherKey;
}

// The whole text as one pool of nodes: a text of hundreds of thousands of small objects would otherwise cost
// as many allocations to read and as many again to free. A print's data makes half a million nodes, each
// written once into fresh memory, so a node is kept to 16 bytes: every megabyte not touched is a thousand
// page faults fewer for a process that prints once.
struct TNode {
  enum class TKind : uint8_t { kNull, kString, kInteger, kOther, kArray, kObject };
  TKind Kind = TKind::kNull;
  uint32_t Count = 0; // arrays: their items; objects: their members; texts: their length
  union {
    uint32_t First = 0; // arrays: first item in TDocument::Items; objects: first member in TDocument::Members
    int64_t Integer;
    const char* Chars; // a string's value; for a member read as text, any other value's JSON text
  };

  bool IsObject() const { return Kind == TKind::kObject; }
  bool IsArray() const { return Kind == TKind::kArray; }
  std::string_view Text() const {
    return Kind == TKind::kString || Kind == TKind::kOther ? std::string_view(Chars, Count)
                                                           : std::string_view();
  }
  /// aKind is kString, or kOther for the JSON text of a value that is no string.
  void SetText(TKind aKind, std::string_view aText) {
    Kind = aKind;
    Chars = aText.data();
    Count = static_cast<uint32_t>(aText.size());
  }
};
static_assert(sizeof(TNode) == 16);

struct TMember {
  TKey Key;
  uint32_t Value; // node index
};

// Texts that had to be changed on reading (escapes); the nodes look at them, or at the source text.
using TArena = std::deque<std::string>;

struct TDocument {
  std::vector<TNode> Nodes;
  std::vector<uint32_t> Items;
  std::vector<TMember> Members;
  TArena Arena;

  /// Empties the pools and keeps their memory.
  void Clear() {
    Nodes.clear();
    Items.clear();
    Members.clear();
    Arena.clear();
  }
  uint32_t Add() {
    Nodes.emplace_back();
    return static_cast<uint32_t>(Nodes.size() - 1);
  }
  const TNode& Root() const { return Nodes.front(); }
  const TNode& Item(const TNode& aArray, size_t aIndex) const { return Nodes[Items[aArray.First + aIndex]]; }
  /// The member of that name; the last one when the name repeats, as JSON objects keep it.
  const TNode* Find(const TNode& aObject, TKey aKey) const {
    for (uint32_t i = aObject.Count; i-- > 0;)
      if (Members[aObject.First + i].Key == aKey)
        return &Nodes[Members[aObject.First + i].Value];
    return nullptr;
  }
  std::string_view TextOf(const TNode& aObject, TKey aKey) const {
    const TNode* member = Find(aObject, aKey);
    return member ? member->Text() : std::string_view();
  }
};

// Collects the items of the arrays and the members of the objects being read, innermost last; a container,
// once closed, moves its own to the end of the document's lists, where they lie side by side.
struct TPending {
  std::vector<uint32_t> Items;
  std::vector<TMember> Members;

  void CloseArray(TDocument& aDocument, uint32_t aNode, size_t aFrom) {
    TNode& node = aDocument.Nodes[aNode];
    node.First = static_cast<uint32_t>(aDocument.Items.size());
    node.Count = static_cast<uint32_t>(Items.size() - aFrom);
    aDocument.Items.insert(aDocument.Items.end(), Items.begin() + static_cast<ptrdiff_t>(aFrom), Items.end());
    Items.resize(aFrom);
  }
  void CloseObject(TDocument& aDocument, uint32_t aNode, size_t aFrom) {
    TNode& node = aDocument.Nodes[aNode];
    node.First = static_cast<uint32_t>(aDocument.Members.size());
    node.Count = static_cast<uint32_t>(Members.size() - aFrom);
    aDocument.Members.insert(aDocument.Members.end(), Members.begin() + static_cast<ptrdiff_t>(aFrom),
                             Members.end());
    Members.resize(aFrom);
  }
};

// Reads the text as this format is written, with any JSON escape and raw control characters inside strings.
// Anything else (true/false/null, fractions, deep nesting, a malformed text) makes it give up, and the full
// JSON parser reads the text instead: it decides what is valid and words the errors.
class TFastReader {
  // The bytes a string holds as they stand: ASCII but the quote and the backslash (raw control characters
  // included, as the writer leaves them).
  static constexpr std::array<bool, 256> cPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 0x80; ++c)
      plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();

public:
  TFastReader(std::string_view aText, TDocument& aDocument) : FText(aText), FDocument(aDocument) {}

  bool Read() {
    // About one node per dozen bytes of this format's text: growing the pool as it fills would copy it again
    // and again.
    FDocument.Nodes.reserve(FText.size() / 12 + 16);
    // Every node but the root is an item or a member: their lists fit in as much room, and are never copied
    // to grow.
    FDocument.Items.reserve(FDocument.Nodes.capacity());
    FDocument.Members.reserve(FDocument.Nodes.capacity());
    // Pools of megabytes, filled once in a fresh process: in large pages, a fault each instead of hundreds.
    const com::TqvdLargePages nodes(FDocument.Nodes.data(), FDocument.Nodes.capacity() * sizeof(TNode));
    const com::TqvdLargePages items(FDocument.Items.data(), FDocument.Items.capacity() * sizeof(uint32_t));
    const com::TqvdLargePages members(FDocument.Members.data(),
                                      FDocument.Members.capacity() * sizeof(TMember));
    SkipBlanks();
    if (!Value(FDocument.Add(), 0))
      return false;
    SkipBlanks();
    return FAt == FText.size();
  }

private:
  static constexpr int cMaxDepth = 64;

  void SkipBlanks() {
    while (FAt < FText.size() &&
           (FText[FAt] == ' ' || FText[FAt] == '\n' || FText[FAt] == '\r' || FText[FAt] == '\t'))
      ++FAt;
  }
  bool Take(char aChar) {
    SkipBlanks();
    if (FAt < FText.size() && FText[FAt] == aChar) {
      ++FAt;
      return true;
    }
    return false;
  }
  TNode& Node(uint32_t aNode) { return FDocument.Nodes[aNode]; }

  bool Value(uint32_t aNode, int aDepth) {
    if (FAt >= FText.size() || aDepth > cMaxDepth)
      return false;
    const char c = FText[FAt];
    if (c == '"') {
      std::string_view text;
      if (!String(text))
        return false;
      Node(aNode).SetText(TNode::TKind::kString, text);
      return true;
    }
    if (c == '[') {
      ++FAt;
      Node(aNode).Kind = TNode::TKind::kArray;
      const size_t from = FPending.Items.size();
      if (!Take(']')) {
        do {
          SkipBlanks();
          const uint32_t item = FDocument.Add();
          FPending.Items.push_back(item);
          if (!Value(item, aDepth + 1))
            return false;
        } while (Take(','));
        if (!Take(']'))
          return false;
      }
      FPending.CloseArray(FDocument, aNode, from);
      return true;
    }
    if (c == '{') {
      ++FAt;
      Node(aNode).Kind = TNode::TKind::kObject;
      if (aDepth < cMaxDepth && FieldEntry(aNode))
        return true;
      const size_t from = FPending.Members.size();
      if (!Take('}')) {
        do {
          SkipBlanks();
          std::string_view name;
          if (FAt >= FText.size() || FText[FAt] != '"' || !String(name) || !Take(':'))
            return false;
          SkipBlanks();
          const TKey key = KeyOf(name);
          const uint32_t value = FDocument.Add();
          if (!Value(value, aDepth + 1))
            return false;
          if (key == kOtherKey)
            continue;
          if (IsTextKey(key) && Node(value).Kind != TNode::TKind::kString)
            return false; // the JSON text of a number or a structure: the full parser writes it
          FPending.Members.push_back(TMember{key, value});
        } while (Take(','));
        if (!Take('}'))
          return false;
      }
      FPending.CloseObject(FDocument, aNode, from);
      return true;
    }
    return Integer(Node(aNode));
  }

  // A field entry as this format's writer puts it, members in its order and no blanks: most of a
  // print's objects. Its member names are matched as they stand instead of read and looked up one by one;
  // it gives the nodes and members the object's general reading gives. Anything else leaves the text where
  // the entry began, for the general reading.
  bool FieldEntry(uint32_t aNode) {
    static constexpr std::string_view cName = R"("Name":)", cValue = R"(,"Value":)", cSize = R"(,"Size":)",
                                      cType = R"(,"Type":"string"})";
    const size_t begin = FAt;
    std::string_view name, value;
    TNode size;
    const bool matched = Literal(cName) && FAt < FText.size() && FText[FAt] == '"' && String(name) &&
                         Literal(cValue) && FAt < FText.size() && FText[FAt] == '"' && String(value) &&
                         Literal(cSize) && FAt < FText.size() && Integer(size) && Literal(cType);
    if (!matched) {
      FAt = begin;
      return false;
    }
    // Every entry's type is the same text: one node for all of them, which no one changes once read, is a
    // sixth fewer nodes to write into fresh memory.
    if (FStringType == cNoNode) {
      FStringType = FDocument.Add();
      Node(FStringType).SetText(TNode::TKind::kString, cType.substr(9, 6));
    }
    const uint32_t first = static_cast<uint32_t>(FDocument.Members.size());
    for (const TKey key : {kName, kValue, kSize})
      FDocument.Members.push_back(TMember{key, FDocument.Add()});
    FDocument.Members.push_back(TMember{kType, FStringType});
    const TMember* members = &FDocument.Members[first];
    Node(members[0].Value).SetText(TNode::TKind::kString, name);
    Node(members[1].Value).SetText(TNode::TKind::kString, value);
    Node(members[2].Value) = size;
    TNode& object = Node(aNode);
    object.First = first;
    object.Count = 4;
    return true;
  }
  bool Literal(std::string_view aText) {
    if (FText.compare(FAt, aText.size(), aText) != 0)
      return false;
    FAt += aText.size();
    return true;
  }

  bool Integer(TNode& aNode) {
    const size_t begin = FAt;
    if (FText[FAt] == '-')
      ++FAt;
    const size_t digits = FAt;
    while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9')
      ++FAt;
    const size_t count = FAt - digits;
    if (count == 0 || count > 18 || (count > 1 && FText[digits] == '0'))
      return false;
    if (FAt < FText.size() && (FText[FAt] == '.' || FText[FAt] == 'e' || FText[FAt] == 'E'))
      return false;
    int64_t value = 0;
    for (size_t i = digits; i < FAt; ++i)
      value = value * 10 + (FText[i] - '0');
    aNode.Kind = TNode::TKind::kInteger;
    aNode.Integer = FText[begin] == '-' ? -value : value;
    return true;
  }

  // The continuation bytes UTF-8 allows after aLead, as the JSON parser checks them; 0 for a bad lead byte.
  static int Continuations(unsigned char aLead, unsigned char& aLow, unsigned char& aHigh) {
    aLow = 0x80;
    aHigh = 0xBF;
    if (aLead >= 0xC2 && aLead <= 0xDF)
      return 1;
    if (aLead >= 0xE0 && aLead <= 0xEF) {
      if (aLead == 0xE0)
        aLow = 0xA0;
      else if (aLead == 0xED)
        aHigh = 0x9F;
      return 2;
    }
    if (aLead >= 0xF0 && aLead <= 0xF4) {
      if (aLead == 0xF0)
        aLow = 0x90;
      else if (aLead == 0xF4)
        aHigh = 0x8F;
      return 3;
    }
    return 0;
  }

  bool Hex4(uint32_t& aValue) {
    if (FText.size() - FAt < 4)
      return false;
    aValue = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FAt++];
      aValue <<= 4;
      if (c >= '0' && c <= '9')
        aValue |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        aValue |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        aValue |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  bool String(std::string_view& aValue) {
    ++FAt; // the opening quote
    const size_t begin = FAt;
    std::string* changed = nullptr;
    size_t copied = begin;
    while (FAt < FText.size()) {
      // Most of a value is plain ASCII: passed over sixteen bytes at a time up to the first quote, backslash
      // or byte beyond ASCII, then one question a byte.
#ifdef __SSE2__
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      while (FText.size() - FAt >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FText.data() + FAt));
        const int stops = _mm_movemask_epi8(_mm_or_si128(
            block, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
        if (stops) {
          FAt += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
          break;
        }
        FAt += 16;
      }
#endif
      while (FAt < FText.size() && cPlain[static_cast<unsigned char>(FText[FAt])])
        ++FAt;
      if (FAt >= FText.size())
        break;
      const unsigned char c = static_cast<unsigned char>(FText[FAt]);
      if (c == '"') {
        if (changed) {
          changed->append(FText, copied, FAt - copied);
          aValue = *changed;
        } else {
          aValue = FText.substr(begin, FAt - begin);
        }
        ++FAt;
        return true;
      }
      if (c >= 0x80) {
        unsigned char low, high;
        const int more = Continuations(c, low, high);
        if (more == 0 || FText.size() - FAt <= static_cast<size_t>(more))
          return false;
        for (int i = 1; i <= more; ++i) {
          const unsigned char next = static_cast<unsigned char>(FText[FAt + i]);
          if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return false;
        }
        FAt += more + 1;
        continue;
      }
      if (!changed)
        changed = &FDocument.Arena.emplace_back();
      changed->append(FText, copied, FAt - copied);
      if (++FAt >= FText.size())
        return false;
      const char e = FText[FAt++];
      switch (e) {
      case '"':
      case '\\':
      case '/':
        *changed += e;
        break;
      case 'b':
        *changed += '\b';
        break;
      case 'f':
        *changed += '\f';
        break;
      case 'n':
        *changed += '\n';
        break;
      case 'r':
        *changed += '\r';
        break;
      case 't':
        *changed += '\t';
        break;
      case 'u': {
        uint32_t code;
        if (!Hex4(code) || (code >= 0xDC00 && code <= 0xDFFF))
          return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low;
          if (FText.size() - FAt < 2 || FText[FAt] != '\\' || FText[FAt + 1] != 'u')
            return false;
          FAt += 2;
          if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF)
            return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        ::qvd::AppendUtf8(*changed, static_cast<char32_t>(code));
        break;
      }
      default:
        return false;
      }
      copied = FAt;
    }
    return false;
  }

  std::string_view FText;
  size_t FAt = 0;
  TDocument& FDocument;
  TPending FPending;
  static constexpr uint32_t cNoNode = UINT32_MAX;
  uint32_t FStringType = cNoNode; // the node of the text "string" the field entries share
};

// The full parser's document in the reader's form.
void Convert(const json& aValue, uint32_t aNode, bool aAsText, TDocument& aDocument, TPending& aPending) {
  TNode* node = &aDocument.Nodes[aNode];
  if (aValue.is_null())
    return;
  if (aValue.is_string()) {
    node->SetText(TNode::TKind::kString, aDocument.Arena.emplace_back(aValue.get<std::string>()));
    return;
  }
  if (aValue.is_number_integer() && !aAsText) {
    node->Kind = TNode::TKind::kInteger;
    node->Integer =
        aValue.is_number_unsigned() ? static_cast<int64_t>(aValue.get<uint64_t>()) : aValue.get<int64_t>();
  } else if (aValue.is_array() && !aAsText) {
    node->Kind = TNode::TKind::kArray;
    const size_t from = aPending.Items.size();
    for (const json& item : aValue) {
      const uint32_t child = aDocument.Add();
      aPending.Items.push_back(child);
      Convert(item, child, false, aDocument, aPending);
    }
    aPending.CloseArray(aDocument, aNode, from);
    return;
  } else if (aValue.is_object() && !aAsText) {
    node->Kind = TNode::TKind::kObject;
    const size_t from = aPending.Members.size();
    for (const auto& [name, member] : aValue.items()) {
      const TKey key = KeyOf(name);
      if (key == kOtherKey)
        continue;
      const uint32_t child = aDocument.Add();
      aPending.Members.push_back(TMember{key, child});
      Convert(member, child, IsTextKey(key), aDocument, aPending);
    }
    aPending.CloseObject(aDocument, aNode, from);
    return;
  } else {
    node->Kind = TNode::TKind::kOther;
  }
  if (aAsText)
    node->SetText(TNode::TKind::kOther, aDocument.Arena.emplace_back(aValue.dump()));
}

const TNode& ItemsOf(const TDocument& aDocument, const TNode& aTable) {
  if (!aTable.IsObject())
    Refuse("uma tabela não é um objeto");
  const TNode* items = aDocument.Find(aTable, kItems);
  if (!items || !items->IsArray() || items->Count == 0)
    Refuse("a tabela \"" + std::string(aDocument.TextOf(aTable, kName)) +
           "\" não tem registros em \"Items\"");
  for (size_t r = 0; r < items->Count; ++r)
    if (!aDocument.Item(*items, r).IsArray())
      Refuse("um registro da tabela \"" + std::string(aDocument.TextOf(aTable, kName)) +
             "\" não é uma lista");
  return *items;
}

// The longest value, in characters, of each field of each table name anywhere in the text. A declared
// "Size" is the writer's hint; a value longer than it is still read whole (a report must never print a cut
// value), so the reader's field is made as long as the longest value it will hold.
class TLongest {
public:
  struct TTable {
    std::unordered_map<std::string, size_t> Fields;
    // Per entry position, the slot of the field name last seen there: records repeat the first one's names,
    // so a name is folded and hashed once per table rather than once per value.
    std::vector<std::pair<std::string_view, size_t*>> Seen;
  };

  TTable& Table(std::string_view aTable) { return FTables[Folded(aTable)]; }
  size_t& At(TTable& aTable, size_t aPosition, std::string_view aField) {
    if (aPosition >= aTable.Seen.size())
      aTable.Seen.resize(aPosition + 1);
    auto& [seen, slot] = aTable.Seen[aPosition];
    if (!slot || seen != aField) {
      slot = &aTable.Fields.try_emplace(Folded(aField), 0).first->second;
      seen = aField;
    }
    return *slot;
  }
  const size_t* Find(std::string_view aTable, std::string_view aField) {
    auto table = FTables.find(Folded(aTable));
    if (table == FTables.end())
      return nullptr;
    auto field = table->second.Fields.find(Folded(aField));
    return field == table->second.Fields.end() ? nullptr : &field->second;
  }

private:
  // Table and field names are identifiers, compared without regard to ASCII case.
  static std::string Folded(std::string_view aName) {
    std::string key(aName);
    for (char& c : key)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
  }
  std::unordered_map<std::string, TTable> FTables;
};

size_t CharCount(std::string_view aText) {
  size_t chars = 0;
  for (char c : aText)
    chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return chars;
}

void MeasureTable(const TDocument& aDocument, const TNode& aTable, TLongest& aLongest) {
  if (!aTable.IsObject())
    return;
  const TNode* items = aDocument.Find(aTable, kItems);
  if (!items || !items->IsArray())
    return;
  TLongest::TTable& table = aLongest.Table(aDocument.TextOf(aTable, kName));
  for (size_t r = 0; r < items->Count; ++r) {
    const TNode& record = aDocument.Item(*items, r);
    if (!record.IsArray())
      continue;
    for (size_t e = 0; e < record.Count; ++e) {
      const TNode& entry = aDocument.Item(record, e);
      if (!entry.IsObject())
        continue;
      if (aDocument.TextOf(entry, kType) == "string") {
        size_t& longest = aLongest.At(table, e, aDocument.TextOf(entry, kName));
        longest = std::max(longest, CharCount(aDocument.TextOf(entry, kValue)));
      } else {
        MeasureTable(aDocument, entry, aLongest);
      }
    }
  }
}

// What the build step learned about one table: its dataset and, for each of its details in the order the
// dataset lists them, the record position the detail's object came from.
struct TTableNode {
  TqvdDataSet* DataSet = nullptr;
  std::vector<std::pair<size_t, std::unique_ptr<TTableNode>>> Details;
  // Per entry position, the field of the name last seen there: records repeat the first one's names.
  std::vector<std::pair<std::string_view, TqvdField*>> Fields;
};

std::unique_ptr<TTableNode> BuildTable(const TDocument& aDocument, const TNode& aTable,
                                       TqvdDataSource* aMaster, TqvdDataSourceList& aList,
                                       TLongest& aLongest) {
  const TNode& items = ItemsOf(aDocument, aTable);
  auto node = std::make_unique<TTableNode>();
  const std::string_view tableName = aDocument.TextOf(aTable, kName);
  TqvdDataSource* source = aList.Add(std::make_unique<TqvdDataSet>(std::string(tableName)));
  TqvdDataSet& dataSet = *source->DataSet();
  node->DataSet = &dataSet;
  if (aMaster)
    dataSet.SetMasterSource(aMaster, std::string(aDocument.TextOf(aTable, kMasterFields)),
                            std::string(aDocument.TextOf(aTable, kIndexFieldNames)));

  const TNode& first = aDocument.Item(items, 0);
  std::vector<std::pair<size_t, std::unique_ptr<TTableNode>>> built;
  for (size_t i = first.Count; i-- > 0;) {
    const TNode& entry = aDocument.Item(first, i);
    if (!entry.IsObject())
      Refuse("uma entrada de registro não é um objeto");
    if (aDocument.TextOf(entry, kType) == "string") {
      int size = 0;
      const TNode* declared = aDocument.Find(entry, kSize);
      if (declared && declared->Kind == TNode::TKind::kInteger)
        size = std::max(0, static_cast<int>(declared->Integer));
      const std::string_view fieldName = aDocument.TextOf(entry, kName);
      if (size > 0) {
        const size_t* longest = aLongest.Find(tableName, fieldName);
        if (longest && *longest > static_cast<size_t>(size))
          size = static_cast<int>(*longest);
      }
      TqvdField& field = dataSet.AddField(std::string(fieldName), TqvdFieldType::ftString, size);
      field.SetDisplayWidth(cqvdDefaultStringSize);
      field.SetDisplayLabel(std::string(fieldName));
    } else {
      built.emplace_back(i, BuildTable(aDocument, entry, source, aList, aLongest));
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

void FillTable(const TDocument& aDocument, const TNode& aTable, TTableNode& aNode) {
  TqvdDataSet& dataSet = *aNode.DataSet;
  const size_t fieldCount = dataSet.FieldCount();
  aNode.Fields.resize(fieldCount);
  const TNode& items = ItemsOf(aDocument, aTable);
  for (size_t r = 0; r < items.Count; ++r) {
    const TNode& record = aDocument.Item(items, r);
    dataSet.Append();
    for (size_t i = 0; i < fieldCount && i < record.Count; ++i) {
      const TNode& entry = aDocument.Item(record, i);
      if (!entry.IsObject())
        Refuse("uma entrada de registro não é um objeto");
      const std::string_view name = aDocument.TextOf(entry, kName);
      auto& [seen, field] = aNode.Fields[i];
      if (!field || seen != name) {
        field = &dataSet.FieldByName(name);
        seen = name;
      }
      field->SetAsString(aDocument.TextOf(entry, kValue));
    }
    for (const auto& [position, child] : aNode.Details)
      if (position < record.Count)
        FillTable(aDocument, aDocument.Item(record, position), *child);
    dataSet.Post();
  }
}

} // namespace

std::string DataSourcesToJson(std::span<TqvdDataSource* const> aList) {
  size_t guess = 0;
  for (TqvdDataSource* source : aList)
    if (source && source->DataSet())
      guess += (source->DataSet()->RecordCount() + 1) * source->DataSet()->FieldCount() * cEntryGuess;
  std::string out;
  out.reserve(guess);
  const com::TqvdLargePages pages(out.data(), out.capacity());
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

// The thread's pools, emptied and handed to each read: a print's data of a few MB needs pools of several
// times that, and fresh memory of that size costs a page fault per page on every read. Pools past the ceiling
// go back to the system once the read is done.
class TThreadDocument {
public:
  TThreadDocument() : FDocument(Pools()) {}
  ~TThreadDocument() {
    const size_t bytes = FDocument.Nodes.capacity() * sizeof(TNode) +
                         FDocument.Items.capacity() * sizeof(uint32_t) +
                         FDocument.Members.capacity() * sizeof(TMember);
    FDocument.Clear();
    if (bytes > cKeptBytes)
      FDocument = TDocument();
  }
  TDocument& Get() { return FDocument; }

private:
  static constexpr size_t cKeptBytes = 32u << 20;
  static TDocument& Pools() {
    thread_local TDocument document;
    document.Clear();
    return document;
  }
  TDocument& FDocument;
};

std::unique_ptr<TqvdDataSourceList> JsonToDataSources(std::string_view aJson) {
  auto list = std::make_unique<TqvdDataSourceList>();
  if (aJson.empty())
    return list;
  TThreadDocument pools;
  TDocument& document = pools.Get();
  if (!TFastReader(aJson, document).Read()) {
    json parsed;
    try {
      parsed = json::parse(EscapeRawControls(aJson));
    } catch (const json::exception& e) {
      Refuse(e.what());
    }
    document.Clear();
    TPending pending;
    Convert(parsed, document.Add(), false, document, pending);
  }
  const TNode& root = document.Root();
  if (!root.IsArray())
    Refuse("o documento não é uma lista de tabelas");
  TLongest longest;
  for (size_t t = 0; t < root.Count; ++t)
    MeasureTable(document, document.Item(root, t), longest);
  for (size_t t = 0; t < root.Count; ++t) {
    const TNode& table = document.Item(root, t);
    auto node = BuildTable(document, table, nullptr, *list, longest);
    FillTable(document, table, *node);
  }
  return list;
}

} // namespace qvd
