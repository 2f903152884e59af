/*
 * Exercises the engine library as a COM server, from registration and creation through calls by
 * name, error reports and event connections to unloading. The fixture loads and registers the
 * library before each of its tests, and engines are then created through the registry, so a test
 * that unregisters can create none by name afterwards. Raw entry points are fetched from the
 * loaded library by name. Two pieces of state reach across calls: the thread's error information,
 * read straight after a failure, and the library's count of live objects and locks, which decides
 * whether it may unload. The final test needs no registration and only inspects the library's
 * symbols.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"
#include "qvdTestBinaries.h"

namespace qvd::test {
namespace {

using namespace qvd::gov;
using namespace qvd::com;

using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using TCanUnloadNow = HRESULT (*)();
using TRegister = HRESULT (*)();
using TInstall = HRESULT (*)(int32_t, const OLECHAR*);

class qvdFiscogov : public TqvdFiscogovFixture {
protected:
  // Goes through the ProgID, so it depends on the registration made in SetUp; each call gives a
  // separate engine.
  TqvdComPtr<IqvdGovX> NewEngine() { return CreateComObject<IqvdGovX>("Fiscogov.qvdGovX"); }
};

TEST_F(qvdFiscogov, RegistrationWritesClassesProgIdsAndTypeLibrary) {
  // Each piece is looked for anywhere in the file, so this does not check which section a line
  // belongs to.
  const std::string text = ReadTestFile(FRegistry.File());
  for (const char* expected : {"[CLSID\\{B1E4D3EF-CC0D-4089-9CC4-C7635108F85C}]", "ProgID=Fiscogov.qvdGovX",
                               "Name=qvdGovX Object", "ThreadingModel=Both", "[ProgID\\Fiscogov.qvdGovX]",
                               "[TypeLib\\{F9971789-2CC2-4C24-B3C1-E2BF47707AB4}]", "Version=1.0"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  EXPECT_NE(text.find(std::string("Library=") + QVD_FISCOGOV_PATH), std::string::npos);

  // Once this has removed the ProgID, the successful lookup further down can only come from
  // DllInstall, whose first argument is 1 to register and 0 to remove.
  ASSERT_EQ(Entry<TRegister>("DllUnregisterServer")(), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"Fiscogov.qvdGovX", &clsid), CO_E_CLASSSTRING);
  // DllInstall reads "user" in any letter case as per-user registration.
  ASSERT_EQ(Entry<TInstall>("DllInstall")(1, u"USER"), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Fiscogov.qvdGovX", &clsid), S_OK);
  EXPECT_EQ(clsid, CLASS_qvdGovX);
  ASSERT_EQ(Entry<TInstall>("DllInstall")(0, u"user"), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Fiscogov.qvdGovX", &clsid), CO_E_CLASSSTRING);
}

TEST_F(qvdFiscogov, CreatedByClassIdAndByProgId) {
  TqvdComPtr<IqvdGovX> byId;
  ASSERT_EQ(CoCreateInstance(CLASS_qvdGovX, nullptr, CLSCTX_INPROC_SERVER, IqvdGovX::Iid, byId.OutVoid()),
            S_OK);
  auto byName = NewEngine();
  ASSERT_TRUE(byId && byName);
  EXPECT_NE(byId.Get(), byName.Get()); // multi-instance
  // An instance answers for automation, error reporting and events, while IClassFactory belongs to
  // the class object and must not be offered here.
  EXPECT_TRUE(byId.As<IDispatch>());
  EXPECT_TRUE(byId.As<ISupportErrorInfo>());
  EXPECT_TRUE(byId.As<IConnectionPointContainer>());
  EXPECT_FALSE(byId.As<IClassFactory>());
}

TEST_F(qvdFiscogov, NewEngineDefaultsAndSimpleProperties) {
  auto engine = NewEngine();
  // Starts as the opposite of the expected default, so the getter must really write it.
  VARIANT_BOOL diagnostic = VARIANT_FALSE;
  ASSERT_EQ(engine->get_DiagnosticMode(&diagnostic), S_OK);
  EXPECT_EQ(diagnostic, VARIANT_TRUE);
  TqvdBStr text;
  ASSERT_EQ(engine->get_Componente(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "");
  ASSERT_EQ(engine->get_Version(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "3.0.0.0001");

  // The dash and the accented letters lie outside ASCII, so they show that the text survives the
  // way to UTF-16 and back.
  TqvdBStr value("NFCom — ação");
  ASSERT_EQ(engine->put_Componente(value.Get()), S_OK);
  ASSERT_EQ(engine->get_Componente(text.Out()), S_OK);
  EXPECT_EQ(text.Utf8(), "NFCom — ação");
  ASSERT_EQ(engine->put_DiagnosticMode(VARIANT_FALSE), S_OK);
  ASSERT_EQ(engine->get_DiagnosticMode(&diagnostic), S_OK);
  EXPECT_EQ(diagnostic, VARIANT_FALSE);
  // Telemetry members succeed either way and send nothing.
  TqvdBStr any("x");
  // Called here with diagnostics off, and again below with them on and null texts; both must
  // succeed.
  EXPECT_EQ(engine->TelemetrySystemMachine(any.Get(), any.Get(), any.Get(), any.Get(), any.Get()), S_OK);
  ASSERT_EQ(engine->put_DiagnosticMode(VARIANT_TRUE), S_OK);
  EXPECT_EQ(engine->TelemetrySystemMachine(any.Get(), nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(qvdFiscogov, EveryMemberIsReachableByNameAndById) {
  auto engine = NewEngine();
  auto dispatch = engine.As<IDispatch>();
  for (const auto& member : IqvdGovX::MemberTable()) {
    // Kept in a named variable because names points into its buffer, which has to live through the
    // call.
    std::u16string name = Utf8ToUtf16(member.Name);
    OLECHAR* names[] = {name.data()};
    // Starts as an invalid id, so a lookup that writes nothing cannot pass for a match.
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << member.Name;
    EXPECT_EQ(id, member.Id) << member.Name;
    // One argument too many: the member is found and only the count is refused.
    std::vector<TqvdVariant> args(40);
    // By the automation rules a property put passes its value as an argument named
    // DISPID_PROPERTYPUT, so puts have one named argument and the other kinds none.
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = member.Kind == TqvdMemberKind::mkPut;
    DISPPARAMS params{args.data(), isPut ? &put : nullptr, 40, isPut ? 1u : 0u};
    uint16_t flags = isPut                                  ? DISPATCH_PROPERTYPUT
                     : member.Kind == TqvdMemberKind::mkGet ? DISPATCH_PROPERTYGET
                                                            : DISPATCH_METHOD;
    TqvdVariant result;
    // An unknown id or a wrong kind would give a different error, so this code shows that the
    // member was recognised and refused only for its 40 arguments.
    EXPECT_EQ(dispatch->Invoke(member.Id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT)
        << member.Name;
  }
}

TEST_F(qvdFiscogov, TypeDescriptionMatchesTheCommittedOne) {
  // The engine's members and its events are joined into one text, so a change to either shows in
  // the same comparison.
  std::string actual = DescribeInterface<IqvdGovX>() + DescribeInterface<IqvdGovXEvents>();
  std::string goldenPath = std::string(QVD_SOURCE_DIR) + "/tests/gov/ocx/IqvdGovX.golden.txt";
  // With the variable set, whatever its value, the file is rewritten and closed before it is read
  // below, so that run passes and the change has to be judged from the file's difference.
  if (std::getenv("QVD_UPDATE_GOLDEN")) {
    std::ofstream(goldenPath) << actual;
  }
  EXPECT_EQ(actual, ReadTestFile(goldenPath))
      << "the member lists changed: review them and regenerate with QVD_UPDATE_GOLDEN=1";
}

TEST_F(qvdFiscogov, FailingMemberGivesUnexpectedWithMessageAndIUnknownGuid) {
  auto engine = NewEngine();
  TqvdBStr any("x");
  // Starts as an address that is no string, so a null afterwards shows that the failing member
  // cleared it. A plain BSTR is used since an owning wrapper could try to free that address.
  BSTR result = reinterpret_cast<BSTR>(0x1);
  // The text "x" is no valid URL, so the call fails with the message checked below.
  HRESULT hr = engine->PostSOAP(any.Get(), any.Get(), any.Get(), any.Get(), any.Get(), &result);
  // HRESULT is signed, so the code is compared as unsigned to match the hexadecimal form.
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x8000FFFFu);
  EXPECT_EQ(result, nullptr);
  TqvdComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
  TqvdBStr description;
  info->GetDescription(description.Out());
  EXPECT_EQ(description.Utf8(), "SInvalidURL");
  GUID guid{};
  info->GetGUID(&guid);
  // The error names IUnknown and not the engine's own interface, and it carries no source text, so
  // hosts can rely on the description alone.
  EXPECT_EQ(guid, IID_IUnknown);
  TqvdBStr source;
  info->GetSource(source.Out());
  EXPECT_EQ(source.Get(), nullptr);
}

TEST_F(qvdFiscogov, OneEventSinkAtATime) {
  auto engine = NewEngine();
  auto sink = MakeComObject<TqvdEventSink>(IqvdGovXEvents::Iid, nullptr);
  auto second = MakeComObject<TqvdEventSink>(IqvdGovXEvents::Iid, nullptr);
  // The cookie identifies this connection and is what ends it later.
  uint32_t cookie = ConnectEvents(engine.Get(), IqvdGovXEvents::Iid, sink->Identity());
  try {
    ConnectEvents(engine.Get(), IqvdGovXEvents::Iid, second->Identity());
    // Reached only if the second connection did not throw; FAIL then leaves the test.
    FAIL() << "a second sink was accepted";
  } catch (const EOleException& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80040202u);
  }
  // Without events firing, every simple member still works with a sink connected.
  TqvdBStr text;
  EXPECT_EQ(engine->get_Version(text.Out()), S_OK);
  DisconnectEvents(engine.Get(), IqvdGovXEvents::Iid, cookie);
  // The cookie died with the first disconnect, so using it twice must be reported as an error.
  EXPECT_THROW(DisconnectEvents(engine.Get(), IqvdGovXEvents::Iid, cookie), EOleException);
}

TEST_F(qvdFiscogov, ClassObjectsAndUnloading) {
  auto getClassObject = Entry<TGetClassObject>("DllGetClassObject");
  auto canUnload = Entry<TCanUnloadNow>("DllCanUnloadNow");
  // Starts as a bogus address, so the null below shows that a refused request clears the caller's
  // pointer.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(static_cast<uint32_t>(getClassObject(MakeGuid("{00000000-1111-2222-3333-444444444444}"),
                                                 IID_IClassFactory, &object)),
            0x80040111u);
  EXPECT_EQ(object, nullptr);
  TqvdComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLASS_qvdGovX, IID_IClassFactory, factory.OutVoid()), S_OK);
  // Here the class is known but its class object lacks the interface, so the error differs from
  // the one for an unknown class id.
  EXPECT_EQ(getClassObject(CLASS_qvdGovX, IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(canUnload(), S_OK); // a factory alone does not keep the library

  TqvdComPtr<IqvdGovX> engine;
  ASSERT_EQ(factory->CreateInstance(nullptr, IqvdGovX::Iid, engine.OutVoid()), S_OK);
  // S_FALSE means the library must stay: a live engine holds it until its last reference is
  // released.
  EXPECT_EQ(canUnload(), S_FALSE);
  engine.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  // A lock holds the library with no object alive, and each lock needs its matching unlock.
  factory->LockServer(1);
  EXPECT_EQ(canUnload(), S_FALSE);
  factory->LockServer(0);
  EXPECT_EQ(canUnload(), S_OK);
  // The pointer was reset above, so the outer object passed here is null and this is an ordinary
  // creation that fills it again.
  EXPECT_EQ(factory->CreateInstance(engine.Get(), IqvdGovX::Iid, engine.OutVoid()), S_OK);
  TqvdComPtr<IUnknown> aggregated;
  // Now the outer object is real. Aggregation is refused even for IUnknown, the one interface a
  // caller may ask for when aggregating, so the refusal is not about the interface.
  EXPECT_EQ(factory->CreateInstance(engine.Get(), IID_IUnknown, aggregated.OutVoid()), CLASS_E_NOAGGREGATION);
}

TEST(qvdFiscogovExports, OnlyTheEntryPointsAreVisible) {
  // The whole set is compared, so an extra symbol that becomes visible fails the test just as a
  // missing entry point does.
  std::set<std::string> symbols = DynamicSymbols(QVD_FISCOGOV_PATH);
  EXPECT_EQ(symbols, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                            "DllRegisterServer", "DllUnregisterServer"}));
}

} // namespace
} // namespace qvd::test
