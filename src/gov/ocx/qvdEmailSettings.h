// Fiscogov: TEmailSettings, the e-mail settings object (coclass EmailSettings) over the engine's mailer.
#pragma once

#include <string>
#include <vector>

#include "qvd/com/qvdAutoObject.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdObjectLock.h"
#include "qvd/transport/qvdEmail.h"

namespace qvd::gov {

/// Reads and writes the values of the engine's mailer and its OAuth2 client; keeps none of its own. The
/// mailer belongs to the engine object, which detaches it when it goes; from then on, as for an instance made
/// by the class factory, every member fails. Its members take the engine object's lock.
class TEmailSettings final : public com::TqvdAutoObject<IEmailSettings> {
public:
  TEmailSettings() = default;
  TEmailSettings(TqvdEmail* aEmail, com::TqvdObjectLock aLock) : FEmail(aEmail), FLock(std::move(aLock)) {}
  void Detach() { FEmail = nullptr; }

  /// The property family reads and writes under the engine object's lock.
  std::unique_lock<std::recursive_mutex> PropertyLock() const { return HoldLock(FLock); }

#define QVD_MEMBER(aId, aName, aKind, aParams) com::HRESULT QVD_SLOT_##aKind(aName) aParams override;
#include "qvd/gov/IEmailSettings.def"
#undef QVD_MEMBER

private:
  TqvdEmail& Email() const;
  TqvdEmail* FEmail = nullptr;
  com::TqvdObjectLock FLock = com::NewObjectLock(); // the engine object's, when made by it
};

/// The copy lists' text form: comma-delimited, double-quoted items where needed.
std::string EmailListToText(const std::vector<std::string>& aList);
std::vector<std::string> EmailListFromText(const std::string& aText);
/// The expiry's text form: "dd/mm/yyyy hh:nn:ss", the time left out at exactly midnight.
std::string ExpiryToText(double aDateTime);
/// A text in that form, else a whole number of seconds since 1970-01-01 UTC (0 when neither).
double ExpiryFromText(const std::string& aText);

} // namespace qvd::gov
