#include "qvd/foundation/qvdJsonToTx2.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdRegional.h"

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

class TTreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
  TJsonNode Root;

  bool null() override { return Add(TJsonNode{}); }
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

private:
  // Only the innermost open container ever grows, so the pointers kept for its ancestors stay valid.
  TJsonNode* Place(TJsonNode aNode) {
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
  return std::move(builder.Root);
}

void AppendUtf8(std::string& aOut, char32_t aCode) {
  if (aCode < 0x80) {
    aOut += static_cast<char>(aCode);
  } else if (aCode < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCode >> 6));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else if (aCode < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCode >> 12));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCode >> 18));
    aOut += static_cast<char>(0x80 | ((aCode >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCode >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCode & 0x3F));
  }
}

char32_t UpperCode(char32_t c) {
  if (c >= 'a' && c <= 'z')
    return c - 0x20;
  if (c < 0xE0)
    return c;
  if (c <= 0xFE)
    return c == 0xF7 ? c : c - 0x20;
  if (c == 0xFF)
    return 0x178;
  if (c == 0x131)
    return 'I';
  if (c == 0x17F)
    return 'S';
  // Latin Extended-A pairs its letters capital first, with the parity flipping in two stretches.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c & 1) ? c - 1 : c;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1) ? c : c - 1;
  return c;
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
  std::snprintf(buffer, sizeof buffer, "%.14e", aValue);
  std::string text(buffer);
  const size_t e = text.find('e');
  int exponent = std::atoi(text.c_str() + e + 1);
  std::string sign = text[0] == '-' ? "-" : "";
  std::string digits;
  for (size_t i = sign.size(); i < e; ++i)
    if (text[i] != '.')
      digits += text[i];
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
  if (exponent < 0)
    return out + "0" + kDecimalSeparator + std::string(-exponent - 1, '0') + digits;
  const size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole)
    return out + digits + std::string(whole - digits.size(), '0');
  return out + digits.substr(0, whole) + kDecimalSeparator + digits.substr(whole);
}

std::string NumberText(const TJsonNode& aNode) {
  const std::string& written = aNode.Text;
  // Long whole numbers (keys, codes) must keep every digit, which 15 significant digits would lose.
  if (written.size() > 11 && written.find('.') == std::string::npos) {
    if (written.find_first_of("eE") == std::string::npos)
      return written;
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
  default:
    return {};
  }
}

std::string OpenLine(const std::string& aKey) {
  const std::string upper = Tx2UpperCase(aKey);
  return IsTx2CommandKey(aKey) ? upper : "INCLUIR" + upper;
}

std::string CloseLine(const std::string& aKey) {
  std::string upper = Tx2UpperCase(aKey);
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

  void FinishLinear() {
    if (!FCurrent.empty())
      Line(CloseLine(FCurrent));
  }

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
  std::string FCurrent;
};

} // namespace

std::string Tx2UpperCase(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  size_t i = 0;
  while (i < aText.size()) {
    const unsigned char lead = static_cast<unsigned char>(aText[i]);
    size_t length = lead < 0x80         ? 1
                    : (lead >> 5) == 6  ? 2
                    : (lead >> 4) == 14 ? 3
                    : (lead >> 3) == 30 ? 4
                                        : 0;
    bool valid = length != 0 && i + length <= aText.size();
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(aText[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += aText[i++]; // not UTF-8: the byte stays as it is
      continue;
    }
    AppendUtf8(out, UpperCode(code));
    i += length;
  }
  return out;
}

bool IsTx2CommandKey(std::string_view aKey) {
  const std::string upper = Tx2UpperCase(aKey);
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
