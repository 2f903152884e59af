// A small automation object over ITestObject, used to drive the runtime the way the libraries do.
#pragma once

#include "qvd/com/qvdAutoObject.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdStrings.h"

namespace qvd::test {

using namespace qvd::com;

#define QVD_INTERFACE ITestObject
#define QVD_INTERFACE_IID "{6E2C6B8A-4C1F-4B7E-9D55-0A1B2C3D4E5F}"
#define QVD_MEMBER_LIST "ITestObject.def"
#include "qvd/com/qvdDeclareInterface.h"

#define QVD_INTERFACE ITestEvents
#define QVD_INTERFACE_IID "{6E2C6B8A-4C1F-4B7E-9D55-0A1B2C3D4E60}"
#define QVD_MEMBER_LIST "ITestEvents.def"
#include "qvd/com/qvdDeclareDispInterface.h"

class TTestObject final : public TqvdAutoObject<ITestObject, TqvdEventSource<ITestEvents>> {
public:
  HRESULT Concat(BSTR aLeft, BSTR aRight, BSTR* aResult) override {
    return SafeCall([&] { *aResult = ToBStr(FromBStr(aLeft) + FromBStr(aRight)); }, aResult);
  }
  HRESULT Add(int32_t aLeft, int32_t aRight, int32_t* aResult) override {
    return SafeCall([&] { *aResult = aLeft + aRight; });
  }
  HRESULT Negate(VARIANT_BOOL aValue, VARIANT_BOOL* aResult) override {
    return SafeCall([&] { *aResult = ToVariantBool(aValue == VARIANT_FALSE); });
  }
  HRESULT NextDay(DATE aValue, DATE* aResult) override {
    return SafeCall([&] { *aResult = DATE{aValue.Value + 1}; });
  }
  HRESULT Half(double aValue, double* aResult) override {
    return SafeCall([&] { *aResult = aValue / 2; });
  }
  HRESULT Narrow(double aValue, float* aResult) override {
    return SafeCall([&] { *aResult = static_cast<float>(aValue); });
  }
  HRESULT Split(BSTR aText, BSTR* aFirst, int32_t* aCount, VARIANT_BOOL* aResult) override {
    return SafeCall([&] {
      std::string text = FromBStr(aText);
      SysFreeString(*aFirst);
      *aFirst = ToBStr(text.substr(0, text.find(',')));
      *aCount = static_cast<int32_t>(std::count(text.begin(), text.end(), ',') + 1);
      *aResult = ToVariantBool(text.find(',') != std::string::npos);
    });
  }
  HRESULT Fail(BSTR aMessage) override {
    return SafeCall([&] { throw std::runtime_error(FromBStr(aMessage)); });
  }
  HRESULT get_Name(BSTR* Value) override {
    return SafeCall([&] { *Value = ToBStr(FName); }, Value);
  }
  HRESULT put_Name(BSTR Value) override {
    return SafeCall([&] { FName = FromBStr(Value); });
  }
  HRESULT get_Self(ITestObject** Value) override {
    return SafeCall([&] { QueryInterface(ITestObject::Iid, reinterpret_cast<void**>(Value)); }, Value);
  }
  HRESULT Items(IStrings** aResult) override {
    return SafeCall([&] { *aResult = NewStringsView(FItems); }, aResult);
  }
  HRESULT Fire(BSTR aText) override {
    return SafeCall([&] { RaiseEvent(ITestEvents::OnText, {TqvdVariant(FromBStr(aText))}); });
  }
  HRESULT Append(IStrings** aList, BSTR aItem) override {
    return SafeCall([&] {
      if (!*aList)
        *aList = NewStringsView(nullptr);
      int32_t index;
      OleCheck((*aList)->Add(aItem, &index));
    });
  }

  HRESULT Login(BSTR aUser, BSTR aPassword, VARIANT_BOOL* aResult) override {
    return SafeCall([&] { *aResult = ToVariantBool(FromBStr(aUser) + ":" + FromBStr(aPassword) == FToken); });
  }
  HRESULT get_Token(BSTR* Value) override {
    return SafeCall([&] { *Value = ToBStr(FToken); }, Value);
  }
  HRESULT put_Token(BSTR Value) override {
    return SafeCall([&] { FToken = FromBStr(Value); });
  }

  TqvdStringListPtr FItems = std::make_shared<std::vector<std::string>>();

private:
  std::string FName;
  std::string FToken;
};

} // namespace qvd::test
