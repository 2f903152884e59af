#include "qvd/com/qvdTypeLib.h"

#include <nlohmann/json.hpp>

namespace qvd::com {
namespace {

using TJson = nlohmann::ordered_json;

// The type a parameter travels as in a VARIANT, from the type its list writes (pointer stars dropped).
std::string VarTypeName(std::string_view aBaseType) {
  if (aBaseType == "BSTR")
    return "VT_BSTR";
  if (aBaseType == "int32_t")
    return "VT_I4";
  if (aBaseType == "VARIANT_BOOL")
    return "VT_BOOL";
  if (aBaseType == "DATE")
    return "VT_DATE";
  if (aBaseType == "float")
    return "VT_R4";
  if (aBaseType == "double")
    return "VT_R8";
  if (aBaseType == "VARIANT")
    return "VT_VARIANT";
  return aBaseType == "IUnknown" ? "VT_UNKNOWN" : "VT_DISPATCH";
}

// {name, type, vt, direction} of a parameter, or {name, type, vt} of a result (aResult), with "secret" when
// the member list marks it. The type is the
// value's own: an interface is a pointer ("IStrings*"); a parameter passed by reference (the member reads it
// and writes it back) is "inout". An interface parameter also names its interface.
TJson ParamJson(const TqvdParamInfo& aParam, bool aResult) {
  std::string base = aParam.Type;
  size_t stars = base.size() - (base.find_last_not_of('*') + 1);
  base.erase(base.size() - stars);
  std::string vt = VarTypeName(base);
  bool interface = vt == "VT_DISPATCH" || vt == "VT_UNKNOWN";
  TJson json = {{"name", aParam.Name}, {"type", interface ? base + "*" : base}, {"vt", vt}};
  if (interface)
    json["interface"] = base;
  if (!aResult)
    json["direction"] = stars > (interface ? 1u : 0u) ? "inout" : "in";
  // A host that traces or logs its calls shows a mask in place of such a value.
  if (aParam.Secret)
    json["secret"] = true;
  return json;
}

const char* KindName(TqvdMemberKind aKind) {
  switch (aKind) {
  case TqvdMemberKind::mkMethod:
    return "method";
  case TqvdMemberKind::mkFunction:
    return "function";
  case TqvdMemberKind::mkGet:
    return "propget";
  case TqvdMemberKind::mkPut:
    return "propput";
  case TqvdMemberKind::mkEvent:
    return "event";
  }
  return "";
}

TJson InterfaceJson(const TqvdInterfaceInfo& aInterface, bool aImported) {
  bool dual = std::string_view(aInterface.Base) == "IDispatch";
  TJson json = {{"name", aInterface.Name},
                {"iid", GuidToString(aInterface.Iid)},
                {"kind", dual ? "dual" : "dispinterface"}};
  if (aImported)
    json["imported"] = true;
  TJson members = TJson::array();
  // A dual interface's own members follow the 3 slots of IUnknown and the 4 of IDispatch, in list order.
  int slot = 7;
  for (const auto& member : aInterface.Members()) {
    std::vector<TqvdParamInfo> params = MemberParams(member);
    bool retval = (member.Kind == TqvdMemberKind::mkFunction || member.Kind == TqvdMemberKind::mkGet) &&
                  !params.empty();
    TJson entry = {{"name", member.Name}, {"dispid", member.Id}, {"kind", KindName(member.Kind)}};
    if (dual)
      entry["slot"] = slot++;
    TJson list = TJson::array();
    for (size_t i = 0; i < params.size() - (retval ? 1 : 0); ++i)
      list.push_back(ParamJson(params[i], false));
    entry["params"] = std::move(list);
    if (retval)
      entry["result"] = ParamJson(params.back(), true);
    members.push_back(std::move(entry));
  }
  json["members"] = std::move(members);
  return json;
}

} // namespace

std::string DescribeTypeLibJson(const TqvdTypeLibInfo& aTypeLib) {
  TJson interfaces = TJson::array();
  for (const auto& interface : aTypeLib.Interfaces)
    interfaces.push_back(InterfaceJson(interface, false));
  for (const auto& interface : aTypeLib.Imports)
    interfaces.push_back(InterfaceJson(interface, true));
  TJson json = {{"library", aTypeLib.Name},
                {"libid", GuidToString(aTypeLib.LibId)},
                {"version", aTypeLib.Version},
                {"interfaces", std::move(interfaces)}};
  return json.dump(1) + "\n";
}

std::string TypeLibDescriptionFileName(const TqvdTypeLibInfo& aTypeLib) {
  return std::string(aTypeLib.Name) + ".interfaces.json";
}

} // namespace qvd::com
