/*
 * Serves late-bound calls from a table of members: it looks names up, picks the entry that fits
 * the DISPID and call flags, and runs that entry's thunk. Failures are sorted into dispatch
 * errors, which get a message naming the member or argument, and failures of the member itself,
 * which travel as exception information. The parameter list kept as text in each entry is parsed
 * on demand for messages, for tracing and for masking secret values. The same table can be printed
 * as an interface description, and a further helper obtains an interface from a VARIANT argument.
 */
#include "qvd/com/qvdDispatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace qvd::com {

namespace {

// The dispatch layer's own failure: its code, and an error object that says what was wrong.
HRESULT DispatchFailure(HRESULT aCode, const std::string& aWhat) noexcept {
  try {
    return ReportFailure(std::string(HResultText(aCode)) + ": " + aWhat, {}, aCode);
  } catch (...) {
    // Building the message may throw; the bare code is then returned without an error object.
    return aCode;
  }
}

// The mark of a secret parameter as the member list's text spells it.
constexpr std::string_view cSecretWord = "QVD_SECRET";

// Tests the flags in the same order as DispatchInvoke. A method call may fall back to a getter
// there, so its text names both.
const char* KindText(uint16_t aFlags) {
  if (aFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
    return "property put";
  if (aFlags & DISPATCH_METHOD)
    return "method or property get";
  return "property get";
}

// ---- tracing of late-bound calls: QVD_COM_TRACE names a file that receives one line per call -----------

// A value as a trace shows it: texts quoted and cut to a readable length (documents travel as arguments),
// objects and empty values by what they are.
std::string TraceValue(const VARIANT& aValue) {
  const VARIANT* value = &aValue;
  // Follows nested references down to the innermost VARIANT, which may still refer to a plain
  // value.
  while (value->vt == (VT_BYREF | VT_VARIANT))
    value = value->pvarVal;
  const VARTYPE type = value->vt & VT_TYPEMASK;
  if (type == VT_EMPTY)
    return "<empty>";
  if (type == VT_DISPATCH || type == VT_UNKNOWN)
    return "<object>";
  // Handled before the conversion to text, which would show a Boolean as -1 or 0.
  if (type == VT_BOOL)
    return ((value->vt & VT_BYREF) ? *value->pboolVal : value->boolVal) ? "True" : "False";
  TqvdVariant text;
  if (Failed(VariantChangeType(&text, value, 0, VT_BSTR)))
    return "<value>";
  std::string utf8 = FromBStr(text.bstrVal);
  if (type != VT_BSTR)
    return utf8;
  constexpr size_t cShown = 100;
  const size_t size = utf8.size();
  if (size > cShown) {
    size_t cut = cShown;
    // Moves the cut back to the start of a UTF-8 character. If a three-byte character starts at
    // byte 99, byte 100 is a continuation byte and the cut moves to 99.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
      --cut;
    utf8.resize(cut);
  }
  std::string quoted = "\"";
  // Escaping line breaks keeps each call on one line of the trace.
  for (char c : utf8)
    switch (c) {
    case '\r':
      quoted += "\\r";
      break;
    case '\n':
      quoted += "\\n";
      break;
    case '\t':
      quoted += "\\t";
      break;
    case '"':
      quoted += "\\\"";
      break;
    case '\\':
      quoted += "\\\\";
      break;
    default:
      quoted += c;
    }
  quoted += '"';
  // The size shown is that of the whole text before the cut.
  if (size > cShown)
    quoted += "... (" + std::to_string(size) + " bytes)";
  return quoted;
}

std::string TraceCode(HRESULT aCode) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(aCode));
  const char* text = HResultText(aCode);
  return *text ? std::string(code) + " " + text : std::string(code);
}

// The call as the caller made it: interface, slot name and arguments in the caller's order, secret ones
// masked as their member list marks them.
std::string TraceCall(const char* aInterfaceName, const TqvdMemberInfo& aMember, const DISPPARAMS& aParams,
                      const std::vector<TqvdParamInfo>& aInfo) {
  std::string line = std::string(aInterfaceName) + ".";
  if (aMember.Kind == TqvdMemberKind::mkGet)
    line += "get_";
  else if (aMember.Kind == TqvdMemberKind::mkPut)
    line += "put_";
  line += aMember.Name;
  line += "(";
  for (uint32_t i = 0; i < aParams.cArgs; ++i) {
    if (i > 0)
      line += ", ";
    // The parameter list is in written order like i, while rgvarg runs backwards: with three
    // arguments, i = 0 reads rgvarg[2].
    const bool secret = i < aInfo.size() && aInfo[i].Secret;
    line += secret ? cSecretMask : TraceValue(aParams.rgvarg[aParams.cArgs - 1 - i]);
  }
  return line + ")";
}

// A file created here is readable by its owner only, since its lines carry argument values.
// Failure to open or write is ignored.
void WriteTrace(const char* aFile, const std::string& aLine) {
  // One write per line on an append-only descriptor: lines of several threads and processes do not mix.
  const int fd = ::open(aFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  const std::string text = aLine + "\n";
  [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

} // namespace

// Splits a list such as "(QVD_SECRET BSTR aKey, long* aCount)" into aKey of type BSTR, marked
// secret, and aCount of type long*. Each comma separates, so a type cannot contain one.
std::vector<TqvdParamInfo> MemberParams(const TqvdMemberInfo& aMember) {
  std::vector<TqvdParamInfo> params;
  std::string_view text = aMember.Params ? aMember.Params : "";
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
    text = text.substr(1, text.size() - 2);
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view one = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    size_t end = one.find_last_not_of(" \t\n");
    if (end == std::string_view::npos)
      continue;
    // The name is the run of name characters at the end; what stands before it is the type.
    size_t start = end + 1;
    while (start > 0 && isName(one[start - 1]))
      --start;
    TqvdParamInfo param;
    param.Name = std::string(one.substr(start, end + 1 - start));
    std::string_view type = one.substr(0, start);
    // For an all-blank type the search gives npos, and the minimum limits the removal to the
    // type's length.
    type.remove_prefix(std::min(type.size(), type.find_first_not_of(" \t\n")));
    // The mark counts only as a whole word, so a type that merely begins with the same letters is
    // not secret.
    if (type.starts_with(cSecretWord) && type.size() > cSecretWord.size() &&
        !isName(type[cSecretWord.size()])) {
      param.Secret = true;
      type.remove_prefix(cSecretWord.size());
    }
    for (char c : type)
      if (c != ' ' && c != '\t' && c != '\n')
        param.Type += c;
    // Keeps what follows the last scope mark. As blanks are already gone, "const ns::T&" has
    // become "constns::T&" and ends as "T&".
    if (size_t scope = param.Type.rfind("::"); scope != std::string::npos)
      param.Type.erase(0, scope + 2);
    params.push_back(std::move(param));
  }
  return params;
}

HRESULT DispatchGetIDsOfNames(const char* aInterfaceName, std::span<const TqvdMemberInfo> aMembers,
                              OLECHAR** aNames, uint32_t aCount, DISPID* aDispIds) noexcept {
  if (aCount == 0)
    return S_OK;
  if (!aNames || !aDispIds)
    return E_POINTER;
  // Set first so that each output is defined even if the lookup fails.
  for (uint32_t i = 0; i < aCount; ++i)
    aDispIds[i] = DISPID_UNKNOWN;
  try {
    std::string name = Utf16ToUtf8(aNames[0] ? std::u16string_view(aNames[0]) : std::u16string_view());
    for (const auto& member : aMembers)
      if (SameNameIgnoringCase(member.Name, name.c_str())) {
        // With more than one name the member's id is still filled in, although the call as a whole
        // fails.
        aDispIds[0] = member.Id;
        // Parameter names are not offered: named arguments are not supported.
        return aCount == 1
                   ? S_OK
                   : DispatchFailure(DISP_E_UNKNOWNNAME, "named arguments of " + name + " are not offered");
      }
    return DispatchFailure(DISP_E_UNKNOWNNAME, name + " is not a member of " + aInterfaceName);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// Checks names before the count, so a call wrong in both ways reports the names.
HRESULT CheckInvokeShape(TqvdMemberKind aKind, DISPPARAMS* aParams, uint32_t aExpected) noexcept {
  if (!aParams)
    return E_POINTER;
  if (aKind == TqvdMemberKind::mkPut) {
    // The value travels as the one named argument DISPID_PROPERTYPUT; a caller that does not name it is
    // accepted.
    if (aParams->cNamedArgs > 1 ||
        (aParams->cNamedArgs == 1 && aParams->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
      return DISP_E_NONAMEDARGS;
  } else if (aParams->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  // The count must match exactly. For a property put the value is part of cArgs, named or not, so
  // aExpected must include it.
  if (aParams->cArgs != aExpected)
    return DISP_E_BADPARAMCOUNT;
  return S_OK;
}

HRESULT DispatchInvoke(const char* aInterfaceName, std::span<const TqvdMemberInfo> aMembers, IDispatch* aSelf,
                       DISPID aDispId, uint16_t aFlags, DISPPARAMS* aParams, VARIANT* aResult,
                       EXCEPINFO* aExcepInfo, uint32_t* aArgErr) noexcept {
  const TqvdMemberInfo* method = nullptr;
  const TqvdMemberInfo* getter = nullptr;
  const TqvdMemberInfo* putter = nullptr;
  for (const auto& member : aMembers) {
    // An entry without a thunk cannot be called and is treated as absent.
    if (member.Id != aDispId || !member.Thunk)
      continue;
    switch (member.Kind) {
    case TqvdMemberKind::mkMethod:
    case TqvdMemberKind::mkFunction:
      method = &member;
      break;
    case TqvdMemberKind::mkGet:
      getter = &member;
      break;
    case TqvdMemberKind::mkPut:
      putter = &member;
      break;
    case TqvdMemberKind::mkEvent:
      break;
    }
  }
  const TqvdMemberInfo* chosen = nullptr;
  // A put flag outranks the others. A method call prefers a method but falls back to a getter,
  // because some clients cannot tell a call from a property read; a pure property get never
  // reaches a method.
  if (aFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
    chosen = putter;
  else if ((aFlags & DISPATCH_METHOD) && method)
    chosen = method;
  else if (aFlags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))
    chosen = getter;
  if (!chosen)
    return DispatchFailure(DISP_E_MEMBERNOTFOUND, "DISPID " + std::to_string(aDispId) + " of " +
                                                      aInterfaceName + " has no " + KindText(aFlags));

  // Stands in for missing parameters, so the thunk and the messages below can rely on a valid
  // pointer.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  DISPPARAMS* params = aParams ? aParams : &none;
  // The result slot must hold a valid VARIANT; what it held before is released, not leaked.
  if (aResult)
    VariantClear(aResult);
  constexpr uint32_t cNoArgument = UINT32_MAX;
  // Still this value after the call if the thunk blames no particular argument.
  uint32_t argErr = cNoArgument;
  const char* traceFile = std::getenv("QVD_COM_TRACE");
  std::string trace;
  std::vector<TqvdParamInfo> traceInfo;
  if (traceFile && *traceFile) {
    try {
      traceInfo = MemberParams(*chosen);
      // Recorded before the call, because the thunk may write to by-reference arguments.
      trace = TraceCall(aInterfaceName, *chosen, *params, traceInfo);
    } catch (...) {
      // Trouble while tracing drops the trace, not the call.
      traceFile = nullptr;
    }
  }
  HRESULT hr = chosen->Thunk(aSelf, params, aResult, &argErr);
  if (!trace.empty()) {
    try {
      // Shows the thunk's own code, even where the caller will receive DISP_E_EXCEPTION.
      trace += " -> " + TraceCode(hr);
      const bool retval = chosen->Kind == TqvdMemberKind::mkFunction || chosen->Kind == TqvdMemberKind::mkGet;
      // The returned value is the last parameter in the list, so the secret mark of that entry
      // decides whether it is masked.
      if (Succeeded(hr) && retval && aResult)
        trace += ": " + (!traceInfo.empty() && traceInfo.back().Secret ? std::string(cSecretMask)
                                                                       : TraceValue(*aResult));
      WriteTrace(traceFile, trace);
    } catch (...) {
      // A trace that cannot be written never changes the call's outcome.
    }
  }
  if (argErr != cNoArgument && aArgErr)
    *aArgErr = argErr;
  // Codes of the form 0x8002xxxx are dispatch errors and keep their code; 0x8007000E, for one,
  // does not match and goes on as a failure of the member.
  if (Failed(hr) && (hr & 0xFFFF0000) == 0x80020000) {
    try {
      std::string where = std::string(chosen->Name) + " of " + aInterfaceName;
      if (hr == DISP_E_BADPARAMCOUNT) {
        // The list of a function or getter ends with the returned value, which the caller does not
        // pass: three entries mean two arguments.
        size_t expected = MemberParams(*chosen).size();
        if (chosen->Kind == TqvdMemberKind::mkFunction || chosen->Kind == TqvdMemberKind::mkGet)
          --expected;
        where += " takes " + std::to_string(expected) + ", " + std::to_string(params->cArgs) + " given";
      } else if (argErr != cNoArgument && argErr < params->cArgs) {
        // Counted as the caller wrote them: DISPPARAMS holds the arguments last to first.
        uint32_t position = params->cArgs - argErr;
        // With three arguments an argErr of 0 gives position 3, described by names[2].
        std::vector<TqvdParamInfo> names = MemberParams(*chosen);
        where = "argument " + std::to_string(position) +
                (position <= names.size() ? " (" + names[position - 1].Name + ")" : std::string()) + " of " +
                where;
      }
      return DispatchFailure(hr, where);
    } catch (...) {
      return hr;
    }
  }
  if (Failed(hr)) {
    // The member itself failed: its error object travels in the exception information.
    if (aExcepInfo) {
      // The description is fetched only when there is a structure to put it in.
      std::string description = TakeErrorDescription();
      FillExcepInfo(aExcepInfo, hr, description.empty() ? HResultText(hr) : description);
    }
    return DISP_E_EXCEPTION;
  }
  // Success codes other than S_OK reach the caller unchanged.
  return hr;
}

std::string DescribeMembers(const char* aInterfaceName, const GUID& aIid, const char* aBase,
                            std::span<const TqvdMemberInfo> aMembers) {
  // The base name "dispinterface" selects the form for events, whose members return void.
  bool events = std::string_view(aBase) == "dispinterface";
  std::string text =
      events ? std::string("dispinterface ") + aInterfaceName + " " + GuidToString(aIid) + "\n"
             : std::string("interface ") + aInterfaceName + " : " + aBase + " " + GuidToString(aIid) + "\n";
  for (const auto& member : aMembers) {
    const char* kind = "";
    switch (member.Kind) {
    case TqvdMemberKind::mkGet:
      kind = ", propget";
      break;
    case TqvdMemberKind::mkPut:
      kind = ", propput";
      break;
    default:
      break;
    }
    text += "  [id(" + std::to_string(member.Id) + ")" + kind + "] ";
    text += events ? "void " : "HRESULT ";
    text += member.Name;
    // The mark reads as an attribute of the parameter, as the type description language writes them.
    std::string params = member.Params;
    // One character more than the word is replaced, the blank after it. The new text does not
    // contain the word, so searching on from the same place ends.
    for (size_t at = params.find(cSecretWord); at != std::string::npos; at = params.find(cSecretWord, at))
      params.replace(at, cSecretWord.size() + 1, "[secret] ");
    text += params;
    text += member.Kind == TqvdMemberKind::mkFunction || member.Kind == TqvdMemberKind::mkGet
                ? "; // retval last\n"
                : ";\n";
  }
  return text;
}

// S_OK can come with a null result, for an empty value or a null object, so callers must test the
// pointer too.
HRESULT InterfaceFromVariant(const VARIANT& aValue, REFIID aIid, void** aResult) noexcept {
  if (!aResult)
    return E_POINTER;
  *aResult = nullptr;
  const VARIANT* value = &aValue;
  while (value->vt == (VT_BYREF | VT_VARIANT))
    value = value->pvarVal;
  IUnknown* object = nullptr;
  switch (value->vt) {
  case VT_EMPTY:
    return S_OK;
  case VT_DISPATCH:
  case VT_UNKNOWN:
    object = value->punkVal;
    break;
  // A reference to an object variable needs one more step, to the pointer stored there.
  case VT_BYREF | VT_DISPATCH:
  case VT_BYREF | VT_UNKNOWN:
    object = *value->ppunkVal;
    break;
  default:
    return DISP_E_TYPEMISMATCH;
  }
  if (!object)
    return S_OK;
  // On success the caller owns the new reference. A refused interface is reported as a type
  // mismatch, whatever code the object gave.
  return Succeeded(object->QueryInterface(aIid, aResult)) ? S_OK : DISP_E_TYPEMISMATCH;
}

} // namespace qvd::com
