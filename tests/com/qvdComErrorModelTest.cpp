// What a host learns from a failed call: the dispatch layer's own failures keep their DISP_E_* code and leave
// an error object that says what was wrong; only a failing member fills EXCEPINFO.
#include <gtest/gtest.h>

#include <fstream>

#include "qvd/com/qvdRegistry.h"
#include "qvdComTestObject.h"
#include "qvdTestRegistry.h"

namespace qvd::test {

using namespace ::qvd::com;
namespace {

// What one Invoke leaves in the places a host can look: the returned code, the argument index, the
// EXCEPINFO description and the thread's error object.
struct TCall {
  HRESULT Result;
  uint32_t ArgErr;
  std::string ExcepInfo;
  std::string ErrorObject;
};

// Invokes a member as a late-bound host does. aArgs is in source order and gets reversed, because
// DISPPARAMS holds the last argument first: Add(1, "x") is passed as {"x", 1}. The raw copies own
// nothing; aArgs keeps the strings alive during the call.
TCall Call(IDispatch* aObject, DISPID aId, uint16_t aFlags, std::vector<TqvdVariant> aArgs) {
  std::vector<VARIANT> raw(aArgs.rbegin(), aArgs.rend());
  // A property put passes its new value as a named argument with this reserved DISPID; other calls
  // have no named arguments.
  DISPID put = DISPID_PROPERTYPUT;
  bool isPut = aFlags & DISPATCH_PROPERTYPUT;
  DISPPARAMS params{raw.data(), isPut ? &put : nullptr, static_cast<uint32_t>(raw.size()), isPut ? 1u : 0u};
  TqvdVariant result;
  EXCEPINFO info{};
  TCall call{};
  // A marker no case here can produce as an index: 99 after the call shows that Invoke did not
  // write the argument index.
  call.ArgErr = 99;
  call.Result = aObject->Invoke(aId, IID_NULL, 0, aFlags, &params, &result, &info, &call.ArgErr);
  // The strings in EXCEPINFO belong to the caller: the description is freed by its wrapper, the
  // other two by the calls below.
  call.ExcepInfo = TqvdBStr::Attach(info.bstrDescription).Utf8();
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  // Taking the description also removes the error object, so one case's message cannot show up in
  // the next.
  call.ErrorObject = TakeErrorDescription();
  return call;
}

TEST(qvdComErrorModel, DispatchFailuresKeepTheirCodeAndExplainThemselves) {
  auto object = MakeComObject<TTestObject>();
  IDispatch* dispatch = static_cast<ITestObject*>(object.Get());
  // ArgErr is an index into the reversed arguments, while the message counts from the left. For
  // Add(1, "x") the bad value is argument 2 in the text and index 0 in ArgErr; for Add("x", 1) it
  // is argument 1 and index 1.
  struct TCase {
    DISPID Id;
    uint16_t Flags;
    std::vector<TqvdVariant> Args;
    HRESULT Expected;
    uint32_t ArgErr; // 99: not written
    const char* ErrorObject;
    const char* ExcepInfo;
  } cases[] = {
      {2,
       DISPATCH_METHOD,
       {1, "x"},
       DISP_E_TYPEMISMATCH,
       0,
       "Type mismatch: argument 2 (aRight) of Add of ITestObject",
       ""},
      {2,
       DISPATCH_METHOD,
       {"x", 1},
       DISP_E_TYPEMISMATCH,
       1,
       "Type mismatch: argument 1 (aLeft) of Add of ITestObject",
       ""},
      {2,
       DISPATCH_METHOD,
       {"9999999999", 1},
       DISP_E_OVERFLOW,
       1,
       "Out of present range: argument 1 (aLeft) of Add of ITestObject",
       ""},
      {2,
       DISPATCH_METHOD,
       {1},
       DISP_E_BADPARAMCOUNT,
       99,
       "Invalid number of parameters: Add of ITestObject takes 2, 1 given",
       ""},
      {77,
       DISPATCH_METHOD,
       {},
       DISP_E_MEMBERNOTFOUND,
       99,
       "Member not found: DISPID 77 of ITestObject has no method or property get",
       ""},
      {7, DISPATCH_METHOD, {"falhou"}, DISP_E_EXCEPTION, 99, "", "falhou"},
      {2, DISPATCH_METHOD, {40, 2}, S_OK, 99, "", ""},
  };
  for (const auto& c : cases) {
    TCall call = Call(dispatch, c.Id, c.Flags, c.Args);
    EXPECT_EQ(call.Result, c.Expected) << c.ErrorObject;
    EXPECT_EQ(call.ArgErr, c.ArgErr) << c.ErrorObject;
    EXPECT_EQ(call.ErrorObject, c.ErrorObject);
    EXPECT_EQ(call.ExcepInfo, c.ExcepInfo) << c.ErrorObject;
  }
}

TEST(qvdComErrorModel, UnknownNameSaysWhichNameOfWhichInterface) {
  auto object = MakeComObject<TTestObject>();
  std::u16string name = u"Nada";
  OLECHAR* names[] = {name.data()};
  DISPID id = 0;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // The id is written on failure as well, replacing the 0 it started with.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_EQ(TakeErrorDescription(), "Unknown name: Nada is not a member of ITestObject");
}

TEST(qvdComErrorModel, CreationFailuresSayWhatWasMissingAndWhere) {
  TqvdTestRegistry registry;
  // Two ways to fail: missing has no registry entry at all, while broken gets an entry below whose
  // library file does not exist.
  CLSID missing = MakeGuid("{6E2C6B8A-9999-4B7E-9D55-0A1B2C3D4E5F}");
  CLSID broken = MakeGuid("{6E2C6B8A-9998-4B7E-9D55-0A1B2C3D4E5F}");
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(TakeErrorDescription(),
            "Class not registered: class {6E2C6B8A-9999-4B7E-9D55-0A1B2C3D4E5F} is not in "
            "the class registry " +
                registry.File() + " (no such file)");
  // The file first appears after a lookup has failed, so the next call has to see the new content
  // and not a remembered absence.
  std::ofstream(registry.File()) << "[CLSID\\{6E2C6B8A-9998-4B7E-9D55-0A1B2C3D4E5F}]\nLibrary="
                                 << registry.Dir() << "/libMissing.so\n";
  EXPECT_EQ(CoCreateInstance(broken, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
  std::string description = TakeErrorDescription();
  // rfind with position 0 is a starts-with test; whatever follows the path in the message is left
  // open.
  EXPECT_EQ(description.rfind(
                "The library of the class could not be loaded: " + registry.Dir() + "/libMissing.so", 0),
            0u)
      << description;
  EXPECT_EQ(object, nullptr);
}

} // namespace
} // namespace qvd::test
