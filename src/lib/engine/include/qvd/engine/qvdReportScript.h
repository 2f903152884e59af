// qvd engine: the report templates' small expression language and its registry of script functions.
// Expressions are side-effect free apart from the registered procedures (GerarQRCode draws into an image).
//
// Grammar (names without regard to case):
//   expr    := and ("or" and)*            and := not ("and" not)*        not := "not" not | cmp
//   cmp     := sum (("=" | "<>" | "<" | "<=" | ">" | ">=") sum)?
//   sum     := product (("+" | "-") product)*   ("+" joins texts when either side is text)
//   product := unary (("*" | "/") unary)*       unary := "-" unary | primary
//   primary := number | 'text' | "text" | true | false | name ["." name] | name "(" [expr ("," expr)*] ")"
//              | "(" expr ")"
// Quotes inside a text are doubled. Numbers are written with a decimal point.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qvd/foundation/qvdException.h"

namespace qvd {

class TqvdReportImage;

/// A syntax error, an unknown name or a value of the wrong kind inside an expression.
QVD_DECLARE_EXCEPTION(EqvdReportScriptException, EqvdException);

/// A value of the expression language: nothing, text, number (also dates as TDateTime and currency),
/// Boolean, or a reference to an image component of the running report.
class TqvdScriptValue {
public:
  TqvdScriptValue() = default;
  TqvdScriptValue(std::string aText) : FValue(std::move(aText)) {}
  TqvdScriptValue(const char* aText) : FValue(std::string(aText)) {}
  TqvdScriptValue(double aNumber) : FValue(aNumber) {}
  TqvdScriptValue(int aNumber) : FValue(static_cast<double>(aNumber)) {}
  TqvdScriptValue(bool aFlag) : FValue(aFlag) {}
  TqvdScriptValue(TqvdReportImage* aImage) : FValue(aImage) {}

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(FValue); }
  bool IsText() const { return std::holds_alternative<std::string>(FValue); }
  bool IsNumber() const { return std::holds_alternative<double>(FValue); }
  bool IsBool() const { return std::holds_alternative<bool>(FValue); }
  bool IsImage() const { return std::holds_alternative<TqvdReportImage*>(FValue); }

  /// Text form: numbers in the fixed pt-BR form (decimal comma, no grouping), Booleans "True"/"False".
  std::string AsString() const;
  /// Number form: texts are read in the pt-BR form; throws EqvdReportScriptException when they do not
  /// convert.
  double AsFloat() const;
  bool AsBoolean() const;
  /// The image, or null when the value is not one.
  TqvdReportImage* AsImage() const;

private:
  std::variant<std::monostate, std::string, double, bool, TqvdReportImage*> FValue;
};

/// Arguments by position; a function writes its result at the position after the last argument.
using TraParams = std::vector<TqvdScriptValue>;

/// A function that templates may call by its registered name.
class TraUtilityFunction {
public:
  virtual ~TraUtilityFunction() = default;
  /// Declaration text shown to template authors, e.g. "function FileExists(aFileName: string): boolean;".
  virtual std::string GetSignature() const = 0;
  /// True for functions (a result is written), False for procedures.
  virtual bool HasParams() const = 0;
  virtual void ExecuteFunction(TraParams& aParams) const = 0;
};

/// Registers aFunction under aName (without regard to case), replacing an earlier one of that name. The
/// system's ten functions are registered before the first lookup.
void RegisterScriptFunction(std::string aName, std::unique_ptr<TraUtilityFunction> aFunction);
/// Registers the system's ten functions (qvdReportFunctions.cpp); the registry calls it once, before the
/// first lookup.
void RegisterSystemScriptFunctions();
/// The function registered under aName, or null.
const TraUtilityFunction* FindScriptFunction(std::string_view aName);
/// Registered names in registration order.
std::vector<std::string> ScriptFunctionNames();

/// Resolves a plain or dotted name ("Page", "Itens.vProd", "ppImage3") while an expression is evaluated.
/// Returns false when the name is unknown.
using TqvdScriptResolver = std::function<bool(std::string_view aName, TqvdScriptValue& aValue)>;

/// Evaluates aExpression. Throws EqvdReportScriptException on a syntax error or an unknown name; errors of a
/// called function propagate as they are.
TqvdScriptValue EvaluateExpression(std::string_view aExpression, const TqvdScriptResolver& aResolver);
/// True when aExpression reads the name aName (without regard to case) anywhere in it, whether or not an
/// evaluation reaches it; also true for an expression that does not read as one.
bool ExpressionReadsName(std::string_view aExpression, std::string_view aName);

// --- number and date helpers shared by the functions and the templates

/// Reads a number in the fixed pt-BR form (optional sign, digits, optional "," and decimals, optional
/// exponent, blanks around allowed). Returns false when the text does not convert.
bool TryStrToFloatBR(std::string_view aText, double& aValue);
/// "###,##0.00": grouped with ".", two decimals after ",", rounded half away from zero.
std::string FormatAmountBR(double aValue);
/// TDateTime (days since 1899-12-30) to "YYYY-MM-DDThh:mm:ss.zzz".
std::string DateTimeToXMLTime(double aDateTime);
/// "[-]YYYY-MM-DDThh:mm:ss[.fff][zone]" to TDateTime; missing trailing groups read as 0, the zone is ignored.
/// Throws EqvdReportScriptException for a value that cannot form a date and time.
double XMLTimeToDateTime(std::string_view aText);
/// Delphi-style pattern ("dd/mm/yyyy hh:nn:ss") of a TDateTime.
std::string FormatDateTimePattern(std::string_view aPattern, double aDateTime);

} // namespace qvd
