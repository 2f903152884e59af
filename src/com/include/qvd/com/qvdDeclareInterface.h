// qvd COM runtime: turns one member list into a dual interface. No include guard: include it (after
// qvdClient.h) once per interface, in the namespace the interface belongs to, after defining
//   QVD_INTERFACE       the interface name (IqvdGovX)
//   QVD_INTERFACE_IID   its IID literal ("{711B248C-...}")
//   QVD_MEMBER_LIST     the member list file ("qvd/gov/IqvdGovX.def")
// It declares `struct QVD_INTERFACE : IDispatch` with one pure virtual per list line in list order, its IID
// and its member table, checks the list at compile time, and declares the interface's client class
// `QVD_INTERFACE##Client` (qvdClient.h says how its members call).

class QVD_CONCAT(QVD_INTERFACE, Client);

struct QVD_INTERFACE : ::qvd::com::IDispatch {
  static constexpr ::qvd::com::IID Iid = ::qvd::com::MakeGuid(QVD_INTERFACE_IID);
  static constexpr const char* InterfaceName = QVD_STRINGIZE(QVD_INTERFACE);
  static constexpr const char* BaseName = "IDispatch";
  static std::span<const ::qvd::com::TqvdMemberInfo> MemberTable();
  using TClient = QVD_CONCAT(QVD_INTERFACE, Client);

#define QVD_MEMBER(aId, aName, aKind, aParams)                                                               \
  virtual ::qvd::com::HRESULT QVD_SLOT_##aKind(aName) aParams = 0;
#include QVD_MEMBER_LIST
#undef QVD_MEMBER
};

inline std::span<const ::qvd::com::TqvdMemberInfo> QVD_INTERFACE::MemberTable() {
  static constexpr ::qvd::com::TqvdMemberInfo members[] = {
#define QVD_MEMBER(aId, aName, aKind, aParams)                                                               \
  {aId, #aName, ::qvd::com::TqvdMemberKind::aKind, #aParams,                                                 \
   &::qvd::com::TqvdThunk<&QVD_INTERFACE::QVD_SLOT_##aKind(aName),                                           \
                          ::qvd::com::TqvdMemberKind::aKind>::Invoke},
#include QVD_MEMBER_LIST
#undef QVD_MEMBER
      // End marker: keeps the array non-empty for an interface whose list has no members yet.
      {0, nullptr, ::qvd::com::TqvdMemberKind::mkMethod, nullptr, nullptr}};
  static_assert(::qvd::com::CheckMemberTable(members), "a DISPID or a name is repeated in the member list");
  return {members, std::size(members) - 1};
}

class QVD_CONCAT(QVD_INTERFACE, Client) : public ::qvd::com::TqvdClient<QVD_INTERFACE> {
public:
  using ::qvd::com::TqvdClient<QVD_INTERFACE>::TqvdClient;

#define QVD_MEMBER(aId, aName, aKind, aParams)                                                               \
  template <class... A> auto QVD_CLIENT_NAME_##aKind(aName)(A && ... aArgs) const {                          \
    return ::qvd::com::ClientCall<&QVD_INTERFACE::QVD_SLOT_##aKind(aName),                                   \
                                  ::qvd::com::TqvdMemberKind::aKind>(Interface(),                            \
                                                                     std::forward<A>(aArgs)...);             \
  }
#include QVD_MEMBER_LIST
#undef QVD_MEMBER
};

#undef QVD_INTERFACE
#undef QVD_INTERFACE_IID
#undef QVD_MEMBER_LIST
