// The runtime's C face: the names a host finds in libqvdcom.so.1, the tables of functions it calls through,
// and the functions themselves. Both headers meet here, so nothing is brought in with a using-directive.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "qvd/com/qvdInterfaces.h"
#include "qvdTestBinaries.h"
#include "qvdTestRegistry.h"
// The C header after the C++ ones, as a mixed host would include them.
#include "qvdcom.h"

namespace qvd::test {
namespace {

// Reads the C header as text, so a newly declared name is tested without a list to update here.
// Matching goes line by line: QVDCOM_API must begin the line, and the name must stand on that same
// line, right before "(" or ";". A declaration broken before its name is not found.
std::set<std::string> HeaderNames() {
  std::ifstream in(QVD_COM_C_HEADER);
  std::stringstream text;
  text << in.rdbuf();
  std::set<std::string> names;
  // "QVDCOM_API <type> Name(" for a function, "QVDCOM_API extern const IID Name;" for an identity.
  std::regex declaration(R"(^QVDCOM_API[^;(]*?\b(\w+)\s*[(;])");
  std::string line;
  while (std::getline(text, line)) {
    std::smatch match;
    if (std::regex_search(line, match, declaration))
      names.insert(match[1]);
  }
  return names;
}

TEST(qvdComCApi, EveryNameOfTheHeaderIsExportedUnderTheSymbolVersion) {
  std::set<std::string> names = HeaderNames();
  // Guards the loop over the names below: a header that cannot be opened, or a pattern that no
  // longer fits, yields few names or none, and the export check would then pass without testing
  // anything.
  ASSERT_GE(names.size(), 20u);
  // Functions and IID objects are both in this sample, so each of the two declaration forms must
  // have been matched.
  for (const char* expected :
       {"CoCreateInstance", "CoGetClassObject", "CLSIDFromProgID", "GetErrorInfo", "SysAllocString",
        "VariantChangeType", "IID_IDispatch", "IID_IConnectionPointContainer", "IID_IConnectionPoint"})
    EXPECT_TRUE(names.count(expected)) << expected;

  std::set<std::string> exported = DynamicSymbols(QVD_COM_RUNTIME_PATH);
  ASSERT_FALSE(exported.empty());
  // In ELF symbol versioning "@@" marks the default version, the one a linker binds a plain name
  // to; a symbol exported with a single "@" would not match.
  for (const auto& name : names)
    EXPECT_TRUE(exported.count(name + "@@QVDCOM_1.0")) << name;
}

TEST(qvdComCApi, FunctionTablesListTheCppOperationsInTheirSlots) {
  // A C table is a struct of function pointers, so a member's offset divided by the pointer size
  // is its slot. Release is third in IUnknown: offset 16 with 8-byte pointers gives slot 2.
  // Interfaces derived from IUnknown repeat its three entries, and their own members start at slot
  // 3.
  constexpr size_t p = sizeof(void*);
  struct TCase {
    const char* Name;
    size_t CppSlot;
    size_t COffset;
  } cases[] = {
      {"QueryInterface", VtableSlot(&com::IUnknown::QueryInterface),
       offsetof(::IUnknownVtbl, QueryInterface)},
      {"AddRef", VtableSlot(&com::IUnknown::AddRef), offsetof(::IUnknownVtbl, AddRef)},
      {"Release", VtableSlot(&com::IUnknown::Release), offsetof(::IUnknownVtbl, Release)},
      {"GetTypeInfoCount", VtableSlot(&com::IDispatch::GetTypeInfoCount),
       offsetof(::IDispatchVtbl, GetTypeInfoCount)},
      {"GetTypeInfo", VtableSlot(&com::IDispatch::GetTypeInfo), offsetof(::IDispatchVtbl, GetTypeInfo)},
      {"GetIDsOfNames", VtableSlot(&com::IDispatch::GetIDsOfNames), offsetof(::IDispatchVtbl, GetIDsOfNames)},
      {"Invoke", VtableSlot(&com::IDispatch::Invoke), offsetof(::IDispatchVtbl, Invoke)},
      {"CreateInstance", VtableSlot(&com::IClassFactory::CreateInstance),
       offsetof(::IClassFactoryVtbl, CreateInstance)},
      {"LockServer", VtableSlot(&com::IClassFactory::LockServer), offsetof(::IClassFactoryVtbl, LockServer)},
      {"GetGUID", VtableSlot(&com::IErrorInfo::GetGUID), offsetof(::IErrorInfoVtbl, GetGUID)},
      {"GetSource", VtableSlot(&com::IErrorInfo::GetSource), offsetof(::IErrorInfoVtbl, GetSource)},
      {"GetDescription", VtableSlot(&com::IErrorInfo::GetDescription),
       offsetof(::IErrorInfoVtbl, GetDescription)},
      {"GetHelpFile", VtableSlot(&com::IErrorInfo::GetHelpFile), offsetof(::IErrorInfoVtbl, GetHelpFile)},
      {"GetHelpContext", VtableSlot(&com::IErrorInfo::GetHelpContext),
       offsetof(::IErrorInfoVtbl, GetHelpContext)},
      {"GetConnectionInterface", VtableSlot(&com::IConnectionPoint::GetConnectionInterface),
       offsetof(::IConnectionPointVtbl, GetConnectionInterface)},
      {"GetConnectionPointContainer", VtableSlot(&com::IConnectionPoint::GetConnectionPointContainer),
       offsetof(::IConnectionPointVtbl, GetConnectionPointContainer)},
      {"Advise", VtableSlot(&com::IConnectionPoint::Advise), offsetof(::IConnectionPointVtbl, Advise)},
      {"Unadvise", VtableSlot(&com::IConnectionPoint::Unadvise), offsetof(::IConnectionPointVtbl, Unadvise)},
      {"EnumConnections", VtableSlot(&com::IConnectionPoint::EnumConnections),
       offsetof(::IConnectionPointVtbl, EnumConnections)},
      {"EnumConnectionPoints", VtableSlot(&com::IConnectionPointContainer::EnumConnectionPoints),
       offsetof(::IConnectionPointContainerVtbl, EnumConnectionPoints)},
      {"FindConnectionPoint", VtableSlot(&com::IConnectionPointContainer::FindConnectionPoint),
       offsetof(::IConnectionPointContainerVtbl, FindConnectionPoint)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.CppSlot, c.COffset / p) << c.Name;
}

TEST(qvdComCApi, PlainNamesReachTheRuntime) {
  const char16_t text[] = u"42";
  BSTR number = ::SysAllocStringLen(text, 2);
  // Length counts UTF-16 units and byte length counts bytes, both without the terminator: "42" is
  // 2 units, 4 bytes.
  EXPECT_EQ(::SysStringLen(number), 2u);
  EXPECT_EQ(::SysStringByteLen(number), 4u);
  ::VARIANT from, to;
  ::VariantInit(&from);
  ::VariantInit(&to);
  from.vt = ::VT_BSTR;
  // The variant takes over the string: VariantClear below frees it, so number gets no
  // SysFreeString of its own.
  from.bstrVal = number;
  EXPECT_EQ(::VariantChangeType(&to, &from, 0, ::VT_I4), ::S_OK);
  EXPECT_EQ(to.vt, ::VT_I4);
  EXPECT_EQ(to.lVal, 42);
  EXPECT_EQ(::VariantClear(&from), ::S_OK);
  EXPECT_EQ(from.vt, ::VT_EMPTY);

  ::CLSID clsid{};
  EXPECT_EQ(::CLSIDFromString(u"{00020400-0000-0000-C000-000000000046}", &clsid), ::S_OK);
  // Compared as raw bytes, so the C and C++ declarations must agree on the layout of an identity
  // as well as on its value.
  EXPECT_EQ(std::memcmp(&clsid, &::IID_IDispatch, sizeof clsid), 0);
  EXPECT_EQ(std::memcmp(&::IID_IUnknown, &com::IID_IUnknown, sizeof clsid), 0);
  EXPECT_EQ(std::memcmp(&::IID_IConnectionPointContainer, &com::IID_IConnectionPointContainer, sizeof clsid),
            0);
  EXPECT_EQ(std::memcmp(&::IID_IConnectionPoint, &com::IID_IConnectionPoint, sizeof clsid), 0);
}

TEST(qvdComCApi, UnknownProgIdSaysWhichNameAndWhichRegistry) {
  TqvdTestRegistry registry;
  // The first pass runs without a registry file, the second with one that holds another ProgID.
  // Both give the same code, and the text "(no such file)" tells them apart.
  for (bool fileExists : {false, true}) {
    // The temporary stream closes at the end of its statement, so the entry is on disk before the
    // lookup.
    if (fileExists)
      std::ofstream(registry.File()) << "[ProgID\\Lib.Other]\nCLSID={6E2C6B8A-0000-4B7E-9D55-0A1B2C3D4E5F}\n";
    ::CLSID clsid{};
    EXPECT_EQ(::CLSIDFromProgID(u"Lib.Missing", &clsid), ::CO_E_CLASSSTRING);
    ::IErrorInfo* info = nullptr;
    // S_OK means that an error object was waiting; it comes with a reference, which Release below
    // gives back.
    ASSERT_EQ(::GetErrorInfo(0, &info), ::S_OK);
    ::BSTR description = nullptr;
    // A method call in C goes through the table and passes the object itself as first argument.
    // The returned string belongs to the caller, hence the copy into text before it is freed.
    info->lpVtbl->GetDescription(info, &description);
    std::u16string text(description, ::SysStringLen(description));
    ::SysFreeString(description);
    info->lpVtbl->Release(info);
    std::string utf8(text.begin(), text.end()); // ASCII here
    EXPECT_NE(utf8.find("\"Lib.Missing\""), std::string::npos) << utf8;
    EXPECT_NE(utf8.find(registry.File()), std::string::npos) << utf8;
    // Compares two booleans: the note must be there exactly when the file is not.
    EXPECT_EQ(utf8.find("(no such file)") != std::string::npos, !fileExists) << utf8;
  }
}

} // namespace
} // namespace qvd::test
