// The plumbing every library builds its objects on: event sources, property accessors, the error origin, the
// coclass list and the HRESULT table.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qvd/com/qvdClassFactory.h"
#include "qvd/com/qvdComProperty.h"
#include "qvdComTestObject.h"
#include "qvdTestRegistry.h"

namespace qvd::test {

using namespace ::qvd::com;
namespace {

// ---- events -----------------------------------------------------------------------------------------------

TEST(qvdComEventSource, EventNamesCarryTheListsDispIds) {
  // Checked while compiling: a changed number in the event list stops the build here.
  static_assert(ITestEvents::OnText == 1);
  static_assert(std::is_same_v<std::underlying_type_t<ITestEvents::TEvent>, DISPID>);
}

TEST(qvdComEventSource, PlainDispatchSinkReceivesEveryEventAndMayDisconnectWhileHandling) {
  auto object = MakeComObject<TTestObject>();
  std::vector<std::string> received;
  uint32_t cookie = 0;
  // Declared ahead of the sink, whose handler uses it and the cookie by reference; both are filled
  // before the first Fire.
  TqvdComPtr<IConnectionPoint> point;
  // Not an object of the event interface's type: any IDispatch that answers its IID is a sink.
  auto sink = MakeComObject<TqvdEventSink>(ITestEvents::Iid, [&](DISPID aId, const auto& aArgs) {
    EXPECT_EQ(aId, ITestEvents::OnText);
    received.push_back(aArgs.at(0).ToText());
    // Disconnects from inside the event call. Fire must cope with its connections changing under
    // it, and the sink must stay alive until its handler returns, although the connection held the
    // last reference outside that call.
    if (received.back() == "last") {
      EXPECT_EQ(point->Unadvise(cookie), S_OK);
    }
  });
  TqvdComPtr<IConnectionPointContainer> container = object.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  ASSERT_EQ(container->FindConnectionPoint(ITestEvents::Iid, point.Out()), S_OK);
  // The connection point is found by the event interface's IID; the object's own interface is no
  // event source and is refused.
  EXPECT_EQ(container->FindConnectionPoint(ITestObject::Iid, point.Out()), CONNECT_E_NOCONNECTION);
  // Fetched again, because the refused call was given the same pointer to write to.
  ASSERT_EQ(container->FindConnectionPoint(ITestEvents::Iid, point.Out()), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, ITestEvents::Iid);
  TqvdComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(point->GetConnectionPointContainer(back.Out()), S_OK);
  EXPECT_EQ(back.Get(), container.Get());

  ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
  sink.Reset(); // the connection point keeps the one reference left
  // "unheard" is raised after the handler has disconnected: Fire still succeeds with nobody
  // listening, and received stays at two entries.
  for (const char* text : {"first", "last", "unheard"}) {
    TqvdBStr value(text);
    EXPECT_EQ(object->Fire(value.Get()), S_OK);
  }
  EXPECT_EQ(received, (std::vector<std::string>{"first", "last"}));
}

// A host may connect and disconnect a sink on one thread while the object raises events on another: every
// event reaches a connected sink or none, and a sink is never freed while it is being called.
TEST(qvdComEventSource, SinkComesAndGoesWhileAnotherThreadRaises) {
  auto object = MakeComObject<TTestObject>();
  TqvdComPtr<IConnectionPoint> point;
  ASSERT_EQ(object.As<IConnectionPointContainer>()->FindConnectionPoint(ITestEvents::Iid, point.Out()), S_OK);
  // Both are atomic because the two threads share them: done is set here and read by the raiser,
  // heard is counted by the raiser and read in the loop condition.
  std::atomic<bool> done{false};
  std::atomic<int> heard{0};
  std::thread raiser([&] {
    const TqvdBStr text("evento");
    while (!done)
      EXPECT_EQ(object->Fire(text.Get()), S_OK);
  });
  // Until the two have overlapped often enough: the raiser may start late on a busy machine.
  for (int round = 0; round < 2000 || heard < 100; ++round) {
    // Each round makes a new sink, so a call that reached an earlier, freed one would touch
    // released memory and not merely miscount.
    auto sink = MakeComObject<TqvdEventSink>(ITestEvents::Iid, [&](DISPID, const auto&) { ++heard; });
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
    sink.Reset(); // the connection point holds the one reference left
    // Gives the raiser a chance to fire while this sink is connected.
    std::this_thread::yield();
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
  }
  done = true;
  // The raiser uses done and object by reference, and the sinks use heard, so the thread must end
  // before these locals go away.
  raiser.join();
}

// ---- property accessors -----------------------------------------------------------------------------------

const TqvdErrorOrigin cEngine{};

// The values behind the accessors. Some types differ from the COM side, so the conversions are
// exercised: Number is 64-bit but passes through int32_t, and When is a double that passes through
// DATE.
struct TPropertyHolder {
  std::string Text = "texto";
  bool Flag = false;
  int64_t Number = 7;
  double When = 45000.5;
  // Makes Read throw, which drives GetProperty down its failure path.
  bool Fail = false;
  const std::string& Read() const {
    if (Fail)
      throw std::runtime_error("não ligado");
    return Text;
  }
};

TEST(qvdComProperty, GetsConvertAndFailuresWriteOnlyTextResults) {
  TPropertyHolder holder;
  // A planted, invalid pointer. An out parameter carries nothing in, so GetProperty must overwrite
  // it without freeing it; freeing it would crash the test.
  BSTR text = reinterpret_cast<BSTR>(0x1);
  ASSERT_EQ(GetProperty(cEngine, &text, [&] { return holder.Read(); }), S_OK);
  EXPECT_EQ(TqvdBStr::Attach(text).Utf8(), "texto");
  VARIANT_BOOL flag = VARIANT_FALSE;
  EXPECT_EQ(GetProperty(cEngine, &flag, [&] { return !holder.Flag; }), S_OK);
  // True must become VARIANT_TRUE, which is -1, and not a plain 1.
  EXPECT_EQ(flag, VARIANT_TRUE);
  int32_t number = 0;
  EXPECT_EQ(GetProperty(cEngine, &number, [&] { return holder.Number; }), S_OK);
  EXPECT_EQ(number, 7);
  DATE when{};
  EXPECT_EQ(GetProperty(cEngine, &when, [&] { return holder.When; }), S_OK);
  EXPECT_EQ(when.Value, 45000.5);

  holder.Fail = true;
  text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(GetProperty(cEngine, &text, [&] { return holder.Read(); }), E_UNEXPECTED);
  EXPECT_EQ(text, nullptr); // a text result is cleared before the read
  EXPECT_EQ(TakeErrorDescription(), "não ligado");
  // Set to true beforehand, so that a result reset to false by the failing read would be noticed.
  flag = VARIANT_TRUE;
  EXPECT_EQ(GetProperty(cEngine, &flag, [&]() -> bool { throw std::runtime_error("x"); }), E_UNEXPECTED);
  EXPECT_EQ(flag, VARIANT_TRUE); // other results are written only on success
  // Removes the pending error object, so the next test does not find this one's message.
  TakeErrorDescription();
}

TEST(qvdComProperty, PutsConvertTheClientsValue) {
  TPropertyHolder holder;
  TqvdBStr text("ação");
  EXPECT_EQ(PutProperty(cEngine, text.Get(), [&](std::string aValue) { holder.Text = aValue; }), S_OK);
  EXPECT_EQ(holder.Text, "ação");
  EXPECT_EQ(PutProperty(cEngine, BSTR{}, [&](std::string aValue) { holder.Text = aValue; }), S_OK);
  EXPECT_EQ(holder.Text, ""); // a null BSTR is the empty text
  for (int16_t value : {-1, 1, 2}) {
    // Reset in each round; otherwise the true left by -1 would hide a failure for 1 or 2.
    holder.Flag = false;
    EXPECT_EQ(
        PutProperty(cEngine, static_cast<VARIANT_BOOL>(value), [&](bool aValue) { holder.Flag = aValue; }),
        S_OK);
    EXPECT_TRUE(holder.Flag) << value; // any non-zero value is true
  }
  EXPECT_EQ(PutProperty(cEngine, VARIANT_FALSE, [&](bool aValue) { holder.Flag = aValue; }), S_OK);
  EXPECT_FALSE(holder.Flag);
  // Widening from 32 to 64 bits must keep the sign: -3 stays -3 and does not become 4294967293.
  EXPECT_EQ(PutProperty(cEngine, int32_t{-3}, [&](int64_t aValue) { holder.Number = aValue; }), S_OK);
  EXPECT_EQ(holder.Number, -3);
  EXPECT_EQ(PutProperty(cEngine, DATE{2.25}, [&](double aValue) { holder.When = aValue; }), S_OK);
  EXPECT_EQ(holder.When, 2.25);
  // A setter that throws is reported like a failing getter: by the code, and by its message in the
  // error object.
  EXPECT_EQ(PutProperty(cEngine, int32_t{1}, [&](int64_t) { throw std::runtime_error("recusado"); }),
            E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "recusado");
}

// ---- 32-bit floats ---------------------------------------------------------------------------------------

TEST(qvdComFloat, TravelsAsR4AndIsDescribedSo) {
  auto object = MakeComObject<TTestObject>();
  IDispatch* dispatch = static_cast<ITestObject*>(object.Get());
  TqvdVariant argument(0.1);
  DISPPARAMS params{&argument, nullptr, 1, 0};
  TqvdVariant result;
  // The argument is a double and the member answers with a 32-bit float, so Invoke converts on the
  // way. EXCEPINFO and the argument index are optional, hence the two nulls.
  ASSERT_EQ(dispatch->Invoke(13, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_R4);
  EXPECT_EQ(result.fltVal, 0.1f); // the nearest float, not the double

  constexpr TqvdInterfaceInfo interfaces[] = {InterfaceInfo<ITestObject>()};
  // The type description must agree with what Invoke just returned, or a host reading it would
  // expect a double.
  std::string json = DescribeTypeLibJson({"Lib", IID_NULL, "1.0", interfaces, {}});
  for (const char* expected : {"\"type\": \"float\"", "\"vt\": \"VT_R4\""})
    EXPECT_NE(json.find(expected), std::string::npos) << expected << json;
}

// ---- counted references -----------------------------------------------------------------------------------

TEST(qvdComPtr, ConvertsToAnInterfaceAndCopiesOutAReference) {
  TqvdComPtr<TTestObject> object = MakeComObject<TTestObject>();
  TqvdComPtr<ITestObject> asInterface = object; // one more reference
  TqvdComPtr<IDispatch> moved = TqvdComPtr<ITestObject>(object);
  EXPECT_EQ(asInterface.Get(), static_cast<ITestObject*>(object.Get()));
  // Three pointers hold the object: object, asInterface and moved. The temporary that moved was
  // made from has left no extra reference, so this AddRef makes 4 and the Release after it returns
  // to 3.
  EXPECT_EQ(object->AddRef(), 4u);
  object->Release();

  ITestObject* out = nullptr;
  asInterface.CopyTo(&out);
  ASSERT_EQ(out, asInterface.Get());
  // CopyTo raised the count from 3 to 4, and releasing the copy gives 3 again.
  EXPECT_EQ(out->Release(), 3u); // the copy was a reference of the caller's own
  TqvdComPtr<ITestObject> none;
  // Planted to show that copying from an empty pointer writes null and does not leave the old
  // value.
  out = reinterpret_cast<ITestObject*>(0x1);
  none.CopyTo(&out);
  EXPECT_EQ(out, nullptr);
}

// ---- the error origin -------------------------------------------------------------------------------------

TEST(qvdComErrorOrigin, ControlNamesItselfAndPassesOnComErrorCodes) {
  // With true as third field the code of a thrown COM error is passed on: DISP_E_TYPEMISMATCH
  // stays as it is here, while the same throw through SafeCall at the end gives E_UNEXPECTED.
  const TqvdErrorOrigin control{ITestObject::Iid, "Lib.TestObject", true};
  // Two cases need care. S_FALSE is a success code, and returning it would make the throw look
  // like success, so it becomes E_UNEXPECTED with its message kept. A thrown int carries no
  // message and gets a fixed text.
  struct TCase {
    std::function<void()> Body;
    HRESULT Expected;
    const char* Description;
  } cases[] = {
      {[] { throw EOleException(DISP_E_TYPEMISMATCH, "tipo"); }, DISP_E_TYPEMISMATCH, "tipo"},
      {[] { throw EOleException(S_FALSE, "não é falha"); }, E_UNEXPECTED, "não é falha"},
      {[] { throw std::runtime_error("simples"); }, E_UNEXPECTED, "simples"},
      {[] { throw 1; }, E_UNEXPECTED, "Unknown exception"},
  };
  for (const auto& c : cases) {
    BSTR text = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(SafeCallFrom(control, c.Body, &text), c.Expected) << c.Description;
    // The text result is null after a failure, so a caller that frees it anyway does no harm.
    EXPECT_EQ(text, nullptr);
    TqvdComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    TqvdBStr description, source;
    GUID guid{};
    info->GetDescription(description.Out());
    info->GetSource(source.Out());
    info->GetGUID(&guid);
    EXPECT_EQ(description.Utf8(), c.Description);
    EXPECT_EQ(source.Utf8(), "Lib.TestObject");
    EXPECT_EQ(guid, ITestObject::Iid);
  }
  // The engine's convention keeps E_UNEXPECTED even for a COM error.
  EXPECT_EQ(SafeCall([] { throw EOleException(DISP_E_TYPEMISMATCH, "tipo"); }), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "tipo");
}

// ---- the HRESULT table ------------------------------------------------------------------------------------

TEST(qvdComHResults, ValuesAreThePlatformsAndEachHasItsText) {
  struct TCase {
    HRESULT Code;
    uint32_t Value;
    const char* Text;
  } cases[] = {
      {S_OK, 0x00000000, "S_OK"},
      {E_FAIL, 0x80004005, "Unspecified error"},
      {E_UNEXPECTED, 0x8000FFFF, "Catastrophic failure"},
      {CLASS_E_CLASSNOTAVAILABLE, 0x80040111, "ClassFactory cannot supply requested class"},
      {REGDB_E_CLASSNOTREG, 0x80040154, "Class not registered"},
      {CO_E_CLASSSTRING, 0x800401F3, "Invalid class string"},
      {CONNECT_E_ADVISELIMIT, 0x80040202, "Connection limit reached"},
      {DISP_E_TYPEMISMATCH, 0x80020005, "Type mismatch"},
      {DISP_E_EXCEPTION, 0x80020009, "Exception occurred"},
      {DISP_E_PARAMNOTOPTIONAL, 0x8002000F, "Parameter not optional"},
  };
  for (const auto& c : cases) {
    // HRESULT is signed and failure codes have the top bit set, so E_FAIL is negative; the cast
    // lets it compare equal to 0x80004005.
    EXPECT_EQ(static_cast<uint32_t>(c.Code), c.Value) << c.Text;
    EXPECT_STREQ(HResultText(c.Code), c.Text);
  }
  // A code that is not in the table gives an empty text and not null, so the result can be used as
  // a string without a test.
  EXPECT_STREQ(HResultText(MakeHResult(0x80001234)), "");
}

// ---- a library's coclass list -----------------------------------------------------------------------------

#define QVD_INTERFACE ISecondObject
// Input of qvdDeclareInterface.h, like the name above and the member list below: the header builds
// ISecondObject from them, so they must be defined before it is included.
#define QVD_INTERFACE_IID "{6E2C6B8A-4C1F-4B7E-9D55-0A1B2C3D4E61}"
#define QVD_MEMBER_LIST "ISecondObject.def"
#include "qvd/com/qvdDeclareInterface.h"

// An object that can be made to fail at three points: in Initialize through FailInitialize, in
// get_Ready through the label "quebrado", and in put_Label through an empty text.
class TSecondObject final : public TqvdAutoObject<ISecondObject> {
public:
  void Initialize() override {
    if (FailInitialize)
      throw std::runtime_error("Initialize recusou");
  }
  HRESULT get_Ready(VARIANT_BOOL* Value) override;
  HRESULT get_Label(BSTR* Value) override;
  HRESULT put_Label(BSTR Value) override;
  /// Reports as a control does: its interface, its ProgID, and the code of a failed COM call.
  static TqvdErrorOrigin ErrorOrigin() noexcept { return {ISecondObject::Iid, "Lib.Second", true}; }

  // Static, because the factory makes the object and runs Initialize itself; a test has no
  // instance on which to set the flag beforehand. It stays set until a test clears it.
  static inline bool FailInitialize = false;
  std::string FLabel;

private:
  // Fails with a COM code of its own, DISP_E_OVERFLOW, so a test can see whether that code or the
  // general E_UNEXPECTED comes out of get_Ready.
  bool Ready() const {
    if (FLabel == "quebrado")
      throw EOleException(DISP_E_OVERFLOW, "fora do intervalo");
    return true;
  }
};

// These macros define the accessors declared in the class. Their expressions are evaluated inside
// the member functions, which is why Ready(), FLabel and this can be used here.
QVD_PROPERTY_GET(TSecondObject, Ready, VARIANT_BOOL, Ready())
QVD_PROPERTY(TSecondObject, Label, BSTR, FLabel, [this](std::string aValue) {
  // Tested before the assignment, so a refused value leaves the old label in place.
  if (aValue.empty())
    throw std::runtime_error("rótulo vazio");
  FLabel = aValue;
})

TEST(qvdComProperty, FamilyReportsWithTheClassesErrorOrigin) {
  auto object = MakeComObject<TSecondObject>();
  TqvdBStr label("quebrado"), read;
  // Prepares the failing getter: "quebrado" is accepted as a label, and get_Ready then throws
  // because of it.
  ASSERT_EQ(object->put_Label(label.Get()), S_OK);
  ASSERT_EQ(object->get_Label(read.Out()), S_OK);
  EXPECT_EQ(read.Utf8(), "quebrado");
  // The getter throws a COM error, whose code is kept; the setter throws a plain exception and
  // gives E_UNEXPECTED. There the null BSTR arrives as empty text, which the setter refuses.
  struct TCase {
    std::function<HRESULT()> Call;
    HRESULT Expected;
    const char* Description;
  } cases[] = {
      {[&] {
         // Left unset: the call fails, and the value is not read afterwards.
         VARIANT_BOOL ready;
         return object->get_Ready(&ready);
       },
       DISP_E_OVERFLOW, "fora do intervalo"},
      {[&] { return object->put_Label(nullptr); }, E_UNEXPECTED, "rótulo vazio"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Call(), c.Expected) << c.Description;
    TqvdComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    TqvdBStr description, source;
    GUID guid{};
    info->GetDescription(description.Out());
    info->GetSource(source.Out());
    info->GetGUID(&guid);
    EXPECT_EQ(description.Utf8(), c.Description);
    // Source and IID come from the class's own ErrorOrigin, although the accessors name no origin
    // where they are defined.
    EXPECT_EQ(source.Utf8(), "Lib.Second");
    EXPECT_EQ(guid, ISecondObject::Iid);
  }
}

// The order counts: one test below takes TSecondObject by index 1, and another expects the
// registry entries in this sequence.
constexpr TqvdCoClass cTestCoClasses[] = {
    CoClass<TTestObject>(MakeGuid("{6E2C6B8A-0000-4B7E-9D55-0A1B2C3D4E5F}"), "TestObject",
                         "TestObject Object"),
    CoClass<TSecondObject>(MakeGuid("{6E2C6B8A-0001-4B7E-9D55-0A1B2C3D4E5F}"), "Second", "Second Object",
                           "Apartment"),
};
constexpr TqvdInterfaceInfo cTestInterfaces[] = {InterfaceInfo<ITestObject>(), InterfaceInfo<ISecondObject>(),
                                                 InterfaceInfo<ITestEvents>()};
// The library name is the first half of each ProgID: "Lib" with the coclass name "Second" gives
// Lib.Second, the text that TSecondObject's ErrorOrigin repeats by hand and that must stay the
// same.
constexpr TqvdTypeLibInfo cTestTypeLib{
    "Lib", MakeGuid("{6E2C6B8A-0002-4B7E-9D55-0A1B2C3D4E5F}"), "2.1", cTestInterfaces, {}};
constexpr TqvdServer cTestServer{&cTestTypeLib, cTestCoClasses};

TEST(qvdComServer, FactoriesServeTheListsClassesOnly) {
  TqvdComPtr<IClassFactory> factory;
  // Index 1 is the Second coclass; the factory returned for its CLSID makes TSecondObject
  // instances.
  ASSERT_EQ(ServeGetClassObject(cTestServer, cTestCoClasses[1].Clsid, IID_IClassFactory, factory.OutVoid()),
            S_OK);
  TqvdComPtr<ISecondObject> second;
  ASSERT_EQ(factory->CreateInstance(nullptr, ISecondObject::Iid, second.OutVoid()), S_OK);
  VARIANT_BOOL ready = VARIANT_FALSE;
  EXPECT_EQ(second->get_Ready(&ready), S_OK);
  EXPECT_EQ(ready, VARIANT_TRUE);
  TSecondObject::FailInitialize = true;
  // A failure in construction is reported before the object exists: the engine's convention.
  EXPECT_EQ(factory->CreateInstance(nullptr, ISecondObject::Iid, second.OutVoid()), E_UNEXPECTED);
  // Cleared right away, since later creations of the class would fail too. The check above is an
  // EXPECT, which goes on after a failure; an ASSERT would leave the test with the flag still set.
  TSecondObject::FailInitialize = false;
  EXPECT_EQ(TakeErrorDescription(), "Initialize recusou");
  // The pointer held the first object until the failed call, which must leave it empty and not
  // pointing at the old instance.
  EXPECT_FALSE(second);

  void* object = reinterpret_cast<void*>(0x1);
  // An interface's IID stands in the place of a class id that the list does not hold. The planted
  // pointer must come back as null.
  EXPECT_EQ(ServeGetClassObject(cTestServer, ITestObject::Iid, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST(qvdComServer, RegistrationWritesTheListInItsOrder) {
  TqvdTestRegistry registry;
  ASSERT_EQ(ServeRegistration(cTestServer, true, TqvdRegistryScope::rsUser), S_OK);
  std::ifstream in(registry.File());
  std::stringstream text;
  text << in.rdbuf();
  // The search includes the brackets, so it finds the class's own section and not a mention of the
  // CLSID in another entry.
  size_t first = text.str().find("[CLSID\\{6E2C6B8A-0000-4B7E-9D55-0A1B2C3D4E5F}]");
  size_t second = text.str().find("[CLSID\\{6E2C6B8A-0001-4B7E-9D55-0A1B2C3D4E5F}]");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // One sample of each kind of entry: values of both classes, the ProgID section that leads back
  // to a class, and the type library with its version.
  for (const char* expected :
       {"ProgID=Lib.TestObject", "Name=Second Object", "ThreadingModel=Apartment", "[ProgID\\Lib.Second]",
        "[TypeLib\\{6E2C6B8A-0002-4B7E-9D55-0A1B2C3D4E5F}]", "Version=2.1"})
    EXPECT_NE(text.str().find(expected), std::string::npos) << expected;
  ASSERT_EQ(ServeRegistration(cTestServer, false, TqvdRegistryScope::rsUser), S_OK);
  CLSID clsid{};
  // Unregistering must take the ProgID section away too; if it stayed, this lookup would still
  // find the class.
  EXPECT_EQ(CLSIDFromProgID(u"Lib.Second", &clsid), CO_E_CLASSSTRING);
}

} // namespace
} // namespace qvd::test
