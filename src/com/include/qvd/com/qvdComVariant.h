// qvd COM runtime: VARIANT, the value that late-bound calls carry, with its RAII owner TqvdVariant.
#pragma once

#include <string>
#include <string_view>

#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdUnknown.h"

namespace qvd::com {

struct IDispatch;

enum : VARTYPE {
#define QVD_VARTYPE(aName, aValue) aName = aValue,
#include "qvd/com/qvdVarTypes.def"
#undef QVD_VARTYPE
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int32_t lVal;
    int16_t iVal;
    float fltVal;
    double dblVal;
    double date;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    int32_t* plVal;
    int16_t* piVal;
    float* pfltVal;
    double* pdblVal;
    double* pdate;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
    uint64_t reserved[2];
  };
};

QVD_COM_API void VariantInit(VARIANT* aValue) noexcept;
/// Frees what the VARIANT owns (its BSTR, its interface reference) and leaves it VT_EMPTY.
QVD_COM_API HRESULT VariantClear(VARIANT* aValue) noexcept;
/// Deep copy: a new BSTR, an added reference. A BYREF source is copied as the reference (not dereferenced).
QVD_COM_API HRESULT VariantCopy(VARIANT* aDest, const VARIANT* aSource) noexcept;
/// Converts aSource (BYREF values are read through) to aType into aDest. Texts and numbers convert as
/// Automation does: integers are decimal, Booleans "-1"/"0" or "true"/"false", no locale involved.
/// DISP_E_TYPEMISMATCH when the value has no such form, DISP_E_OVERFLOW when it does not fit.
QVD_COM_API HRESULT VariantChangeType(VARIANT* aDest, const VARIANT* aSource, uint16_t aFlags,
                                      VARTYPE aType) noexcept;

/// Owns one VARIANT.
class QVD_COM_API TqvdVariant : public VARIANT {
public:
  TqvdVariant() noexcept { VariantInit(this); }
  TqvdVariant(int32_t aValue) noexcept : TqvdVariant() { vt = VT_I4, lVal = aValue; }
  TqvdVariant(float aValue) noexcept : TqvdVariant() { vt = VT_R4, fltVal = aValue; }
  TqvdVariant(double aValue) noexcept : TqvdVariant() { vt = VT_R8, dblVal = aValue; }
  TqvdVariant(DATE aValue) noexcept : TqvdVariant() { vt = VT_DATE, date = aValue.Value; }
  TqvdVariant(VARIANT_BOOL aValue) noexcept : TqvdVariant() { vt = VT_BOOL, boolVal = aValue; }
  TqvdVariant(bool aValue) noexcept : TqvdVariant(ToVariantBool(aValue)) {}
  TqvdVariant(std::string_view aUtf8) : TqvdVariant() { vt = VT_BSTR, bstrVal = ToBStr(aUtf8); }
  TqvdVariant(const char* aUtf8) : TqvdVariant(std::string_view(aUtf8)) {}
  /// Adds a reference to the object.
  template <class I>
  requires std::is_base_of_v<IDispatch, I>
  explicit TqvdVariant(I* aObject) noexcept : TqvdVariant() {
    vt = VT_DISPATCH;
    pdispVal = aObject;
    if (aObject)
      aObject->AddRef();
  }
  TqvdVariant(const TqvdVariant& aOther) noexcept : TqvdVariant() { VariantCopy(this, &aOther); }
  TqvdVariant(TqvdVariant&& aOther) noexcept : VARIANT(aOther) { VariantInit(&aOther); }
  TqvdVariant& operator=(const TqvdVariant& aOther) noexcept {
    if (this != &aOther) {
      VariantClear(this);
      VariantCopy(this, &aOther);
    }
    return *this;
  }
  TqvdVariant& operator=(TqvdVariant&& aOther) noexcept {
    if (this != &aOther) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = aOther;
      VariantInit(&aOther);
    }
    return *this;
  }
  ~TqvdVariant() { VariantClear(this); }

  /// The value as text (UTF-8), converted as VariantChangeType does; throws std::runtime_error when it has
  /// none.
  std::string ToText() const;
};

} // namespace qvd::com
