// qvd COM runtime: the client view of a member list. Beside its vtable, qvdDeclareInterface.h gives every
// interface a class `<Interface>Client` (IqvdGovUtilsClient, IFiscodataClient...) that holds a reference to
// an object and calls each member of the list as a plain C++ call:
//   methods and functions keep their name; a property reads as Get<Name>() and writes as Set<Name>(value);
//   BSTR travels as UTF-8 (std::string in, std::string out), VARIANT_BOOL as bool, DATE as its double,
//   int32_t, double and float as themselves; an IStrings result is a vector of texts and another interface's
//   result is that interface's client;
//   a pointer parameter that is not the result is an output: the member starts from an empty value and the
//   caller's variable receives what it wrote;
//   a failing member raises EOleException through OleCheck, with the object's own message.
// The NFCom side calls the engine and the dataset control through these classes, so a member it needs is one
// line in the list and nothing more on the calling side.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdDispatch.h"

namespace qvd::com {

struct IStrings;

/// Reads every item of an IStrings (through its vtable) into a vector; throws EOleException on failure.
QVD_COM_API std::vector<std::string> StringsToVector(IStrings* aStrings);

/// The object behind a client: a counted reference, empty until one is given.
template <class I> class TqvdClient {
public:
  TqvdClient() = default;
  /// Adds a reference to aObject.
  explicit TqvdClient(I* aObject) : FObject(aObject) {}
  explicit TqvdClient(TqvdComPtr<I> aObject) : FObject(std::move(aObject)) {}

  I* Interface() const noexcept { return FObject.Get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(FObject); }

private:
  TqvdComPtr<I> FObject;
};

/// A text argument: UTF-8 converted for the one call, or a TqvdBStr the caller holds, lent as it is (for a
/// text handed to many calls).
class TqvdTextArg {
public:
  TqvdTextArg(const std::string& aText) : FOwned(aText), FText(FOwned.Get()) {}
  TqvdTextArg(std::string_view aText) : FOwned(aText), FText(FOwned.Get()) {}
  TqvdTextArg(const char* aText) : FOwned(std::string_view(aText)), FText(FOwned.Get()) {}
  TqvdTextArg(const TqvdBStr& aText) : FText(aText.Get()) {}
  TqvdTextArg(const TqvdTextArg&) = delete;
  TqvdTextArg& operator=(const TqvdTextArg&) = delete;
  BSTR Get() const noexcept { return FText; }

private:
  TqvdBStr FOwned;
  BSTR FText = nullptr;
};

/// Where a member writes a result of type T, and that result as the client hands it on.
template <class T> struct TqvdResultSlot {
  T Value{};
  T* Out() noexcept { return &Value; }
  auto Take() {
    if constexpr (std::is_same_v<T, VARIANT_BOOL>)
      return Value != VARIANT_FALSE;
    else if constexpr (std::is_same_v<T, DATE>)
      return Value.Value;
    else
      return Value;
  }
};

template <> struct TqvdResultSlot<BSTR> {
  TqvdBStr Value;
  BSTR* Out() noexcept { return Value.Out(); }
  std::string Take() const { return Value.Utf8(); }
};

template <class I>
requires std::is_class_v<I>
struct TqvdResultSlot<I*> {
  TqvdComPtr<I> Value;
  I** Out() noexcept { return Value.Out(); }
  auto Take() {
    if constexpr (std::is_same_v<I, IStrings>)
      return StringsToVector(Value.Get());
    else if constexpr (requires { typename I::TClient; })
      return typename I::TClient(std::move(Value));
    else
      return std::move(Value);
  }
};

/// One parameter of the vtable slot, type P, as the client takes it (Arg) and hands it to the slot (Pass).
template <class P> struct TqvdClientParam {
  using Arg = P;
  P FValue;
  explicit TqvdClientParam(Arg aValue) : FValue(aValue) {}
  P Pass() const { return FValue; }
  void Store() {}
};

template <> struct TqvdClientParam<BSTR> {
  using Arg = const TqvdTextArg&;
  const TqvdTextArg& FValue;
  explicit TqvdClientParam(Arg aValue) : FValue(aValue) {}
  BSTR Pass() const { return FValue.Get(); }
  void Store() {}
};

template <> struct TqvdClientParam<VARIANT_BOOL> {
  using Arg = bool;
  bool FValue;
  explicit TqvdClientParam(Arg aValue) : FValue(aValue) {}
  VARIANT_BOOL Pass() const { return ToVariantBool(FValue); }
  void Store() {}
};

template <> struct TqvdClientParam<DATE> {
  using Arg = double;
  double FValue;
  explicit TqvdClientParam(Arg aValue) : FValue(aValue) {}
  DATE Pass() const { return DATE{FValue}; }
  void Store() {}
};

template <class T>
requires(!IsInterfacePointer<T*>) struct TqvdClientParam<T*> {
  using Arg = decltype(std::declval<TqvdResultSlot<T>&>().Take())&;
  Arg FTarget;
  TqvdResultSlot<T> FSlot;
  explicit TqvdClientParam(Arg aTarget) : FTarget(aTarget) {}
  T* Pass() { return FSlot.Out(); }
  void Store() { FTarget = FSlot.Take(); }
};

template <class... T> struct TqvdTypeList {};

template <class TTuple, class TIndexes> struct TqvdFirstTypes;
template <class TTuple, size_t... K> struct TqvdFirstTypes<TTuple, std::index_sequence<K...>> {
  using Type = TqvdTypeList<std::tuple_element_t<K, TTuple>...>;
};

/// The call of one slot with the client's parameters; TRet is the type the slot's result points to (void for
/// none).
template <auto Method, class I, class TRet, class TParams> struct TqvdClientInvoke;

template <auto Method, class I, class TRet, class... P>
struct TqvdClientInvoke<Method, I, TRet, TqvdTypeList<P...>> {
  static auto Call(I* aObject, typename TqvdClientParam<P>::Arg... aArgs) {
    std::tuple<TqvdClientParam<P>...> params(aArgs...);
    if constexpr (std::is_void_v<TRet>) {
      OleCheck(std::apply([&](auto&... aParam) { return (aObject->*Method)(aParam.Pass()...); }, params));
      std::apply([](auto&... aParam) { (aParam.Store(), ...); }, params);
    } else {
      TqvdResultSlot<TRet> result;
      OleCheck(std::apply([&](auto&... aParam) { return (aObject->*Method)(aParam.Pass()..., result.Out()); },
                          params));
      std::apply([](auto&... aParam) { (aParam.Store(), ...); }, params);
      return result.Take();
    }
  }
};

/// A slot's parameters split into what the client passes and the result (void for a method or a setter).
template <TqvdMemberKind Kind, class... Args> struct TqvdSlotShape {
  static constexpr bool HasResult = Kind == TqvdMemberKind::mkFunction || Kind == TqvdMemberKind::mkGet;
  using Params =
      typename TqvdFirstTypes<std::tuple<Args...>,
                              std::make_index_sequence<sizeof...(Args) - (HasResult ? 1 : 0)>>::Type;
  using Result =
      std::conditional_t<HasResult,
                         std::remove_pointer_t<std::tuple_element_t<HasResult ? sizeof...(Args) - 1 : 0,
                                                                    std::tuple<Args..., void>>>,
                         void>;
};

template <auto Method, TqvdMemberKind Kind> struct TqvdClientCall;

template <class I, class... Args, HRESULT (I::*Method)(Args...), TqvdMemberKind Kind>
struct TqvdClientCall<Method, Kind>
    : TqvdClientInvoke<Method, I, typename TqvdSlotShape<Kind, Args...>::Result,
                       typename TqvdSlotShape<Kind, Args...>::Params> {};

/// What a client member runs; a template of its arguments, so that a slot's call is built only where the
/// member is used.
template <auto Method, TqvdMemberKind Kind, class I, class... A> auto ClientCall(I* aObject, A&&... aArgs) {
  return TqvdClientCall<Method, Kind>::Call(aObject, std::forward<A>(aArgs)...);
}

#define QVD_CLIENT_NAME_mkMethod(aName) aName
#define QVD_CLIENT_NAME_mkFunction(aName) aName
#define QVD_CLIENT_NAME_mkGet(aName) Get##aName
#define QVD_CLIENT_NAME_mkPut(aName) Set##aName
#define QVD_CONCAT_(a, b) a##b
#define QVD_CONCAT(a, b) QVD_CONCAT_(a, b)

} // namespace qvd::com
