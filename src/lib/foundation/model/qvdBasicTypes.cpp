/*
 * Implements the product model: components, typed parts that convert their value to and from
 * Brazilian-format text, and products and lists that hold such parts as named elements. A schema
 * gives a product its elements, which CreateElement obtains from the factory named by the
 * product's FactoryName; XML then fills in the values. Copies come either from Prototype, which
 * makes a new instance and hands it to the AssignPrototype chain, or from the Clone methods, which
 * build an empty product and load it again. Conversions a class does not offer end in
 * ConversionError. Elements belong to their product and items to their list, so the raw pointers
 * handed out are only borrowed.
 */
#include "qvd/foundation/qvdBasicTypes.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <limits>

#include "qvd/foundation/qvdCache.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/foundation/qvdXMLConverter.h"
#include "qvd/foundation/qvdXSDConverter.h"
#include "qvd/foundation/qvdZeltoFactory.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd {

namespace {

// Decimal only, optional sign, no blanks: the platform's rule for integers from text.
bool TryParseInt32(std::string_view aText, int32_t& aValue) {
  // aValue is written only on success, so a caller's default survives a failed parse.
  size_t i = 0;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-'))
    negative = aText[i++] == '-';
  // Empty text and a sign alone are both refused here.
  if (i == aText.size())
    return false;
  int64_t value = 0;
  for (; i < aText.size(); ++i) {
    if (aText[i] < '0' || aText[i] > '9')
      return false;
    value = value * 10 + (aText[i] - '0');
    // The magnitude may reach 2147483648 because "-2147483648" is valid; the range check after the
    // sign is applied refuses the positive one. Stopping here also keeps the int64_t from
    // overflowing on long digit strings.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
      return false;
  }
  value = negative ? -value : value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    return false;
  aValue = static_cast<int32_t>(value);
  return true;
}

// FloatToStr: general format with 15 significant digits, decimal comma, exponent as "E-5" / "E15".
std::string FloatToStrBR(double aValue) {
  // The exponent is rewritten from the C form: 0.00001 prints as "1E-05" and becomes "1E-5", while
  // 1e15 prints as "1E+15" and becomes "1E15".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15G", aValue);
  std::string text;
  for (const char* p = buffer; *p; ++p) {
    if (*p == '.') {
      text += kDecimalSeparator;
    } else if (*p == 'E') {
      text += 'E';
      ++p;
      // A minus is kept and a plus dropped; the pointer then moves past the sign in either case.
      if (*p == '-')
        text += '-';
      ++p;
      // The p[1] test keeps the last digit even when it is a zero.
      while (*p == '0' && p[1])
        ++p;
      text += p;
      break;
    } else {
      text += *p;
    }
  }
  return text;
}

// Turns the EqvdCheckParams of StrToFloatBR into false, so that each part can report the failure
// as its own conversion error. Other exceptions pass through.
bool TryParseFloatBR(std::string_view aText, double& aValue) {
  try {
    aValue = StrToFloatBR(aText);
    return true;
  } catch (const EqvdCheckParams&) {
    return false;
  }
}

// Day 0 is therefore 30/12/1899, and 01/01/1970 is 25569.
constexpr double kDaysToUnixEpoch = 25569.0;

// Gives the day number of a calendar date. An impossible date such as 30/02 sets aOk to false and
// returns 0, which is also a valid day number, so callers must test aOk.
double EncodeDate(int aYear, unsigned aMonth, unsigned aDay, bool& aOk) {
  using namespace std::chrono;
  const year_month_day ymd{year{aYear}, month{aMonth}, day{aDay}};
  aOk = ymd.ok();
  if (!aOk)
    return 0;
  return static_cast<double>(sys_days(ymd).time_since_epoch().count()) + kDaysToUnixEpoch;
}

// Reads fixed-width-free digits; advances aPos.
bool ReadNumber(std::string_view aText, size_t& aPos, int& aValue, size_t aMaxDigits) {
  // Stops after aMaxDigits even if more digits follow: "123" read with a limit of 2 gives 12 and
  // leaves "3", which then fails the caller's separator check. The small limits in use also keep
  // the int from overflowing.
  const size_t start = aPos;
  aValue = 0;
  while (aPos < aText.size() && aPos - start < aMaxDigits && aText[aPos] >= '0' && aText[aPos] <= '9')
    aValue = aValue * 10 + (aText[aPos++] - '0');
  return aPos > start;
}

// Reads hours and minutes with optional seconds as a fraction of a day: "18:00" gives 64800 /
// 86400 = 0.75. aPos may have moved even when the result is false.
bool ReadTime(std::string_view aText, size_t& aPos, double& aFraction) {
  int h = 0, n = 0, s = 0;
  // The order matters: the bounds check comes before the character is read, and the separator is
  // consumed in the same step.
  if (!ReadNumber(aText, aPos, h, 2) || aPos >= aText.size() || aText[aPos++] != ':' ||
      !ReadNumber(aText, aPos, n, 2))
    return false;
  if (aPos < aText.size() && aText[aPos] == ':') {
    ++aPos;
    if (!ReadNumber(aText, aPos, s, 2))
      return false;
  }
  if (h > 23 || n > 59 || s > 59)
    return false;
  aFraction = (h * 3600.0 + n * 60.0 + s) / 86400.0;
  return true;
}

// StrToDateTime under the pt-BR settings: "dd/mm/yyyy", "dd/mm/yyyy hh:nn[:ss]" or "hh:nn[:ss]".
bool TryParseDateTimeBR(std::string_view aText, double& aValue) {
  const std::string_view text = TrimView(aText);
  size_t pos = 0;
  double date = 0;
  double time = 0;
  // A slash anywhere decides that the text must start with a date; without one it is read as a
  // time alone, on day 0.
  const bool hasDate = text.find('/') != std::string_view::npos;
  if (hasDate) {
    int d = 0, m = 0, y = 0;
    if (!ReadNumber(text, pos, d, 2) || pos >= text.size() || text[pos++] != '/' ||
        !ReadNumber(text, pos, m, 2) || pos >= text.size() || text[pos++] != '/' ||
        !ReadNumber(text, pos, y, 4))
      return false;
    bool ok = false;
    date = EncodeDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d), ok);
    if (!ok)
      return false;
    if (pos == text.size()) {
      aValue = date;
      return true;
    }
    // Exactly one blank may separate date and time, since ReadNumber accepts none.
    if (text[pos++] != ' ')
      return false;
  }
  // Anything left over after the time makes the whole text invalid.
  if (!ReadTime(text, pos, time) || pos != text.size())
    return false;
  // Before day 0 the fraction counts away from zero, so the time is subtracted: 29/12/1899 06:00
  // is -1 - 0.25 = -1.25, whereas 01/01/1970 12:00 is 25569.5.
  aValue = date + (date < 0 ? -time : time);
  return true;
}

// The time is added only when the value has a fraction, so midnight prints as a bare date, which
// TryParseDateTimeBR reads back to the same day.
std::string DateTimeToStrBR(double aValue) {
  std::string text = FormatDateTimeBR("dd/mm/yyyy", aValue);
  double whole = 0;
  if (std::modf(aValue, &whole) != 0)
    text += FormatDateTimeBR(" hh:nn:ss", aValue);
  return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// TvrComponent

void TvrComponent::SetName(const std::string& aValue) {
  // A name can be set once; even setting the same name again throws. An empty name still counts as
  // unnamed.
  if (!FName.empty())
    throw EvrHashException("Não se pode renomear um componente");
  FName = aValue;
}

// Does nothing at this level.
void TvrComponent::LoadDefaults(const std::string& /*aFileName*/) {}

// Only a failure to create the instance is wrapped in EvrPrototypeException; errors thrown while
// copying the settings reach the caller unchanged.
std::unique_ptr<TvrComponent> TvrComponent::Prototype() const {
  std::unique_ptr<TvrComponent> copy;
  try {
    copy = NewInstance();
  } catch (const std::exception& e) {
    throw EvrPrototypeException::CreateFmt("Erro ao prototipar classe \"%s\": %s", {ClassName(), e.what()});
  }
  AssignPrototype(*copy);
  return copy;
}

// Each override calls its parent first and then adds its own fields. The target must be a fresh,
// unnamed instance, because SetName refuses to rename.
void TvrComponent::AssignPrototype(TvrComponent& aTarget) const {
  aTarget.FHelpText = FHelpText;
  aTarget.FRepositoryCategory = FRepositoryCategory;
  aTarget.SetName(FName);
  aTarget.SetFactoryName(FFactoryName);
  aTarget.SetXSDFile(FXSDFile);
}

// ---------------------------------------------------------------------------------------------------------
// TvrElement

void TvrElement::ConversionError(const char* aTypeName) const {
  // Always throws, which is why the getters below can end without returning a value.
  throw EvrElementConversionException::CreateFmt("o Elemento %s:%s não pode ser convertido para %s",
                                                 {Name(), ClassName(), aTypeName});
}

// These base accessors refuse every conversion; a concrete part overrides those it supports.
bool TvrElement::GetAsBoolean() const {
  ConversionError("Boolean");
}
double TvrElement::GetAsDateTime() const {
  ConversionError("TDateTime");
}
double TvrElement::GetAsFloat() const {
  ConversionError("Float");
}
int32_t TvrElement::GetAsInteger() const {
  ConversionError("Integer");
}
std::string TvrElement::GetAsString() const {
  ConversionError("String");
}
TvrObjectRef TvrElement::GetAsObject() const {
  ConversionError("Tobject");
}
TvrStreamRef TvrElement::GetAsStream() const {
  ConversionError("TStream");
}
void TvrElement::SetAsBoolean(bool) {
  ConversionError("Boolean");
}
void TvrElement::SetAsDateTime(double) {
  ConversionError("TDateTime");
}
void TvrElement::SetAsFloat(double) {
  ConversionError("Float");
}
void TvrElement::SetAsInteger(int32_t) {
  ConversionError("Integer");
}
void TvrElement::SetAsString(const std::string&) {
  ConversionError("String");
}
void TvrElement::SetAsObject(TvrObjectRef) {
  ConversionError("TObject");
}
void TvrElement::SetAsStream(TvrStreamRef) {
  ConversionError("TStream");
}

// Throws instead of guessing, so a class must override this before its IsEmpty can be asked.
bool TvrElement::IsEmpty() const {
  throw EvrElementIsEmptyException::CreateFmt("Não foi possível verificar se o elemento %s:%s possui valor",
                                              {Name(), ClassName()});
}

// Resets the value according to the kind, through the setters, so a float part has to accept an
// integer. Kinds not listed, such as objects and lists, are left as they are.
void TvrElement::Erase() {
  switch (FKind) {
  case ekInteger:
  case ekFloat:
    SetAsInteger(0);
    break;
  case ekDateTime:
    // A date-time part takes no integer: zero is stored as the date it is.
    SetAsDateTime(0);
    break;
  case ekString:
  case ekXML:
  case ekMemo:
    SetAsString(std::string());
    break;
  case ekBoolean:
    SetAsBoolean(false);
    break;
  default:
    break;
  }
}

void TvrElement::AssignPrototype(TvrComponent& aTarget) const {
  TvrComponent::AssignPrototype(aTarget);
  // The cast is unchecked: the target has to be an element, as it is when NewInstance creates the
  // same class.
  static_cast<TvrElement&>(aTarget).FKind = FKind;
}

// Copies the constraints of the part but not its value.
void TvrPart::AssignPrototype(TvrComponent& aTarget) const {
  TvrElement::AssignPrototype(aTarget);
  auto& target = static_cast<TvrPart&>(aTarget);
  target.FRequired = FRequired;
  target.FRange = FRange;
}

// ---------------------------------------------------------------------------------------------------------
// The parts

std::string TvrIntegerPart::GetAsString() const {
  return std::to_string(GetValue());
}

void TvrIntegerPart::SetAsString(const std::string& aValue) {
  // Surrounding blanks are ignored and blank text stores 0: " 12 " gives 12, while "1,5" throws.
  const std::string_view text = TrimView(aValue);
  int32_t value = 0;
  if (!text.empty() && !TryParseInt32(text, value))
    ConversionError("Integer");
  SetValue(value);
}

// Any number other than 0 and 1 throws rather than counting as true.
bool TvrIntegerPart::GetAsBoolean() const {
  if (GetValue() == 1)
    return true;
  if (GetValue() == 0)
    return false;
  throw EvrElementConversionException(
      "Somente é aceito 0 ou 1 para conversão de Integer para valor booleano.");
}

// Text that is neither "1" nor "true" is simply false, the empty string included; nothing throws
// here, unlike in the integer part.
bool TvrStringPart::GetAsBoolean() const {
  const std::string& value = GetValue();
  if (value == "1")
    return true;
  return SameText(value, "true");
}

// The text is not trimmed, so " 12" and the empty string both throw.
int32_t TvrStringPart::GetAsInteger() const {
  int32_t value = 0;
  if (!TryParseInt32(GetValue(), value))
    ConversionError("Integer");
  return value;
}

double TvrStringPart::GetAsFloat() const {
  double value = 0;
  if (!TryParseFloatBR(GetValue(), value))
    ConversionError("Float");
  return value;
}

// Keeps 15 significant digits, so a value may not read back bit for bit: 0.1 + 0.2 is stored as
// "0,3".
void TvrStringPart::SetAsFloat(double aValue) {
  SetValue(FloatToStrBR(aValue));
}

// An empty string is neither a date nor a time and throws, whereas the date-time part takes empty
// text as 0.
double TvrStringPart::GetAsDateTime() const {
  double value = 0;
  if (!TryParseDateTimeBR(GetValue(), value))
    ConversionError("TDateTime");
  return value;
}

void TvrStringPart::SetAsDateTime(double aValue) {
  SetValue(DateTimeToStrBR(aValue));
}

// Text made only of blanks counts as empty.
bool TvrStringPart::IsEmpty() const {
  return TrimView(GetValue()).empty();
}

std::string TvrFloatPart::GetAsString() const {
  return FloatToStrBR(GetValue());
}

// The part's value is replaced only after the whole text has parsed; a failure throws first.
void TvrFloatPart::SetAsString(const std::string& aValue) {
  double value = 0;
  if (!TryParseFloatBR(aValue, value))
    ConversionError("Float");
  SetValue(value);
}

int32_t TvrFloatPart::GetAsInteger() const {
  // The fraction is cut towards zero: 2.9 gives 2 and -2.9 gives -2.
  const double value = std::trunc(GetValue());
  // The test is written as a negation so that NaN, which fails both comparisons, is refused too.
  // Casting an out-of-range double would be undefined behaviour.
  if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
    ConversionError("Integer");
  return static_cast<int32_t>(value);
}

// Zero stands for "no date" and gives empty text, matching SetAsString, which stores 0 for blank
// text.
std::string TvrDateTimePart::GetAsString() const {
  return GetValue() == 0 ? std::string() : DateTimeToStrBR(GetValue());
}

void TvrDateTimePart::SetAsString(const std::string& aValue) {
  double value = 0;
  if (!TrimView(aValue).empty() && !TryParseDateTimeBR(aValue, value))
    ConversionError("TDateTime");
  SetValue(value);
}

bool TvrStreamPart::IsEmpty() const {
  const TvrStreamRef& stream = GetValue();
  if (!stream)
    return true;
  // The size is found by seeking to the end, so the read position is saved and put back for
  // whoever is reading the stream. A stream in a failed state reports -1 and counts as empty.
  const auto position = stream->tellg();
  stream->seekg(0, std::ios::end);
  const auto size = stream->tellg();
  stream->seekg(position);
  return size <= 0;
}

// ---------------------------------------------------------------------------------------------------------
// TvrElementList

void TvrElementList::CopyTo(TvrElementList& aElementList) const {
  // The target's former elements are dropped first, so a list must not be copied to itself. Each
  // element is then added as a prototype, in the same order.
  aElementList.Clear();
  for (int i = 0; i < Count(); ++i) {
    const TvrElement* element = ElementOfIndex(i);
    aElementList.Add(element->Name(), element->PrototypeAs<TvrElement>());
  }
}

// ---------------------------------------------------------------------------------------------------------
// TvrProduct

TvrProduct::TvrProduct() : fElementList(std::make_unique<TvrElementList>()) {
  SetKind(ekObject);
}

TvrProduct::~TvrProduct() = default;

// Returns the element now held under the name, which is an older one if the name was taken. The
// product's FactoryName must name a registered factory, otherwise GetItems throws.
TvrElement* TvrProduct::CreateElement(const std::string& aElementType, const std::string& aElementName) {
  std::unique_ptr<TvrComponent> component =
      WorkerFactory().GetItems(FactoryName()).CreateComponent(aElementType, aElementName, "", "");
  // The type is checked while component still owns the object, so a component that is not an
  // element is freed when the exception leaves.
  auto* element = dynamic_cast<TvrElement*>(component.get());
  if (!element)
    throw EvrElementConversionException::CreateFmt("Componente [%s] não é um elemento", {aElementType});
  component.release();
  std::unique_ptr<TvrElement> owned(element);
  // Mirrors the factory, which names a component after its type when no name is given.
  const std::string& key = aElementName.empty() ? aElementType : aElementName;
  // The schema may name a member twice: the first one stays, and the newcomer dies here instead of being
  // handed to callers that would never free it.
  if (fElementList->ContainsKey(key))
    return fElementList->Element(key);
  fElementList->Add(key, std::move(owned));
  return element;
}

// aXsd is either a file name or the schema text itself. Existing elements are reset, not removed,
// before the schema is applied. The text is kept in fXsd because Clone and a list's AddProduct
// need it later.
void TvrProduct::LoadFromXSD(const std::string& aXsd, const std::string& aComplexTypeName) {
  Erase();
  if (CachedFileExists(aXsd)) {
    fXsd = LoadCachedFile(aXsd);
    SetXSDFile(aXsd);
  } else {
    fXsd = aXsd;
  }
  fComplexTypeName = aComplexTypeName;
  LoadProductFromXsd(fXsd, this, aComplexTypeName);
}

// The qualified call bypasses overrides, so a nested product or list is handled by its kind and
// keeps its content.
void TvrProduct::Erase() {
  for (int i = 0; i < fElementList->Count(); ++i)
    fElementList->ElementOfIndex(i)->TvrElement::Erase();
}

void TvrProduct::Clear() {
  fElementList->Clear();
}

void TvrProduct::ResetChangedFlag() {
  // Lists are told apart by kind, so the cast below relies on only TvrProductList objects carrying
  // ekObjectList.
  if (Kind() == ekObjectList) {
    // A list resets its items; its own elements are left as they are.
    const auto& list = static_cast<const TvrProductList&>(*this);
    for (int i = 0; i < list.Count(); ++i)
      list.Item(i)->ResetChangedFlag();
    return;
  }
  for (int i = 0; i < fElementList->Count(); ++i) {
    TvrElement* element = fElementList->ElementOfIndex(i);
    element->SetIgnore(false);
    element->SetChanged(false);
    // Nested products are reset recursively, after their own flags; the unchecked cast needs every
    // element of these two kinds to be a TvrProduct.
    if (element->Kind() == ekObject || element->Kind() == ekObjectList)
      static_cast<TvrProduct*>(element)->ResetChangedFlag();
  }
}

// The factory also sets the copy's FactoryName, without which the copy could not create elements.
// The cast relies on "PD_Product" being registered for TvrProduct.
std::unique_ptr<TvrProduct> TvrProduct::CreateEmpty() const {
  std::unique_ptr<TvrComponent> component =
      WorkerFactory().GetItems(FactoryName()).CreateComponent("PD_Product", Name(), "", "");
  return std::unique_ptr<TvrProduct>(static_cast<TvrProduct*>(component.release()));
}

std::unique_ptr<TvrProduct> TvrProduct::Clone() const {
  std::unique_ptr<TvrProduct> copy = CreateEmpty();
  // The structure must exist before the values are read, so the schema is loaded ahead of the XML.
  copy->LoadFromXSD(fXsd, fComplexTypeName);
  copy->SetAsXML(GetAsXML());
  return copy;
}

// Makes a flat copy without a schema: each element becomes a string part holding its text, so a
// float of 1.5 arrives as "1,5". An element that has no string form makes it throw.
std::unique_ptr<TvrProduct> TvrProduct::CloneObject() const {
  std::unique_ptr<TvrProduct> copy = CreateEmpty();
  for (int i = 0; i < fElementList->Count(); ++i) {
    const TvrElement* element = fElementList->ElementOfIndex(i);
    TvrElement* part = copy->CreateElement("PT_String", element->Name());
    part->SetAsString(element->GetAsString());
    // The copied values are a starting state, not edits, so the flag is cleared after the
    // assignment.
    part->SetChanged(false);
  }
  return copy;
}

std::string TvrProduct::GetAsXML() const {
  return ProductToXml(this);
}

void TvrProduct::SetAsXML(const std::string& aValue) {
  std::error_code ec;
  // Text containing "<" is taken as XML without asking the file system. Passing ec makes an
  // unusable path answer false instead of throwing, and the text then goes to the XML reader.
  if (aValue.find('<') == std::string::npos && std::filesystem::is_regular_file(aValue, ec))
    XmlToProduct(LoadFromFileCached(aValue, false, true), this);
  else
    XmlToProduct(aValue, this);
}

// Lines are joined by CR LF with none at the end; nested products add their own section in place.
// Product P with A=1 and a nested Q with B=2 gives "[P]", "A=1", "[Q]", "B=2".
std::string TvrProduct::AsINI() const {
  std::string text = "[" + Name() + "]";
  for (int i = 0; i < fElementList->Count(); ++i) {
    const TvrElement* element = fElementList->ElementOfIndex(i);
    text += "\r\n";
    if (element->Kind() == ekObject || element->Kind() == ekObjectList)
      text += static_cast<const TvrProduct*>(element)->AsINI();
    else
      text += element->Name() + "=" + element->GetAsString();
  }
  return text;
}

void TvrProduct::AssignPrototype(TvrComponent& aTarget) const {
  TvrElement::AssignPrototype(aTarget);
  auto& target = static_cast<TvrProduct&>(aTarget);
  // Elements are prototyped one by one, so nested products are copied at every depth and nothing
  // is shared with the source.
  fElementList->CopyTo(*target.fElementList);
  target.SetXSDFile(XSDFile());
  target.fXsd = fXsd;
  target.fComplexTypeName = fComplexTypeName;
}

// ---------------------------------------------------------------------------------------------------------
// TvrProductList

TvrProductList::TvrProductList(bool aAutoFreeList)
    : fProductItemsDic(std::make_unique<TvrProductItemsDic>()), FAutoFreeList(aAutoFreeList) {
  // Replaces the ekObject set by the base constructor, which has already run.
  SetKind(ekObjectList);
}

// Without FAutoFreeList the items outlive the list: they are released here, before the vector's
// destructor would delete them, and their holders must free them.
TvrProductList::~TvrProductList() {
  if (!FAutoFreeList)
    RemoveAll();
}

// The item type name is stored for AddProduct, which builds each new item from it.
void TvrProductList::LoadFromXSD(const std::string& aXsd, const std::string& aComplexTypeName,
                                 const std::string& aComplexTypeItensName) {
  SetComplexTypeName(aComplexTypeName);
  fComplexTypeItensName = aComplexTypeItensName;
  TvrProduct::LoadFromXSD(aXsd, aComplexTypeName);
}

// The list takes ownership, so the same pointer must not be added twice nor be owned elsewhere.
void TvrProductList::AddProduct(TvrProduct* aProduct) {
  fProductItems.emplace_back(aProduct);
}

// Appends a new item built from the schema and returns its index, 0 for the first. Later items of
// the same type are copied from a prototype kept in fProductItemsDic instead of being requested
// from the cache again.
int TvrProductList::AddProduct() {
  if (XSD().empty())
    throw EqvdCheckParams("XSD not found");
  std::unique_ptr<TvrProduct> item;
  if (const int index = fProductItemsDic->GetIndexOf(fComplexTypeItensName); index >= 0) {
    item = fProductItemsDic->GetValueOfIndex(index)->PrototypeAs<TvrProduct>();
  } else {
    item = CacheInstance().CreateProductPrototype(XSD(), fComplexTypeItensName);
    // The prototype is taken while the item is untouched, so values the caller sets later do not
    // leak into new items.
    std::unique_ptr<TvrProduct> prototype = item->PrototypeAs<TvrProduct>();
    // The name is copied first because the pointer is moved away in the call that follows.
    const std::string key = prototype->Name();
    fProductItemsDic->Add(key, std::move(prototype));
  }
  fProductItems.push_back(std::move(item));
  return Count() - 1;
}

// Hands ownership back to the caller without deleting the product; a pointer not in the list is
// ignored.
void TvrProductList::RemoveProduct(TvrProduct* aProduct) {
  for (auto it = fProductItems.begin(); it != fProductItems.end(); ++it) {
    if (it->get() == aProduct) {
      (void)it->release();
      // Erasing is harmless to the product only because its pointer was released first. The
      // iterator is invalid afterwards, hence the immediate return.
      fProductItems.erase(it);
      return;
    }
  }
}

// Empties the list but keeps the products alive; FreeList is the counterpart that deletes them.
void TvrProductList::RemoveAll() {
  for (auto& item : fProductItems)
    (void)item.release();
  fProductItems.clear();
}

// Deletes every item, so pointers obtained from Item or ProductByName dangle afterwards.
void TvrProductList::FreeList() {
  for (auto& item : fProductItems)
    item.reset();
  fProductItems.clear();
}

TvrProduct* TvrProductList::Item(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EvrException::CreateFmt("Índice fora dos limites (%d)", {aIndex});
  return fProductItems[static_cast<size_t>(aIndex)].get();
}

// Gives the first match, or -1 when there is none; duplicate names further on are not reached.
int TvrProductList::ProductIndex(const std::string& aProductName) const {
  // Case folding beyond ASCII would need the user's locale; the names here are schema names.
  for (size_t i = 0; i < fProductItems.size(); ++i)
    if (TvrCustomEqualityComparer::Equals(fProductItems[i]->Name(), aProductName))
      return static_cast<int>(i);
  return -1;
}

TvrProduct* TvrProductList::ProductByName(const std::string& aProductName) const {
  const int index = ProductIndex(aProductName);
  if (index < 0)
    throw EqvdInvalidProductException::CreateFmt("Produto %s não foi encontrado", {aProductName});
  return fProductItems[static_cast<size_t>(index)].get();
}

// Items are deleted here even when FAutoFreeList is off; that flag matters only to the destructor.
void TvrProductList::Clear() {
  FreeList();
  TvrProduct::Clear();
}

// Clone casts this result to TvrProductList, so it has to ask for the list type.
std::unique_ptr<TvrProduct> TvrProductList::CreateEmpty() const {
  std::unique_ptr<TvrComponent> component =
      WorkerFactory().GetItems(FactoryName()).CreateComponent("PD_ProductList", Name(), "", "");
  return std::unique_ptr<TvrProduct>(static_cast<TvrProduct*>(component.release()));
}

std::unique_ptr<TvrProduct> TvrProductList::Clone() const {
  std::unique_ptr<TvrProduct> copy = CreateEmpty();
  // The item type name goes along too, because the copy's AddProduct depends on it.
  static_cast<TvrProductList&>(*copy).LoadFromXSD(XSD(), ComplexTypeName(), fComplexTypeItensName);
  copy->SetAsXML(GetAsXML());
  return copy;
}

// Items are not copied: a prototype of a list has its elements and settings but starts with no
// products.
void TvrProductList::AssignPrototype(TvrComponent& aTarget) const {
  TvrProduct::AssignPrototype(aTarget);
  auto& target = static_cast<TvrProductList&>(aTarget);
  target.FAutoFreeList = FAutoFreeList;
  target.fComplexTypeItensName = fComplexTypeItensName;
}

// CreateEmpty and CloneObject ask for some of these names literally, so a renamed entry has to be
// changed there as well.
void RegisterProductModelClasses(TvrComponentFactory& aFactory) {
  // The order is the published registration order (ComponentNames lists it).
  aFactory.RegisterComponent("PD_Product", &ComponentClassOf<TvrProduct>);
  aFactory.RegisterComponent("PD_ProductList", &ComponentClassOf<TvrProductList>);
  aFactory.RegisterComponent("PT_Boolean", &ComponentClassOf<TvrBooleanPart>);
  aFactory.RegisterComponent("PT_String", &ComponentClassOf<TvrStringPart>);
  aFactory.RegisterComponent("PT_Float", &ComponentClassOf<TvrFloatPart>);
  aFactory.RegisterComponent("PT_DateTime", &ComponentClassOf<TvrDateTimePart>);
  aFactory.RegisterComponent("PT_Integer", &ComponentClassOf<TvrIntegerPart>);
  aFactory.RegisterComponent("PT_Object", &ComponentClassOf<TvrObjectPart>);
  aFactory.RegisterComponent("PT_Stream", &ComponentClassOf<TvrStreamPart>);
}

} // namespace qvd
