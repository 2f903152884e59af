// The ten functions every template may call by name. Their names, argument lists and results are a contract
// with the templates in use: change none of them.
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "qvd/engine/qvdReportImage.h"
#include "qvd/engine/qvdReportScript.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

namespace {

// Returns a copy, and an empty value for an argument the script did not pass. The functions
// therefore need no count check, and SetResult may resize the list while they still use their
// arguments.
TqvdScriptValue Arg(const TraParams& aParams, size_t aIndex) {
  return aIndex < aParams.size() ? aParams[aIndex] : TqvdScriptValue();
}

// A result goes into the slot right after the arguments: index 1 after one argument, 2 for
// CompareValue, 3 for StringReplace. The list grows if the caller made no room for it.
void SetResult(TraParams& aParams, size_t aIndex, TqvdScriptValue aValue) {
  if (aParams.size() <= aIndex)
    aParams.resize(aIndex + 1);
  aParams[aIndex] = std::move(aValue);
}

// Removes the first "." only: "1.234,5" is a grouped amount, "1.234.567,89" keeps its second point and then
// fails to convert, which these functions count as 0.
double AmountOrZero(std::string aText) {
  const size_t dot = aText.find('.');
  if (dot != std::string::npos)
    aText.erase(dot, 1);
  double value = 0;
  return TryStrToFloatBR(aText, value) ? value : 0.0;
}

// Like the classes after it, this one keeps no data: GetSignature declares the call to the script,
// and ExecuteFunction reads its arguments from aParams and writes any result back there.
class TqvdFileExistsFunction : public TraUtilityFunction {
public:
  std::string GetSignature() const override { return "function FileExists(aFileName: string): boolean;"; }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    std::error_code ec;
    const std::string name = Arg(aParams, 0).AsString();
    // A directory gives false, and so does a path that cannot be examined, because the error_code
    // overload does not throw.
    SetResult(aParams, 1, !name.empty() && std::filesystem::is_regular_file(name, ec));
  }
};

class TqvdXMLTimeToDateTimeFunction : public TraUtilityFunction {
public:
  std::string GetSignature() const override {
    return "function XMLTimeToDateTime(aXMLDateTime: string): TDateTime;";
  }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    SetResult(aParams, 1, XMLTimeToDateTime(Arg(aParams, 0).AsString()));
  }
};

class TqvdDateTimeToXMLTimeFunction : public TraUtilityFunction {
public:
  std::string GetSignature() const override {
    return "function DateTimeToXMLTime(aDateTime: TDateTime): string;";
  }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    SetResult(aParams, 1, DateTimeToXMLTime(Arg(aParams, 0).AsFloat()));
  }
};

class TqvdXmlCurrencyToCurrencyFunction : public TraUtilityFunction {
public:
  std::string GetSignature() const override {
    return "function XmlCurrencyToCurrency(aXmlCurrency: string): Currency;";
  }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    std::string text = Arg(aParams, 0).AsString();
    // Blank text counts as 0, but other text that is no number throws, unlike in the functions
    // built on AmountOrZero.
    if (TrimChars(text, kWhiteSpace).empty()) {
      SetResult(aParams, 1, 0.0);
      return;
    }
    // XML writes the decimal separator as a point and the converter expects a comma: "1234.56"
    // becomes "1234,56". Only the first point is changed, and the error message shows the text
    // after this change.
    const size_t dot = text.find('.');
    if (dot != std::string::npos)
      text[dot] = ',';
    double value = 0;
    if (!TryStrToFloatBR(text, value))
      throw EqvdReportScriptException::CreateFmt("'%s' não é um valor de ponto flutuante válido", {text});
    // Currency holds four decimals.
    SetResult(aParams, 1,
              static_cast<double>(std::round(static_cast<long double>(value) * 10000.0L) / 10000.0L));
  }
};

class TqvdStringReplaceFunction : public TraUtilityFunction {
public:
  std::string GetSignature() const override {
    return "function StringReplace(const S, OldPattern, NewPattern: string): string;";
  }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    const std::string s = Arg(aParams, 0).AsString();
    const std::string oldPattern = Arg(aParams, 1).AsString();
    const std::string newPattern = Arg(aParams, 2).AsString();
    SetResult(aParams, 3, ReplaceText(s, oldPattern, newPattern));
  }
};

class TqvdOutputDebugStringFunction : public TraUtilityFunction {
public:
  std::string GetSignature() const override { return "procedure OutputDebugString(const S: string);"; }
  // False for the two procedures here, although both take an argument, and true for the eight
  // functions that write a result.
  bool HasParams() const override { return false; }
  // The text passes through a fixed "%s", so percent signs in it are logged as they are and not
  // read as format directives.
  void ExecuteFunction(TraParams& aParams) const override {
    // The system log's debug level is this platform's debugger output channel.
    syslog(LOG_DEBUG, "%s", Arg(aParams, 0).AsString().c_str());
  }
};

class TqvdGerarQRCodeFunction : public TraUtilityFunction {
public:
  std::string GetSignature() const override {
    return "procedure GerarQRCode(aImage: TppImage; const aInfo: string);";
  }
  bool HasParams() const override { return false; }
  void ExecuteFunction(TraParams& aParams) const override {
    const TqvdScriptValue image = Arg(aParams, 0);
    const std::string info = Arg(aParams, 1).AsString();
    // A missing image or empty text draws nothing and is no error, so a template can call this for
    // documents without a code. A first argument of another kind does throw.
    if (image.IsEmpty() || info.empty())
      return;
    if (!image.AsImage())
      throw EqvdReportScriptException("GerarQRCode: o primeiro argumento não é uma imagem do relatório.");
    DrawQRCode(image.AsImage(), info);
  }
};

class TqvdFormataString : public TraUtilityFunction {
public:
  std::string GetSignature() const override { return "function FormataString(aValue: string): string;"; }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    // "1.234,5" is read as 1234.5 and formatted again; text that is no amount comes out as a
    // formatted zero.
    SetResult(aParams, 1, FormatAmountBR(AmountOrZero(Arg(aParams, 0).AsString())));
  }
};

class TqvdSomarValores : public TraUtilityFunction {
public:
  std::string GetSignature() const override { return "function SomarValores(aValores: string): string;"; }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    const std::string values = Arg(aParams, 0).AsString();
    double sum = 0;
    size_t start = 0;
    // For "1,50;2,25" the first piece ends at 4 and the next starts at 5. No further ";" is found,
    // so that piece runs to the end at 9, start becomes 10 and the loop stops with 3.75. Since
    // start may equal the size, a trailing ";" adds one last empty piece.
    while (!values.empty() && start <= values.size()) {
      size_t end = values.find(';', start);
      if (end == std::string::npos)
        end = values.size();
      sum += AmountOrZero(values.substr(start, end - start));
      start = end + 1;
    }
    SetResult(aParams, 1, FormatAmountBR(sum));
  }
};

class TqvdComparaValor : public TraUtilityFunction {
public:
  std::string GetSignature() const override {
    return "function CompareValue(const aValue1, aValue2: string): integer;";
  }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    // Points are not removed here as in AmountOrZero, and text that does not convert is compared
    // as 0.
    double a = 0, b = 0;
    if (!TryStrToFloatBR(Arg(aParams, 0).AsString(), a))
      a = 0;
    if (!TryStrToFloatBR(Arg(aParams, 1).AsString(), b))
      b = 0;
    int result = 1;
    // The tolerance absorbs binary rounding, so 0.1 + 0.2 equals 0.3. It is far below one cent:
    // 10.00 against 10.01 still gives -1, and the reverse gives 1.
    if (std::fabs(a - b) <= 1e-7)
      result = 0;
    else if (a < b)
      result = -1;
    SetResult(aParams, 2, result);
  }
};

} // namespace

// Hands ownership of each object to the registry. The key must match the name inside that class's
// GetSignature, which can differ from the class name: TqvdComparaValor answers to CompareValue.
void RegisterSystemScriptFunctions() {
  RegisterScriptFunction("FileExists", std::make_unique<TqvdFileExistsFunction>());
  RegisterScriptFunction("XMLTimeToDateTime", std::make_unique<TqvdXMLTimeToDateTimeFunction>());
  RegisterScriptFunction("DateTimeToXMLTime", std::make_unique<TqvdDateTimeToXMLTimeFunction>());
  RegisterScriptFunction("XmlCurrencyToCurrency", std::make_unique<TqvdXmlCurrencyToCurrencyFunction>());
  RegisterScriptFunction("StringReplace", std::make_unique<TqvdStringReplaceFunction>());
  RegisterScriptFunction("OutputDebugString", std::make_unique<TqvdOutputDebugStringFunction>());
  RegisterScriptFunction("GerarQRCode", std::make_unique<TqvdGerarQRCodeFunction>());
  RegisterScriptFunction("FormataString", std::make_unique<TqvdFormataString>());
  RegisterScriptFunction("SomarValores", std::make_unique<TqvdSomarValores>());
  RegisterScriptFunction("CompareValue", std::make_unique<TqvdComparaValor>());
}

} // namespace qvd
