// Members whose foundation operations are not in this build yet: they fail with a clear message.
#include "qvd/engine/qvdGovMainUtils.h"

#include "qvd/foundation/qvdException.h"

namespace qvd {

namespace {

// Never returns, which lets the non-void members below end in this call without a return
// statement; letting it return would make them undefined behaviour.
[[noreturn]] void NotAvailable(const char* aMember) {
  // aMember replaces %s, so "Czro" gives "IqvdGovUtils.Czro ainda não está disponível...". Each
  // caller passes its own name as a literal, which must be kept in step when a member is renamed.
  throw EqvdException::CreateFmt("IqvdGovUtils.%s ainda não está disponível nesta versão do Fiscogov.",
                                 {aMember});
}

} // namespace

std::string TqvdGovMainUtils::ValidateSchema(const std::string&, const std::string&, const std::string&) {
  // Must come before the throw, so that errors from an earlier validation do not outlive this
  // failed call.
  FValidatorErrors.clear();
  NotAvailable("ValidateSchema");
}
std::string TqvdGovMainUtils::ValidateSchemaByDirectory(const std::string&, const std::string&) {
  FValidatorErrors.clear();
  NotAvailable("ValidateSchemaByDirectory");
}
bool TqvdGovMainUtils::CompareDigValLogs(const std::string&, const std::string&) const {
  NotAvailable("CompareDigValLogs");
}
std::string TqvdGovMainUtils::Escape(const std::string&) const {
  NotAvailable("Escape");
}
std::string TqvdGovMainUtils::Unescape(const std::string&) const {
  NotAvailable("Unescape");
}
std::string TqvdGovMainUtils::RemoveAccents(const std::string&) const {
  NotAvailable("RemoveAccents");
}
std::string TqvdGovMainUtils::DynamicRemoveAccents(const std::string&, const std::string&) const {
  NotAvailable("DynamicRemoveAccents");
}
std::string TqvdGovMainUtils::Czro(const std::string&, int32_t) const {
  NotAvailable("Czro");
}
int32_t TqvdGovMainUtils::PosStr(const std::string&, const std::string&) const {
  NotAvailable("PosStr");
}
// Throws for every text, even an empty one, so callers never get a false that could pass for a
// real answer.
bool TqvdGovMainUtils::IsNumber(const std::string&) const {
  NotAvailable("IsNumber");
}
std::string TqvdGovMainUtils::GetValueParam(const std::string&, const std::string&) const {
  NotAvailable("GetValueParam");
}
bool TqvdGovMainUtils::ValidateCPF(const std::string&) const {
  NotAvailable("ValidateCPF");
}
bool TqvdGovMainUtils::ValidateCNPJ(const std::string&) const {
  NotAvailable("ValidateCNPJ");
}
// The argument is unnamed because it is never read; malformed and valid texts raise the same
// exception.
double TqvdGovMainUtils::XsdDateTimeToDateTime(const std::string&) const {
  NotAvailable("XsdDateTimeToDateTime");
}
} // namespace qvd
