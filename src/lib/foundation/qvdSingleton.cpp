/*
 * Keeps one instance per class in a registry shared by the whole process. Lookup creates an
 * instance on first request, and Release removes it; those left over are destroyed with the
 * registry.
 */
#include "qvd/foundation/qvdSingleton.h"

#include <map>
#include <mutex>
#include <string>
#include <typeindex>

namespace qvd {

struct TqvdSingletonRegistry {
  std::recursive_mutex Lock; // AfterCreate of one singleton may ask for another
  std::map<std::type_index, std::unique_ptr<TqvdSingleton>> Instances;

  ~TqvdSingletonRegistry() {
    std::lock_guard lock(Lock);
    // BeforeDestroy runs for all instances before the first is deleted, so one may still use
    // another.
    for (auto& [type, instance] : Instances)
      instance->BeforeDestroy();
    Instances.clear();
  }

  static TqvdSingletonRegistry& Get() {
    static TqvdSingletonRegistry registry;
    return registry;
  }
};

TqvdSingleton::TqvdSingleton() {
  throw EqvdSingletonException("Construtor inválido para singletons");
}

TqvdSingleton& TqvdSingleton::Lookup(const std::type_info& aClass, TFactory aFactory) {
  auto& registry = TqvdSingletonRegistry::Get();
  std::lock_guard lock(registry.Lock);
  const auto found = registry.Instances.find(aClass);
  if (found != registry.Instances.end())
    return *found->second;
  std::unique_ptr<TqvdSingleton> instance = aFactory();
  // The instance is registered only after this returns, so an exception leaves no entry behind.
  instance->AfterCreate();
  TqvdSingleton& result = *instance;
  registry.Instances.emplace(aClass, std::move(instance));
  return result;
}

void TqvdSingleton::Release(const std::type_info& aClass) {
  auto& registry = TqvdSingletonRegistry::Get();
  std::unique_ptr<TqvdSingleton> instance;
  {
    std::lock_guard lock(registry.Lock);
    const auto found = registry.Instances.find(aClass);
    if (found == registry.Instances.end())
      return;
    // Moved out so that BeforeDestroy and the deletion run without the lock.
    instance = std::move(found->second);
    registry.Instances.erase(found);
  }
  instance->BeforeDestroy();
}

} // namespace qvd
