#include "qvd/foundation/qvdZeltoFactory.h"

#include <atomic>
#include <mutex>

#include "qvd/foundation/qvdBasicTypes.h"

namespace qvd {

namespace {

const char* const kQuibrel = "Quibrel";

// The registry reference of the unit: set by the start-up, cleared by the unload. Readers take it without
// the lock; only start-up and unload write it.
std::atomic<TvrComponentFactories*> gWorkerFactory{nullptr};
std::mutex gWorkerFactoryLock;
bool gFinalized = false;

} // namespace

void TvrComponentFactory::RegisterComponent(const std::string& aComponentName,
                                            TvrComponentClass aComponentClass) {
  if (fComponents.emplace(aComponentName, aComponentClass).second)
    FComponentNames.push_back(aComponentName);
}

void TvrComponentFactory::RegisterSmallFactory(const std::string& aComponentName,
                                               TvrSmallFactoryClass aSmallFactoryClass) {
  if (fSmallFactories.ContainsKey(aComponentName))
    return;
  fSmallFactories.Add(aComponentName, aSmallFactoryClass);
  FComponentNames.push_back(aComponentName);
}

std::unique_ptr<TvrComponent> TvrComponentFactory::CreateComponent(const std::string& aComponentType,
                                                                   const std::string& aComponentName,
                                                                   const std::string& aComponentDescription,
                                                                   const std::string& /*aDefaultsFileName*/) {
  std::unique_ptr<TvrComponent> component;
  TvrSmallFactoryClass small = nullptr;
  if (fSmallFactories.TryGetValue(aComponentType, small)) {
    // A small factory names and describes its components itself.
    component = small(aComponentName, std::string());
  } else {
    TvrComponentClass componentClass = nullptr;
    if (auto it = fComponents.find(aComponentType); it != fComponents.end()) {
      componentClass = it->second;
    } else if (this != &QuibrelFactory()) {
      // Every factory falls back on the product model's own registrations.
      TvrComponentFactory& quibrel = QuibrelFactory();
      if (auto q = quibrel.fComponents.find(aComponentType); q != quibrel.fComponents.end())
        componentClass = q->second;
    }
    if (!componentClass)
      throw EvrException::CreateFmt("Componente [%s] não encontrado na factory [%s].",
                                    {aComponentType, fFactoryName});
    component = componentClass();
    component->SetName(aComponentName.empty() ? aComponentType : aComponentName);
    component->SetDescription(aComponentDescription);
  }
  component->SetFactoryName(fFactoryName);
  return component;
}

void TvrComponentFactories::AfterCreate() {
  FFactories = std::make_unique<TvrDictionary<std::unique_ptr<TvrComponentFactory>>>();
}

void TvrComponentFactories::BeforeDestroy() {
  if (!FFactories)
    return;
  // Insertion order, as the factories were registered.
  while (FFactories->Count() > 0)
    FFactories->Remove(FFactories->GetKeyOfIndex(0));
  FFactories.reset();
}

void TvrComponentFactories::RegisterFactory(const std::string& aFactoryname) {
  auto factory = std::make_unique<TvrComponentFactory>();
  factory->SetFactoryName(aFactoryname);
  FFactories->Add(aFactoryname, std::move(factory));
}

void TvrComponentFactories::UnregisterFactory(const std::string& aFactoryname) {
  FFactories->GetItems(aFactoryname);
  FFactories->Remove(aFactoryname);
}

void InitializeWorkerFactory() {
  std::lock_guard<std::mutex> lock(gWorkerFactoryLock);
  if (gWorkerFactory.load())
    return;
  TvrComponentFactories& registry = TqvdSingleton::Instance<TvrComponentFactories>();
  registry.RegisterFactory(kQuibrel);
  // Registered before the registry is published, so no reader sees a half-filled factory.
  RegisterProductModelClasses(registry.GetItems(kQuibrel));
  gWorkerFactory.store(&registry);
  gFinalized = false;
}

void FinalizeWorkerFactory() {
  std::lock_guard<std::mutex> lock(gWorkerFactoryLock);
  gWorkerFactory.store(nullptr);
  gFinalized = true;
  TqvdSingleton::FreeInstance<TvrComponentFactories>();
}

TvrComponentFactories& WorkerFactory() {
  if (TvrComponentFactories* registry = gWorkerFactory.load())
    return *registry;
  {
    // A static library runs no start-up of its own: the first user stands in for the library's load.
    std::lock_guard<std::mutex> lock(gWorkerFactoryLock);
    if (gFinalized)
      throw EvrException("WorkerFactory ainda não inicializada.");
  }
  InitializeWorkerFactory();
  if (TvrComponentFactories* registry = gWorkerFactory.load())
    return *registry;
  throw EvrException("WorkerFactory ainda não inicializada.");
}

TvrComponentFactory& QuibrelFactory() {
  return WorkerFactory().GetItems(kQuibrel);
}

} // namespace qvd
