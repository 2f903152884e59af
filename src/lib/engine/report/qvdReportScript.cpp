#include "qvd/engine/qvdReportScript.h"

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace qvd {

namespace {

struct TRegistry {
  std::mutex Lock;
  std::vector<std::pair<std::string, std::unique_ptr<TraUtilityFunction>>> Functions;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

void EnsureSystemFunctions() {
  static std::once_flag once;
  std::call_once(once, RegisterSystemScriptFunctions);
}

// ---------------------------------------------------------------------------------------------- evaluator

class TParser {
public:
  TParser(std::string_view aText, const TqvdScriptResolver& aResolver) : FText(aText), FResolver(aResolver) {}

  TqvdScriptValue Run() {
    TqvdScriptValue value = Or();
    Skip();
    if (FPos != FText.size())
      Fail("texto inesperado");
    return value;
  }

private:
  [[noreturn]] void Fail(std::string_view aWhy) const {
    throw EqvdReportScriptException::CreateFmt("Erro na expressão \"%s\" (posição %d): %s",
                                               {FText, static_cast<int64_t>(FPos + 1), aWhy});
  }

  void Skip() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos])))
      ++FPos;
  }

  bool Accept(std::string_view aSymbol) {
    Skip();
    if (FText.substr(FPos, aSymbol.size()) != aSymbol)
      return false;
    FPos += aSymbol.size();
    return true;
  }

  bool AcceptWord(std::string_view aWord) {
    Skip();
    size_t end = FPos;
    while (end < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[end])) || FText[end] == '_'))
      ++end;
    if (end == FPos || !SameText(FText.substr(FPos, end - FPos), aWord))
      return false;
    FPos = end;
    return true;
  }

  TqvdScriptValue Or() {
    TqvdScriptValue left = And();
    while (AcceptWord("or")) {
      TqvdScriptValue right = And();
      left = left.AsBoolean() || right.AsBoolean();
    }
    return left;
  }

  TqvdScriptValue And() {
    TqvdScriptValue left = Not();
    while (AcceptWord("and")) {
      TqvdScriptValue right = Not();
      left = left.AsBoolean() && right.AsBoolean();
    }
    return left;
  }

  TqvdScriptValue Not() {
    if (AcceptWord("not"))
      return !Not().AsBoolean();
    return Compare();
  }

  static int CompareValues(const TqvdScriptValue& a, const TqvdScriptValue& b) {
    if (a.IsNumber() && b.IsNumber())
      return a.AsFloat() < b.AsFloat() ? -1 : (a.AsFloat() > b.AsFloat() ? 1 : 0);
    if (a.IsBool() && b.IsBool())
      return static_cast<int>(a.AsBoolean()) - static_cast<int>(b.AsBoolean());
    const std::string sa = a.AsString(), sb = b.AsString();
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
  }

  TqvdScriptValue Compare() {
    TqvdScriptValue left = Sum();
    static const char* ops[] = {"<>", "<=", ">=", "=", "<", ">"};
    for (const char* op : ops) {
      if (Accept(op)) {
        const int c = CompareValues(left, Sum());
        const std::string_view o = op;
        if (o == "<>")
          return c != 0;
        if (o == "<=")
          return c <= 0;
        if (o == ">=")
          return c >= 0;
        if (o == "=")
          return c == 0;
        if (o == "<")
          return c < 0;
        return c > 0;
      }
    }
    return left;
  }

  TqvdScriptValue Sum() {
    TqvdScriptValue left = Product();
    for (;;) {
      if (Accept("+")) {
        TqvdScriptValue right = Product();
        if (left.IsText() || right.IsText() || left.IsEmpty() || right.IsEmpty())
          left = left.AsString() + right.AsString();
        else
          left = left.AsFloat() + right.AsFloat();
      } else if (Accept("-")) {
        TqvdScriptValue right = Product();
        left = left.AsFloat() - right.AsFloat();
      } else {
        return left;
      }
    }
  }

  TqvdScriptValue Product() {
    TqvdScriptValue left = Unary();
    for (;;) {
      if (Accept("*")) {
        left = left.AsFloat() * Unary().AsFloat();
      } else if (Accept("/")) {
        const double divisor = Unary().AsFloat();
        if (divisor == 0)
          Fail("divisão por zero");
        left = left.AsFloat() / divisor;
      } else {
        return left;
      }
    }
  }

  TqvdScriptValue Unary() {
    if (Accept("-"))
      return -Unary().AsFloat();
    return Primary();
  }

  TqvdScriptValue Primary() {
    Skip();
    if (FPos >= FText.size())
      Fail("fim inesperado");
    const char c = FText[FPos];
    if (c == '(') {
      ++FPos;
      TqvdScriptValue value = Or();
      if (!Accept(")"))
        Fail("falta \")\"");
      return value;
    }
    if (c == '\'' || c == '"')
      return Text(c);
    if (std::isdigit(static_cast<unsigned char>(c)))
      return Number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
      return Name();
    Fail("símbolo inesperado");
  }

  TqvdScriptValue Text(char aQuote) {
    ++FPos;
    std::string text;
    for (;;) {
      if (FPos >= FText.size())
        Fail("texto sem fim");
      const char c = FText[FPos++];
      if (c == aQuote) {
        if (FPos < FText.size() && FText[FPos] == aQuote) {
          text += aQuote;
          ++FPos;
          continue;
        }
        return text;
      }
      text += c;
    }
  }

  TqvdScriptValue Number() {
    const size_t start = FPos;
    while (FPos < FText.size() &&
           (std::isdigit(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.'))
      ++FPos;
    const std::string digits(FText.substr(start, FPos - start));
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    if (end != digits.c_str() + digits.size())
      Fail("número inválido");
    return value;
  }

  std::string Identifier() {
    const size_t start = FPos;
    while (FPos < FText.size() &&
           (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_'))
      ++FPos;
    return std::string(FText.substr(start, FPos - start));
  }

  TqvdScriptValue Name() {
    std::string name = Identifier();
    if (SameText(name, "true"))
      return true;
    if (SameText(name, "false"))
      return false;
    if (Accept("(")) {
      std::vector<TqvdScriptValue> args;
      if (!Accept(")")) {
        do
          args.push_back(Or());
        while (Accept(","));
        if (!Accept(")"))
          Fail("falta \")\"");
      }
      return Call(name, std::move(args));
    }
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      name += '.' + Identifier();
    }
    TqvdScriptValue value;
    if (!FResolver || !FResolver(name, value))
      Fail("nome desconhecido \"" + name + "\"");
    return value;
  }

  TqvdScriptValue Call(const std::string& aName, std::vector<TqvdScriptValue> aArgs) {
    auto expect = [&](size_t aCount) {
      if (aArgs.size() != aCount)
        Fail("número de argumentos errado para " + aName);
    };
    // The few general helpers a layout needs besides the registered functions.
    if (SameText(aName, "FormatDateTime")) {
      expect(2);
      return FormatDateTimePattern(aArgs[0].AsString(), aArgs[1].AsFloat());
    }
    if (SameText(aName, "Trim")) {
      expect(1);
      return std::string(TrimChars(aArgs[0].AsString(), " \t\r\n"));
    }
    if (SameText(aName, "Copy")) {
      expect(3);
      return CopyChars(aArgs[0].AsString(), aArgs[1].AsFloat(), aArgs[2].AsFloat());
    }
    if (SameText(aName, "Pos")) {
      expect(2);
      return static_cast<double>(PosChars(aArgs[0].AsString(), aArgs[1].AsString()));
    }
    const TraUtilityFunction* function = FindScriptFunction(aName);
    if (!function)
      Fail("função desconhecida \"" + aName + "\"");
    const size_t argCount = aArgs.size();
    TraParams params = std::move(aArgs);
    if (function->HasParams())
      params.emplace_back();
    function->ExecuteFunction(params);
    return function->HasParams() ? params[argCount] : TqvdScriptValue();
  }

  // Count characters (not bytes) from the 1-based aIndex: a key or a CNPJ is cut into its printed groups.
  static std::string CopyChars(const std::string& aText, double aIndex, double aCount) {
    const long first = std::max(1L, std::lround(aIndex)), count = std::lround(aCount);
    std::string out;
    long position = 0;
    for (size_t i = 0; i < aText.size() && count > 0;) {
      size_t length = 1;
      const auto lead = static_cast<unsigned char>(aText[i]);
      if (lead >= 0xF0)
        length = 4;
      else if (lead >= 0xE0)
        length = 3;
      else if (lead >= 0xC0)
        length = 2;
      ++position;
      if (position >= first && position < first + count)
        out.append(aText, i, length);
      i += length;
    }
    return out;
  }

  // 1-based character position of the first aSub in aText; 0 when absent.
  static long PosChars(const std::string& aSub, const std::string& aText) {
    const size_t at = aText.find(aSub);
    if (aSub.empty() || at == std::string::npos)
      return 0;
    long position = 1;
    for (size_t i = 0; i < at; ++i)
      if ((static_cast<unsigned char>(aText[i]) & 0xC0) != 0x80)
        ++position;
    return position;
  }

  std::string_view FText;
  const TqvdScriptResolver& FResolver;
  size_t FPos = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------- values

std::string TqvdScriptValue::AsString() const {
  if (const auto* text = std::get_if<std::string>(&FValue))
    return *text;
  if (const auto* number = std::get_if<double>(&FValue)) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.15g", *number);
    std::string out = buf;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
  }
  if (const auto* flag = std::get_if<bool>(&FValue))
    return *flag ? "True" : "False";
  if (const auto* image = std::get_if<TqvdReportImage*>(&FValue))
    return *image ? "(imagem)" : "";
  return {};
}

double TqvdScriptValue::AsFloat() const {
  if (const auto* number = std::get_if<double>(&FValue))
    return *number;
  if (const auto* flag = std::get_if<bool>(&FValue))
    return *flag ? 1 : 0;
  if (IsEmpty())
    return 0;
  double value = 0;
  const std::string text = AsString();
  if (!TryStrToFloatBR(text, value))
    throw EqvdReportScriptException::CreateFmt("'%s' não é um valor de ponto flutuante válido", {text});
  return value;
}

bool TqvdScriptValue::AsBoolean() const {
  if (const auto* flag = std::get_if<bool>(&FValue))
    return *flag;
  if (const auto* number = std::get_if<double>(&FValue))
    return *number != 0;
  if (const auto* text = std::get_if<std::string>(&FValue)) {
    if (SameText(*text, "true") || *text == "1")
      return true;
    if (SameText(*text, "false") || *text == "0" || text->empty())
      return false;
    throw EqvdReportScriptException::CreateFmt("'%s' não é um valor lógico válido", {*text});
  }
  return IsImage() && AsImage();
}

TqvdReportImage* TqvdScriptValue::AsImage() const {
  const auto* image = std::get_if<TqvdReportImage*>(&FValue);
  return image ? *image : nullptr;
}

// ---------------------------------------------------------------------------------------------- registry

void RegisterScriptFunction(std::string aName, std::unique_ptr<TraUtilityFunction> aFunction) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  for (auto& [name, function] : registry.Functions) {
    if (SameText(name, aName)) {
      function = std::move(aFunction);
      return;
    }
  }
  registry.Functions.emplace_back(std::move(aName), std::move(aFunction));
}

const TraUtilityFunction* FindScriptFunction(std::string_view aName) {
  EnsureSystemFunctions();
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  for (const auto& [name, function] : registry.Functions)
    if (SameText(name, aName))
      return function.get();
  return nullptr;
}

std::vector<std::string> ScriptFunctionNames() {
  EnsureSystemFunctions();
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  std::vector<std::string> names;
  for (const auto& entry : registry.Functions)
    names.push_back(entry.first);
  return names;
}

TqvdScriptValue EvaluateExpression(std::string_view aExpression, const TqvdScriptResolver& aResolver) {
  return TParser(aExpression, aResolver).Run();
}

// ---------------------------------------------------------------------------------------------- helpers

bool TryStrToFloatBR(std::string_view aText, double& aValue) {
  aText = TrimChars(aText, kWhiteSpace);
  std::string text;
  size_t i = 0;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-'))
    text += aText[i++];
  size_t digits = 0;
  while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i]))) {
    text += aText[i++];
    ++digits;
  }
  if (i < aText.size() && aText[i] == ',') {
    text += '.';
    ++i;
    while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i]))) {
      text += aText[i++];
      ++digits;
    }
  }
  if (digits == 0)
    return false;
  if (i < aText.size() && (aText[i] == 'e' || aText[i] == 'E')) {
    text += aText[i++];
    if (i < aText.size() && (aText[i] == '+' || aText[i] == '-'))
      text += aText[i++];
    size_t expDigits = 0;
    while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i]))) {
      text += aText[i++];
      ++expDigits;
    }
    if (!expDigits)
      return false;
  }
  if (i != aText.size())
    return false;
  errno = 0;
  char* end = nullptr;
  // strtod follows LC_NUMERIC; the text was rewritten with '.', which every C locale this library runs under
  // (the process never calls setlocale for numbers) reads.
  const double value = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size())
    return false;
  aValue = value;
  return true;
}

std::string FormatAmountBR(double aValue) {
  const long double scaled = std::round(static_cast<long double>(aValue) * 100.0L);
  const bool negative = scaled < 0;
  const long double magnitude = negative ? -scaled : scaled;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.0Lf", magnitude);
  std::string digits = buf;
  while (digits.size() < 3)
    digits.insert(digits.begin(), '0');
  const std::string cents = digits.substr(digits.size() - 2);
  std::string whole = digits.substr(0, digits.size() - 2);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i && (whole.size() - i) % 3 == 0)
      grouped += '.';
    grouped += whole[i];
  }
  return (negative && magnitude != 0 ? "-" : "") + grouped + "," + cents;
}

std::string DateTimeToXMLTime(double aDateTime) {
  const TqvdDateTimeParts p = DecodeDateTime(aDateTime);
  char buf[40];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second, p.MilliSecond);
  return buf;
}

double XMLTimeToDateTime(std::string_view aText) {
  // The foundation's reading, with its failure raised as the script's own error.
  try {
    return XsdDateTimeToDateTime(aText);
  } catch (const EqvdReportScriptException&) {
    throw;
  } catch (const Exception& e) {
    throw EqvdReportScriptException(e.Message());
  }
}

std::string FormatDateTimePattern(std::string_view aPattern, double aDateTime) {
  const TqvdDateTimeParts p = DecodeDateTime(aDateTime);
  std::string out;
  bool lastWasHour = false;
  auto two = [](int v) {
    char b[8];
    std::snprintf(b, sizeof(b), "%02d", v);
    return std::string(b);
  };
  size_t i = 0;
  while (i < aPattern.size()) {
    const char c = aPattern[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t run = 1;
    while (i + run < aPattern.size() && std::tolower(static_cast<unsigned char>(aPattern[i + run])) == lc)
      ++run;
    if (c == '"' || c == '\'') {
      const size_t close = aPattern.find(c, i + 1);
      out += aPattern.substr(i + 1, (close == std::string_view::npos ? aPattern.size() : close) - i - 1);
      i = close == std::string_view::npos ? aPattern.size() : close + 1;
      continue;
    }
    switch (lc) {
    case 'y':
      out += run >= 3 ? std::to_string(p.Year) : two(p.Year % 100);
      break;
    case 'm':
      if (lastWasHour)
        out += run >= 2 ? two(p.Minute) : std::to_string(p.Minute);
      else
        out += run >= 2 ? two(p.Month) : std::to_string(p.Month);
      break;
    case 'd':
      out += run >= 2 ? two(p.Day) : std::to_string(p.Day);
      break;
    case 'h':
      out += run >= 2 ? two(p.Hour) : std::to_string(p.Hour);
      break;
    case 'n':
      out += run >= 2 ? two(p.Minute) : std::to_string(p.Minute);
      break;
    case 's':
      out += run >= 2 ? two(p.Second) : std::to_string(p.Second);
      break;
    case 'z': {
      char b[8];
      std::snprintf(b, sizeof(b), run >= 3 ? "%03d" : "%d", p.MilliSecond);
      out += b;
      break;
    }
    default:
      out.append(aPattern.substr(i, run));
    }
    if (lc == 'h')
      lastWasHour = true;
    else if (std::isalpha(static_cast<unsigned char>(lc)))
      lastWasHour = false;
    i += run;
  }
  return out;
}

} // namespace qvd
