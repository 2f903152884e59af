// qvd foundation: the product model, a schema-driven property bag. A product (TvrProduct) is the in-memory
// form of one XSD complexType and holds named elements in schema order: typed value parts, nested products
// and product lists. Products are created by type name through the "Quibrel" factory, shaped from an XSD,
// written to and read from XML and INI-style text, and copied by prototype (schema) or clone (values too).
//
// None of these classes locks: a product, with everything it holds, is used by one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "qvd/foundation/qvdType.h"
#include "qvd/foundation/qvdVrelDictionary.h"
#include "qvd/foundation/qvdVrelException.h"

namespace qvd {

// Ordinals 0..10 in this order.
enum TvrElementKind : uint8_t {
  ekNone,
  ekObject,
  ekObjectList,
  ekInteger,
  ekString,
  ekFloat,
  ekDateTime,
  ekBoolean,
  ekXML,
  ekBinary,
  ekMemo
};

/// The value of an object part: any object, shared with whoever else holds it.
using TvrObjectRef = std::shared_ptr<void>;
/// The value of a stream part.
using TvrStreamRef = std::shared_ptr<std::iostream>;

/// Root of the product model: names and descriptive texts, all empty when created.
class TvrComponent : public TqvdLoggableObject {
public:
  TvrComponent() = default;
  ~TvrComponent() override = default;
  TvrComponent(const TvrComponent&) = delete;
  TvrComponent& operator=(const TvrComponent&) = delete;

  /// The concrete class's name ("TvrStringPart"), as messages print it.
  virtual const char* ClassName() const { return "TvrComponent"; }

  const std::string& HelpText() const { return FHelpText; }
  void SetHelpText(std::string aValue) { FHelpText = std::move(aValue); }
  const std::string& RepositoryCategory() const { return FRepositoryCategory; }
  void SetRepositoryCategory(std::string aValue) { FRepositoryCategory = std::move(aValue); }
  const std::string& Name() const { return FName; }
  /// The name is set once: when it is not empty (whatever aValue is) throws EvrHashException
  /// "Não se pode renomear um componente".
  void SetName(const std::string& aValue);
  const std::string& Description() const { return FDescription; }
  void SetDescription(std::string aValue) { FDescription = std::move(aValue); }
  const std::string& FactoryName() const { return FFactoryName; }
  virtual void SetFactoryName(const std::string& aValue) { FFactoryName = aValue; }
  const std::string& XSDFile() const { return FXSDFile; }
  virtual void SetXSDFile(const std::string& aValue) { FXSDFile = aValue; }

  /// Does nothing.
  virtual void LoadDefaults(const std::string& aFileName);

  /// A new, empty instance of the same concrete class carrying the schema (names, kind, schema text and
  /// element prototypes), not the values; the caller owns it. A failure to create the instance throws
  /// EvrPrototypeException "Erro ao prototipar classe \"%s\": %s".
  std::unique_ptr<TvrComponent> Prototype() const;
  /// Prototype() as class C (which it is, for any C the component is).
  template <class C> std::unique_ptr<C> PrototypeAs() const;

protected:
  /// Runs the concrete class's parameterless constructor.
  virtual std::unique_ptr<TvrComponent> NewInstance() const = 0;
  /// Copies this class's share of the schema into aTarget (same concrete class); overrides call the base
  /// first, so the copy is built up the class chain.
  virtual void AssignPrototype(TvrComponent& aTarget) const;

private:
  std::string FHelpText;
  std::string FRepositoryCategory;
  std::string FName;
  std::string FDescription;
  std::string FFactoryName;
  std::string FXSDFile;
};

/// Declares the class's name and its parameterless creation.
#define QVD_VR_COMPONENT(Name)                                                                               \
public:                                                                                                      \
  const char* ClassName() const override {                                                                   \
    return #Name;                                                                                            \
  }                                                                                                          \
                                                                                                             \
protected:                                                                                                   \
  std::unique_ptr<TvrComponent> NewInstance() const override {                                               \
    return std::make_unique<Name>();                                                                         \
  }                                                                                                          \
                                                                                                             \
public:

/// A member of a product. In this class every value accessor throws EvrElementConversionException
/// ("o Elemento %s:%s não pode ser convertido para <type>", with Name and class name) and IsEmpty throws
/// EvrElementIsEmptyException: a nested product or list has no value of its own.
class TvrElement : public TvrComponent {
public:
  TvrElementKind Kind() const { return FKind; }
  void SetKind(TvrElementKind aValue) { FKind = aValue; }
  /// When set, the XML writer leaves the element out.
  bool Ignore() const { return FIgnore; }
  void SetIgnore(bool aValue) { FIgnore = aValue; }
  /// Set by every value store; cleared by TvrProduct::ResetChangedFlag.
  bool Changed() const { return FChanged; }
  void SetChanged(bool aValue) { FChanged = aValue; }

  virtual bool GetAsBoolean() const;
  virtual double GetAsDateTime() const;
  virtual double GetAsFloat() const;
  virtual int32_t GetAsInteger() const;
  virtual std::string GetAsString() const;
  virtual TvrObjectRef GetAsObject() const;
  virtual TvrStreamRef GetAsStream() const;
  virtual void SetAsBoolean(bool aValue);
  virtual void SetAsDateTime(double aValue);
  virtual void SetAsFloat(double aValue);
  virtual void SetAsInteger(int32_t aValue);
  virtual void SetAsString(const std::string& aValue);
  virtual void SetAsObject(TvrObjectRef aValue);
  virtual void SetAsStream(TvrStreamRef aValue);
  virtual bool IsEmpty() const;

  /// Stores the zero value of the element's kind (0, empty text, False); other kinds are left unchanged.
  void Erase();

protected:
  void AssignPrototype(TvrComponent& aTarget) const override;
  [[noreturn]] void ConversionError(const char* aTypeName) const;

private:
  TvrElementKind FKind = ekNone;
  bool FIgnore = false;
  bool FChanged = false;
};

/// A value element. Required and Range are carried for the schema, nothing in the library sets them.
class TvrPart : public TvrElement {
public:
  bool Required() const { return FRequired; }
  void SetRequired(bool aValue) { FRequired = aValue; }
  const std::string& Range() const { return FRange; }
  void SetRange(std::string aValue) { FRange = std::move(aValue); }

protected:
  void AssignPrototype(TvrComponent& aTarget) const override;

private:
  bool FRequired = false;
  std::string FRange;
};

/// A part holding one value of type T; SetValue stores it and sets Changed.
template <class T> class TvrValuedPart : public TvrPart {
public:
  const T& GetValue() const { return fValue; }
  void SetValue(T aValue) {
    fValue = std::move(aValue);
    SetChanged(true);
  }

private:
  T fValue{};
};

/// Kind ekInteger. Text is read decimal; AsBoolean reads 1/0 only.
class TvrIntegerPart : public TvrValuedPart<int32_t> {
  QVD_VR_COMPONENT(TvrIntegerPart)
  TvrIntegerPart() { SetKind(ekInteger); }
  std::string GetAsString() const override;
  /// Trimmed; empty stores 0; text that is no 32-bit decimal integer throws EvrElementConversionException
  /// (the Integer message) and leaves the value and Changed as they were.
  void SetAsString(const std::string& aValue) override;
  int32_t GetAsInteger() const override { return GetValue(); }
  void SetAsInteger(int32_t aValue) override { SetValue(aValue); }
  /// 1 is True, 0 False; any other value throws EvrElementConversionException "Somente é aceito 0 ou 1 para
  /// conversão de Integer para valor booleano.".
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool aValue) override { SetValue(aValue ? 1 : 0); }
  bool IsEmpty() const override { return false; }
};

/// Kind ekString. Numbers and dates are read and written in the pt-BR formats.
class TvrStringPart : public TvrValuedPart<std::string> {
  QVD_VR_COMPONENT(TvrStringPart)
  TvrStringPart() { SetKind(ekString); }
  std::string GetAsString() const override { return GetValue(); }
  void SetAsString(const std::string& aValue) override { SetValue(aValue); }
  /// True for "true" in any ASCII case, or "1".
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool aValue) override { SetValue(aValue ? "true" : "false"); }
  int32_t GetAsInteger() const override;
  void SetAsInteger(int32_t aValue) override { SetValue(std::to_string(aValue)); }
  double GetAsFloat() const override;
  void SetAsFloat(double aValue) override;
  double GetAsDateTime() const override;
  void SetAsDateTime(double aValue) override;
  /// Empty when the trimmed text is empty.
  bool IsEmpty() const override;
};

/// Kind ekFloat. Text: general format, 15 significant digits, decimal comma.
class TvrFloatPart : public TvrValuedPart<double> {
  QVD_VR_COMPONENT(TvrFloatPart)
  TvrFloatPart() { SetKind(ekFloat); }
  std::string GetAsString() const override;
  /// Text that does not parse throws EvrElementConversionException (the Float message).
  void SetAsString(const std::string& aValue) override;
  double GetAsFloat() const override { return GetValue(); }
  void SetAsFloat(double aValue) override { SetValue(aValue); }
  /// Truncates toward zero.
  int32_t GetAsInteger() const override;
  void SetAsInteger(int32_t aValue) override { SetValue(aValue); }
  bool IsEmpty() const override { return false; }
};

/// Kind ekDateTime: days since 1899-12-30. A new part holds 0 stored through SetValue, so it starts Changed.
class TvrDateTimePart : public TvrValuedPart<double> {
  QVD_VR_COMPONENT(TvrDateTimePart)
  TvrDateTimePart() {
    SetKind(ekDateTime);
    SetValue(0);
  }
  /// Empty for 0; else "dd/mm/yyyy", followed by " hh:nn:ss" unless the time is midnight.
  std::string GetAsString() const override;
  /// Reads "dd/mm/yyyy", "dd/mm/yyyy hh:nn[:ss]" or "hh:nn[:ss]"; empty stores 0; other text throws
  /// EvrElementConversionException (the TDateTime message) and changes nothing.
  void SetAsString(const std::string& aValue) override;
  double GetAsDateTime() const override { return GetValue(); }
  void SetAsDateTime(double aValue) override { SetValue(aValue); }
  bool IsEmpty() const override { return GetValue() == 0; }
};

/// Kind ekBoolean. Text "true" or "1" (exact case) is True, any other text False.
class TvrBooleanPart : public TvrValuedPart<bool> {
  QVD_VR_COMPONENT(TvrBooleanPart)
  TvrBooleanPart() { SetKind(ekBoolean); }
  std::string GetAsString() const override { return GetValue() ? "true" : "false"; }
  void SetAsString(const std::string& aValue) override { SetValue(aValue == "true" || aValue == "1"); }
  bool GetAsBoolean() const override { return GetValue(); }
  void SetAsBoolean(bool aValue) override { SetValue(aValue); }
  bool IsEmpty() const override { return false; }
};

/// Holds a reference to any object; the object lives as long as some holder keeps it.
class TvrObjectPart : public TvrValuedPart<TvrObjectRef> {
  QVD_VR_COMPONENT(TvrObjectPart)
  TvrObjectRef GetAsObject() const override { return GetValue(); }
  void SetAsObject(TvrObjectRef aValue) override { SetValue(std::move(aValue)); }
  bool IsEmpty() const override { return !GetValue(); }
};

/// Kind ekBinary. Holds a reference to a stream.
class TvrStreamPart : public TvrValuedPart<TvrStreamRef> {
  QVD_VR_COMPONENT(TvrStreamPart)
  TvrStreamPart() { SetKind(ekBinary); }
  TvrStreamRef GetAsStream() const override { return GetValue(); }
  void SetAsStream(TvrStreamRef aValue) override { SetValue(std::move(aValue)); }
  /// Empty when no stream is held or the stream's size is 0.
  bool IsEmpty() const override;
};

/// A product's elements by name, in schema order; the list owns them.
class TvrElementList : public TvrDictionary<std::unique_ptr<TvrElement>> {
public:
  /// Empties aElementList, then adds the prototype of each element in order under the element's Name.
  void CopyTo(TvrElementList& aElementList) const;
  /// The element under aName; EvrItemNotFoundException "Item [%s] não foi encontrado".
  TvrElement* Element(std::string_view aName) const { return GetItems(aName).get(); }
  TvrElement* ElementOfIndex(int aIndex) const { return GetValueOfIndex(aIndex).get(); }
};

/// One XSD complexType's worth of elements. Kind ekObject.
class TvrProduct : public TvrElement {
  QVD_VR_COMPONENT(TvrProduct)
  TvrProduct();
  ~TvrProduct() override;

  const std::string& ComplexTypeName() const { return fComplexTypeName; }
  void SetComplexTypeName(std::string aValue) { fComplexTypeName = std::move(aValue); }
  /// The schema text.
  const std::string& XSD() const { return fXsd; }
  TvrElementList& ElementList() { return *fElementList; }
  const TvrElementList& ElementList() const { return *fElementList; }
  /// The element under aName; EvrItemNotFoundException "Item [%s] não foi encontrado".
  TvrElement* Items(std::string_view aName) const { return fElementList->Element(aName); }
  TvrElement* operator[](std::string_view aName) const { return Items(aName); }

  /// Creates an element of type aElementType named aElementName through this product's factory and adds
  /// it under aElementName (aElementType when the name is empty). When the list already holds that key the
  /// new element is discarded and the held one is returned. A component that is no element throws
  /// EvrElementConversionException.
  TvrElement* CreateElement(const std::string& aElementType, const std::string& aElementName);
  /// Erases the values, then takes the schema (aXsd: a file, cached or on disk, or the schema text itself)
  /// and builds the elements of complexType aComplexTypeName.
  void LoadFromXSD(const std::string& aXsd, const std::string& aComplexTypeName);

  /// Each element's Erase (not descending into nested products).
  void Erase();
  /// Frees every element (a list also frees its items).
  virtual void Clear();
  /// Clears Ignore and Changed of every element, nested ones too.
  void ResetChangedFlag();
  /// A new product of the same kind ("PD_Product" / "PD_ProductList") and name from this product's factory.
  virtual std::unique_ptr<TvrProduct> CreateEmpty() const;
  /// Schema and values; values travel through the XML text, so ignored or empty elements arrive empty.
  virtual std::unique_ptr<TvrProduct> Clone() const;
  /// A flat copy: one string part per element holding its AsString, Changed cleared.
  std::unique_ptr<TvrProduct> CloneObject() const;

  /// The product as XML text; see qvdXMLConverter.h.
  std::string GetAsXML() const;
  /// Fills the elements from XML text, or from the text of the file aValue names.
  void SetAsXML(const std::string& aValue);
  /// "[Name]" then, per element, CRLF and "name=value" (a nested product: its own AsINI).
  std::string AsINI() const;

  void SetXSDFile(const std::string& aValue) override { TvrElement::SetXSDFile(aValue); }

protected:
  void AssignPrototype(TvrComponent& aTarget) const override;
  void SetXSD(std::string aValue) { fXsd = std::move(aValue); }

private:
  std::string fComplexTypeName;
  std::string fXsd;
  std::unique_ptr<TvrElementList> fElementList;
};

using TvrProductItemsDic = TvrDictionary<std::unique_ptr<TvrProduct>>;

/// Repeated products of one item complexType. Kind ekObjectList. Its own element list stays empty when it
/// is loaded from an XSD.
class TvrProductList : public TvrProduct {
  QVD_VR_COMPONENT(TvrProductList)
  TvrProductList() : TvrProductList(true) {}
  /// aAutoFreeList: destroying the list frees its items.
  explicit TvrProductList(bool aAutoFreeList);
  ~TvrProductList() override;

  using TvrProduct::LoadFromXSD;
  /// Sets ComplexTypeName and ItensName, then loads the schema.
  void LoadFromXSD(const std::string& aXsd, const std::string& aComplexTypeName,
                   const std::string& aComplexTypeItensName);

  /// Appends aProduct; under AutoFree the list frees it with the others.
  void AddProduct(TvrProduct* aProduct);
  /// Appends a new item made from the item schema and returns its index. No schema text: EqvdCheckParams
  /// "XSD not found".
  int AddProduct();
  /// Removes the first occurrence of aProduct without freeing it (the caller owns it from then on).
  void RemoveProduct(TvrProduct* aProduct);
  /// Empties the list without freeing anything.
  void RemoveAll();
  /// Frees every item, front to back, and empties the list.
  void FreeList();
  int Count() const { return static_cast<int>(fProductItems.size()); }
  /// Outside 0..Count-1 throws EvrException "Índice fora dos limites (%d)".
  TvrProduct* Item(int aIndex) const;
  /// The first item whose Name equals aProductName without regard to case; none: EqvdInvalidProductException
  /// "Produto %s não foi encontrado".
  TvrProduct* ProductByName(const std::string& aProductName) const;
  /// Its index, or -1.
  int ProductIndex(const std::string& aProductName) const;

  bool AutoFree() const { return FAutoFreeList; }
  void SetAutoFree(bool aValue) { FAutoFreeList = aValue; }
  const std::string& ItensName() const { return fComplexTypeItensName; }
  void SetItensName(std::string aValue) { fComplexTypeItensName = std::move(aValue); }

  void Clear() override;
  std::unique_ptr<TvrProduct> CreateEmpty() const override;
  std::unique_ptr<TvrProduct> Clone() const override;

protected:
  void AssignPrototype(TvrComponent& aTarget) const override;

private:
  std::string fComplexTypeItensName;
  // Ownership is released, not exercised, when an item leaves the list or when the list dies without
  // AutoFree: the items then belong to whoever holds them.
  std::vector<std::unique_ptr<TvrProduct>> fProductItems;
  std::unique_ptr<TvrProductItemsDic> fProductItemsDic;
  bool FAutoFreeList = true;
};

template <class C> std::unique_ptr<C> TvrComponent::PrototypeAs() const {
  std::unique_ptr<TvrComponent> copy = Prototype();
  C* typed = dynamic_cast<C*>(copy.get());
  if (!typed)
    return nullptr;
  copy.release();
  return std::unique_ptr<C>(typed);
}

class TvrComponentFactory;
/// Registers the nine classes in aFactory (the library's start-up does it for "Quibrel").
void RegisterProductModelClasses(TvrComponentFactory& aFactory);

} // namespace qvd
