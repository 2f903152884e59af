// qvd COM runtime: what a type library holds (its identity and the interfaces it declares, each with its
// member table), and its machine-readable description, so a host or a binding generator needs no C++ header.
#pragma once

#include <span>
#include <string>

#include "qvd/com/qvdDispatch.h"

namespace qvd::com {

/// One interface of a type library: declared with qvdDeclareInterface.h (dual) or qvdDeclareDispInterface.h
/// (events).
struct TqvdInterfaceInfo {
  const char* Name;
  IID Iid;
  const char* Base; // "IDispatch" for a dual interface, "dispinterface" for an event interface
  std::span<const TqvdMemberInfo> (*Members)();
};

template <class I> constexpr TqvdInterfaceInfo InterfaceInfo() {
  return {I::InterfaceName, I::Iid, I::BaseName, &I::MemberTable};
}

struct TqvdTypeLibInfo {
  const char* Name; // "Fiscogov": also the ProgIDs' prefix
  GUID LibId;
  const char* Version;
  std::span<const TqvdInterfaceInfo> Interfaces; // declared by this library
  std::span<const TqvdInterfaceInfo> Imports;    // taken from another (IStrings)
};

/// The description of a type library as JSON: for each interface its IID and kind and, for each member, its
/// DISPID, kind, vtable slot (dual interfaces), parameters (name, type, direction) and result.
QVD_COM_API std::string DescribeTypeLibJson(const TqvdTypeLibInfo& aTypeLib);

/// The file name of the description installed beside a library: "<type library>.interfaces.json".
QVD_COM_API std::string TypeLibDescriptionFileName(const TqvdTypeLibInfo& aTypeLib);

} // namespace qvd::com
