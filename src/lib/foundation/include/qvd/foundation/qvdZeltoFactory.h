// qvd foundation: component factories of the product model. A factory creates components by registered
// type name ("PD_Product", "PT_String", ...); the process-wide registry holds the named factories, among
// them "Quibrel", where the product model registers its nine classes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvd/foundation/qvdSingleton.h"
#include "qvd/foundation/qvdVrelDictionary.h"

namespace qvd {

class TvrComponent;

/// A component class: runs that class's own parameterless constructor.
using TvrComponentClass = std::unique_ptr<TvrComponent> (*)();
/// A small factory: builds a component itself from a name and a defaults file name.
using TvrSmallFactoryClass = std::unique_ptr<TvrComponent> (*)(const std::string& aComponentName,
                                                               const std::string& aDefaultsFileName);
/// Stored by the factory, never fired.
using TOnCreateComponentEvent =
    std::function<void(const std::string& aComponentName, TvrComponent* aComponent)>;

/// The class reference of C, for RegisterComponent.
template <class C> std::unique_ptr<TvrComponent> ComponentClassOf() {
  return std::make_unique<C>();
}

using TSmallFactoryList = TvrDictionary<TvrSmallFactoryClass>;

/// Type names to component classes. Read-only once registration is over, so concurrent CreateComponent
/// calls are safe.
class TvrComponentFactory {
public:
  TvrComponentFactory() = default;
  virtual ~TvrComponentFactory() = default;
  TvrComponentFactory(const TvrComponentFactory&) = delete;
  TvrComponentFactory& operator=(const TvrComponentFactory&) = delete;

  /// Registers aComponentClass under aComponentName (exact case); a name already registered keeps its first
  /// class.
  void RegisterComponent(const std::string& aComponentName, TvrComponentClass aComponentClass);
  /// The same for small factories, whose names compare without regard to ASCII case.
  void RegisterSmallFactory(const std::string& aComponentName, TvrSmallFactoryClass aSmallFactoryClass);
  /// A new component of type aComponentType (small factory first, then this factory's classes, then the
  /// "Quibrel" factory's), named aComponentName (or aComponentType when empty), described by
  /// aComponentDescription, its FactoryName set to this factory's name. aDefaultsFileName is not used.
  /// Throws EvrException "Componente [%s] não encontrado na factory [%s]." for an unknown type.
  virtual std::unique_ptr<TvrComponent> CreateComponent(const std::string& aComponentType,
                                                        const std::string& aComponentName,
                                                        const std::string& aComponentDescription,
                                                        const std::string& aDefaultsFileName);

  const std::string& FactoryName() const { return fFactoryName; }
  void SetFactoryName(std::string aValue) { fFactoryName = std::move(aValue); }
  const TOnCreateComponentEvent& OnCreateComponent() const { return FOnCreateComponent; }
  void SetOnCreateComponent(TOnCreateComponentEvent aValue) { FOnCreateComponent = std::move(aValue); }
  /// Every registered name (components and small factories) in order of registration.
  const std::vector<std::string>& ComponentNames() const { return FComponentNames; }
  void SetComponentNames(std::vector<std::string> aValue) { FComponentNames = std::move(aValue); }

private:
  std::string fFactoryName;
  std::unordered_map<std::string, TvrComponentClass> fComponents;
  TSmallFactoryList fSmallFactories;
  TOnCreateComponentEvent FOnCreateComponent;
  std::vector<std::string> FComponentNames;
};

/// The process-wide registry of named factories; owns them.
class TvrComponentFactories : public TqvdSingleton {
public:
  explicit TvrComponentFactories(TInstanceKey aKey) : TqvdSingleton(aKey) {}

  /// Adds a new factory named aFactoryname; a name already held throws the dictionary's duplicate-key error.
  void RegisterFactory(const std::string& aFactoryname);
  /// Frees the factory held under aFactoryname; absent: EvrItemNotFoundException.
  void UnregisterFactory(const std::string& aFactoryname);

  int Count() const { return FFactories->Count(); }
  int GetIndexOf(std::string_view aKey) const { return FFactories->GetIndexOf(aKey); }
  const std::string& GetKeyOfIndex(int aIndex) const { return FFactories->GetKeyOfIndex(aIndex); }
  TvrComponentFactory& GetValueOfIndex(int aIndex) const { return *FFactories->GetValueOfIndex(aIndex); }
  /// The factory named aName (any ASCII case); EvrItemNotFoundException "Item [%s] não foi encontrado".
  TvrComponentFactory& GetItems(std::string_view aName) const { return *FFactories->GetItems(aName); }
  TvrComponentFactory& operator[](std::string_view aName) const { return GetItems(aName); }

protected:
  void AfterCreate() override;
  void BeforeDestroy() override;

private:
  std::unique_ptr<TvrDictionary<std::unique_ptr<TvrComponentFactory>>> FFactories;
};

/// The registry. The first call (the library's start-up) builds it with the "Quibrel" factory and the
/// product model's nine classes. After FinalizeWorkerFactory it throws EvrException
/// "WorkerFactory ainda não inicializada." until InitializeWorkerFactory runs again. Thread-safe.
TvrComponentFactories& WorkerFactory();
/// The factory WorkerFactory holds under "Quibrel".
TvrComponentFactory& QuibrelFactory();
/// Builds the registry, registers "Quibrel" and the product model's classes; does nothing when it exists.
void InitializeWorkerFactory();
/// Frees the registry and every factory (the library's unload).
void FinalizeWorkerFactory();

} // namespace qvd
