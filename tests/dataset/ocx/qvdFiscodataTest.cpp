// The dataset library Fiscodata reached only through the runtime: registration and creation by ProgID, the
// member list by name and by vtable slot (with its committed type description), the authority's sample filled
// field by field and from TX2, amounts as 64-bit doubles, and failures as error results with their messages.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdComVariant.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/dataset/qvdFiscodataTlb.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovFixture.h"
#include "qvdSignedNFCom.h"
#include "qvdTestBinaries.h"

namespace qvd::dataset {
namespace {

using namespace ::qvd::com;
using namespace ::qvd::dataset::test;

// Loads the dataset library into the test process, registers it in the fixture's registry and
// drives its control both through the interface's own methods and by member name through
// IDispatch. Most tests follow one path: create a control, set its properties, call
// CreateDatasets, open a batch with Include, Edit or a TX2 load, change fields inside opened
// parts, save from the inside out and read the batch with LoteNFCom. Failures are read from the
// thread's COM error object, so the check must directly follow the failing call. Expected batches
// come from the shared sample and are compared in canonical form.
const std::string kSampleKey = "41250311222333000181620010000001231012345679";
// A well-formed class id that the library must refuse to serve.
constexpr CLSID kUnknownClass = MakeGuid("{00000000-1111-2222-3333-444444444444}");

/// Late-bound call by member name.
TqvdVariant CallByName(IDispatch* aObject, const std::string& aName, std::vector<TqvdVariant> aArgs,
                       uint16_t aFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
  // GetIDsOfNames takes non-const character pointers, so the name needs a writable buffer that
  // lives through the call.
  std::u16string wide = Utf8ToUtf16(aName);
  OLECHAR* names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  OleCheck(aObject->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  // DISPPARAMS holds arguments last to first: for SetFieldAsFloat("vNF", 0.1), params[0] is 0.1
  // and params[1] is "vNF".
  std::vector<VARIANT> params(aArgs.rbegin(), aArgs.rend());
  DISPID putId = DISPID_PROPERTYPUT;
  // By IDispatch convention a property put passes its new value as a named argument with the id
  // DISPID_PROPERTYPUT; other calls have no named arguments. The test is for equality, so a
  // combination of flags does not count as a put.
  const bool put = aFlags == DISPATCH_PROPERTYPUT;
  DISPPARAMS dispParams{params.data(), put ? &putId : nullptr, static_cast<uint32_t>(params.size()),
                        put ? 1u : 0u};
  TqvdVariant result;
  EXCEPINFO info{};
  uint32_t argErr = 0;
  const HRESULT hr = aObject->Invoke(id, IID_NULL, 0, aFlags, &dispParams, &result, &info, &argErr);
  // The caller owns the three EXCEPINFO strings. They are released before the throw below, and
  // stay null from the zeroed struct when the call reports nothing, which SysFreeString accepts.
  TqvdBStr description = TqvdBStr::Attach(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  // The description belongs to DISP_E_EXCEPTION, where the member itself failed. Other codes come
  // from the dispatch layer, such as a wrong argument count, and get the generic text for the
  // code.
  if (Failed(hr))
    throw EOleException(hr, hr == DISP_E_EXCEPTION ? description.Utf8() : HResultText(hr));
  return result;
}

// Adds the dataset library to the base fixture, whose SetUp runs first. Registration is done by
// calling the library's own export, so creation by ProgID works in the test bodies.
class qvdFiscodata : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    FDataLibrary = ::qvd::test::LoadServerLibrary(QVD_FISCODATA_PATH);
    ASSERT_NE(FDataLibrary, nullptr) << ::dlerror();
    // Found by its exported name, as a registration tool would do, so the test does not link
    // against the library.
    auto doRegister = reinterpret_cast<HRESULT (*)()>(::dlsym(FDataLibrary, "DllRegisterServer"));
    ASSERT_NE(doRegister, nullptr);
    ASSERT_EQ(doRegister(), S_OK);
  }

  /// A new control whose exception log goes to the test's folder.
  TqvdComPtr<IFiscodata> NewControl() {
    auto control = CreateComObject<IFiscodata>("Fiscodata.Fiscodata");
    // EXPECT is used here and in ReadyControl because gtest's ASSERT macros can only return from
    // functions that return void.
    EXPECT_EQ(control->put_DiretorioLogErro(TqvdBStr(FLogs.Path()).Get()), S_OK);
    return control;
  }
  /// A control with the batch mapping file and its datasets.
  TqvdComPtr<IFiscodata> ReadyControl() {
    // ConfigSection keeps its default, XMLENVIO, and IdLote is "1" to match ExpectedBatch("1").
    // The mapping file must be set before CreateDatasets, which fails when that file is missing.
    auto control = NewControl();
    EXPECT_EQ(control->put_MappingFileName(TqvdBStr(kMapping).Get()), S_OK);
    EXPECT_EQ(control->put_IdLote(TqvdBStr("1").Get()), S_OK);
    EXPECT_EQ(control->CreateDatasets(), S_OK);
    return control;
  }

  /// The failure's description, with the error object's source and GUID checked.
  static std::string Failure(HRESULT aHr, HRESULT aExpected = E_UNEXPECTED) {
    // Compared as unsigned values, because failure codes have the top bit set and would otherwise
    // print as negative numbers.
    EXPECT_EQ(static_cast<uint32_t>(aHr), static_cast<uint32_t>(aExpected));
    TqvdComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it. Call this once per failure
    // and before another COM call; a second call for the same failure would return "no error
    // object".
    if (GetErrorInfo(0, info.Out()) != S_OK)
      return "no error object";
    TqvdBStr description, source;
    GUID guid{};
    info->GetDescription(description.Out());
    info->GetSource(source.Out());
    info->GetGUID(&guid);
    EXPECT_EQ(source.Utf8(), "Fiscodata.Fiscodata");
    EXPECT_EQ(guid, IFiscodata::Iid);
    return description.Utf8();
  }

  // Runs a getter that returns a string through an out parameter. The wrapper owns and frees that
  // string, so tests can compare plain UTF-8 text in one expression.
  static std::string Text(const std::function<HRESULT(BSTR*)>& aGet) {
    TqvdBStr value;
    EXPECT_EQ(aGet(value.Out()), S_OK);
    return value.Utf8();
  }

  // Library handle that the tests use to look up exports without going through COM activation.
  void* FDataLibrary = nullptr;
  TqvdTempDir FLogs;
};

// Checks the registry file's text first, then that the runtime can use those entries: the ProgID
// resolves to the class id, and creation works by either one.
TEST_F(qvdFiscodata, RegistrationWritesTheClassProgIdAndTypeLibrary) {
  std::ifstream in(FRegistry.File());
  std::stringstream text;
  text << in.rdbuf();
  for (const char* expected :
       {"[CLSID\\{AE7D73E6-7A9C-4CA9-8E76-142F8AAF0543}]", "ProgID=Fiscodata.Fiscodata",
        "ThreadingModel=Both", "[ProgID\\Fiscodata.Fiscodata]",
        "[TypeLib\\{E74A963C-4C99-4FC4-A266-7D8035C360FD}]"})
    EXPECT_NE(text.str().find(expected), std::string::npos) << expected;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Fiscodata.Fiscodata", &clsid), S_OK);
  EXPECT_EQ(clsid, CLASS_Fiscodata);

  TqvdComPtr<IFiscodata> byId;
  ASSERT_EQ(CoCreateInstance(CLASS_Fiscodata, nullptr, CLSCTX_INPROC_SERVER, IFiscodata::Iid, byId.OutVoid()),
            S_OK);
  auto byName = NewControl();
  // Two creations must give two separate controls, not one shared instance.
  EXPECT_NE(byId.Get(), byName.Get());
  EXPECT_TRUE(byId.As<IDispatch>());
  EXPECT_TRUE(byId.As<ISupportErrorInfo>());
  EXPECT_FALSE(byId.As<IConnectionPointContainer>()); // no events
}

// Calls the exports directly, so the library's own answers are tested without the runtime in
// between.
TEST_F(qvdFiscodata, ClassObjectAndUnloading) {
  auto getClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(::dlsym(FDataLibrary, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(::dlsym(FDataLibrary, "DllCanUnloadNow"));
  // Starts as a non-null dummy so that the null check below proves the export cleared the pointer
  // on failure.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(getClassObject(kUnknownClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  TqvdComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLASS_Fiscodata, IID_IClassFactory, factory.OutVoid()), S_OK);
  // Holding the class factory does not keep the library loaded; a living control does. The
  // expected sequence is S_OK with the factory, S_FALSE with a control, then S_OK again once the
  // control is released.
  EXPECT_EQ(canUnload(), S_OK);
  TqvdComPtr<IFiscodata> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, IFiscodata::Iid, control.OutVoid()), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  control.Reset();
  EXPECT_EQ(canUnload(), S_OK);
}

// Compares whole sets, so an extra exported symbol fails the test just as a missing one does. It
// reads the binary file and needs no fixture.
TEST(qvdFiscodataExports, OnlyTheEntryPointsAreVisible) {
  EXPECT_EQ(::qvd::test::DynamicSymbols(QVD_FISCODATA_PATH),
            (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                   "DllUnregisterServer"}));
}

TEST(qvdFiscodataTypeLibrary, TypeDescriptionMatchesTheCommittedOne) {
  // The count catches an added or dropped member even when the description file is regenerated in
  // the same run.
  EXPECT_EQ(IFiscodata::MemberTable().size(), 42u);
  const std::string actual = DescribeInterface<IFiscodata>();
  const std::string goldenPath = std::string(QVD_SOURCE_DIR) + "/tests/dataset/ocx/IFiscodata.golden.txt";
  // The variable only has to exist; its value is not looked at. The stream closes with the
  // statement, so the comparison below then reads the file just written and passes.
  if (std::getenv("QVD_UPDATE_GOLDEN"))
    std::ofstream(goldenPath) << actual;
  EXPECT_EQ(actual, ReadTestFile(goldenPath))
      << "the member list changed: review it and regenerate with QVD_UPDATE_GOLDEN=1";
}

TEST_F(qvdFiscodata, NewControlDefaultsAndItsFirstFailure) {
  // Created directly, because NewControl sets the log folder and would hide its default.
  auto control = CreateComObject<IFiscodata>("Fiscodata.Fiscodata");
  EXPECT_EQ(Text([&](BSTR* v) { return control->get_ConfigSection(v); }), "XMLENVIO");
  EXPECT_EQ(Text([&](BSTR* v) { return control->get_Versao(v); }), "1.00");
  EXPECT_EQ(Text([&](BSTR* v) { return control->get_MappingFileName(v); }), "");
  EXPECT_EQ(Text([&](BSTR* v) { return control->get_IdLote(v); }), "");
  // Starts with the opposite of the expected value, so a getter that wrote nothing would be
  // noticed.
  VARIANT_BOOL rules = VARIANT_TRUE;
  EXPECT_EQ(control->get_ValidaRegrasNegocio(&rules), S_OK);
  EXPECT_EQ(rules, VARIANT_FALSE);
  std::string folder = Text([&](BSTR* v) { return control->get_DiretorioLogErro(v); });
  EXPECT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');

  // Automation's true is -1, but callers may pass 1. The control has to accept it and read back
  // VARIANT_TRUE.
  EXPECT_EQ(control->put_ValidaRegrasNegocio(static_cast<VARIANT_BOOL>(1)), S_OK);
  EXPECT_EQ(control->get_ValidaRegrasNegocio(&rules), S_OK);
  EXPECT_EQ(rules, VARIANT_TRUE);
  EXPECT_EQ(control->put_DiretorioLogErro(TqvdBStr(FLogs.Path()).Get()), S_OK);
  EXPECT_EQ(Text([&](BSTR* v) { return control->get_DiretorioLogErro(v); }), FLogs.Path());
  // The first failure of a new control, logged in the folder just set.
  int32_t count = 7;
  EXPECT_EQ(Failure(control->Count(&count)),
            "Lista de datasets não criada. Utilize o método CreateDataSets.");
  EXPECT_NE(
      ReadTestFile(FLogs.Path() + "/NFCom_exception.log").find("EqvdNFComDataSetNaoEncontradoException"),
      std::string::npos);
  EXPECT_EQ(control->put_ConfigSection(TqvdBStr("OUTRA").Get()), S_OK);
  EXPECT_EQ(Text([&](BSTR* v) { return control->get_ConfigSection(v); }), "OUTRA");
  EXPECT_EQ(control->put_Versao(TqvdBStr("2.00").Get()), S_OK);
  EXPECT_EQ(Text([&](BSTR* v) { return control->get_Versao(v); }), "2.00");
}

// Looks up each table entry by name, checks its id, then invokes it by that id. A getter and a
// setter of one property share a name, so the flags tell them apart.
TEST_F(qvdFiscodata, EveryMemberIsReachableByNameAndById) {
  auto control = NewControl();
  auto dispatch = control.As<IDispatch>();
  for (const auto& member : IFiscodata::MemberTable()) {
    std::u16string name = Utf8ToUtf16(member.Name);
    OLECHAR* names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << member.Name;
    EXPECT_EQ(id, member.Id) << member.Name;
    // Five arguments are meant to be too many for any member. DISP_E_BADPARAMCOUNT then proves
    // that the id was recognised without running the member, so no setup is needed. A new member
    // taking five arguments would need a larger number here.
    std::vector<TqvdVariant> args(5);
    DISPID put = DISPID_PROPERTYPUT;
    const bool isPut = member.Kind == TqvdMemberKind::mkPut;
    DISPPARAMS params{args.data(), isPut ? &put : nullptr, 5, isPut ? 1u : 0u};
    const uint16_t flags = isPut                                  ? DISPATCH_PROPERTYPUT
                           : member.Kind == TqvdMemberKind::mkGet ? DISPATCH_PROPERTYGET
                                                                  : DISPATCH_METHOD;
    TqvdVariant result;
    EXPECT_EQ(dispatch->Invoke(member.Id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT)
        << member.Name;
  }
}

TEST_F(qvdFiscodata, SampleFilledFieldByFieldThroughTheVtable) {
  auto control = ReadyControl();
  // Include opens the batch, the steps open, fill and save its parts, and Save closes it.
  // Assertions are fatal because a refused step would make the later ones fail for misleading
  // reasons.
  ASSERT_EQ(control->Include(), S_OK);
  for (const TStep& step : TSampleSteps().Steps()) {
    const TqvdBStr name(step.Name);
    switch (step.Kind) {
    case TStep::skOpen:
      ASSERT_EQ(control->IncludePart(name.Get()), S_OK) << step.Name;
      break;
    case TStep::skSet:
      ASSERT_EQ(control->SetFieldAsString(name.Get(), TqvdBStr(step.Value).Get()), S_OK) << step.Name;
      break;
    case TStep::skClose:
      ASSERT_EQ(control->SavePart(name.Get()), S_OK) << step.Name;
      break;
    }
  }
  ASSERT_EQ(control->Save(), S_OK);
  EXPECT_EQ(Text([&](BSTR* v) { return control->GetFieldAsString(TqvdBStr("Id").Get(), v); }),
            "NFCom" + kSampleKey);
  // GetCampo reads a field as text like GetFieldAsString; the value is the last digit of the
  // sample key.
  EXPECT_EQ(Text([&](BSTR* v) { return control->GetCampo(TqvdBStr("cDV").Get(), v); }), "9");
  const std::string batch = Text([&](BSTR* v) { return control->LoteNFCom(v); });
  EXPECT_EQ(Canonical(batch), Canonical(ExpectedBatch("1")));

  int32_t count = 0;
  EXPECT_EQ(control->Count(&count), S_OK);
  // The whole sample makes one record, so First is not at the end and a single Next reaches it.
  EXPECT_EQ(count, 1);
  VARIANT_BOOL eof = VARIANT_TRUE;
  EXPECT_EQ(control->First(), S_OK);
  EXPECT_EQ(control->Eof(&eof), S_OK);
  EXPECT_EQ(eof, VARIANT_FALSE);
  EXPECT_EQ(control->Next(), S_OK);
  EXPECT_EQ(control->Eof(&eof), S_OK);
  EXPECT_EQ(eof, VARIANT_TRUE);
  EXPECT_EQ(control->Last(), S_OK);
  EXPECT_EQ(control->Prior(), S_OK);
  // Clears the records but keeps the dataset tree: Count still succeeds and gives 0, instead of
  // failing as it does before CreateDatasets.
  EXPECT_EQ(control->EmptyDatasets(), S_OK);
  EXPECT_EQ(control->Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(qvdFiscodata, SampleFromTx2ByName) {
  auto control = ReadyControl();
  auto dispatch = control.As<IDispatch>();
  // The lower-case name shows that lookup ignores case. The TX2 content itself is passed here,
  // while the host tests pass a file path.
  TqvdVariant batch = CallByName(dispatch.Get(), "loadfromtx2", {TqvdVariant(TSampleSteps().Tx2("1"))});
  // Fatal, because bstrVal below may only be read when the variant really holds a string.
  ASSERT_EQ(batch.vt, VT_BSTR);
  EXPECT_EQ(Canonical(FromBStr(batch.bstrVal)), Canonical(ExpectedBatch("1")));
  EXPECT_EQ(FromBStr(CallByName(dispatch.Get(), "GetFieldAsString", {TqvdVariant("cNF")}).bstrVal),
            "1234567");
}

TEST_F(qvdFiscodata, AmountsTravelAsDoubles) {
  auto control = ReadyControl();
  auto dispatch = control.As<IDispatch>();
  ASSERT_EQ(control->Include(), S_OK);
  ASSERT_EQ(control->IncludePart(TqvdBStr("NFCom").Get()), S_OK);
  const TqvdBStr vNF("vNF");
  ASSERT_EQ(control->SetFieldAsFloat(vNF.Get(), 1234567.89), S_OK);
  double value = 0;
  ASSERT_EQ(control->GetFieldAsFloat(vNF.Get(), &value), S_OK);
  // Compared exactly, with no tolerance, so an amount that lost precision between setting and
  // reading would fail.
  EXPECT_EQ(value, 1234567.89);
  EXPECT_EQ(Text([&](BSTR* v) { return control->GetFieldAsString(vNF.Get(), v); }), "1234567.89");

  // Late bound: an R8 argument as it is, an R4 one coerced; the result is an R8.
  CallByName(dispatch.Get(), "SetFieldAsFloat", {TqvdVariant("vNF"), TqvdVariant(0.1)});
  TqvdVariant read = CallByName(dispatch.Get(), "GetFieldAsFloat", {TqvdVariant("vNF")});
  ASSERT_EQ(read.vt, VT_R8);
  EXPECT_EQ(read.dblVal, 0.1);
  // 0.5 has an exact float form, so widening it to double gives exactly 0.5. With 0.1f the result
  // would differ from 0.1 and the exact comparison below would fail.
  CallByName(dispatch.Get(), "SetFieldAsFloat", {TqvdVariant("vNF"), TqvdVariant(0.5f)});
  EXPECT_EQ(CallByName(dispatch.Get(), "GetFieldAsFloat", {TqvdVariant("vNF")}).dblVal, 0.5);
}

/// The sample's amounts as TX2 gives them (the layout versions aside): field name and text.
std::vector<std::pair<std::string, std::string>> SampleAmounts() {
  std::vector<std::pair<std::string, std::string>> amounts;
  for (const TStep& step : TSampleSteps().Steps()) {
    const size_t point = step.Value.find('.');
    // Keeps set steps whose value is digits and points with something before the point: "111.54"
    // qualifies, while ".5", "12" and "a.b" do not. Names starting with "versao" are dropped
    // because a version such as "1.00" looks like an amount.
    if (step.Kind == TStep::skSet && point != std::string::npos && point > 0 &&
        step.Name.rfind("versao", 0) != 0 && step.Value.find_first_not_of("0123456789.") == std::string::npos)
      amounts.emplace_back(step.Name, step.Value);
  }
  return amounts;
}

// Returns the schema errors of the batch once signed, or an empty text when it validates.
std::string BatchSchemaErrors(const std::string& aBatch) {
  return ::qvd::test::SignedSchemaErrors(aBatch, kNFComNs,
                                         std::string(QVD_ESQUEMAS_DIR) + "/enviNFCom_v1.00.xsd");
}

// The sample from TX2 through the control by name: every amount reads as the number its text says and keeps
// its text in the batch; the loaded batch is edited without First, numbers set through SetFieldAsFloat come
// out in the schema's form (the ICMS group's from its virtual fields too), and the batch validates signed.
TEST_F(qvdFiscodata, SampleAmountsFromTx2ReadAndWrittenByName) {
  auto control = ReadyControl();
  auto dispatch = control.As<IDispatch>();
  auto call = [&](const std::string& aName, std::vector<TqvdVariant> aArgs) {
    return CallByName(dispatch.Get(), aName, std::move(aArgs));
  };
  const TqvdVariant loaded = call("LoadFromTx2", {TqvdVariant(TSampleSteps().Tx2("1"))});
  EXPECT_EQ(Canonical(FromBStr(loaded.bstrVal)), Canonical(ExpectedBatch("1")));
  const auto amounts = SampleAmounts();
  // Guards the loop below: if the filter or the sample changed, fewer amounts could be checked
  // without anyone noticing.
  EXPECT_EQ(amounts.size(), 60u);
  for (const auto& [name, text] : amounts) {
    EXPECT_EQ(FromBStr(call("GetFieldAsString", {TqvdVariant(name)}).bstrVal), text) << name;
    // Exact equality is intended: the control must arrive at the same double that std::stod gives
    // for the text.
    EXPECT_EQ(call("GetFieldAsFloat", {TqvdVariant(name)}).dblVal, std::stod(text)) << name;
  }

  call("Edit", {});
  // Parts open from the outside in, NFCom before det, and are saved further down in the reverse
  // order.
  for (const char* part : {"NFCom", "det"})
    call("EditPart", {TqvdVariant(part)});
  // The batch's Id is set, so its ICMS group is filled again only when it is emptied.
  call("SetFieldAsString", {TqvdVariant("Id"), TqvdVariant("")});
  // Values chosen to show formatting: 18 must gain decimals as 18.00, 0.1234 keeps four, and 0.1 +
  // 0.2, which is slightly more than 0.3 as a double, must come out as 0.30. The field vItem_prod
  // is written as the element vItem.
  const std::pair<const char*, double> numbers[] = {{"vNF", 1234567.89}, {"vBC", 0.5},
                                                    {"pICMS", 18},       {"pFCP", 2.25},
                                                    {"pPIS", 0.1234},    {"vItem_prod", 0.1 + 0.2}};
  for (const auto& [name, value] : numbers)
    call("SetFieldAsFloat", {TqvdVariant(name), TqvdVariant(value)});
  for (const char* part : {"det", "NFCom"})
    call("SavePart", {TqvdVariant(part)});
  call("Save", {});
  const std::string batch = FromBStr(call("LoteNFCom", {}).bstrVal);
  // The vBC and pICMS elements are searched as one text, so their order and adjacency are checked
  // along with their values.
  for (const char* written :
       {"<idLote>1</idLote>", "<vNF>1234567.89</vNF>", "<vBC>0.50</vBC><pICMS>18.00</pICMS>",
        "<pFCP>2.25</pFCP>", "<pPIS>0.1234</pPIS>", "<vItem>0.30</vItem>"})
    EXPECT_NE(batch.find(written), std::string::npos) << written << "\n" << batch;
  EXPECT_EQ(BatchSchemaErrors(batch), "");
}

// A loaded batch is edited as it stands, without First: after a load from TX2, after LoteNFCom of a batch
// filled field by field, after an edit cancelled. The batch keeps the idLote it was loaded with unless the
// host set IdLote.
TEST_F(qvdFiscodata, LoadedBatchIsEditedAndKeepsItsIdLote) {
  const std::string tx2 = TSampleSteps().Tx2("7");
  // One way of reaching a loaded or finished batch, and the idLote the batch must still carry
  // after a further edit.
  struct TCase {
    const char* Name;
    const char* IdLote; // null: never set
    // Runs after CreateDatasets and leaves the batch closed, ready for Edit.
    std::function<void(IFiscodata&)> Prepare;
    const char* Kept;
  };
  auto load = [&](IFiscodata& aControl) {
    // The returned string belongs to the caller and is freed here, since these cases need the
    // load's effect and not its text.
    BSTR batch = nullptr;
    ASSERT_EQ(aControl.LoadFromTx2(TqvdBStr(tx2).Get(), &batch), S_OK);
    SysFreeString(batch);
  };
  // The TX2 text carries idLote 7. It survives when the host sets nothing, gives way to the host's
  // 9, and plays no part in the last case, where the batch is filled by field and the host's 3 is
  // the only number.
  const TCase cases[] = {
      {"after LoadFromTx2", nullptr, load, "7"},
      {"after LoadFromTx2, IdLote set", "9", load, "9"},
      {"after Edit and Cancel", nullptr,
       [&](IFiscodata& aControl) {
         load(aControl);
         ASSERT_EQ(aControl.Edit(), S_OK);
         ASSERT_EQ(aControl.Cancel(), S_OK);
       },
       "7"},
      {"after LoteNFCom of a batch filled by field", "3",
       [&](IFiscodata& aControl) {
         ASSERT_EQ(aControl.Include(), S_OK);
         for (const TStep& step : TSampleSteps().Steps()) {
           const TqvdBStr name(step.Name);
           const HRESULT hr = step.Kind == TStep::skOpen ? aControl.IncludePart(name.Get())
                              : step.Kind == TStep::skSet
                                  ? aControl.SetFieldAsString(name.Get(), TqvdBStr(step.Value).Get())
                                  : aControl.SavePart(name.Get());
           ASSERT_EQ(hr, S_OK) << step.Name;
         }
         ASSERT_EQ(aControl.Save(), S_OK);
         BSTR batch = nullptr;
         ASSERT_EQ(aControl.LoteNFCom(&batch), S_OK);
         SysFreeString(batch);
       },
       "3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // ReadyControl would set IdLote to "1", which would defeat the cases where the host never sets
    // it.
    auto control = NewControl();
    ASSERT_EQ(control->put_MappingFileName(TqvdBStr(kMapping).Get()), S_OK);
    if (c.IdLote) {
      ASSERT_EQ(control->put_IdLote(TqvdBStr(c.IdLote).Get()), S_OK);
    }
    ASSERT_EQ(control->CreateDatasets(), S_OK);
    c.Prepare(*control.Get());
    // A fatal assertion inside Prepare only leaves that function, so the failure has to be checked
    // here to stop the test.
    if (HasFatalFailure())
      return;
    // The streamed part is evaluated only when the assertion fails. Passing the expected code
    // makes Failure simply fetch the error text for the message.
    ASSERT_EQ(control->Edit(), S_OK) << Failure(E_UNEXPECTED);
    const TqvdBStr nfcom("NFCom"), vNF("vNF");
    ASSERT_EQ(control->EditPart(nfcom.Get()), S_OK) << Failure(E_UNEXPECTED);
    ASSERT_EQ(control->SetFieldAsFloat(vNF.Get(), 99.9), S_OK);
    ASSERT_EQ(control->SavePart(nfcom.Get()), S_OK);
    ASSERT_EQ(control->Save(), S_OK);
    const std::string batch = Text([&](BSTR* v) { return control->LoteNFCom(v); });
    EXPECT_NE(batch.find("<idLote>" + std::string(c.Kept) + "</idLote>"), std::string::npos) << batch;
    EXPECT_NE(batch.find("<vNF>99.90</vNF>"), std::string::npos) << batch;
    // The batch already holds its NFCom, so once it is saved a second Include must be refused.
    EXPECT_EQ(Failure(control->Include()), "Não é permitido incluir mais de uma NFCom");
  }
}

// An Edit the facade refuses changes nothing: the next one is refused for the same reason, not as an open
// batch.
TEST_F(qvdFiscodata, RefusedEditLeavesNoOpenBatch) {
  // ReadyControl is not used because its default section does have a batch part. The section must
  // be chosen before CreateDatasets builds the tree from it.
  auto control = NewControl();
  ASSERT_EQ(control->put_MappingFileName(TqvdBStr(kMapping).Get()), S_OK);
  ASSERT_EQ(control->put_ConfigSection(TqvdBStr("XMLNFCOM").Get()), S_OK); // a tree without a batch part
  ASSERT_EQ(control->CreateDatasets(), S_OK);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Failure(control->Edit()), "DataSet enviNFCom não foi encontrado");
}

TEST_F(qvdFiscodata, TypedFieldAccessors) {
  auto control = ReadyControl();
  ASSERT_EQ(control->Include(), S_OK);
  ASSERT_EQ(control->IncludePart(TqvdBStr("NFCom").Get()), S_OK);
  // A text field inside det, so both parts are opened first. One field serves for all types, which
  // shows that each accessor converts to and from the field's text.
  const TqvdBStr field("xObs");
  ASSERT_EQ(control->IncludePart(TqvdBStr("det").Get()), S_OK);

  ASSERT_EQ(control->SetFieldAsInteger(field.Get(), -42), S_OK);
  int32_t integer = 0;
  EXPECT_EQ(control->GetFieldAsInteger(field.Get(), &integer), S_OK);
  EXPECT_EQ(integer, -42);

  VARIANT_BOOL flag = VARIANT_FALSE;
  // Both 1 and -1 count as true: each is stored as "T" and read back as VARIANT_TRUE.
  for (VARIANT_BOOL given : {static_cast<VARIANT_BOOL>(1), VARIANT_TRUE}) {
    ASSERT_EQ(control->SetFieldAsBoolean(field.Get(), given), S_OK);
    EXPECT_EQ(Text([&](BSTR* v) { return control->GetFieldAsString(field.Get(), v); }), "T");
    EXPECT_EQ(control->GetFieldAsBoolean(field.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
  }
  ASSERT_EQ(control->SetFieldAsBoolean(field.Get(), VARIANT_FALSE), S_OK);
  EXPECT_EQ(control->GetFieldAsBoolean(field.Get(), &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);

  // The whole part of a DATE counts days from 30/12/1899 and the fraction is the time of day, so
  // .5 is noon.
  const DATE when{46087.5}; // 06/03/2026 12:00:00
  ASSERT_EQ(control->SetFieldAsDatetime(field.Get(), when), S_OK);
  EXPECT_EQ(Text([&](BSTR* v) { return control->GetFieldAsString(field.Get(), v); }), "06/03/2026 12:00:00");
  DATE read{0};
  EXPECT_EQ(control->GetFieldAsDatetime(field.Get(), &read), S_OK);
  // Allows a few units of rounding, unlike the amount checks, because the date is compared after a
  // trip through text.
  EXPECT_DOUBLE_EQ(read.Value, when.Value);

  // Numbers and dates no field text can hold are refused, and the value stays.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    EXPECT_NE(Failure(control->SetFieldAsFloat(field.Get(), bad)).find("is not a valid floating point value"),
              std::string::npos);
  // Automation dates run from -657434 (01/01/0100) to 2958465 (31/12/9999), so the last two values
  // lie one day outside each end.
  for (double bad : {std::nan(""), 1e300, -657435.0, 2958466.0})
    EXPECT_NE(
        Failure(control->SetFieldAsDatetime(field.Get(), DATE{bad})).find("is not a valid date and time"),
        std::string::npos);
  // The date set before the refused calls must still be there, so a refusal may not clear or
  // partly write the field.
  EXPECT_EQ(Text([&](BSTR* v) { return control->GetFieldAsString(field.Get(), v); }), "06/03/2026 12:00:00");

  ASSERT_EQ(control->SetCampo(field.Get(), TqvdBStr("texto").Get()), S_OK);
  EXPECT_EQ(Failure(control->GetFieldAsInteger(field.Get(), &integer)),
            "'texto' is not a valid integer value");
  VARIANT_BOOL exists = VARIANT_FALSE;
  EXPECT_EQ(control->FieldExists(field.Get(), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  // A missing field is an ordinary answer here: the call succeeds with false, whereas reading that
  // field's value is an error.
  EXPECT_EQ(control->FieldExists(TqvdBStr("semCampo").Get(), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
}

TEST_F(qvdFiscodata, AnErrorLogThatCannotBeWrittenNeverHidesTheError) {
  // Root writes anywhere: a file where the folder should be, and a name longer than a folder's may be.
  std::ofstream(FLogs.Path() + "arquivo") << "x";
  // The first path goes through a regular file as if it were a folder; the second has a
  // 300-character component, over the usual limit of 255. Both fail even for root, which ignores
  // permissions.
  for (const std::string& folder : {FLogs.Path() + "arquivo/", FLogs.Path() + std::string(300, 'n') + "/"}) {
    auto control = CreateComObject<IFiscodata>("Fiscodata.Fiscodata");
    ASSERT_EQ(control->put_DiretorioLogErro(TqvdBStr(folder).Get()), S_OK);
    int32_t count = 0;
    const std::string message = Failure(control->Count(&count));
    // The original error must come first in the message, with the logging problem added after it,
    // so callers still see why their call failed.
    EXPECT_EQ(message.rfind("Lista de datasets não criada. Utilize o método CreateDataSets.", 0), 0u)
        << message;
    EXPECT_NE(message.find("Não foi possível gravar o log no arquivo " + folder + "NFCom_exception.log."),
              std::string::npos)
        << message;
  }
}

TEST_F(qvdFiscodata, FailuresAreErrorResultsWithTheirMessages) {
  auto control = ReadyControl();
  // A non-null dummy, so the check below proves that a failing getter sets its result to null and
  // leaves the caller nothing to free.
  BSTR text = reinterpret_cast<BSTR>(0x1);
  EXPECT_EQ(Failure(control->GetFieldAsString(TqvdBStr("semCampo").Get(), &text)),
            "Campo \"semCampo\" não encontrado");
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(Failure(control->IncludePart(TqvdBStr("semParte").Get())),
            "Parte \"semParte\" não foi encontrada");
  // A part can be edited only while the main dataset is open, and no Edit or Include has been
  // called yet.
  EXPECT_EQ(Failure(control->EditPart(TqvdBStr("det").Get())),
            "Edição não permitida. Abra o dataset principal para edição antes de continuar.");
  EXPECT_EQ(Failure(control->SetFieldAsString(TqvdBStr("cUF").Get(), TqvdBStr("41").Get())),
            "NFCom: Dataset not in edit or insert mode");
  // With the batch open, both Include and Edit are refused. Cancel then closes it, so the load
  // below is judged on its own argument.
  ASSERT_EQ(control->Include(), S_OK);
  EXPECT_EQ(Failure(control->Include()),
            "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.");
  EXPECT_EQ(Failure(control->Edit()),
            "Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
  EXPECT_EQ(control->Cancel(), S_OK);
  EXPECT_EQ(Failure(control->LoadFromTx2(TqvdBStr("").Get(), &text)),
            "O arquivo TX2 \"\" não foi encontrado.");
  EXPECT_EQ(text, nullptr);

  // A null result pointer is refused, not written through.
  EXPECT_EQ(Failure(control->Count(nullptr), E_POINTER), HResultText(E_POINTER));
  EXPECT_EQ(Failure(control->get_ConfigSection(nullptr), E_POINTER), HResultText(E_POINTER));
  EXPECT_EQ(Failure(control->LoteNFCom(nullptr), E_POINTER), HResultText(E_POINTER));

  // A mapping file that does not exist: the tree's own failure, and still no tree afterwards.
  EXPECT_EQ(control->put_MappingFileName(TqvdBStr(FLogs.Path() + "/nada.txt").Get()), S_OK);
  EXPECT_NE(Failure(control->CreateDatasets()), "");
  int32_t count = 0;
  // ReadyControl had already built a tree, so this shows that a failed CreateDatasets leaves none,
  // not the earlier one.
  EXPECT_EQ(Failure(control->Count(&count)),
            "Lista de datasets não criada. Utilize o método CreateDataSets.");
}

} // namespace
} // namespace qvd::dataset
