/*
 * Presents a shared vector of strings as an IStrings collection, and copies such a collection back
 * into a vector. Views and their enumerators hold the same list and optional lock by shared
 * pointer, so both outlive the code that made them. Each access takes the lock for itself, so a
 * sequence of calls is not one atomic step.
 */
#include "qvd/com/qvdStrings.h"

#include "qvd/com/qvdAutoObject.h"

namespace qvd::com {
namespace {

// Held for one access to the list; holds nothing for a view without a lock.
std::unique_lock<std::recursive_mutex> Guard(const TqvdObjectLock& aLock) {
  return aLock ? std::unique_lock<std::recursive_mutex>(*aLock) : std::unique_lock<std::recursive_mutex>();
}

// Walks the live list by index, not a snapshot: strings added behind the position are still
// delivered, and a removal before it shifts the rest so that one is passed over.
class TqvdStringsEnum final : public TqvdComObject<IEnumVARIANT> {
public:
  TqvdStringsEnum(TqvdStringListPtr aList, TqvdObjectLock aLock, size_t aPosition)
      : FList(std::move(aList)), FLock(std::move(aLock)), FPosition(aPosition) {}
  // Copies up to aCount strings and advances. With 3 strings and the position at 2, Next(5)
  // fetches 1 and returns S_FALSE.
  HRESULT Next(ULONG aCount, VARIANT* aItems, ULONG* aFetched) override {
    ULONG fetched = 0;
    try {
      const auto guard = Guard(FLock);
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
    const auto guard = Guard(FLock);
    // The position may pass the end: from 2 in a list of 3, Skip(2) gives 4 and S_FALSE. Next then
    // fetches nothing until Reset, unless the list grows.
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
    const auto guard = Guard(FLock);
    // The clone starts at this position and then moves on its own. QueryInterface takes the
    // caller's reference; the temporary pointer drops its own at the end of the statement.
    return MakeComObject<TqvdStringsEnum>(FList, FLock, FPosition)
        ->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(aEnum));
  }

private:
  TqvdStringListPtr FList;
  TqvdObjectLock FLock;
  size_t FPosition;
};

class TqvdStrings final : public TqvdAutoObject<IStrings> {
public:
  TqvdStrings(TqvdStringListPtr aList, TqvdObjectLock aLock)
      : FList(std::move(aList)), FLock(std::move(aLock)) {}

  HRESULT get_ControlDefault(int32_t aIndex, BSTR* aValue) override { return get_Item(aIndex, aValue); }
  HRESULT put_ControlDefault(int32_t aIndex, BSTR aValue) override { return put_Item(aIndex, aValue); }
  HRESULT get_Count(int32_t* aValue) override {
    return SafeCall([&] {
      const auto guard = Guard(FLock);
      *aValue = static_cast<int32_t>(FList->size());
    });
  }
  HRESULT get_Item(int32_t aIndex, BSTR* aValue) override {
    return SafeCall(
        [&] {
          const auto guard = Guard(FLock);
          *aValue = ToBStr(FList->at(Index(aIndex)));
        },
        aValue);
  }
  HRESULT put_Item(int32_t aIndex, BSTR aValue) override {
    return SafeCall([&] {
      // Converted before the lock is taken, so the lock is held briefly and a failed conversion
      // leaves the list as it was.
      std::string value = FromBStr(aValue);
      const auto guard = Guard(FLock);
      FList->at(Index(aIndex)) = std::move(value);
    });
  }
  HRESULT Remove(int32_t aIndex) override {
    return SafeCall([&] {
      const auto guard = Guard(FLock);
      // Later strings move down by one: after Remove(0) on a, b, c, index 0 is b.
      FList->erase(FList->begin() + static_cast<ptrdiff_t>(Index(aIndex)));
    });
  }
  HRESULT Clear() override {
    return SafeCall([&] {
      const auto guard = Guard(FLock);
      FList->clear();
    });
  }
  HRESULT Add(BSTR aItem, int32_t* aResult) override {
    return SafeCall([&] {
      std::string item = FromBStr(aItem);
      const auto guard = Guard(FLock);
      FList->push_back(std::move(item));
      *aResult = static_cast<int32_t>(FList->size() - 1);
    });
  }
  HRESULT get__NewEnum(IUnknown** aValue) override {
    return SafeCall(
        [&] {
          MakeComObject<TqvdStringsEnum>(FList, FLock, 0)
              ->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(aValue));
        },
        aValue);
  }

private:
  // Call with the lock held, or the size may change before the index is used. With 3 strings, 0 to
  // 2 pass, while -1 and 3 throw. The sign is tested first because the cast would turn -1 into a
  // huge number.
  size_t Index(int32_t aIndex) const {
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= FList->size())
      throw std::out_of_range("List index out of bounds (" + std::to_string(aIndex) + ")");
    return static_cast<size_t>(aIndex);
  }

  TqvdStringListPtr FList;
  TqvdObjectLock FLock;
};

} // namespace

// Recursive, so a thread that already holds the lock can still use a view of the list.
TqvdObjectLock NewObjectLock() {
  return std::make_shared<std::recursive_mutex>();
}

// The caller owns the one reference returned. Edits through the view change aList itself; a null
// list gives the view an empty one of its own, and a null lock leaves access unguarded.
IStrings* NewStringsView(TqvdStringListPtr aList, TqvdObjectLock aLock) {
  if (!aList)
    aList = std::make_shared<std::vector<std::string>>();
  return MakeComObject<TqvdStrings>(std::move(aList), std::move(aLock)).Detach();
}

std::vector<std::string> StringsToVector(IStrings* aStrings) {
  std::vector<std::string> items;
  if (!aStrings)
    return items;
  // Read once, while each item is a separate call, so the list should not change during the copy.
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
