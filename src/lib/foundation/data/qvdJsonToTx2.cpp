/*
 * Turns a JSON text into TX2 text: "key=value" lines and block opening and closing lines, each
 * ended by CR LF. Both public converters first parse the whole text into a tree, so malformed JSON
 * throws before a line is written. A writer then walks the tree in document order. The linear walk
 * puts blocks one after another and needs a finishing call to close the last one, while the nested
 * walk closes each block where its array or object ends.
 */
#include "qvd/foundation/qvdJsonToTx2.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {
namespace {

// nlohmann's DOM keeps neither the members' document order with duplicates nor the written form of numbers,
// and both decide the output, so the converter reads the text into a tree of its own through the SAX road.
struct TJsonMember;
struct TJsonNode {
  enum TKind { jkNull, jkBoolean, jkNumber, jkString, jkArray, jkObject };
  TKind Kind = jkNull;
  std::string Text; // the string value, or the number as written
  double Number = 0;
  std::vector<TJsonMember> Members;
  std::vector<TJsonNode> Items;
};

// A struct of its own, not a pair: a pair cannot hold the node before its type is complete (clang refuses).
struct TJsonMember {
  TJsonMember(std::string aName, TJsonNode aValue) : Name(std::move(aName)), Value(std::move(aValue)) {}
  std::string Name;
  TJsonNode Value;
};

// The parser calls these handlers in document order. A value goes into the container at the back
// of FOpen, and a container is pushed once it sits in the tree, so its children land in the stored
// node and not in a temporary.
class TTreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
  TJsonNode Root;

  bool null() override { return Add(TJsonNode{}); }
  // The value itself is not kept: ValueText gives an empty text for true and false alike.
  bool boolean(bool) override { return Add(TJsonNode{TJsonNode::jkBoolean, {}, 0, {}, {}}); }
  bool number_integer(number_integer_t aValue) override {
    return Add(TJsonNode{TJsonNode::jkNumber, std::to_string(aValue), static_cast<double>(aValue), {}, {}});
  }
  bool number_unsigned(number_unsigned_t aValue) override {
    return Add(TJsonNode{TJsonNode::jkNumber, std::to_string(aValue), static_cast<double>(aValue), {}, {}});
  }
  bool number_float(number_float_t aValue, const string_t& aWritten) override {
    return Add(TJsonNode{TJsonNode::jkNumber, aWritten, aValue, {}, {}});
  }
  bool string(string_t& aValue) override { return Add(TJsonNode{TJsonNode::jkString, aValue, 0, {}, {}}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    FOpen.push_back(Place(TJsonNode{TJsonNode::jkObject, {}, 0, {}, {}}));
    return true;
  }
  // The name waits in FKey until the next value, scalar or container, is placed and takes it.
  bool key(string_t& aKey) override {
    FKey = aKey;
    return true;
  }
  bool end_object() override {
    FOpen.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    FOpen.push_back(Place(TJsonNode{TJsonNode::jkArray, {}, 0, {}, {}}));
    return true;
  }
  bool end_array() override {
    FOpen.pop_back();
    return true;
  }
  // Returning false makes sax_parse return false, which ParseJson turns into its own exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

private:
  // Only the innermost open container ever grows, so the pointers kept for its ancestors stay valid.
  TJsonNode* Place(TJsonNode aNode) {
    // With no container open, the value is the document itself.
    if (FOpen.empty()) {
      Root = std::move(aNode);
      return &Root;
    }
    TJsonNode* parent = FOpen.back();
    if (parent->Kind == TJsonNode::jkObject) {
      parent->Members.emplace_back(std::move(FKey), std::move(aNode));
      FKey.clear();
      return &parent->Members.back().Value;
    }
    parent->Items.push_back(std::move(aNode));
    return &parent->Items.back();
  }
  bool Add(TJsonNode aNode) { return Place(std::move(aNode)) != nullptr; }

  std::vector<TJsonNode*> FOpen;
  std::string FKey;
};

TJsonNode ParseJson(std::string_view aJson) {
  TTreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(aJson.begin(), aJson.end(), &builder);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (!ok)
    throw Exception("Json inválido");
  // A member of a local is not moved implicitly, so without the move the whole tree would be
  // copied.
  return std::move(builder.Root);
}

// General format of 15 significant digits, as the system's float-to-text writes it: fixed notation while
// the integer part has at most 15 digits and the value is not below 0.00001, else mantissa and "E" exponent.
std::string FormatGeneral(double aValue) {
  if (std::isnan(aValue))
    return "NAN";
  if (std::isinf(aValue))
    return aValue < 0 ? "-INF" : "INF";
  if (aValue == 0)
    return "0";
  char buffer[64];
  // One digit before the point and 14 after make the 15 significant digits. The exponent is read
  // after this rounding, so 999999999999999.9 becomes 1.00000000000000e+15 and comes out as
  // "1E15".
  std::snprintf(buffer, sizeof buffer, "%.14e", aValue);
  std::string text(buffer);
  const size_t e = text.find('e');
  int exponent = std::atoi(text.c_str() + e + 1);
  std::string sign = text[0] == '-' ? "-" : "";
  std::string digits;
  for (size_t i = sign.size(); i < e; ++i)
    if (text[i] != '.')
      digits += text[i];
  // Trailing zeros go, but one digit stays for the branches below.
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  std::string out = sign;
  if (exponent >= 15 || std::fabs(aValue) < 0.00001) {
    out += digits[0];
    if (digits.size() > 1)
      out += kDecimalSeparator + digits.substr(1);
    out += "E" + std::to_string(exponent);
    return out;
  }
  // 0.00123 has digits "123" and exponent -3: "0", the separator, two zeros, then "123".
  if (exponent < 0)
    return out + "0" + kDecimalSeparator + std::string(-exponent - 1, '0') + digits;
  // 1234.5 has digits "12345" and exponent 3, so four digits go before the separator. 1200 has
  // only "12" left and gets its two zeros back.
  const size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole)
    return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + kDecimalSeparator + digits.substr(whole);
}

std::string NumberText(const TJsonNode& aNode) {
  const std::string& written = aNode.Text;
  // Long whole numbers (keys, codes) must keep every digit, which 15 significant digits would lose.
  if (written.size() > 11 && written.find('.') == std::string::npos) {
    // Whole numbers too big for 64 bits arrive through number_float with their source text, so
    // they keep their digits here too.
    if (written.find_first_of("eE") == std::string::npos)
      return written;
    // The 1e300 bound keeps the "%.0f" text within the buffer: at most 301 digits and a sign.
    if (std::isfinite(aNode.Number) && std::fabs(aNode.Number) < 1e300) {
      char buffer[400];
      std::snprintf(buffer, sizeof buffer, "%.0f", aNode.Number);
      return buffer;
    }
  }
  return FormatGeneral(aNode.Number);
}

std::string ValueText(const TJsonNode& aNode) {
  switch (aNode.Kind) {
  case TJsonNode::jkString:
    return aNode.Text;
  case TJsonNode::jkNumber:
    return NumberText(aNode);
  // Null and booleans end here; both walks handle arrays and objects before asking for a text.
  default:
    return {};
  }
}

// "itens" opens with "INCLUIRITENS", while "incluirItem" already carries its command and gives
// "INCLUIRITEM".
std::string OpenLine(const std::string& aKey) {
  const std::string upper = AnsiUpperCase(aKey);
  return IsTx2CommandKey(aKey) ? upper : "INCLUIR" + upper;
}

// Counterpart of OpenLine: "incluirItem" closes with "SALVARITEM" and "itens" with "SALVARITENS".
// The erased length of 7 fits all three command words.
std::string CloseLine(const std::string& aKey) {
  std::string upper = AnsiUpperCase(aKey);
  if (IsTx2CommandKey(aKey))
    for (const char* word : {"ALTERAR", "EXCLUIR", "INCLUIR"})
      for (size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at))
        upper.erase(at, 7);
  return "SALVAR" + upper;
}

class TTx2Writer {
public:
  std::string Lines;

  void Line(const std::string& aLine) { Lines += aLine + "\r\n"; }

  // Each array element writes an opening line, but a closing line comes only when the key changes:
  // two elements of "itens" give two "INCLUIRITENS" and one "SALVARITENS". An inner array with
  // another key closes the outer block before opening its own. Plain objects add no line of their
  // own, and an empty array writes nothing.
  void WalkLinear(const TJsonNode& aNode) {
    if (aNode.Kind != TJsonNode::jkObject)
      return;
    for (const auto& [key, value] : aNode.Members) {
      if (value.Kind == TJsonNode::jkArray) {
        for (const TJsonNode& element : value.Items) {
          if (!FCurrent.empty() && FCurrent != key)
            Line(CloseLine(FCurrent));
          Line(OpenLine(key));
          FCurrent = key;
          WalkLinear(element);
        }
      } else if (value.Kind == TJsonNode::jkObject) {
        WalkLinear(value);
      } else {
        Line(key + "=" + ValueText(value));
      }
    }
  }

  // Call once after the walk: the last block has no following key to close it. Without any block
  // it writes nothing.
  void FinishLinear() {
    if (!FCurrent.empty())
      Line(CloseLine(FCurrent));
  }

  // One block surrounds all the elements of an array, so an empty array still writes its opening
  // and closing lines. A root that is not an object gives no output.
  void WalkNested(const TJsonNode& aNode) {
    if (aNode.Kind != TJsonNode::jkObject)
      return;
    for (const auto& [key, value] : aNode.Members) {
      if (value.Kind == TJsonNode::jkArray) {
        Line(OpenLine(key));
        for (const TJsonNode& element : value.Items)
          WalkNested(element);
        Line(CloseLine(key));
      } else if (value.Kind == TJsonNode::jkObject) {
        // An object becomes a block only when its key starts with a command word; otherwise its
        // members join the surrounding block.
        const bool block = IsTx2CommandKey(key);
        if (block)
          Line(OpenLine(key));
        WalkNested(value);
        if (block)
          Line(CloseLine(key));
      } else {
        Line(key + "=" + ValueText(value));
      }
    }
  }

private:
  // Key of the block the linear walk has open, empty before the first; the nested walk leaves it
  // alone.
  std::string FCurrent;
};

} // namespace

// Only the start of the key counts, in either case: "incluirItem" matches, "itemIncluir" does not.
bool IsTx2CommandKey(std::string_view aKey) {
  const std::string upper = AnsiUpperCase(aKey);
  for (const char* word : {"ALTERAR", "EXCLUIR", "INCLUIR"})
    if (upper.rfind(word, 0) == 0)
      return true;
  return false;
}

std::string JsonToTx2Linear(std::string_view aJson) {
  const TJsonNode root = ParseJson(aJson);
  TTx2Writer writer;
  writer.WalkLinear(root);
  writer.FinishLinear();
  return writer.Lines;
}

std::string JsonToTx2(std::string_view aJson) {
  const TJsonNode root = ParseJson(aJson);
  TTx2Writer writer;
  writer.WalkNested(root);
  return writer.Lines;
}

} // namespace qvd
