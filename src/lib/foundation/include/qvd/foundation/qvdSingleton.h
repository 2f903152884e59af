// qvd foundation: process-wide singletons, one object per class, kept in a registry keyed by class.
#pragma once

#include <memory>
#include <typeinfo>

#include "qvd/foundation/qvdException.h"
#include "qvd/foundation/qvdType.h"

namespace qvd {

/// Base of every class of which the process keeps exactly one object. The object is obtained only through
/// Instance<C>(); construction and clean-up belong in AfterCreate and BeforeDestroy, never in a constructor.
///
///   class TMyCache : public TqvdSingleton {
///   public:
///     explicit TMyCache(TInstanceKey aKey) : TqvdSingleton(aKey) {}
///   protected:
///     void AfterCreate() override;
///   };
///   TMyCache& cache = TqvdSingleton::Instance<TMyCache>();
///
/// The registry owns the instances: FreeInstance<C>() (or the end of the process) calls BeforeDestroy and
/// destroys the object, and the next Instance<C>() builds a new one. Instance and FreeInstance are
/// thread-safe; AfterCreate runs once, under the registry lock (it may itself ask for other singletons).
class TqvdSingleton : public TqvdLoggableObject {
protected:
  /// Only the registry makes one, so only Instance<C>() can build a singleton.
  struct TInstanceKey {
    explicit TInstanceKey() = default;
  };

public:
  /// Direct construction is refused: always throws EqvdSingletonException "Construtor inválido para
  /// singletons".
  TqvdSingleton();
  explicit TqvdSingleton(TInstanceKey) {}
  ~TqvdSingleton() override = default;
  TqvdSingleton(const TqvdSingleton&) = delete;
  TqvdSingleton& operator=(const TqvdSingleton&) = delete;

  /// The one object of class C, built (and AfterCreate called) on the first call.
  template <class C> static C& Instance() {
    static_assert(std::is_base_of_v<TqvdSingleton, C>);
    return static_cast<C&>(
        Lookup(typeid(C), [] { return std::unique_ptr<TqvdSingleton>(new C(TInstanceKey())); }));
  }

  /// Calls BeforeDestroy and destroys C's object, if there is one.
  template <class C> static void FreeInstance() { Release(typeid(C)); }

protected:
  /// Called once, right after the single instance is built.
  virtual void AfterCreate() {}
  /// Called once, just before the registered instance is destroyed.
  virtual void BeforeDestroy() {}

private:
  using TFactory = std::unique_ptr<TqvdSingleton> (*)();
  static TqvdSingleton& Lookup(const std::type_info& aClass, TFactory aFactory);
  static void Release(const std::type_info& aClass);
  friend struct TqvdSingletonRegistry;
};

} // namespace qvd
