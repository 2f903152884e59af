/*
 * Implements the dataset fields that hold the values of an NFCom XML document, and a helper that
 * flattens a list of texts into one. TRIDudAmlField adds a list of allowed values, XSD decimal
 * conversion and a content check to the plain field; the typed classes fix the field type and add
 * the XML state that RenewXmlFace resets. Renew runs from the base class outwards, so a class
 * resets its own state after the base has taken the new size.
 */
#include "qvd/nfcom/qvdXsdNFComUtils_Fields.h"

#include <algorithm>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdRegional.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComException.h"

namespace qvd::nfcom {

using ::qvd::TqvdFieldType;

namespace {

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative numbers and so
// passing for control characters.
bool NeedsQuotes(const std::string& aItem) {
  return std::any_of(aItem.begin(), aItem.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"'; });
}

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

// Joins the items with commas, quoting where NeedsQuotes asks for it, then trims the ends and
// drops the quotes. The items "a b" and "c" first give "a b",c in quotes and leave as a b,c; an
// empty item adds nothing but its comma, and an empty list gives an empty text.
std::string ExtractXpathText(const std::vector<std::string>& aList) {
  std::string text;
  for (size_t i = 0; i < aList.size(); ++i) {
    if (i > 0)
      text += ',';
    if (!NeedsQuotes(aList[i])) {
      text += aList[i];
      continue;
    }
    text += '"';
    for (char c : aList[i])
      text += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += '"';
  }
  size_t start = 0;
  size_t end = text.size();
  while (start < end && IsBlankOrControl(text[start]))
    ++start;
  while (end > start && IsBlankOrControl(text[end - 1]))
    --end;
  text = text.substr(start, end - start);
  // The quotes go after the trim, so a blank at the edge of a quoted item is still shielded by its
  // quote while the ends are trimmed, and stays in the result.
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return text;
}

IqvdXSDNFComField& XSDNFComFieldOf(::qvd::TqvdField& aField) {
  if (auto* field = dynamic_cast<IqvdXSDNFComField*>(&aField))
    return *field;
  throw ::qvd::Exception("Interface not supported");
}

// ---- TRIDudAmlField

TRIDudAmlField::TRIDudAmlField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName, int aSize)
    : TqvdField(aDataSet, std::move(aFieldName), TqvdFieldType::ftString, aSize) {}

TRIDudAmlField::~TRIDudAmlField() = default;

// Dropping FUtils makes the next GetGovUtils call create the helper again, and with fEnum empty
// ValidarConteudo accepts any text until SetEnum fills it.
void TRIDudAmlField::Renew(int aSize) {
  TqvdField::Renew(aSize);
  FUtils = {};
  fEnum.clear();
  FTpNode.clear();
  FTagXML.clear();
  FGeraTagVazia = false;
  fDica.clear();
  FDecimalPlaces.reset();
}

void TRIDudAmlField::SetAsString(std::string_view aValue) {
  StoreValue(std::string(aValue));
}

double TRIDudAmlField::AsFloat() const {
  if (const std::optional<double> value = ::qvd::TryXsdDecimalToFloat(AsString()))
    return *value;
  return TqvdField::AsFloat();
}

// The number is stored as XSD decimal text, the form AsFloat tries first when it reads the field
// back; FDecimalPlaces, when set, supplies the limits for the decimal places.
void TRIDudAmlField::SetAsFloat(double aValue) {
  SetAsString(FDecimalPlaces ? ::qvd::FloatToXsdDecimal(aValue, FDecimalPlaces->Min, FDecimalPlaces->Max)
                             : ::qvd::FloatToXsdDecimal(aValue, 0, -1));
}

const ::qvd::gov::IqvdGovUtilsClient& TRIDudAmlField::GetGovUtils() {
  if (!FUtils)
    FUtils = CreateGovUtils();
  return FUtils;
}

std::string TRIDudAmlField::GetEnumText() const {
  std::string text;
  for (const std::string& value : fEnum)
    text += value + "\r\n";
  return text;
}

void TRIDudAmlField::SetEnum(const std::string& aValue) {
  ForgetBuilderMark();
  for (std::string& item : GetGovUtils().ParseString(aValue, ","))
    fEnum.push_back(std::move(item));
}

void TRIDudAmlField::ValidarConteudo() {
  if (fEnum.empty())
    return;
  // The round trip through the ANSI code page reduces the text to what that page can hold, and
  // both the comparison and the error message use this form.
  const std::string text = ::qvd::AnsiToUtf8(::qvd::Utf8ToAnsi(AsString()));
  if (text.empty())
    return;
  if (std::any_of(fEnum.begin(), fEnum.end(),
                  [&](const std::string& aAllowed) { return Win1252SameText(text, aAllowed); }))
    return;
  throw EqvdNFComDataSetException::CreateFmt("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s",
                                             {text, FieldName(), DisplayLabel(), GetDica()});
}

// ---- the classes with the XML face

TqvdXSDNFComStringField::TqvdXSDNFComStringField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName,
                                                 int aSize)
    : TQvdXSDNFComCustomStringField(aDataSet, std::move(aFieldName), aSize) {}

void TqvdXSDNFComStringField::Renew(int aSize) {
  TQvdXSDNFComCustomStringField::Renew(aSize);
  RenewXmlFace();
}

TqvdXSDNFComBlobField::TqvdXSDNFComBlobField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName)
    : TqvdField(aDataSet, std::move(aFieldName), TqvdFieldType::ftWideMemo, 0) {}

// The size passed in is ignored and 0 goes to the base, as in the constructor; the integer,
// currency and date classes do the same.
void TqvdXSDNFComBlobField::Renew(int /*aSize*/) {
  TqvdField::Renew(0);
  RenewXmlFace();
}

TQvdXSDNFComIntegerField::TQvdXSDNFComIntegerField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName)
    : TqvdField(aDataSet, std::move(aFieldName), TqvdFieldType::ftInteger, 0) {}

void TQvdXSDNFComIntegerField::Renew(int /*aSize*/) {
  TqvdField::Renew(0);
  RenewXmlFace();
}

TQvdXSDNFComCurrencyField::TQvdXSDNFComCurrencyField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName)
    : TqvdField(aDataSet, std::move(aFieldName), TqvdFieldType::ftCurrency, 0) {}

void TQvdXSDNFComCurrencyField::Renew(int /*aSize*/) {
  TqvdField::Renew(0);
  RenewXmlFace();
}

TQvdXSDNFComDateTimeField::TQvdXSDNFComDateTimeField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName)
    : TqvdField(aDataSet, std::move(aFieldName), TqvdFieldType::ftDateTime, 0) {}

void TQvdXSDNFComDateTimeField::Renew(int /*aSize*/) {
  TqvdField::Renew(0);
  RenewXmlFace();
}

TQvdNFComFieldLink::TQvdNFComFieldLink(::qvd::TqvdDataSet& aDataSet, std::string aFieldName, int aSize)
    : TqvdXSDNFComStringField(aDataSet, std::move(aFieldName), aSize) {
  SetGenerateFieldInXML(false);
}

// The flag is cleared after the base Renew, so nothing the base resets can put the link into the
// XML. The qualified call runs the string field's own setter, whatever a derived class overrides.
void TQvdNFComFieldLink::Renew(int aSize) {
  TqvdXSDNFComStringField::Renew(aSize);
  FBidirecional = false;
  TqvdXSDNFComStringField::SetGenerateFieldInXML(false);
}

TQvdNFComHandleField::TQvdNFComHandleField(::qvd::TqvdDataSet& aDataSet, std::string aFieldName)
    : TQvdXSDNFComIntegerField(aDataSet, std::move(aFieldName)) {
  SetGenerateFieldInXML(false);
}

void TQvdNFComHandleField::Renew(int aSize) {
  TQvdXSDNFComIntegerField::Renew(aSize);
  FDataSetLinkName = nullptr;
  SetGenerateFieldInXML(false);
}

} // namespace qvd::nfcom
