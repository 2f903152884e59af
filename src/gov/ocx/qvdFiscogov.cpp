// Fiscogov's entry points: the standard contract of an in-process server, and nothing else is exported.
#include "qvd/com/qvdClassFactory.h"
#include "qvd/gov/qvdFiscogovTlb.h"

using namespace qvd::com;

namespace {
HRESULT Registration(bool aRegister, TqvdRegistryScope aScope) {
  return ServeRegistration(aRegister, aScope, qvd::gov::FiscogovLibraryName, qvd::gov::LIBID_Fiscogov,
                           qvd::gov::FiscogovVersion);
}
} // namespace

QVD_EXPORT HRESULT DllGetClassObject(REFCLSID aClsid, REFIID aIid, void** aObject) {
  return ServeGetClassObject(aClsid, aIid, aObject);
}

QVD_EXPORT HRESULT DllCanUnloadNow() {
  return ServeCanUnloadNow();
}

QVD_EXPORT HRESULT DllRegisterServer() {
  return Registration(true, TqvdRegistryScope::rsMachine);
}

QVD_EXPORT HRESULT DllUnregisterServer() {
  return Registration(false, TqvdRegistryScope::rsMachine);
}

/// "user" in any letter case registers per user; any other command line per machine.
QVD_EXPORT HRESULT DllInstall(int32_t aInstall, const OLECHAR* aCommandLine) {
  return Registration(aInstall != 0, ScopeFromCommandLine(aCommandLine));
}
