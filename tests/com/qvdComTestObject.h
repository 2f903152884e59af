// A small automation object over ITestObject, used to drive the runtime the way the libraries do.
#pragma once

#include "qvd/com/qvdAutoObject.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdStrings.h"

namespace qvd::test {

// The member lists name the automation types without their namespace.
using com::BSTR;
using com::DATE;
using com::VARIANT_BOOL;

// These three macros are the input of the include below them, so they must be defined before it.
#define QVD_INTERFACE ITestObject
#define QVD_INTERFACE_IID "{6E2C6B8A-4C1F-4B7E-9D55-0A1B2C3D4E5F}"
#define QVD_MEMBER_LIST "ITestObject.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE ITestEvents
#define QVD_INTERFACE_IID "{6E2C6B8A-4C1F-4B7E-9D55-0A1B2C3D4E60}"
#define QVD_MEMBER_LIST "ITestEvents.def"
#include "qvd/com/qvdDeclareDispInterface.h"

class TTestObject final : public com::TqvdAutoObject<ITestObject, com::TqvdEventSource<ITestEvents>> {
public:
  com::HRESULT Concat(BSTR aLeft, BSTR aRight, BSTR* aResult) override {
    // Both inputs become std::string first, so the result is a new BSTR that the caller must free.
    return com::SafeCall([&] { *aResult = com::ToBStr(com::FromBStr(aLeft) + com::FromBStr(aRight)); },
                         aResult);
  }
  com::HRESULT Add(int32_t aLeft, int32_t aRight, int32_t* aResult) override {
    return com::SafeCall([&] { *aResult = aLeft + aRight; });
  }
  com::HRESULT Negate(VARIANT_BOOL aValue, VARIANT_BOOL* aResult) override {
    // Comparing with VARIANT_FALSE makes every nonzero value count as true: both -1 and 1 negate
    // to false.
    return com::SafeCall([&] { *aResult = com::ToVariantBool(aValue == com::VARIANT_FALSE); });
  }
  com::HRESULT NextDay(DATE aValue, DATE* aResult) override {
    // A DATE counts days with the time as fraction, so 2.5 becomes 3.5 and noon stays noon.
    return com::SafeCall([&] { *aResult = DATE{aValue.Value + 1}; });
  }
  com::HRESULT Half(double aValue, double* aResult) override {
    return com::SafeCall([&] { *aResult = aValue / 2; });
  }
  com::HRESULT Narrow(double aValue, float* aResult) override {
    return com::SafeCall([&] { *aResult = static_cast<float>(aValue); });
  }
  // For "a,b,c" this gives "a", 3 and true. Without a comma, find returns npos, so the first part
  // is the whole text, the count is 1 and the result is false.
  com::HRESULT Split(BSTR aText, BSTR* aFirst, int32_t* aCount, VARIANT_BOOL* aResult) override {
    return com::SafeCall([&] {
      std::string text = com::FromBStr(aText);
      // aFirst is in and out: its old string is released before being replaced, so callers must
      // pass an initialised pointer. The text was copied above, before this release.
      com::SysFreeString(*aFirst);
      *aFirst = com::ToBStr(text.substr(0, text.find(',')));
      *aCount = static_cast<int32_t>(std::count(text.begin(), text.end(), ',') + 1);
      *aResult = com::ToVariantBool(text.find(',') != std::string::npos);
    });
  }
  com::HRESULT Fail(BSTR aMessage) override {
    // The exception is raised inside the lambda, so it reaches SafeCall and not the caller
    // directly.
    return com::SafeCall([&] { throw std::runtime_error(com::FromBStr(aMessage)); });
  }
  com::HRESULT get_Name(BSTR* Value) override {
    return com::SafeCall([&] { *Value = com::ToBStr(FName); }, Value);
  }
  com::HRESULT put_Name(BSTR Value) override {
    // Recorded before the conversion, so it is set even if that fails. The caller owns the string,
    // so the address must not be read through later.
    NameTextSeen = Value;
    return com::SafeCall([&] { FName = com::FromBStr(Value); });
  }
  com::HRESULT get_Self(ITestObject** Value) override {
    // QueryInterface adds a reference, which the caller must release.
    return com::SafeCall([&] { QueryInterface(ITestObject::Iid, reinterpret_cast<void**>(Value)); }, Value);
  }
  com::HRESULT Items(com::IStrings** aResult) override {
    return com::SafeCall([&] { *aResult = com::NewStringsView(FItems); }, aResult);
  }
  com::HRESULT Fire(BSTR aText) override {
    // The text travels as the sole event argument, which a sink reads at index 0.
    return com::SafeCall([&] { RaiseEvent(ITestEvents::OnText, {com::TqvdVariant(com::FromBStr(aText))}); });
  }
  // A null list is replaced by a new one that the caller then owns; an existing list is extended
  // in place and its pointer stays the same.
  com::HRESULT Append(com::IStrings** aList, BSTR aItem) override {
    return com::SafeCall([&] {
      if (!*aList)
        *aList = com::NewStringsView(nullptr);
      int32_t index;
      com::OleCheck((*aList)->Add(aItem, &index));
    });
  }

  com::HRESULT Login(BSTR aUser, BSTR aPassword, VARIANT_BOOL* aResult) override {
    // User "ana" and password "x" match the token "ana:x". While the token is empty no login
    // succeeds, because the joined text holds at least the colon. A mismatch is reported through
    // aResult, not as an error.
    return com::SafeCall([&] {
      *aResult = com::ToVariantBool(com::FromBStr(aUser) + ":" + com::FromBStr(aPassword) == FToken);
    });
  }
  com::HRESULT get_Token(BSTR* Value) override {
    return com::SafeCall([&] { *Value = com::ToBStr(FToken); }, Value);
  }
  com::HRESULT put_Token(BSTR Value) override {
    return com::SafeCall([&] { FToken = com::FromBStr(Value); });
  }

  com::TqvdStringListPtr FItems = std::make_shared<std::vector<std::string>>();
  // The text the last put_Name was handed, as an address only.
  const void* NameTextSeen = nullptr;

private:
  std::string FName;
  std::string FToken;
};

} // namespace qvd::test
