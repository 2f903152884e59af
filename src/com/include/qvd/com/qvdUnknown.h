// qvd COM runtime: IUnknown, the root of every interface, each interface's IID, and the counted smart pointer
// TqvdComPtr.
#pragma once

#include <type_traits>
#include <utility>

#include "qvd/com/qvdComBase.h"

namespace qvd::com {

// Interfaces are abstract classes without a virtual destructor, so their table of operations starts with
// QueryInterface, AddRef, Release and then lists the members in declaration order, as COM clients expect.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID aIid, void** aObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

/// Each interface names its IID through this trait: its static member Iid, or a specialisation (the standard
/// interfaces, whose layouts are fixed elsewhere, have one beside their declaration).
template <class I> struct TqvdIidOf { static constexpr IID Value = I::Iid; };
template <> struct TqvdIidOf<IUnknown> { static constexpr IID Value = IID_IUnknown; };
template <class I> inline constexpr IID IidOf = TqvdIidOf<I>::Value;

/// A counted reference. Attach takes over a reference the caller already owns; construction from a raw
/// pointer adds one. Both are spelled out at the call, so it is always visible which one happens.
template <class I> class TqvdComPtr {
public:
  TqvdComPtr() = default;
  TqvdComPtr(std::nullptr_t) {}
  explicit TqvdComPtr(I* aPtr) : FPtr(aPtr) {
    if (FPtr)
      FPtr->AddRef();
  }
  TqvdComPtr(const TqvdComPtr& aOther) : TqvdComPtr(aOther.FPtr) {}
  TqvdComPtr(TqvdComPtr&& aOther) noexcept : FPtr(std::exchange(aOther.FPtr, nullptr)) {}
  /// From a pointer to an implementing class or a derived interface: the same object seen through I.
  template <class J>
  requires std::is_convertible_v<J*, I*> TqvdComPtr(const TqvdComPtr<J>& aOther) : TqvdComPtr(aOther.Get()) {}
  template <class J>
  requires std::is_convertible_v<J*, I*> TqvdComPtr(TqvdComPtr<J>&& aOther)
  noexcept : FPtr(aOther.Detach()) {}
  TqvdComPtr& operator=(TqvdComPtr aOther) noexcept {
    std::swap(FPtr, aOther.FPtr);
    return *this;
  }
  ~TqvdComPtr() { Reset(); }

  static TqvdComPtr Attach(I* aPtr) noexcept {
    TqvdComPtr result;
    result.FPtr = aPtr;
    return result;
  }
  I* Detach() noexcept { return std::exchange(FPtr, nullptr); }
  void Reset() noexcept {
    if (I* p = std::exchange(FPtr, nullptr))
      p->Release();
  }
  I* Get() const noexcept { return FPtr; }
  I* operator->() const noexcept { return FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  /// For out-parameters: releases the current reference and hands out the slot.
  I** Out() noexcept {
    Reset();
    return &FPtr;
  }
  void** OutVoid() noexcept { return reinterpret_cast<void**>(Out()); }
  /// Hands the caller a new reference of its own in an out-parameter (null stays null): what a getter
  /// returning one of its sub-objects does.
  template <class J>
  requires std::is_convertible_v<I*, J*>
  void CopyTo(J** aTarget) const noexcept {
    *aTarget = FPtr;
    if (FPtr)
      FPtr->AddRef();
  }

  /// QueryInterface into another smart pointer; empty when the object lacks the interface.
  template <class J> TqvdComPtr<J> As() const {
    TqvdComPtr<J> result;
    if (FPtr)
      FPtr->QueryInterface(IidOf<J>, result.OutVoid());
    return result;
  }

private:
  I* FPtr = nullptr;
};

} // namespace qvd::com
