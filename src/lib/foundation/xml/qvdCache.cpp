/*
 * Keeps parsed XML documents and schema-built products so that repeated requests skip the loading.
 * Documents are keyed by their full text, in one map filled on demand and another filled by
 * explicit calls; products and product lists are keyed by complex type name. Callers receive
 * prototypes while the cache keeps the originals. One lock guards the two document maps and
 * another the product maps.
 */
#include "qvd/foundation/qvdCache.h"

#include "qvd/foundation/qvdBasicTypes.h"
#include "qvd/foundation/qvdZeltoFactory.h"

namespace qvd {

namespace {

std::unique_ptr<TqvdXPath> LoadXPath(const std::string& aXml) {
  auto xpath = std::make_unique<TqvdXPath>();
  xpath->SetXml(aXml);
  return xpath;
}

template <class C> std::unique_ptr<C> CreateFromQuibrel(const char* aType, const std::string& aName) {
  std::unique_ptr<TvrComponent> component = QuibrelFactory().CreateComponent(aType, aName, "", "");
  // The cast is unchecked: C must be the class the factory creates for aType.
  return std::unique_ptr<C>(static_cast<C*>(component.release()));
}

} // namespace

TqvdCache::TqvdCache() = default;
TqvdCache::~TqvdCache() = default;

TqvdCache& TqvdCache::GetInstance() {
  static TqvdCache instance;
  return instance;
}

TqvdCache& CacheInstance() {
  return TqvdCache::GetInstance();
}

void TqvdCache::Notify(const std::string& aMessage) {
  // Runs while the calling method holds its lock. FCacheLock is not recursive, so a handler must
  // not call the XPath methods.
  if (FOnCreate)
    FOnCreate(aMessage);
}

std::unique_ptr<TqvdXPath> TqvdCache::CreateXPathByXml(const std::string& aXml, bool aPreAdded) {
  std::lock_guard<std::mutex> lock(FCacheLock);
  // A miss among the pre-added documents loads a private copy and stores nothing.
  if (aPreAdded) {
    if (auto it = FPreAddedXPaths.find(aXml); it != FPreAddedXPaths.end())
      return it->second->Prototype();
    return LoadXPath(aXml);
  }
  if (auto it = FXPaths.find(aXml); it != FXPaths.end())
    return it->second->Prototype();
  std::unique_ptr<TqvdXPath> xpath = LoadXPath(aXml);
  TqvdXPath& cached = *FXPaths.emplace(aXml, std::move(xpath)).first->second;
  Notify("Cache de XPath criado");
  // The prototype shares the cached document, so SetXml on it would reload that document for other
  // holders too.
  return cached.Prototype();
}

std::unique_ptr<TqvdXPath> TqvdCache::PreAddedXPath(const std::string& aXml) {
  std::lock_guard<std::mutex> lock(FCacheLock);
  if (auto it = FPreAddedXPaths.find(aXml); it != FPreAddedXPaths.end())
    return it->second->Prototype();
  return nullptr;
}

void TqvdCache::PreAddXPathCache(const std::string& aXml) {
  std::lock_guard<std::mutex> lock(FCacheLock);
  // Additions are not counted: one removal drops the entry however often it was added.
  if (FPreAddedXPaths.count(aXml))
    return;
  FPreAddedXPaths.emplace(aXml, LoadXPath(aXml));
}

void TqvdCache::RemovePreAddedXPathCache(const std::string& aXml) {
  std::lock_guard<std::mutex> lock(FCacheLock);
  FPreAddedXPaths.erase(aXml);
}

std::unique_ptr<TvrProduct> TqvdCache::CreateProductPrototype(const std::string& aXSDFileName,
                                                              const std::string& aComplexTypeName) {
  std::lock_guard<std::recursive_mutex> lock(FProductLock);
  // The type name alone is the key, so on a hit aXSDFileName is ignored.
  auto it = FProducts.find(aComplexTypeName);
  if (it == FProducts.end()) {
    // Loaded before it is cached: a schema error leaves the dictionary as it was.
    auto product = CreateFromQuibrel<TvrProduct>("PD_Product", aComplexTypeName);
    product->LoadFromXSD(aXSDFileName, aComplexTypeName);
    it = FProducts.emplace(aComplexTypeName, std::move(product)).first;
    Notify(Format("Cache de Product(%s) criado", {aComplexTypeName}));
  }
  return it->second->PrototypeAs<TvrProduct>();
}

std::unique_ptr<TvrProductList>
TqvdCache::CreateProductListPrototype(const std::string& aXSDFileName, const std::string& aComplexTypeName,
                                      const std::string& aComplexTypeItemName) {
  std::lock_guard<std::recursive_mutex> lock(FProductLock);
  auto it = FProductLists.find(aComplexTypeName);
  if (it == FProductLists.end()) {
    auto list = CreateFromQuibrel<TvrProductList>("PD_ProductList", aComplexTypeName);
    list->LoadFromXSD(aXSDFileName, aComplexTypeName, aComplexTypeItemName);
    it = FProductLists.emplace(aComplexTypeName, std::move(list)).first;
    Notify(Format("Cache de ProductList(%s - %s) criado", {aComplexTypeName, aComplexTypeItemName}));
  }
  return it->second->PrototypeAs<TvrProductList>();
}

} // namespace qvd
