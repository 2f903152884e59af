/*
 * Reads the text expressions of a report, evaluates them, and converts between script values,
 * Brazilian number text and dates. EvaluateExpression asks Compiled for the tree of an expression,
 * which TCompiler builds by recursive descent and a cache per thread keeps. TEvaluator then walks
 * that tree, asking the caller's resolver for names and the registry for functions that are not
 * built in. The registry is shared by all threads behind one lock, and the system functions enter
 * it before the first lookup. Syntax errors, unknown names and divisions by zero are raised with
 * their position in the text.
 */
#include "qvd/engine/qvdReportScript.h"

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdTextUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qvd {

namespace {

// Functions are held by pointer so that growth of the vector moves the pointers and not the
// objects: what FindScriptFunction returned stays valid while others register. Names and functions
// stay in order of registration.
struct TRegistry {
  std::mutex Lock;
  std::vector<std::pair<std::string, std::unique_ptr<TraUtilityFunction>>> Functions;
};

// Built on first use, so a registration made while other static objects are being set up finds it
// ready.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// Must be called before Registry().Lock is taken: the lock is not recursive, and a registration
// made by the system functions needs it.
void EnsureSystemFunctions() {
  static std::once_flag once;
  std::call_once(once, RegisterSystemScriptFunctions);
}

// ---------------------------------------------------------------------------------------------- evaluator

// An expression read once into a tree and evaluated on each call: a report evaluates the same few expressions
// for every row. Every operand is evaluated, left to right, as the text reads (no short cut for "and"/"or"):
// errors and the procedures' drawing happen as they always did.
struct TNode {
  // The kind fixes how many Operands there are: none for Constant and Name, one for Not and
  // Negate, as many as written for Call, two for the others. TEvaluator indexes them by that rule
  // without checking.
  enum class TKind { Constant, Name, Call, Not, Negate, Or, And, Compare, Add, Subtract, Multiply, Divide };
  enum class TCompare { Different, LessOrEqual, GreaterOrEqual, Equal, Less, Greater };
  enum class TBuiltIn { None, FormatDateTime, Trim, Copy, Pos };
  TKind Kind = TKind::Constant;
  TqvdScriptValue Value; // Constant
  std::string Name;      // Name, Call
  TCompare Compare = TCompare::Equal;
  TBuiltIn BuiltIn = TBuiltIn::None;
  std::vector<std::unique_ptr<TNode>> Operands;
  size_t Position = 0; // where reading stood when an error of this node is found, for the message
};

// Text is an owned copy because TEvaluator quotes it in errors long after the caller's view of the
// expression may have ended.
struct TCompiled {
  std::string Text;
  std::unique_ptr<TNode> Root;
};

// aPosition counts bytes from zero and the message counts from one, so an accented letter before
// the error adds two to the position.
[[noreturn]] void Fail(std::string_view aText, size_t aPosition, std::string_view aWhy) {
  throw EqvdReportScriptException::CreateFmt("Erro na expressão \"%s\" (posição %d): %s",
                                             {aText, static_cast<int64_t>(aPosition + 1), aWhy});
}

// One method per level of precedence, each calling the next tighter one for its operands: Or, And,
// Not, Compare, Sum, Product, Unary, Primary. So "1 + 2 * 3" adds 1 to a finished product, and
// "not a = b" negates the comparison. FPos never passes the end of FText, which Accept relies on.
class TCompiler {
public:
  explicit TCompiler(std::string_view aText) : FText(aText) {}

  std::unique_ptr<TNode> Run() {
    auto root = Or();
    Skip();
    // The grammar stops at the first thing it can't continue with. For "1 2" the tree is the
    // constant 1 and reading stands at the 2, so the error names position 3.
    if (FPos != FText.size())
      Fail(FText, FPos, "texto inesperado");
    return root;
  }

private:
  using TNodePtr = std::unique_ptr<TNode>;

  static TNodePtr Make(TNode::TKind aKind, TNodePtr aLeft = nullptr, TNodePtr aRight = nullptr) {
    auto node = std::make_unique<TNode>();
    node->Kind = aKind;
    if (aLeft)
      node->Operands.push_back(std::move(aLeft));
    if (aRight)
      node->Operands.push_back(std::move(aRight));
    return node;
  }

  void Skip() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos])))
      ++FPos;
  }

  // Blanks are skipped even when the symbol isn't there. At the end of the text substr gives an
  // empty view, which matches no symbol.
  bool Accept(std::string_view aSymbol) {
    Skip();
    if (FText.substr(FPos, aSymbol.size()) != aSymbol)
      return false;
    FPos += aSymbol.size();
    return true;
  }

  bool AcceptWord(std::string_view aWord) {
    Skip();
    // The whole word is measured before comparing, so a name such as "order" isn't taken for "or"
    // followed by "der".
    size_t end = FPos;
    while (end < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[end])) || FText[end] == '_'))
      ++end;
    if (end == FPos || !SameText(FText.substr(FPos, end - FPos), aWord))
      return false;
    FPos = end;
    return true;
  }

  TNodePtr Or() {
    TNodePtr left = And();
    // Looping rather than recursing groups from the left: "a or b or c" becomes (a or b) or c. The
    // order in which C++ evaluates the arguments of Make doesn't matter, since only one of them
    // reads text.
    while (AcceptWord("or"))
      left = Make(TNode::TKind::Or, std::move(left), And());
    return left;
  }

  TNodePtr And() {
    TNodePtr left = Not();
    while (AcceptWord("and"))
      left = Make(TNode::TKind::And, std::move(left), Not());
    return left;
  }

  // Calls itself, so "not not x" is accepted. The word is recognised at this level alone: to the
  // right of a comparison or arithmetic operator it needs parentheses, as in "a = (not b)".
  TNodePtr Not() {
    if (AcceptWord("not"))
      return Make(TNode::TKind::Not, Not());
    return Compare();
  }

  TNodePtr Compare() {
    TNodePtr left = Sum();
    // The two-character symbols must come before "<" and ">": otherwise "a <= b" would match "<"
    // and then fail on the "=".
    static const std::pair<const char*, TNode::TCompare> ops[] = {{"<>", TNode::TCompare::Different},
                                                                  {"<=", TNode::TCompare::LessOrEqual},
                                                                  {">=", TNode::TCompare::GreaterOrEqual},
                                                                  {"=", TNode::TCompare::Equal},
                                                                  {"<", TNode::TCompare::Less},
                                                                  {">", TNode::TCompare::Greater}};
    for (const auto& [symbol, op] : ops) {
      // At most one comparison per level. In "1 < 2 < 3" the second "<" is left unread and becomes
      // an error in Run.
      if (Accept(symbol)) {
        TNodePtr node = Make(TNode::TKind::Compare, std::move(left), Sum());
        node->Compare = op;
        return node;
      }
    }
    return left;
  }

  TNodePtr Sum() {
    TNodePtr left = Product();
    // Each new node takes the result so far as its left operand, so 10 - 3 - 2 is (10 - 3) - 2 =
    // 5, not 10 - (3 - 2) = 9.
    for (;;) {
      if (Accept("+"))
        left = Make(TNode::TKind::Add, std::move(left), Product());
      else if (Accept("-"))
        left = Make(TNode::TKind::Subtract, std::move(left), Product());
      else
        return left;
    }
  }

  TNodePtr Product() {
    TNodePtr left = Unary();
    for (;;) {
      if (Accept("*")) {
        left = Make(TNode::TKind::Multiply, std::move(left), Unary());
      } else if (Accept("/")) {
        left = Make(TNode::TKind::Divide, std::move(left), Unary());
        // Recorded after the divisor has been read, so a division by zero is reported just past
        // it.
        left->Position = FPos;
      } else {
        return left;
      }
    }
  }

  TNodePtr Unary() {
    // The sign binds tighter than "*" and "/", and since Product asks for a Unary on both sides,
    // "2 * -3" needs no parentheses. There is no unary plus.
    if (Accept("-"))
      return Make(TNode::TKind::Negate, Unary());
    return Primary();
  }

  TNodePtr Primary() {
    Skip();
    if (FPos >= FText.size())
      Fail(FText, FPos, "fim inesperado");
    const char c = FText[FPos];
    if (c == '(') {
      ++FPos;
      // Parentheses start again at the loosest level, so any expression may stand inside them.
      TNodePtr value = Or();
      if (!Accept(")"))
        Fail(FText, FPos, "falta \")\"");
      return value;
    }
    if (c == '\'' || c == '"')
      return Constant(Text(c));
    if (std::isdigit(static_cast<unsigned char>(c)))
      return Constant(Number());
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
      return Name();
    Fail(FText, FPos, "símbolo inesperado");
  }

  static TNodePtr Constant(TqvdScriptValue aValue) {
    TNodePtr node = Make(TNode::TKind::Constant);
    node->Value = std::move(aValue);
    return node;
  }

  // Reads up to the closing quote, starting on the opening one. A doubled quote stands for one:
  // 'a''b' gives a'b. The other kind of quote needs no doubling.
  std::string Text(char aQuote) {
    ++FPos;
    std::string text;
    for (;;) {
      if (FPos >= FText.size())
        Fail(FText, FPos, "texto sem fim");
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

  // The decimal sign here is the point, as the comma separates arguments: Copy(x,1,5) has three.
  // Exponents are not read, so "1e5" is the number 1 followed by unexpected text.
  double Number() {
    const size_t start = FPos;
    while (FPos < FText.size() &&
           (std::isdigit(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.'))
      ++FPos;
    const std::string digits(FText.substr(start, FPos - start));
    char* end = nullptr;
    const double value = std::strtod(digits.c_str(), &end);
    // The loop above takes any mix of digits and points; strtod stops at the second point of
    // "1.2.3", and the difference in length shows it.
    if (end != digits.c_str() + digits.size())
      Fail(FText, FPos, "número inválido");
    return value;
  }

  std::string Identifier() {
    const size_t start = FPos;
    while (FPos < FText.size() &&
           (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_'))
      ++FPos;
    return std::string(FText.substr(start, FPos - start));
  }

  TNodePtr Name() {
    std::string name = Identifier();
    // Tested before anything else, so "true" and "false" never reach the resolver or the registry.
    if (SameText(name, "true"))
      return Constant(true);
    if (SameText(name, "false"))
      return Constant(false);
    if (Accept("(")) {
      TNodePtr call = Make(TNode::TKind::Call);
      if (!Accept(")")) {
        do
          call->Operands.push_back(Or());
        while (Accept(","));
        if (!Accept(")"))
          Fail(FText, FPos, "falta \")\"");
      }
      // The few general helpers a layout needs besides the registered functions.
      static const std::pair<const char*, TNode::TBuiltIn> builtIns[] = {
          {"FormatDateTime", TNode::TBuiltIn::FormatDateTime},
          {"Trim", TNode::TBuiltIn::Trim},
          {"Copy", TNode::TBuiltIn::Copy},
          {"Pos", TNode::TBuiltIn::Pos}};
      // The built-in is chosen while reading, so evaluation doesn't compare names again. It takes
      // precedence: a function registered under one of these four names is not reached from an
      // expression.
      for (const auto& [builtIn, kind] : builtIns)
        if (SameText(name, builtIn))
          call->BuiltIn = kind;
      call->Name = std::move(name);
      call->Position = FPos;
      return call;
    }
    // The failed Accept above has already skipped blanks, so "A .B" reads as the name "A.B". After
    // the point the second part must follow at once.
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      name += '.' + Identifier();
    }
    TNodePtr node = Make(TNode::TKind::Name);
    node->Name = std::move(name);
    node->Position = FPos;
    return node;
  }

  std::string_view FText;
  size_t FPos = 0;
};

// Walks the tree recursively without changing it, so one tree can serve nested evaluations. It
// keeps a view of the text and a reference to the resolver; both must outlive it.
class TEvaluator {
public:
  TEvaluator(const TCompiled& aCompiled, const TqvdScriptResolver& aResolver)
      : FText(aCompiled.Text), FResolver(aResolver) {}

  TqvdScriptValue Run(const TNode& aNode) {
    using TKind = TNode::TKind;
    switch (aNode.Kind) {
    case TKind::Constant:
      return aNode.Value;
    case TKind::Name: {
      TqvdScriptValue value;
      // A missing resolver and a resolver that answers false are the same error. A constant
      // expression therefore evaluates without any resolver.
      if (!FResolver || !FResolver(aNode.Name, value))
        Fail(FText, aNode.Position, "nome desconhecido \"" + aNode.Name + "\"");
      return value;
    }
    case TKind::Call:
      return Call(aNode);
    case TKind::Not:
      return !Run(*aNode.Operands[0]).AsBoolean();
    case TKind::Negate:
      return -Run(*aNode.Operands[0]).AsFloat();
    default:
      break;
    }
    // The remaining kinds have two operands. They are run in separate statements because C++
    // leaves the order of operands within one expression open.
    TqvdScriptValue left = Run(*aNode.Operands[0]);
    TqvdScriptValue right = Run(*aNode.Operands[1]);
    switch (aNode.Kind) {
    case TKind::Or:
      // Both sides have been run by now, but the right one is converted only when the left doesn't
      // settle the result: a right-hand text that isn't a logical value raises no error after a
      // true left.
      return left.AsBoolean() || right.AsBoolean();
    case TKind::And:
      return left.AsBoolean() && right.AsBoolean();
    case TKind::Compare: {
      const int c = CompareValues(left, right);
      switch (aNode.Compare) {
      case TNode::TCompare::Different:
        return c != 0;
      case TNode::TCompare::LessOrEqual:
        return c <= 0;
      case TNode::TCompare::GreaterOrEqual:
        return c >= 0;
      case TNode::TCompare::Equal:
        return c == 0;
      case TNode::TCompare::Less:
        return c < 0;
      case TNode::TCompare::Greater:
        return c > 0;
      }
      return false;
    }
    case TKind::Add:
      // One text or empty operand turns the sum into a concatenation: 'A' + 1.5 gives "A1,5", and
      // an empty value plus 2 gives the text "2". Two logical values are added as numbers.
      if (left.IsText() || right.IsText() || left.IsEmpty() || right.IsEmpty())
        return left.AsString() + right.AsString();
      return left.AsFloat() + right.AsFloat();
    case TKind::Subtract: {
      // Converted in its own statement so that, when both operands are bad, the left one is the
      // one reported.
      const double a = left.AsFloat();
      return a - right.AsFloat();
    }
    case TKind::Multiply: {
      const double a = left.AsFloat();
      return a * right.AsFloat();
    }
    case TKind::Divide: {
      // The divisor is converted and checked first, so a zero divisor is reported even when the
      // dividend isn't a number.
      const double divisor = right.AsFloat();
      if (divisor == 0)
        Fail(FText, aNode.Position, "divisão por zero");
      return left.AsFloat() / divisor;
    }
    default:
      return {};
    }
  }

private:
  // Returns a negative, zero or positive result. Values of different kinds are compared as text,
  // byte by byte: the number 10 against the text '9' is less, because "1" comes before "9", while
  // 10 against the number 9 is greater.
  static int CompareValues(const TqvdScriptValue& a, const TqvdScriptValue& b) {
    if (a.IsNumber() && b.IsNumber())
      return a.AsFloat() < b.AsFloat() ? -1 : (a.AsFloat() > b.AsFloat() ? 1 : 0);
    if (a.IsBool() && b.IsBool())
      return static_cast<int>(a.AsBoolean()) - static_cast<int>(b.AsBoolean());
    const std::string sa = a.AsString(), sb = b.AsString();
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
  }

  TqvdScriptValue Call(const TNode& aNode) {
    std::vector<TqvdScriptValue> args;
    args.reserve(aNode.Operands.size() + 1);
    for (const auto& operand : aNode.Operands)
      args.push_back(Run(*operand));
    // Checks built-ins only, and after the arguments have been run, so an error inside an argument
    // is reported before a wrong count.
    auto expect = [&](size_t aCount) {
      if (args.size() != aCount)
        Fail(FText, aNode.Position, "número de argumentos errado para " + aNode.Name);
    };
    switch (aNode.BuiltIn) {
    case TNode::TBuiltIn::FormatDateTime:
      expect(2);
      return FormatDateTimePattern(args[0].AsString(), args[1].AsFloat());
    case TNode::TBuiltIn::Trim:
      expect(1);
      return std::string(TrimChars(args[0].AsString(), " \t\r\n"));
    case TNode::TBuiltIn::Copy:
      expect(3);
      return CopyChars(args[0].AsString(), args[1].AsFloat(), args[2].AsFloat());
    case TNode::TBuiltIn::Pos:
      expect(2);
      return static_cast<double>(PosChars(args[0].AsString(), args[1].AsString()));
    case TNode::TBuiltIn::None:
      break;
    }
    // The registry's lock is already released when the function runs, so the function may itself
    // evaluate expressions that look up others.
    const TraUtilityFunction* function = FindScriptFunction(aNode.Name);
    if (!function)
      Fail(FText, aNode.Position, "função desconhecida \"" + aNode.Name + "\"");
    const size_t argCount = args.size();
    // A function with parameters gets one extra empty value after its arguments, at index
    // argCount, and leaves its result there. One without parameters yields an empty value.
    if (function->HasParams())
      args.emplace_back();
    function->ExecuteFunction(args);
    return function->HasParams() ? std::move(args[argCount]) : TqvdScriptValue();
  }

  // Count characters (not bytes) from the 1-based aIndex: a key or a CNPJ is cut into its printed groups.
  static std::string CopyChars(const std::string& aText, double aIndex, double aCount) {
    // A start below 1 counts as 1, so Copy('abc', 0, 2) gives "ab"; a count of zero or less gives
    // an empty text.
    const long first = std::max(1L, std::lround(aIndex)), count = std::lround(aCount);
    std::string out;
    long position = 0;
    for (size_t i = 0; i < aText.size() && count > 0;) {
      size_t length = 1;
      const auto lead = static_cast<unsigned char>(aText[i]);
      // The first byte of a UTF-8 character tells its length. In "ação", Copy from 2 for 2 steps
      // over one byte, then takes two bytes twice and gives "çã". A sequence cut off at the end of
      // the text is clipped by append.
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
    // The search is by bytes and the result is then counted in characters, skipping UTF-8
    // continuation bytes. In "ação" the "ã" starts at byte offset 3, with two characters before
    // it, so the answer is 3.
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
};

// The expressions this thread evaluated last, read once each. Bounded: a host may build expressions from
// its data.
// Shared: a function called from an expression may evaluate others, which may empty the cache.
std::shared_ptr<const TCompiled> Compiled(std::string_view aExpression) {
  constexpr size_t cMaxExpressions = 1024;
  // One cache per thread needs no lock. The key buffer below is kept as well, so a hit usually
  // allocates nothing.
  thread_local std::unordered_map<std::string, std::shared_ptr<const TCompiled>> compiled;
  thread_local std::string key;
  key.assign(aExpression);
  if (auto it = compiled.find(key); it != compiled.end())
    return it->second;
  auto entry = std::make_shared<TCompiled>();
  entry->Text = key;
  // An expression that can't be read throws here, before anything is stored, so it is read again
  // and fails again on each call.
  entry->Root = TCompiler(entry->Text).Run();
  // Emptied whole before inserting, never after: the entry returned below must still be in the
  // map.
  if (compiled.size() >= cMaxExpressions)
    compiled.clear();
  return compiled.emplace(key, std::move(entry)).first->second;
}

} // namespace

// ---------------------------------------------------------------------------------------------- values

std::string TqvdScriptValue::AsString() const {
  if (const auto* text = std::get_if<std::string>(&FValue))
    return *text;
  if (const auto* number = std::get_if<double>(&FValue)) {
    char buf[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 becomes "0,3". From 1e15 on the
    // text has an exponent, which TryStrToFloatBR reads back.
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
  // Only text and images get this far. An image's text is not a number, so asking for its value
  // raises the error below.
  const std::string text = AsString();
  if (!TryStrToFloatBR(text, value))
    throw EqvdReportScriptException::CreateFmt("'%s' não é um valor de ponto flutuante válido", {text});
  return value;
}

// Stricter for text than for numbers: any number but zero is true, while a text must be "true",
// "false", "1", "0" or empty, and '2' raises an error.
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
  // What remains is an empty value, which is false, or an image, which is true when its pointer
  // isn't null.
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
  // A known name has its function replaced in place, keeping its position in the list. The old
  // object is destroyed, so a pointer to it must not be kept across such a registration.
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

namespace {

// Looks for the name among the Name nodes, arguments of calls included. The name of a function or
// a word inside quotes doesn't count, and a dotted name must match in full.
bool ReadsName(const TNode& aNode, std::string_view aName) {
  if (aNode.Kind == TNode::TKind::Name && SameText(aNode.Name, aName))
    return true;
  return std::any_of(aNode.Operands.begin(), aNode.Operands.end(),
                     [&](const auto& aOperand) { return ReadsName(*aOperand, aName); });
}

} // namespace

bool ExpressionReadsName(std::string_view aExpression, std::string_view aName) {
  try {
    return ReadsName(*Compiled(aExpression)->Root, aName);
  } catch (const EqvdReportScriptException&) {
    return true; // unreadable: only evaluating it tells
  }
}

TqvdScriptValue EvaluateExpression(std::string_view aExpression, const TqvdScriptResolver& aResolver) {
  const std::shared_ptr<const TCompiled> compiled = Compiled(aExpression);
  return TEvaluator(*compiled, aResolver).Run(*compiled->Root);
}

// ---------------------------------------------------------------------------------------------- helpers

bool TryStrToFloatBR(std::string_view aText, double& aValue) {
  // Reads the Brazilian form: "-1234,56" gives -1234.56. Points between thousands are refused, so
  // "1.234,56" fails. aValue is left as it was on every failure.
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
  // Digits on either side of the comma will do: ",5" and "5," are numbers, while "," or a sign
  // alone is not.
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
  // strtod sets errno on failure but doesn't clear it on success, so an old ERANGE would reject a
  // good number. With it cleared, "1e999" is refused as out of range.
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
  // fabs, not negation: an amount that rounds to a negative zero is written "0,00", not "0,-0".
  const long double magnitude = std::fabs(scaled);
  char buf[64];
  std::string digits;
  // A whole number of cents under 10^18 is held exactly by a 64-bit integer, whose digits are printf's for
  // it; a report formats thousands of amounts, and printf's long double path costs a hundred times more.
  // Larger magnitudes and the non-numbers still take that path.
  if (magnitude < 1e18L) {
    const auto [end, error] = std::to_chars(buf, buf + sizeof(buf), static_cast<uint64_t>(magnitude));
    digits.assign(buf, end);
  } else {
    std::snprintf(buf, sizeof(buf), "%.0Lf", magnitude);
    digits = buf;
  }
  // At least three digits leave one before the comma: five cents become "005" and are written
  // "0,05".
  while (digits.size() < 3)
    digits.insert(digits.begin(), '0');
  const std::string cents = digits.substr(digits.size() - 2);
  std::string whole = digits.substr(0, digits.size() - 2);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A point goes wherever a multiple of three digits remains: 123456789 cents split into
    // "1234567" and "89" and give "1.234.567,89".
    if (i && (whole.size() - i) % 3 == 0)
      grouped += '.';
    grouped += whole[i];
  }
  return (negative ? "-" : "") + grouped + "," + cents;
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
    // An error already of the script's type goes on unchanged.
    throw;
  } catch (const Exception& e) {
    throw EqvdReportScriptException(e.Message());
  }
}

// Reads the pattern in runs of one letter, in either case, and the length of a run chooses the
// padding. For 5 March 2024, 07:08, "dd/mm/yyyy hh:mm" gives "05/03/2024 07:08".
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
    // Quoted text is copied as it stands, up to the end of the pattern if the quote isn't closed.
    // It leaves lastWasHour alone, so in hh'h'mm the "mm" still means minutes.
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
      // An "m" means minutes when the last letter outside quotes was an "h", and the month
      // otherwise.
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
    // Signs such as ":" keep the flag and any other letter clears it: in "hh:mm dd/mm" the first
    // "mm" is minutes and the second the month.
    if (lc == 'h')
      lastWasHour = true;
    else if (std::isalpha(static_cast<unsigned char>(lc)))
      lastWasHour = false;
    i += run;
  }
  return out;
}

} // namespace qvd
