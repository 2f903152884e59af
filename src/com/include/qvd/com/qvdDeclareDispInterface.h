// qvd COM runtime: turns one event list into a pure dispatch interface (an event source interface). No
// include guard: define QVD_INTERFACE, QVD_INTERFACE_IID and QVD_MEMBER_LIST as for qvdDeclareInterface.h;
// the list uses QVD_MEMBER(aId, aName, mkEvent, (BSTR aArg, ...)). Events have no vtable slots: a sink
// answers them through IDispatch::Invoke by DISPID. Each event's DISPID is named by the enumeration TEvent
// (IqvdGovXEvents::OnProgress), which is what a source raises.

struct QVD_INTERFACE : ::qvd::com::IDispatch {
  static constexpr ::qvd::com::IID Iid = ::qvd::com::MakeGuid(QVD_INTERFACE_IID);
  static constexpr const char* InterfaceName = QVD_STRINGIZE(QVD_INTERFACE);
  static constexpr const char* BaseName = "dispinterface";
  static std::span<const ::qvd::com::TqvdMemberInfo> MemberTable();

  enum TEvent : ::qvd::com::DISPID {
#define QVD_MEMBER(aId, aName, aKind, aParams) aName = aId,
#include QVD_MEMBER_LIST
#undef QVD_MEMBER
  };
};

inline std::span<const ::qvd::com::TqvdMemberInfo> QVD_INTERFACE::MemberTable() {
  static constexpr ::qvd::com::TqvdMemberInfo members[] = {
#define QVD_MEMBER(aId, aName, aKind, aParams)                                                               \
  {aId, #aName, ::qvd::com::TqvdMemberKind::aKind, #aParams, nullptr},
#include QVD_MEMBER_LIST
#undef QVD_MEMBER
      // End marker: keeps the array non-empty for an interface whose list has no members yet.
      {0, nullptr, ::qvd::com::TqvdMemberKind::mkMethod, nullptr, nullptr}};
  static_assert(::qvd::com::CheckMemberTable(members), "a DISPID or a name is repeated in the event list");
  return {members, std::size(members) - 1};
}

#undef QVD_INTERFACE
#undef QVD_INTERFACE_IID
#undef QVD_MEMBER_LIST
