// A recording stand-in for the engine object, registered under the engine's class id in a test's private
// registry. Every property written on it or on its settings objects becomes one line
// "<Object>.<Member>=<value>" appended to the file named by QVD_FAKE_GOV_LOG; the member named by
// QVD_FAKE_GOV_FAIL ("Http.Pincode", for instance) fails with "falha simulada em <name>". Methods answer
// E_NOTIMPL unless written out below.
#include <cstdlib>
#include <fstream>
#include <string>

#include "qvd/com/qvdClassFactory.h"
#include "qvd/gov/qvdFiscogovTlb.h"

using namespace qvd::com;
using namespace qvd::gov;

namespace {

std::string Env(const char* aName) {
  // getenv returns null for an unset variable, and a std::string must not be built from null, so
  // unset reads as empty.
  const char* value = std::getenv(aName);
  return value ? value : "";
}

// The failure check comes first, so a write that is made to fail leaves no line in the log. An
// unset QVD_FAKE_GOV_FAIL is empty and matches no member. The file is opened and closed for each
// line, which keeps the order of calls across all the objects and lets a test read it at any
// point.
HRESULT Record(const std::string& aMember, const std::string& aValue) {
  if (Env("QVD_FAKE_GOV_FAIL") == aMember)
    return ReportFailure("falha simulada em " + aMember);
  std::ofstream(Env("QVD_FAKE_GOV_LOG"), std::ios::app) << aMember << "=" << aValue << "\n";
  return S_OK;
}

std::string Text(BSTR aValue) {
  return FromBStr(aValue);
}
std::string Text(int32_t aValue) {
  return std::to_string(aValue);
}
// Any value other than VARIANT_FALSE counts as true. This overload must stay beside the int32_t
// one, or a boolean would be logged as a number.
std::string Text(VARIANT_BOOL aValue) {
  return aValue == VARIANT_FALSE ? "False" : "True";
}

// T{} gives a null pointer for strings and interfaces and 0 for numbers, so a caller never reads
// an unset result.
template <class T> HRESULT Empty(T* aValue) {
  if (!aValue)
    return E_POINTER;
  *aValue = T{};
  return S_OK;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Every member of an interface, from its list: puts record, gets answer an empty value, the rest E_NOTIMPL.
#define QVD_FAKE_mkPut(aName)                                                                                \
  { return Record(std::string(FObjectName) + "." #aName, Text(Value)); }
#define QVD_FAKE_mkGet(aName)                                                                                \
  { return Empty(Value); }
#define QVD_FAKE_mkMethod(aName)                                                                             \
  { return E_NOTIMPL; }
#define QVD_FAKE_mkFunction(aName)                                                                           \
  { return E_NOTIMPL; }
// The kind named in the list is pasted into the macro names, so an mkPut entry gets the recording
// body. The bodies use the parameter name Value and the class's FObjectName, so both must keep
// these names.
#define QVD_MEMBER(aId, aName, aKind, aParams)                                                               \
  HRESULT QVD_SLOT_##aKind(aName) aParams override QVD_FAKE_##aKind(aName)

// Left undefined, so an interface without its own specialisation below fails to compile.
template <class I> class TFake;

template <> class TFake<ISignerSettings> : public TqvdAutoObject<ISignerSettings> {
protected:
  const char* FObjectName = "Signer";

public:
#include "qvd/gov/ISignerSettings.def"
};

template <> class TFake<IHttpSettings> : public TqvdAutoObject<IHttpSettings> {
protected:
  const char* FObjectName = "Http";

public:
#include "qvd/gov/IHttpSettings.def"
};

template <> class TFake<IEmailSettings> : public TqvdAutoObject<IEmailSettings> {
protected:
  const char* FObjectName = "Email";

public:
#include "qvd/gov/IEmailSettings.def"
};

template <> class TFake<IPrintSettings> : public TqvdAutoObject<IPrintSettings> {
protected:
  const char* FObjectName = "Print";

public:
#include "qvd/gov/IPrintSettings.def"
};

template <> class TFake<IqvdGovX> : public TqvdAutoObject<IqvdGovX> {
protected:
  const char* FObjectName = "GovX";

public:
#include "qvd/gov/IqvdGovX.def"
};
#undef QVD_MEMBER
#pragma GCC diagnostic pop

// The caller receives a reference of its own and releases it, so AddRef is needed; without it that
// release would free an object the engine still holds.
template <class I> HRESULT Hand(const TqvdComPtr<TFake<I>>& aObject, I** aValue) {
  if (!aValue)
    return E_POINTER;
  *aValue = aObject.Get();
  aObject->AddRef();
  return S_OK;
}

// The four settings getters are overridden because the generated ones would answer null. Each
// returns the same object for the engine's whole life.
class TFakeGovX final : public TFake<IqvdGovX> {
public:
  HRESULT get_SignerSettings(ISignerSettings** Value) override { return Hand(FSigner, Value); }
  HRESULT get_HttpSettings(IHttpSettings** Value) override { return Hand(FHttp, Value); }
  HRESULT get_EmailSettings(IEmailSettings** Value) override { return Hand(FEmail, Value); }
  HRESULT get_PrintSettings(IPrintSettings** Value) override { return Hand(FPrint, Value); }
  // Result is cleared before recording, so it is defined on failure too. The property name becomes
  // part of the member: Configure("A", "1") logs "GovX.Configure(A)=1", and QVD_FAKE_GOV_FAIL must
  // be spelled the same way, brackets included.
  HRESULT Configure(BSTR aPropertyName, BSTR aValue, BSTR* Result) override {
    if (Result)
      *Result = nullptr;
    return Record("GovX.Configure(" + Text(aPropertyName) + ")", Text(aValue));
  }
  HRESULT CheckCertificate() override { return Record("GovX.CheckCertificate", ""); }

private:
  TqvdComPtr<TFake<ISignerSettings>> FSigner = MakeComObject<TFake<ISignerSettings>>();
  TqvdComPtr<TFake<IHttpSettings>> FHttp = MakeComObject<TFake<IHttpSettings>>();
  TqvdComPtr<TFake<IEmailSettings>> FEmail = MakeComObject<TFake<IEmailSettings>>();
  TqvdComPtr<TFake<IPrintSettings>> FPrint = MakeComObject<TFake<IPrintSettings>>();
};

constexpr TqvdCoClass cCoClasses[] = {
    CoClass<TFakeGovX>(CLASS_qvdGovX, "qvdGovX", "qvdGovX Object (recording stand-in)")};
constexpr TqvdServer cServer{&FiscogovTypeLib, cCoClasses};

} // namespace

QVD_COM_SERVER_ENTRY_POINTS(cServer)
