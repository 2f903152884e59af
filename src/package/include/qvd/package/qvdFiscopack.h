// qvd package: the component catalogue of programs that use TqvdNFCom directly, and its registration.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvd/nfcom/qvdNFCom.h"

namespace qvd::package {

/// One component class a tool or program can offer: its class name, the page it is shown under, and how a
/// new object of it is made.
struct QVD_NFCOM_API TqvdComponentEntry {
  std::string Name;
  std::string Page;
  std::function<std::unique_ptr<::qvd::nfcom::TqvdNFCom>()> Factory;
};

/// The process-wide catalogue, in registration order.
QVD_NFCOM_API const std::vector<TqvdComponentEntry>& RegisteredComponents();

/// Adds aName under aPage; a class already in the catalogue is replaced, so registering twice keeps one
/// entry.
QVD_NFCOM_API void RegisterComponent(TqvdComponentEntry anEntry);

/// Puts TqvdNFCom in the catalogue under the page "Quarvellin NFCom".
QVD_NFCOM_API void Register();

} // namespace qvd::package
