/*
 * Runs automation scripts one line at a time: Run reads a line, RunLine splits it into tokens,
 * recognises the statement from the first few of them and lets a TParser evaluate it against COM
 * objects. Parsing and execution are a single pass, so members are called while the line is still
 * being read and no syntax tree is built. Variables, event connections and the continue-on-error
 * flag live in TqvdHostScript and carry over between lines, while a parser lasts for one line.
 * Failures travel as EScriptError up to RunLine, which prints them and returns false.
 */
#include "qvdHostScript.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"

namespace qvd::host {

using namespace com;

namespace {

// A script failure: the HRESULT the member (or the host) reported and its description; a syntax error also
// carries the column (from 1) where the line stops making sense.
struct EScriptError {
  HRESULT Code;
  std::string Description;
  // Zero means that the failure has no place in the line. Real columns start at 1, so RunLine can
  // use this value to decide whether to print the line with a mark under it.
  size_t Column = 0;
};

// For failures met while carrying out a statement, such as an unreadable file or a failing member.
// Column keeps its 0, so only the description is reported; SyntaxError is the counterpart that
// carries a place.
[[noreturn]] void Fail(std::string aText, HRESULT aCode = E_FAIL) {
  throw EScriptError{aCode, std::move(aText)};
}

enum class TTokenKind { tkName, tkString, tkNumber, tkFile, tkSymbol, tkEnd };

struct TToken {
  TTokenKind Kind;
  // Holds the meaning, not the spelling: a tkString has its escapes decoded and its quotes
  // removed, and a tkFile has lost its @. A tkEnd is empty, except in the target of a member
  // write, where it holds "=".
  std::string Text;
  size_t Column = 0; // from 1, in characters of the line as written
};

// What a token is, as a syntax error names what it found in place of what it expected.
std::string Describe(const TToken& aToken) {
  switch (aToken.Kind) {
  case TTokenKind::tkEnd:
    // The target of OBJ.Member = VALUE ends at its "=".
    return aToken.Text.empty() ? "the end of the line" : "'" + aToken.Text + "'";
  case TTokenKind::tkString:
    return "a text";
  case TTokenKind::tkNumber:
    return "the number " + aToken.Text;
  case TTokenKind::tkFile:
    return "@" + aToken.Text;
  default:
    return "'" + aToken.Text + "'";
  }
}

[[noreturn]] void SyntaxError(size_t aColumn, const std::string& aText) {
  throw EScriptError{E_FAIL, aText, aColumn};
}

[[noreturn]] void Expected(const std::string& aWhat, const TToken& aFound) {
  SyntaxError(aFound.Column, "expected " + aWhat + ", found " + Describe(aFound));
}

// A UTF-8 byte that continues a character rather than starting one.
bool Continues(char aByte) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking the top two bits must give 0x80.
  // The cast keeps a signed char from being sign-extended before the comparison.
  return (static_cast<unsigned char>(aByte) & 0xC0) == 0x80;
}

// Splits the whole line before anything runs, so an unknown escape, an unclosed text or a stray
// character stops the line before a member is called. The list ends with a tkEnd token, on which
// TParser relies. aFirstColumn is the column of aLine's first character in the line as written,
// since RunLine cuts the indentation off.
std::vector<TToken> Tokenize(const std::string& aLine, size_t aFirstColumn) {
  std::vector<TToken> tokens;
  size_t i = 0;
  // Columns count characters, so that an accented letter before the place does not shift it.
  auto column = [&](size_t aAt) {
    // Counts the bytes before the place that start a character. With aFirstColumn 1 and "é" (two
    // bytes) in front, byte offset 2 gives 1 + 1 = column 2, not 3.
    return aFirstColumn + static_cast<size_t>(std::count_if(aLine.begin(), aLine.begin() + aAt,
                                                            [](char c) { return !Continues(c); }));
  };
  const size_t n = aLine.size();
  while (i < n) {
    char c = aLine[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i;
      while (i < n && (std::isalnum(static_cast<unsigned char>(aLine[i])) || aLine[i] == '_'))
        ++i;
      tokens.push_back({TTokenKind::tkName, aLine.substr(start, i - start), column(start)});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < n && std::isdigit(static_cast<unsigned char>(aLine[i + 1])))) {
      // The minus sign is part of the number, as the language has no subtraction. Digits and dots
      // are gathered without checking their form: 1.2.3 becomes one token here and is refused
      // later by Value.
      size_t start = i++;
      while (i < n && (std::isdigit(static_cast<unsigned char>(aLine[i])) || aLine[i] == '.'))
        ++i;
      tokens.push_back({TTokenKind::tkNumber, aLine.substr(start, i - start), column(start)});
    } else if (c == '"') {
      std::string text;
      const size_t start = i++;
      bool closed = false;
      while (i < n) {
        char d = aLine[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        // A backslash that is the line's last character has nothing to escape and is kept as text;
        // the loop then ends without a closing quote and the text is reported as unclosed.
        if (d == '\\' && i < n) {
          char e = aLine[i++];
          switch (e) {
          case 'n':
            text += '\n';
            break;
          case 'r':
            text += '\r';
            break;
          case 't':
            text += '\t';
            break;
          case '"':
            text += '"';
            break;
          case '\\':
            text += '\\';
            break;
          default:
            // Both the backslash and the letter have been consumed by now, so i - 2 points back at
            // the backslash.
            SyntaxError(column(i - 2), std::string("unknown escape \\") + e +
                                           " in a text: expected \\\", \\\\, \\n, \\r or \\t");
          }
        } else {
          text += d;
        }
      }
      if (!closed)
        SyntaxError(column(start), "expected the closing \" of the text that starts here");
      tokens.push_back({TTokenKind::tkString, text, column(start)});
    } else if (c == '@') {
      // The name runs up to a comma, a closing parenthesis or white space, so that it can stand in
      // an argument list: in f(@doc.tx2) it is doc.tx2. A file name holding one of those
      // characters cannot be written this way.
      size_t start = ++i;
      while (i < n && aLine[i] != ',' && aLine[i] != ')' &&
             !std::isspace(static_cast<unsigned char>(aLine[i])))
        ++i;
      if (i == start)
        SyntaxError(column(start - 1), "expected a file name after @");
      tokens.push_back({TTokenKind::tkFile, aLine.substr(start, i - start), column(start - 1)});
    } else if (c == '.' || c == '(' || c == ')' || c == ',' || c == '=') {
      tokens.push_back({TTokenKind::tkSymbol, std::string(1, c), column(i)});
      ++i;
    } else {
      SyntaxError(column(i), std::string("unexpected character '") + c +
                                 "': expected a name, a value or one of . ( ) , =");
    }
  }
  tokens.push_back({TTokenKind::tkEnd, "", column(n)});
  return tokens;
}

// A cursor over one line's tokens that evaluates as it goes. It keeps a reference to the script's
// variables, so a name created by an argument outlives the parser. The token list must not be
// empty and must end in tkEnd.
class TParser {
public:
  TParser(std::vector<TToken> aTokens, std::map<std::string, TqvdVariant>& aVariables)
      : FTokens(std::move(aTokens)), FVariables(aVariables) {}

  // Looking past the end gives the closing token again, so callers may test several tokens ahead
  // on a short line without checking its length first.
  const TToken& Peek(size_t aAhead = 0) const { return FTokens[std::min(FPos + aAhead, FTokens.size() - 1)]; }
  bool IsSymbol(const char* aSymbol, size_t aAhead = 0) const {
    return Peek(aAhead).Kind == TTokenKind::tkSymbol && Peek(aAhead).Text == aSymbol;
  }
  TToken Next() { return FTokens[std::min(FPos++, FTokens.size() - 1)]; }
  void Expect(const char* aSymbol, const char* aWhat) {
    if (!IsSymbol(aSymbol))
      Expected(aWhat, Peek());
    ++FPos;
  }
  void ExpectEnd() {
    if (Peek().Kind != TTokenKind::tkEnd)
      Expected("the end of the line", Peek());
  }
  std::string Name(const char* aWhat = "a name") {
    if (Peek().Kind != TTokenKind::tkName)
      Expected(aWhat, Peek());
    return Next().Text;
  }

  /// A value or member chain, evaluated.
  TqvdVariant Expression() {
    // One token of lookahead separates the two forms: a name followed by a dot starts a member
    // chain, and anything else is a single value. A name without a dot must already be a variable,
    // because Value is told that this is not an argument.
    const TToken& first = Peek();
    if (first.Kind == TTokenKind::tkName && IsSymbol(".", 1))
      return Chain(nullptr);
    return Value(false);
  }

  /// Evaluates OBJ.A.B(...) up to the last member; with aPutValue the last member is written instead of read.
  TqvdVariant Chain(const TqvdVariant* aPutValue) {
    const size_t column = Peek().Column;
    std::string variable = Name("a variable");
    auto found = FVariables.find(variable);
    if (found == FVariables.end())
      SyntaxError(column, "unknown variable " + variable + ": give it a value first");
    // Works on a copy, which each step replaces with that member's result. In a.B.C the variable a
    // keeps its value while current goes from a to the result of B and then to that of C.
    TqvdVariant current = found->second;
    while (IsSymbol(".")) {
      ++FPos;
      std::string member = Name("a member name after '.'");
      std::vector<TqvdVariant> args;
      if (IsSymbol("(")) {
        ++FPos;
        while (!IsSymbol(")")) {
          // An argument is a single value, not a chain: in f(a.b) the parser takes a and then
          // expects a comma or a closing parenthesis. A member's result has to be put in a
          // variable before it can be passed.
          args.push_back(Value(true));
          if (!IsSymbol(")"))
            Expect(",", "',' or ')' after an argument");
        }
        ++FPos;
      }
      // Can be decided only after the arguments, since the next dot comes behind the closing
      // parenthesis. In a.B(1).C = 5 the call to B is a read and only C receives the value.
      bool last = !IsSymbol(".");
      current = Call(current, member, args, last ? aPutValue : nullptr);
    }
    return current;
  }

  /// A literal or a variable. As an argument, a variable travels by reference.
  TqvdVariant Value(bool aAsArgument) {
    TToken token = Next();
    switch (token.Kind) {
    case TTokenKind::tkString:
      return TqvdVariant(token.Text);
    case TTokenKind::tkNumber: {
      // A dot in the token chooses double over a 32-bit integer, so 2 and 2.0 reach the member
      // with different variant types.
      if (token.Text.find('.') != std::string::npos) {
        double value;
        auto [end, ec] = std::from_chars(token.Text.data(), token.Text.data() + token.Text.size(), value);
        // from_chars stops at the first character it cannot use, so the end pointer must be
        // checked as well as the error code: for 1.2.3 it succeeds with 1.2 and leaves ".3"
        // behind.
        if (ec != std::errc() || end != token.Text.data() + token.Text.size())
          SyntaxError(token.Column, "expected a number, found " + token.Text);
        return TqvdVariant(value);
      }
      int32_t value;
      auto [end, ec] = std::from_chars(token.Text.data(), token.Text.data() + token.Text.size(), value);
      // Catches values that do not fit: 2147483647 is accepted, while 2147483648 sets the
      // out-of-range error.
      if (ec != std::errc() || end != token.Text.data() + token.Text.size())
        SyntaxError(token.Column, "expected a 32-bit integer, found " + token.Text);
      return TqvdVariant(value);
    }
    case TTokenKind::tkFile: {
      std::ifstream in(token.Text, std::ios::binary);
      if (!in)
        Fail("cannot read @" + token.Text + " (a relative name is taken from the current folder)");
      std::ostringstream text;
      text << in.rdbuf();
      return TqvdVariant(text.str());
    }
    case TTokenKind::tkName: {
      // Tested before the variables, so these two words give booleans here even if a variable
      // bears the same name.
      if (token.Text == "true" || token.Text == "false")
        return TqvdVariant(token.Text == "true");
      auto found = FVariables.find(token.Text);
      if (found == FVariables.end()) {
        if (!aAsArgument)
          SyntaxError(token.Column, "unknown variable " + token.Text + ": give it a value first");
        // A new variable named as an argument is an out-parameter to be filled.
        found = FVariables.emplace(token.Text, TqvdVariant()).first;
      }
      if (!aAsArgument)
        return found->second;
      // The reference points straight at the map's element, so what the member writes there is the
      // variable's new value. std::map does not move its elements on insertion, so a pointer made
      // for one argument stays valid when a later argument of the same call adds a variable.
      TqvdVariant reference;
      reference.vt = VT_BYREF | VT_VARIANT;
      reference.pvarVal = &found->second;
      return reference;
    }
    default:
      Expected("a value (a text, a number, true, false, @file or a variable)", token);
    }
  }

private:
  static TqvdVariant Call(const TqvdVariant& aObject, const std::string& aMember,
                          std::vector<TqvdVariant>& aArgs, const TqvdVariant* aPutValue) {
    // Also stops a chain whose previous member returned a text, a number or nothing, before a
    // pointer is taken from a variant that holds no object.
    if (aObject.vt != VT_DISPATCH || !aObject.pdispVal)
      Fail("not an object: cannot reach member " + aMember);
    IDispatch* object = aObject.pdispVal;
    std::u16string wide = Utf8ToUtf16(aMember);
    OLECHAR* names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    // Turns the name into the number that Invoke needs. The lookup is repeated on each call, so
    // nothing is remembered about an object between statements.
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (Failed(hr)) {
      std::string description = TakeErrorDescription();
      Fail(description.empty() ? "unknown member " + aMember : description, hr);
    }

    // DISPPARAMS lists the arguments last to first.
    std::vector<VARIANT> params;
    // The value being written goes first, since DISPPARAMS puts named arguments ahead of
    // positional ones. For obj.Item(1, 2) = 9 the array is 9, 2, 1 with one named argument. These
    // entries are plain VARIANT copies that are not cleared here; aArgs and aPutValue keep the
    // contents alive during the call.
    if (aPutValue)
      params.push_back(*aPutValue);
    for (auto it = aArgs.rbegin(); it != aArgs.rend(); ++it)
      params.push_back(*it);
    // A property write must label its value with this id. It is a local variable because
    // DISPPARAMS takes the address of the id list.
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS dispParams{params.data(), aPutValue ? &putId : nullptr, static_cast<uint32_t>(params.size()),
                          aPutValue ? 1u : 0u};
    TqvdVariant result;
    EXCEPINFO info{};
    uint32_t argErr = 0;
    // A script line does not say whether a member is a method or a readable property, so both
    // flags are passed and the object decides.
    uint16_t flags = aPutValue ? DISPATCH_PROPERTYPUT : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    hr = object->Invoke(id, IID_NULL, 0, flags, &dispParams, &result, &info, &argErr);
    // The caller owns the three strings in EXCEPINFO. They are taken over or freed before the
    // result is examined, so the throws below do not leak them; info starts zeroed, and
    // SysFreeString ignores null.
    TqvdBStr description = TqvdBStr::Attach(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    // DISP_E_EXCEPTION only says that the member itself failed. The useful code is in scode, and
    // the general one is reported when scode is zero.
    if (hr == DISP_E_EXCEPTION)
      Fail(description.Utf8(), info.scode ? info.scode : hr);
    if (Failed(hr)) {
      // The dispatch layer's description says what was wrong with the call (which argument, how many).
      std::string description = TakeErrorDescription();
      Fail(description.empty() ? std::string(HResultText(hr)) + " (" + aMember + ")" : description, hr);
    }
    return result;
  }

  std::vector<TToken> FTokens;
  size_t FPos = 0;
  std::map<std::string, TqvdVariant>& FVariables;
};

std::string PrintText(const TqvdVariant& aValue) {
  const VARIANT* value = &aValue;
  // A variable passed by reference may itself hold a reference, so the chain is followed to the
  // variant that has the actual value.
  while (value->vt == (VT_BYREF | VT_VARIANT))
    value = value->pvarVal;
  switch (value->vt) {
  case VT_EMPTY:
    return "";
  case VT_BOOL:
    return value->boolVal ? "True" : "False";
  case VT_DISPATCH:
  case VT_UNKNOWN:
    // The interface pointers share one place in the VARIANT union, so testing punkVal also covers
    // VT_DISPATCH.
    return value->punkVal ? "<object>" : "<nothing>";
  default: {
    TqvdVariant text;
    // The remaining types are left to the automation conversion to text. One that has no text form
    // prints as <value> and does not fail the line.
    if (Failed(VariantChangeType(&text, value, 0, VT_BSTR)))
      return "<value>";
    return FromBStr(text.bstrVal);
  }
  }
}

// An event is one line of output: the line breaks of its texts (a recipient XML) are written as the script's
// own escapes \r and \n.
std::string OneLine(const std::string& aText) {
  std::string line;
  line.reserve(aText.size());
  for (char c : aText) {
    if (c == '\r')
      line += "\\r";
    else if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  return line;
}

} // namespace

// What a script line may be, as a syntax error lists it.
constexpr const char* cStatements =
    "a statement (NAME = VALUE, NAME = create PROGID, OBJ.Member = VALUE, print VALUE, "
    "call OBJ.Member(ARGS), events OBJ \"{IID}\", on error continue or # comment)";

// Returns false only when the line failed, and the message has then been written; blank lines and
// comments count as success. The order of the tests matters: statement words are not reserved, so
// each branch first rules out the forms in which its word is a variable. For example, print = 5 is
// an assignment and print.X = 5 writes a member.
bool TqvdHostScript::RunLine(const std::string& aLine, size_t aLineNumber) {
  std::string line = aLine;
  // getline removes only the line feed, so a script with Windows line endings still has a carriage
  // return here. Cutting trailing blanks also puts the "end of the line" column right behind the
  // last visible character.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos || line[start] == '#')
    return true;
  try {
    TParser parser(Tokenize(line.substr(start), start + 1), FVariables);
    const TToken& first = parser.Peek();
    if (first.Kind == TTokenKind::tkName && first.Text == "on" && parser.Peek(1).Text == "error" &&
        parser.Peek(2).Text == "continue" && parser.Peek(3).Kind == TTokenKind::tkEnd) {
      FContinueOnError = true;
    } else if (first.Kind == TTokenKind::tkName && first.Text == "events" &&
               parser.Peek(1).Kind == TTokenKind::tkName && !parser.IsSymbol("=", 1) &&
               !parser.IsSymbol(".", 1)) {
      parser.Next();
      const std::string name = parser.Name();
      TqvdVariant iidText = parser.Expression();
      parser.ExpectEnd();
      auto object = FVariables.find(name);
      if (object == FVariables.end() || object->second.vt != VT_DISPATCH || !object->second.pdispVal)
        Fail("not an object: " + name);
      if (iidText.vt != VT_BSTR)
        Fail("events needs the event interface's IID as text");
      IID iid{};
      const std::u16string wide = Utf8ToUtf16(FromBStr(iidText.bstrVal));
      if (Failed(CLSIDFromString(wide.c_str(), &iid)))
        Fail("not an interface id: " + FromBStr(iidText.bstrVal));
      // The callback captures this and writes to FOut whenever the object fires, which may be
      // during a later statement. That is why the destructor has to disconnect the sink.
      auto sink =
          MakeComObject<TqvdEventSink>(iid, [this](DISPID aId, const std::vector<TqvdVariant>& aArgs) {
            FOut << "event " << aId << ":";
            for (size_t i = 0; i < aArgs.size(); ++i)
              FOut << (i == 0 ? " " : " | ") << OneLine(PrintText(aArgs[i]));
            FOut << '\n';
          });
      const uint32_t cookie = ConnectEvents(object->second.pdispVal, iid, sink.Get());
      // Keeps the object's variant with the cookie, so the disconnection still has its source
      // after the script gives the variable another value.
      FConnections.push_back({object->second, iid, cookie});
    } else if (first.Kind == TTokenKind::tkName && first.Text == "print" && !parser.IsSymbol("=", 1) &&
               !parser.IsSymbol(".", 1)) {
      parser.Next();
      TqvdVariant value = parser.Expression();
      parser.ExpectEnd();
      FOut << PrintText(value) << '\n';
    } else if (first.Kind == TTokenKind::tkName && first.Text == "call" && !parser.IsSymbol("=", 1) &&
               !parser.IsSymbol(".", 1)) {
      parser.Next();
      parser.Chain(nullptr);
      parser.ExpectEnd();
    } else if (first.Kind == TTokenKind::tkName && parser.IsSymbol("=", 1)) {
      std::string name = parser.Name();
      parser.Expect("=", "'='");
      TqvdVariant value;
      // The word create counts only when a name follows it: x = create Lib.Cls makes an object,
      // while x = create alone reads a variable of that name.
      if (parser.Peek().Kind == TTokenKind::tkName && parser.Peek().Text == "create" &&
          parser.Peek(1).Kind == TTokenKind::tkName) {
        parser.Next();
        std::string progId = parser.Name();
        // The tokenizer has split the ProgID at its dots, so it is joined again here. Each part
        // must be a name token, which cannot begin with a digit.
        while (parser.IsSymbol(".")) {
          parser.Next();
          progId += "." + parser.Name();
        }
        parser.ExpectEnd();
        std::u16string wide = Utf8ToUtf16(progId);
        CLSID clsid{};
        HRESULT hr = CLSIDFromString(wide.c_str(), &clsid);
        if (Failed(hr)) {
          // The runtime's description names the ProgID and the registry files it looked in.
          std::string description = TakeErrorDescription();
          Fail(description.empty() ? "class not registered: " + progId : description, hr);
        }
        IDispatch* object = nullptr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&object));
        if (Failed(hr)) {
          std::string description = TakeErrorDescription();
          Fail(description.empty() ? std::string(HResultText(hr)) + ": " + progId : description, hr);
        }
        value.vt = VT_DISPATCH;
        value.pdispVal = object; // takes over the reference
      } else {
        value = parser.Expression();
        parser.ExpectEnd();
      }
      // Reached only after the right side has succeeded, so a failing line leaves the old value in
      // place, and x = x.Next still reads the old x.
      FVariables[name] = std::move(value);
    } else if (first.Kind == TTokenKind::tkName && parser.IsSymbol(".", 1)) {
      // OBJ.Member[...] = VALUE: find the "=" and evaluate the value first.
      TParser probe = parser;
      size_t ahead = 0;
      // The search goes by tokens, so an equals sign inside a quoted text or a file name does not
      // count as the assignment.
      while (probe.Peek(ahead).Kind != TTokenKind::tkEnd && !probe.IsSymbol("=", ahead))
        ++ahead;
      if (!probe.IsSymbol("=", ahead))
        Expected("'= VALUE' after the member (or print or call before it)", probe.Peek(ahead));
      std::vector<TToken> valueTokens;
      size_t k = ahead + 1;
      for (; parser.Peek(k).Kind != TTokenKind::tkEnd; ++k)
        valueTokens.push_back(parser.Peek(k));
      // The loop stopped at the closing token without copying it. It is added here because TParser
      // needs its list to end in one.
      valueTokens.push_back(parser.Peek(k));
      TParser valueParser(valueTokens, FVariables);
      TqvdVariant value = valueParser.Expression();
      valueParser.ExpectEnd();
      std::vector<TToken> targetTokens;
      for (size_t t = 0; t < ahead; ++t)
        targetTokens.push_back(parser.Peek(t));
      // Stands in for the end of the line within the target and carries the text and column of the
      // "=". An incomplete target such as nf. = 1 is then reported as finding '=' at its real
      // place.
      targetTokens.push_back({TTokenKind::tkEnd, "=", parser.Peek(ahead).Column});
      TParser target(targetTokens, FVariables);
      // By now the value has been evaluated completely, so an error in it stops the line before
      // any member of the target is called.
      target.Chain(&value);
      target.ExpectEnd();
    } else {
      Expected(cStatements, first);
    }
    return true;
  } catch (const EScriptError& e) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(e.Code));
    FErr << FName << ':' << aLineNumber << ": error " << code << ": ";
    if (e.Column == 0) {
      FErr << e.Description << '\n';
      return false;
    }
    // A syntax error: where in the line, and the line itself with a mark under that place (tabs kept, so
    // that the mark lines up).
    FErr << "column " << e.Column << ": " << e.Description << '\n' << "    " << line << "\n    ";
    size_t characters = 0;
    // Prints one filler per character in front of the column, so column 4 gets three and the mark
    // lands under the fourth. Continuation bytes are skipped, because columns count characters and
    // not bytes.
    for (size_t i = 0; i < line.size() && characters + 1 < e.Column; ++i) {
      if (Continues(line[i]))
        continue;
      FErr << (line[i] == '\t' ? '\t' : ' ');
      ++characters;
    }
    FErr << "^\n";
    // EScriptError does not derive from std::exception, so the handler below is needed for errors
    // thrown by the library or the COM helpers. It prints the value of E_FAIL, as those carry no
    // HRESULT that is read here.
    return false;
  } catch (const std::exception& e) {
    FErr << FName << ':' << aLineNumber << ": error 0x80004005: " << e.what() << '\n';
    return false;
  }
}

// Runs before the members are destroyed, so the stored sources still hold their objects.
// Exceptions are caught for each connection separately: one refusal does not keep the rest from
// being disconnected, and none may leave a destructor.
TqvdHostScript::~TqvdHostScript() {
  for (const TConnection& connection : FConnections) {
    try {
      DisconnectEvents(connection.Source.pdispVal, connection.Events, connection.Cookie);
    } catch (const std::exception&) {
      // The object is going away with the script; a refused disconnection changes nothing.
    }
  }
}

int TqvdHostScript::Run(std::istream& aScript, const std::string& aName) {
  FName = aName;
  std::string line;
  int status = 0;
  size_t number = 0;
  while (std::getline(aScript, line)) {
    // The number goes up for blank lines and comments too, so messages give the line as an editor
    // shows it.
    if (!RunLine(line, ++number)) {
      status = 1;
      if (!FContinueOnError)
        return 1;
    }
  }
  // Without "on error continue" the first failure has already returned 1, so reaching this point
  // means that no line failed. With it, the result is 0 even if some lines did.
  return FContinueOnError ? 0 : status;
}

} // namespace qvd::host
