// qvd foundation: the process-wide cache of parsed XML documents and of product prototypes, so that
// repeated work on the same text does not parse it again. What it hands out is always a new object the
// caller owns; the cached objects never leave the cache. Entries of the main XPath dictionary and of the
// product dictionaries live as long as the process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {

class TvrProduct;
class TvrProductList;

/// Notified with "Cache de XPath criado" and "Cache de Product(%s) criado" when an entry is added.
using TOnCreateEvent = std::function<void(const std::string& aMessage)>;

/// Keys are whole texts, compared exactly. Thread-safe: the XPath dictionaries are guarded by the cache
/// lock, the product dictionaries by the product lock, which may be held while the cache lock is taken
/// (loading a schema reads its document through the XPath cache), never the other way round.
class TqvdCache {
public:
  /// The process's instance, created on first use.
  static TqvdCache& GetInstance();

  /// A new XPath object on the document of aXml. aPreAdded: on the pre-added document when the host added
  /// that text, else on a fresh, uncached parse. Otherwise on the cached document, parsed on first use.
  /// Throws "could not load xml %s [%s]" for text that does not load; nothing is cached then.
  std::unique_ptr<TqvdXPath> CreateXPathByXml(const std::string& aXml, bool aPreAdded = false);
  /// A new XPath object on the pre-added document of exactly aXml, or null when the host did not add that
  /// text.
  std::unique_ptr<TqvdXPath> PreAddedXPath(const std::string& aXml);
  /// Parses and keeps aXml among the pre-added documents (nothing when it is there already).
  void PreAddXPathCache(const std::string& aXml);
  /// Drops a pre-added document; objects handed out keep working. An absent text is no error.
  void RemovePreAddedXPathCache(const std::string& aXml);

  /// A prototype (schema, no values) of the product of complexType aComplexTypeName, loaded from
  /// aXSDFileName (a schema file or the schema text) on the first request for that name; later requests for
  /// the name get a prototype of that first load, whatever schema they name. Caller-owned. Schema errors
  /// pass through and nothing is cached.
  std::unique_ptr<TvrProduct> CreateProductPrototype(const std::string& aXSDFileName,
                                                     const std::string& aComplexTypeName);
  /// The same for a product list of items aComplexTypeItemName.
  std::unique_ptr<TvrProductList> CreateProductListPrototype(const std::string& aXSDFileName,
                                                             const std::string& aComplexTypeName,
                                                             const std::string& aComplexTypeItemName);

  const TOnCreateEvent& OnCreate() const { return FOnCreate; }
  /// Set it before the cache is in use by other threads.
  void SetOnCreate(TOnCreateEvent aValue) { FOnCreate = std::move(aValue); }

  TqvdCache();
  ~TqvdCache();
  TqvdCache(const TqvdCache&) = delete;
  TqvdCache& operator=(const TqvdCache&) = delete;

private:
  void Notify(const std::string& aMessage);

  std::mutex FCacheLock;
  std::map<std::string, std::unique_ptr<TqvdXPath>> FXPaths;
  std::map<std::string, std::unique_ptr<TqvdXPath>> FPreAddedXPaths;
  // Recursive: a schema that is being loaded may itself ask for prototypes.
  std::recursive_mutex FProductLock;
  std::map<std::string, std::unique_ptr<TvrProduct>> FProducts;
  std::map<std::string, std::unique_ptr<TvrProductList>> FProductLists;
  TOnCreateEvent FOnCreate;
};

/// TqvdCache::GetInstance().
TqvdCache& CacheInstance();

} // namespace qvd
