#include "qvd/com/qvdStrings.h"

#include "qvd/com/qvdAutoObject.h"

namespace qvd::com {
namespace {

class TqvdStringsEnum final : public TqvdComObject<IEnumVARIANT> {
public:
  TqvdStringsEnum(TqvdStringListPtr aList, size_t aPosition)
      : FList(std::move(aList)), FPosition(aPosition) {}
  HRESULT Next(ULONG aCount, VARIANT* aItems, ULONG* aFetched) override {
    ULONG fetched = 0;
    try {
      while (fetched < aCount && FPosition < FList->size()) {
        VariantInit(&aItems[fetched]);
        aItems[fetched].vt = VT_BSTR;
        aItems[fetched].bstrVal = ToBStr((*FList)[FPosition++]);
        ++fetched;
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    if (aFetched)
      *aFetched = fetched;
    return fetched == aCount ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG aCount) override {
    FPosition += aCount;
    return FPosition <= FList->size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FPosition = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** aEnum) override {
    if (!aEnum)
      return E_POINTER;
    return MakeComObject<TqvdStringsEnum>(FList, FPosition)
        ->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(aEnum));
  }

private:
  TqvdStringListPtr FList;
  size_t FPosition;
};

class TqvdStrings final : public TqvdAutoObject<IStrings> {
public:
  explicit TqvdStrings(TqvdStringListPtr aList) : FList(std::move(aList)) {}

  HRESULT get_ControlDefault(int32_t aIndex, BSTR* aValue) override { return get_Item(aIndex, aValue); }
  HRESULT put_ControlDefault(int32_t aIndex, BSTR aValue) override { return put_Item(aIndex, aValue); }
  HRESULT get_Count(int32_t* aValue) override {
    return SafeCall([&] { *aValue = static_cast<int32_t>(FList->size()); });
  }
  HRESULT get_Item(int32_t aIndex, BSTR* aValue) override {
    return SafeCall([&] { *aValue = ToBStr(FList->at(Index(aIndex))); }, aValue);
  }
  HRESULT put_Item(int32_t aIndex, BSTR aValue) override {
    return SafeCall([&] { FList->at(Index(aIndex)) = FromBStr(aValue); });
  }
  HRESULT Remove(int32_t aIndex) override {
    return SafeCall([&] { FList->erase(FList->begin() + static_cast<ptrdiff_t>(Index(aIndex))); });
  }
  HRESULT Clear() override {
    return SafeCall([&] { FList->clear(); });
  }
  HRESULT Add(BSTR aItem, int32_t* aResult) override {
    return SafeCall([&] {
      FList->push_back(FromBStr(aItem));
      *aResult = static_cast<int32_t>(FList->size() - 1);
    });
  }
  HRESULT get__NewEnum(IUnknown** aValue) override {
    return SafeCall(
        [&] {
          MakeComObject<TqvdStringsEnum>(FList, 0)->QueryInterface(IID_IUnknown,
                                                                   reinterpret_cast<void**>(aValue));
        },
        aValue);
  }

private:
  size_t Index(int32_t aIndex) const {
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= FList->size())
      throw std::out_of_range("List index out of bounds (" + std::to_string(aIndex) + ")");
    return static_cast<size_t>(aIndex);
  }

  TqvdStringListPtr FList;
};

} // namespace

IStrings* NewStringsView(TqvdStringListPtr aList) {
  if (!aList)
    aList = std::make_shared<std::vector<std::string>>();
  return MakeComObject<TqvdStrings>(std::move(aList)).Detach();
}

std::vector<std::string> StringsToVector(IStrings* aStrings) {
  std::vector<std::string> items;
  if (!aStrings)
    return items;
  int32_t count = 0;
  OleCheck(aStrings->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    TqvdBStr item;
    OleCheck(aStrings->get_Item(i, item.Out()));
    items.push_back(item.Utf8());
  }
  return items;
}

} // namespace qvd::com
