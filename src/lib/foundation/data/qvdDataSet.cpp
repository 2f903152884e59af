#include "qvd/foundation/qvdDataSet.h"
#include "qvd/foundation/qvdStrUtils.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdRegional.h"

namespace qvd {

namespace {

std::vector<std::string> SplitNames(std::string_view aList) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= aList.size()) {
    size_t end = aList.find(';', start);
    if (end == std::string_view::npos)
      end = aList.size();
    const std::string_view item = TrimChars(aList.substr(start, end - start), kWhiteSpace);
    if (!item.empty())
      result.emplace_back(item);
    start = end + 1;
  }
  return result;
}

// Cuts at a code-point boundary so a limited field never ends in half a UTF-8 sequence.
std::string CutToChars(std::string_view aValue, int aSize) {
  if (aSize <= 0)
    return std::string(aValue);
  size_t chars = 0;
  for (size_t i = 0; i < aValue.size(); ++i) {
    if ((static_cast<unsigned char>(aValue[i]) & 0xC0) != 0x80) {
      if (chars == static_cast<size_t>(aSize))
        return std::string(aValue.substr(0, i));
      ++chars;
    }
  }
  return std::string(aValue);
}

const std::optional<std::string> cNull;

} // namespace

bool IsValidIdent(std::string_view aName) {
  // ASCII only, whatever the process locale: a name is checked for every field of every tree.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (aName.empty() || digit(aName.front()))
    return false;
  return std::all_of(aName.begin(), aName.end(), [&](char c) { return letter(c) || digit(c); });
}

namespace {

// Integers from text: decimal only, optional sign, no blanks.
std::optional<int32_t> ParseInt32(std::string_view aText) {
  if (!aText.empty() && aText.front() == '+')
    aText.remove_prefix(1);
  if (aText.empty() || aText.front() == '+')
    return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(aText.data(), aText.data() + aText.size(), value);
  if (ec != std::errc() || end != aText.data() + aText.size())
    return std::nullopt;
  return value;
}

int32_t TextToInteger(const std::string& aText) {
  if (aText.empty())
    return 0;
  if (auto value = ParseInt32(aText))
    return *value;
  throw EqvdDataSetException::CreateFmt("'%s' is not a valid integer value", {aText});
}

double TextToFloat(const std::string& aText) {
  if (aText.empty())
    return 0;
  try {
    const double value = StrToFloatBR(aText);
    if (std::isfinite(value))
      return value;
  } catch (const EqvdCheckParams&) {
  }
  throw EqvdDataSetException::CreateFmt("'%s' is not a valid floating point value", {aText});
}

// The shortest decimal-comma form that reads back as the same double (15 significant digits first, as the
// class library's FloatToStr does).
std::string FloatToText(double aValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15G", aValue);
  if (std::strtod(buffer, nullptr) != aValue)
    std::snprintf(buffer, sizeof buffer, "%.17G", aValue);
  std::string text = buffer;
  std::replace(text.begin(), text.end(), '.', kDecimalSeparator);
  return text;
}

std::string DateTimeToText(double aValue) {
  const TqvdDateTimeParts parts = DecodeDateTime(aValue);
  if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0 && parts.MilliSecond == 0)
    return FormatDateTimeBR("dd/mm/yyyy", aValue);
  return FormatDateTimeBR("dd/mm/yyyy hh:nn:ss", aValue);
}

// "dd/mm/yyyy", optionally followed by a blank and "hh:nn" or "hh:nn:ss".
double TextToDateTime(const std::string& aText) {
  if (aText.empty())
    return 0;
  auto fail = [&]() { return EqvdDataSetException::CreateFmt("'%s' is not a valid date and time", {aText}); };
  int parts[6] = {0, 0, 0, 0, 0, 0};
  size_t count = 0;
  size_t i = 0;
  const char separators[] = {'/', '/', ' ', ':', ':'};
  while (count < 6) {
    const size_t start = i;
    while (i < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i])) && i - start < 4)
      ++i;
    if (i == start || !ParseInt32(std::string_view(aText).substr(start, i - start)))
      throw fail();
    parts[count++] = *ParseInt32(std::string_view(aText).substr(start, i - start));
    if (i == aText.size())
      break;
    if (count == 6 || aText[i] != separators[count - 1])
      throw fail();
    ++i;
  }
  if (i != aText.size() || (count != 3 && count != 5 && count != 6))
    throw fail();
  const auto [day, month, year, hour, minute, second] =
      std::tuple(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
    throw fail();
  return EncodeDateTime(year, month, day, hour, minute, second);
}

// The form in which a field of aType keeps aValue; empty text on a number or date field is null.
std::optional<std::string> Normalize(TqvdFieldType aType, int aSize, std::string_view aValue) {
  switch (aType) {
  case TqvdFieldType::ftString:
    return CutToChars(aValue, aSize);
  case TqvdFieldType::ftInteger:
    if (aValue.empty())
      return std::nullopt;
    return std::to_string(TextToInteger(std::string(aValue)));
  case TqvdFieldType::ftFloat:
  case TqvdFieldType::ftCurrency: {
    if (aValue.empty())
      return std::nullopt;
    double value = TextToFloat(std::string(aValue));
    if (aType == TqvdFieldType::ftCurrency)
      value = std::round(value * 10000) / 10000;
    return FloatToText(value);
  }
  case TqvdFieldType::ftDateTime:
    if (aValue.empty())
      return std::nullopt;
    return DateTimeToText(TextToDateTime(std::string(aValue)));
  case TqvdFieldType::ftBoolean:
  case TqvdFieldType::ftWideMemo:
    break;
  }
  return std::string(aValue);
}

// Filter expression: term ("or" term)*, term = identifier "=" (number | 'text').
class TFilterParser {
public:
  explicit TFilterParser(std::string_view aText) : FText(aText) {}

  template <class TTerm> std::vector<TTerm> Parse() {
    std::vector<TTerm> terms;
    SkipBlanks();
    if (FPos == FText.size())
      return terms;
    while (true) {
      TTerm term;
      term.FieldName = Identifier();
      SkipBlanks();
      if (FPos >= FText.size() || FText[FPos] != '=')
        throw Fail();
      ++FPos;
      SkipBlanks();
      if (FPos < FText.size() && FText[FPos] == '\'') {
        term.Text = Quoted();
      } else {
        const size_t start = FPos;
        while (FPos < FText.size() && !std::isspace(static_cast<unsigned char>(FText[FPos])))
          ++FPos;
        term.Text = std::string(FText.substr(start, FPos - start));
        term.Number = Number(term.Text);
      }
      terms.push_back(std::move(term));
      SkipBlanks();
      if (FPos == FText.size())
        return terms;
      if (!Keyword("or"))
        throw Fail();
    }
  }

private:
  EqvdDataSetException Fail() const {
    return EqvdDataSetException::CreateFmt("Invalid filter expression: %s", {FText});
  }
  void SkipBlanks() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos])))
      ++FPos;
  }
  std::string Identifier() {
    const size_t start = FPos;
    while (FPos < FText.size() &&
           (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_'))
      ++FPos;
    std::string name(FText.substr(start, FPos - start));
    if (!IsValidIdent(name))
      throw Fail();
    return name;
  }
  std::string Quoted() {
    std::string text;
    ++FPos;
    while (FPos < FText.size()) {
      if (FText[FPos] == '\'') {
        if (FPos + 1 < FText.size() && FText[FPos + 1] == '\'') {
          text += '\'';
          FPos += 2;
          continue;
        }
        ++FPos;
        return text;
      }
      text += FText[FPos++];
    }
    throw Fail();
  }
  double Number(const std::string& aText) const {
    // A plain number: optional sign, digits, optional "." and digits.
    size_t i = (!aText.empty() && (aText[0] == '-' || aText[0] == '+')) ? 1 : 0;
    size_t digits = 0;
    bool point = false;
    for (; i < aText.size(); ++i) {
      if (std::isdigit(static_cast<unsigned char>(aText[i])))
        ++digits;
      else if (aText[i] == '.' && !point)
        point = true;
      else
        throw Fail();
    }
    if (digits == 0)
      throw Fail();
    return std::strtod(aText.c_str(), nullptr);
  }
  bool Keyword(std::string_view aWord) {
    if (FText.size() - FPos <= aWord.size() || !SameText(FText.substr(FPos, aWord.size()), aWord) ||
        !std::isspace(static_cast<unsigned char>(FText[FPos + aWord.size()])))
      return false;
    FPos += aWord.size();
    SkipBlanks();
    return true;
  }

  std::string_view FText;
  size_t FPos = 0;
};

// A stored value read as a number for a numeric filter term; text that is no number never matches.
std::optional<double> StoredNumber(const std::string& aValue) {
  if (auto value = ParseInt32(aValue))
    return *value;
  try {
    return StrToFloatBR(aValue);
  } catch (const EqvdCheckParams&) {
    return std::nullopt;
  }
}

} // namespace

// ----------------------------------------------------------------------------------------------------
// TqvdField

namespace {

// The blocks of freed fields, by size in steps of 16 bytes, kept for the calling thread. Trivially
// destructible, so that a field freed while the thread ends (after the drain below) still finds it, closed.
struct TFieldBlocks {
  static constexpr size_t cStep = 16;
  static constexpr size_t cSizes = 64;
  // Enough for the trees of a few documents alive at once; past it, blocks go back to the heap.
  static constexpr uint32_t cMaxKept = 4096;
  struct TFree {
    TFree* Next;
  };
  TFree* Heads[cSizes];
  uint32_t Counts[cSizes];
  bool Watched;
  bool Closed;
};
thread_local constinit TFieldBlocks tFieldBlocks{};

// Gives the kept blocks back when the thread ends.
struct TFieldBlocksDrain {
  ~TFieldBlocksDrain() {
    TFieldBlocks& blocks = tFieldBlocks;
    blocks.Closed = true;
    for (TFieldBlocks::TFree*& head : blocks.Heads)
      while (head)
        ::operator delete(std::exchange(head, head->Next));
  }
};
thread_local TFieldBlocksDrain tFieldBlocksDrain;

// The sanitizer sees every field's own allocation, so that a use after free is still found.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool cKeepFieldBlocks = false;
#else
constexpr bool cKeepFieldBlocks = true;
#endif

} // namespace

void* TqvdField::operator new(std::size_t aSize) {
  const size_t size = (aSize + TFieldBlocks::cStep - 1) / TFieldBlocks::cStep;
  if (!cKeepFieldBlocks || size >= TFieldBlocks::cSizes)
    return ::operator new(aSize);
  TFieldBlocks& blocks = tFieldBlocks;
  if (TFieldBlocks::TFree* block = blocks.Heads[size]) {
    blocks.Heads[size] = block->Next;
    --blocks.Counts[size];
    return block;
  }
  return ::operator new(size* TFieldBlocks::cStep);
}

void TqvdField::operator delete(void* aBlock, std::size_t aSize) noexcept {
  const size_t size = (aSize + TFieldBlocks::cStep - 1) / TFieldBlocks::cStep;
  TFieldBlocks& blocks = tFieldBlocks;
  if (!aBlock || !cKeepFieldBlocks || size >= TFieldBlocks::cSizes || blocks.Closed ||
      blocks.Counts[size] >= TFieldBlocks::cMaxKept) {
    ::operator delete(aBlock);
    return;
  }
  if (!blocks.Watched) {
    // Touching the drain registers its destructor for this thread.
    static_cast<void>(&tFieldBlocksDrain);
    blocks.Watched = true;
  }
  blocks.Heads[size] = new (aBlock) TFieldBlocks::TFree{blocks.Heads[size]};
  ++blocks.Counts[size];
}

TqvdField::TqvdField(TqvdDataSet& aDataSet, std::string aFieldName, TqvdFieldType aDataType, int aSize)
    : FDataSet(aDataSet), FFieldName(std::move(aFieldName)), FDataType(aDataType), FSize(aSize) {}

void TqvdField::Renew(int aSize) {
  FSize = aSize;
  FDisplayWidth = 20;
  FDisplayLabel.clear();
  FBuilderMark = nullptr;
}

void TqvdField::SetSize(int aSize) {
  if (FDataSet.Active())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an open dataset",
                                          {FDataSet.Name()});
  FSize = aSize;
  FBuilderMark = nullptr;
}

std::string TqvdField::AsString() const {
  return StoredText();
}

const std::string& TqvdField::StoredText() const {
  static const std::string kNone;
  auto rec = FDataSet.CurrentRecord();
  if (!rec)
    return kNone;
  const auto& value = FDataSet.FRecords[*rec][FIndex];
  return value ? *value : kNone;
}

void TqvdField::SetAsString(std::string_view aValue) {
  FDataSet.CurrentValue(FIndex); // the state check comes before any conversion error
  StoreValue(Normalize(FDataType, FSize, aValue));
}

void TqvdField::StoreValue(std::optional<std::string> aValue) {
  std::optional<std::string>& value = FDataSet.CurrentValue(FIndex);
  if (FDataSet.FState == TqvdDataSet::TState::dsEdit)
    FDataSet.FEditUndo.emplace_back(FIndex, std::move(value));
  value = std::move(aValue);
  FDataSet.FieldChanged(FIndex);
}

int32_t TqvdField::AsInteger() const {
  return TextToInteger(AsString());
}

void TqvdField::SetAsInteger(int32_t aValue) {
  SetAsString(std::to_string(aValue));
}

double TqvdField::AsFloat() const {
  return TextToFloat(AsString());
}

void TqvdField::SetAsFloat(double aValue) {
  if (FDataType == TqvdFieldType::ftInteger)
    SetAsString(std::to_string(static_cast<int32_t>(std::llround(aValue))));
  else
    SetAsString(FloatToText(aValue));
}

double TqvdField::AsDateTime() const {
  return TextToDateTime(AsString());
}

void TqvdField::SetAsDateTime(double aValue) {
  SetAsString(DateTimeToText(aValue));
}

bool TqvdField::IsNull() const {
  auto rec = FDataSet.CurrentRecord();
  return !rec || !FDataSet.FRecords[*rec][FIndex];
}

void TqvdField::Clear() {
  StoreValue(std::nullopt);
}

// --------------------------------------------------------------------------------------------------
// TqvdDataSet

TqvdDataSet::TqvdDataSet(std::string aName) {
  if (!aName.empty())
    SetName(std::move(aName));
}

TqvdDataSet::~TqvdDataSet() {
  Unlink();
}

void TqvdDataSet::Unlink() {
  // Both ways, so that neither a master nor a detail keeps a pointer to this one.
  if (TqvdDataSet* master = Master()) {
    auto& details = master->FDetails;
    details.erase(std::remove(details.begin(), details.end(), this), details.end());
    master->FLinkingFieldsValid = false;
  }
  for (TqvdDataSet* detail : FDetails)
    detail->FMasterSource = nullptr;
}

void TqvdDataSet::Renew() {
  Unlink();
  FRecords.clear();
  FState = TState::dsInactive;
  FModified = false;
  FCursor = 0;
  FBof = true;
  FEditUndo.clear();
  FActiveRecord = 0;
  FBeforeInsert = nullptr;
  FOnNewRecord = nullptr;
  FMasterSource = nullptr;
  FMasterFields.clear();
  FIndexFieldNames.clear();
  FMasterFieldList.clear();
  FIndexFieldList.clear();
  FDetails.clear();
  FLinkingFieldsValid = false;
  FFilter = nullptr;
  FFilterText.clear();
  FFilterTerms.clear();
  FFiltered = false;
  FView.clear();
  FViewValid = false;
  FViewPending.reset();
  FViewEpoch = 0;
  FLinkCache = {};
  FLinkIndex = {};
  FLinkStale = 0;
}

void TqvdDataSet::SetName(std::string aName) {
  if (!IsValidIdent(aName))
    throw EqvdDataSetException::CreateFmt("'%s' is not a valid component name", {aName});
  FName = std::move(aName);
}

std::unique_ptr<TqvdField> TqvdDataSet::CreateField(std::string aFieldName, TqvdFieldType aDataType,
                                                    int aSize) {
  return std::make_unique<TqvdField>(*this, std::move(aFieldName), aDataType, aSize);
}

TqvdField& TqvdDataSet::AddField(std::string aFieldName, TqvdFieldType aDataType, int aSize) {
  if (Active())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an open dataset", {FName});
  return AttachField(CreateField(std::move(aFieldName), aDataType, aSize));
}

namespace {

// Eight bytes with "A".."Z" made "a".."z" (LowerChar on each), every other byte unchanged.
uint64_t LowerAscii8(uint64_t aWord) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low = aWord & ~kHigh;
  const uint64_t fromA = low + (0x80 - 'A') * kOnes;
  const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t capitals = fromA & ~pastZ & ~aWord & kHigh;
  return aWord | (capitals >> 2);
}

// The name read eight bytes at a time (a short name zero-filled, a longer one's rest as its last eight
// bytes), folded as SameText compares, then mixed so that the low bits (the slot) and the high ones (the tag)
// both depend on every byte.
uint64_t FoldedHash(std::string_view aName) {
  uint64_t h = 14695981039346656037ull ^ aName.size();
  size_t at = 0;
  auto mix = [&h](uint64_t aWord) {
    h = (h ^ LowerAscii8(aWord)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
  };
  for (; at + 8 <= aName.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, aName.data() + at, 8);
    mix(word);
  }
  if (at < aName.size() && at > 0) {
    uint64_t word;
    std::memcpy(&word, aName.data() + aName.size() - 8, 8);
    mix(word);
  } else if (at < aName.size()) {
    uint64_t word = 0;
    std::memcpy(&word, aName.data(), aName.size());
    mix(word);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

constexpr uint64_t kSlotIndex = 0xFFFFFFFFull;

uint64_t SlotOf(uint64_t aHash, size_t aField) {
  return (aHash & ~kSlotIndex) | static_cast<uint64_t>(aField + 1);
}

} // namespace

TqvdField& TqvdDataSet::AttachField(std::unique_ptr<TqvdField> aField) {
  if (!aField || &aField->FDataSet != this)
    throw EqvdDataSetException::CreateFmt("%s: Field belongs to another dataset", {FName});
  if (Active())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an open dataset", {FName});
  if (!IsValidIdent(aField->FieldName()))
    throw EqvdDataSetException::CreateFmt("'%s' is not a valid component name", {aField->FieldName()});
  const size_t count = FFields.size() + 1;
  if (FFieldSlots.size() < 2 * count)
    ReserveFields(count);
  // One probe finds a field of the same name or the free slot the new one takes.
  const size_t mask = FFieldSlots.size() - 1;
  const uint64_t hash = FoldedHash(aField->FieldName());
  size_t slot = hash & mask;
  for (; FFieldSlots[slot] != 0; slot = (slot + 1) & mask)
    if (((FFieldSlots[slot] ^ hash) & ~kSlotIndex) == 0 &&
        SameText(FFields[(FFieldSlots[slot] & kSlotIndex) - 1]->FieldName(), aField->FieldName()))
      throw EqvdDataSetException::CreateFmt("%s: Duplicate field name '%s'", {FName, aField->FieldName()});
  aField->FIndex = static_cast<int>(FFields.size());
  FFields.push_back(std::move(aField));
  FFieldSlots[slot] = SlotOf(hash, count - 1);
  return *FFields.back();
}

void TqvdDataSet::ReserveFields(size_t aCount) {
  FFields.reserve(aCount);
  if (FFieldSlots.size() >= 2 * aCount)
    return;
  FFieldSlots.assign(std::bit_ceil(std::max<size_t>(16, 4 * aCount)), 0);
  for (size_t i = 0; i < FFields.size(); ++i)
    IndexField(i);
}

void TqvdDataSet::IndexField(size_t aField) {
  const size_t mask = FFieldSlots.size() - 1;
  const uint64_t hash = FoldedHash(FFields[aField]->FieldName());
  size_t slot = hash & mask;
  while (FFieldSlots[slot] != 0)
    slot = (slot + 1) & mask;
  FFieldSlots[slot] = SlotOf(hash, aField);
}

void TqvdDataSet::DetachFields(size_t aFrom, std::vector<std::unique_ptr<TqvdField>>& aFields) {
  if (Active())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an open dataset", {FName});
  if (aFrom >= FFields.size())
    return;
  if (aFrom == 0) {
    std::fill(FFieldSlots.begin(), FFieldSlots.end(), 0);
  } else {
    // The index takes fields in field order, so the last one is the last taken: no field's probe passes its
    // slot, and freeing the slots from the last field back leaves every other field found.
    const size_t mask = FFieldSlots.size() - 1;
    for (size_t i = FFields.size(); i-- > aFrom;) {
      size_t slot = FoldedHash(FFields[i]->FieldName()) & mask;
      while ((FFieldSlots[slot] & kSlotIndex) != i + 1)
        slot = (slot + 1) & mask;
      FFieldSlots[slot] = 0;
    }
  }
  aFields.insert(aFields.end(), std::make_move_iterator(FFields.begin() + static_cast<std::ptrdiff_t>(aFrom)),
                 std::make_move_iterator(FFields.end()));
  FFields.erase(FFields.begin() + static_cast<std::ptrdiff_t>(aFrom), FFields.end());
}

void TqvdDataSet::CreateDataSet() {
  FRecords.clear();
  RecordsChanged(0);
  FState = TState::dsBrowse;
  FModified = false;
  InvalidateView();
  First();
}

TqvdField* TqvdDataSet::FindField(std::string_view aFieldName) const {
  if (FFieldSlots.empty())
    return nullptr;
  const size_t mask = FFieldSlots.size() - 1;
  const uint64_t hash = FoldedHash(aFieldName);
  for (size_t slot = hash & mask; FFieldSlots[slot] != 0; slot = (slot + 1) & mask) {
    if (((FFieldSlots[slot] ^ hash) & ~kSlotIndex) != 0)
      continue;
    TqvdField* field = FFields[(FFieldSlots[slot] & kSlotIndex) - 1].get();
    if (SameText(field->FieldName(), aFieldName))
      return field;
  }
  return nullptr;
}

TqvdField& TqvdDataSet::FieldByName(std::string_view aFieldName) const {
  if (TqvdField* field = FindField(aFieldName))
    return *field;
  throw EqvdDataSetException::CreateFmt("%s: Field '%s' not found", {FName, aFieldName});
}

void TqvdDataSet::DoBeforeInsert() {
  if (FBeforeInsert)
    FBeforeInsert(*this);
}

void TqvdDataSet::InternalInsert() {}

void TqvdDataSet::DoOnNewRecord() {
  if (FOnNewRecord)
    FOnNewRecord(*this);
}

TqvdDataSet* TqvdDataSet::Master() const {
  return FMasterSource ? FMasterSource->DataSet() : nullptr;
}

void TqvdDataSet::SetMasterSource(TqvdDataSource* aMaster, std::string aMasterFields,
                                  std::string aIndexFieldNames) {
  if (aMaster && aMaster->DataSet() == this)
    throw EqvdDataSetException::CreateFmt("%s: Circular datalinks are not allowed", {FName});
  if (TqvdDataSet* master = Master()) {
    auto& details = master->FDetails;
    details.erase(std::remove(details.begin(), details.end(), this), details.end());
    master->FLinkingFieldsValid = false;
  }
  FMasterSource = aMaster;
  FMasterFields = std::move(aMasterFields);
  FIndexFieldNames = std::move(aIndexFieldNames);
  FMasterFieldList = SplitNames(FMasterFields);
  FIndexFieldList = SplitNames(FIndexFieldNames);
  FLinkCache.Valid = false;
  if (TqvdDataSet* master = Master()) {
    master->FDetails.push_back(this);
    master->FLinkingFieldsValid = false;
  }
  ResetView();
}

void TqvdDataSet::SetFilter(TqvdRecordFilter aFilter) {
  FFilter = std::move(aFilter);
  ResetView();
}

void TqvdDataSet::SetFilterText(std::string_view aExpression) {
  FFilterTerms = TFilterParser(aExpression).Parse<TFilterTerm>();
  FFilterText = std::string(aExpression);
  ResetView();
}

void TqvdDataSet::SetFiltered(bool aValue) {
  FFiltered = aValue;
  ResetView();
}

void TqvdDataSet::ResetView() {
  InvalidateView();
  if (Active())
    First();
}

// Column pairs (mine, the master's) of the link; the names were split when the link was set. Fields are
// only added while a dataset is inactive, so the pairs found for the same master and field counts stay right.
const std::vector<std::pair<size_t, size_t>>& TqvdDataSet::LinkColumns() const {
  const TqvdDataSet* master = Master();
  if (FLinkCache.Valid && FLinkCache.Master == master && FLinkCache.FieldCount == FFields.size() &&
      FLinkCache.MasterFieldCount == master->FFields.size())
    return FLinkCache.Columns;
  if (FMasterFieldList.size() != FIndexFieldList.size())
    throw EqvdDataSetException::CreateFmt("%s: Field index out of range", {FName});
  std::vector<std::pair<size_t, size_t>> columns;
  for (size_t i = 0; i < FIndexFieldList.size(); ++i)
    columns.emplace_back(FieldByName(FIndexFieldList[i]).Index(),
                         master->FieldByName(FMasterFieldList[i]).Index());
  FLinkCache = {true, master, FFields.size(), master->FFields.size(), std::move(columns)};
  return FLinkCache.Columns;
}

// What decides whether a record is visible: the master's current record and the link columns, the filter
// terms with their columns, the filter function.
struct TqvdDataSet::TVisibility {
  const TqvdDataSet& DataSet;
  const TqvdDataSet* Master = nullptr;
  const TRecord* MasterRecord = nullptr;
  bool None = false; // a detail whose master has no current record shows nothing
  const std::vector<std::pair<size_t, size_t>>* Link = nullptr;
  std::vector<std::pair<size_t, const TFilterTerm*>> Terms;

  explicit TVisibility(const TqvdDataSet& aDataSet) : DataSet(aDataSet), Master(aDataSet.Master()) {
    if (Master) {
      const std::optional<size_t> masterRec = Master->CurrentRecord();
      if (!masterRec) {
        None = true;
        return;
      }
      MasterRecord = &Master->FRecords[*masterRec];
      Link = &aDataSet.LinkColumns();
    }
    if (aDataSet.FFiltered)
      for (const TFilterTerm& term : aDataSet.FFilterTerms)
        Terms.emplace_back(aDataSet.FieldByName(term.FieldName).Index(), &term);
  }

  bool operator()(size_t aRecord) const {
    static const std::string kEmpty;
    auto text = [](const std::optional<std::string>& aValue) -> const std::string& {
      return aValue ? *aValue : kEmpty;
    };
    const TRecord& record = DataSet.FRecords[aRecord];
    if (Link)
      for (const auto& [mine, theirs] : *Link)
        if (text(record[mine]) != text((*MasterRecord)[theirs]))
          return false;
    if (!Terms.empty() && !std::any_of(Terms.begin(), Terms.end(), [&](const auto& aTerm) {
          const std::string& value = text(record[aTerm.first]);
          if (!aTerm.second->Number)
            return value == aTerm.second->Text;
          const auto number = StoredNumber(value);
          return number && *number == *aTerm.second->Number;
        }))
      return false;
    return !DataSet.FFilter || DataSet.FFilter(DataSet, aRecord);
  }
};

const std::vector<size_t>& TqvdDataSet::View() const {
  if (FViewValid)
    return FView;
  if (FViewPending) {
    // Only one record changed since the list was right: it alone is placed again.
    const size_t record = *FViewPending;
    FViewPending.reset();
    TVisibility visible(*this);
    auto at = std::lower_bound(FView.begin(), FView.end(), record);
    // A row edited where it stays shown (every row, as a document's items are completed) moves nothing:
    // taking it out and back would move the rows after it twice.
    const bool listed = at != FView.end() && *at == record;
    const bool shown = !visible.None && record < FRecords.size() && visible(record);
    if (listed && !shown)
      FView.erase(at);
    else if (!listed && shown)
      FView.insert(at, record);
    FViewValid = true;
    return FView;
  }
  FView.clear();
  TVisibility visible(*this);
  if (visible.None) {
    FViewValid = true;
    return FView;
  }
  // A detail shown by its link alone: the records of every master row are found through an index of the link
  // values, kept up to date record by record, so neither a walk over the master nor rows appended under each
  // master row read all the detail records again.
  if (visible.Link && visible.Terms.empty() && !FFilter) {
    RefreshLinkIndex(*visible.Link);
    std::string key;
    LinkKey(key, *visible.MasterRecord, *visible.Link, false);
    if (auto rows = FLinkIndex.Rows.find(key); rows != FLinkIndex.Rows.end())
      FView = rows->second;
    FViewValid = true;
    return FView;
  }
  for (size_t i = 0; i < FRecords.size(); ++i)
    if (visible(i))
      FView.push_back(i);
  FViewValid = true;
  return FView;
}

void TqvdDataSet::RecordsChanged(size_t aFrom) {
  FLinkStale = std::min(FLinkStale, aFrom);
}

void TqvdDataSet::RefreshLinkIndex(const std::vector<std::pair<size_t, size_t>>& aColumns) const {
  TLinkIndex& index = FLinkIndex;
  if (!index.Valid || index.Columns != aColumns) {
    index.Rows.clear();
    index.Keys.clear();
    index.Columns = aColumns;
    index.Valid = true;
    FLinkStale = 0;
  }
  // The records from the first one changed or moved on leave the index, the last first (each is then the last
  // of its key's list), and come back as they stand now.
  for (size_t r = index.Keys.size(); r > FLinkStale; --r)
    index.Rows[index.Keys[r - 1]].pop_back();
  if (index.Keys.size() > FLinkStale)
    index.Keys.resize(FLinkStale);
  std::string key;
  for (size_t r = index.Keys.size(); r < FRecords.size(); ++r) {
    LinkKey(key, FRecords[r], aColumns, true);
    index.Rows[key].push_back(r);
    index.Keys.push_back(key);
  }
  FLinkStale = FRecords.size();
}

// The link values of a record as one key: each value's length, then the value (null reads as empty, as the
// comparison of the link does).
void TqvdDataSet::AppendLinkKey(std::string& aKey, const std::optional<std::string>& aValue) {
  const size_t size = aValue ? aValue->size() : 0;
  aKey += std::to_string(size);
  aKey += ':';
  if (aValue)
    aKey += *aValue;
}

void TqvdDataSet::LinkKey(std::string& aKey, const TRecord& aRecord,
                          const std::vector<std::pair<size_t, size_t>>& aColumns, bool aMine) {
  aKey.clear();
  // One column (the usual link) is its own key.
  if (aColumns.size() == 1) {
    const auto& value = aRecord[aMine ? aColumns[0].first : aColumns[0].second];
    if (value)
      aKey = *value;
    return;
  }
  for (const auto& column : aColumns)
    AppendLinkKey(aKey, aRecord[aMine ? column.first : column.second]);
}

void TqvdDataSet::InvalidateView() {
  FViewValid = false;
  FViewPending.reset();
  ++FViewEpoch;
}

// Record aRecord changed (appended, posted); every other record is where it was.
void TqvdDataSet::ViewRecordChanged(size_t aRecord) {
  if (FViewPending && *FViewPending != aRecord)
    View();
  if (FViewValid || FViewPending) {
    FViewValid = false;
    FViewPending = aRecord;
  } else {
    InvalidateView();
  }
}

void TqvdDataSet::MasterMoved() {
  CheckBrowseMode();
  InvalidateView();
  FCursor = 0;
  FBof = true;
  NotifyDetails();
}

void TqvdDataSet::NotifyDetails() {
  for (TqvdDataSet* detail : FDetails)
    detail->MasterMoved();
}

void TqvdDataSet::FieldChanged(size_t aField) {
  FModified = true;
  if (FDetails.empty())
    return;
  if (!FLinkingFieldsValid || FLinkingFields.size() != FFields.size()) {
    FLinkingFields.assign(FFields.size(), false);
    for (const TqvdDataSet* detail : FDetails)
      for (const std::string& name : detail->FMasterFieldList)
        if (const TqvdField* field = FindField(name))
          FLinkingFields[static_cast<size_t>(field->Index())] = true;
    FLinkingFieldsValid = true;
  }
  if (!FLinkingFields[aField])
    return;
  // A detail linked through this column follows the new value at once.
  for (TqvdDataSet* detail : FDetails)
    for (const std::string& name : detail->FMasterFieldList)
      if (SameText(name, FFields[aField]->FieldName())) {
        detail->MasterMoved();
        break;
      }
}

std::optional<size_t> TqvdDataSet::CurrentRecord() const {
  if (FState == TState::dsInsert || FState == TState::dsEdit)
    return FActiveRecord;
  if (FState == TState::dsInactive)
    return std::nullopt;
  const auto& view = View();
  if (FCursor < view.size())
    return view[FCursor];
  // Past the end the last record stays current, as the class library's cursor does.
  if (!view.empty())
    return view.back();
  return std::nullopt;
}

const std::vector<std::optional<std::string>>* TqvdDataSet::CurrentValues() const {
  const auto rec = CurrentRecord();
  return rec ? &FRecords[*rec] : nullptr;
}

std::optional<std::string>& TqvdDataSet::CurrentValue(size_t aField) {
  if (FState != TState::dsInsert && FState != TState::dsEdit)
    throw EqvdDataSetException::CreateFmt("%s: Dataset not in edit or insert mode", {FName});
  RecordsChanged(FActiveRecord);
  return FRecords[FActiveRecord][aField];
}

void TqvdDataSet::CheckActive() const {
  if (!Active())
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on a closed dataset", {FName});
}

void TqvdDataSet::CheckBrowseMode() {
  if (FState != TState::dsInsert && FState != TState::dsEdit)
    return;
  // Details first: a detail row they post makes this row a modified one, so it is kept with them.
  for (TqvdDataSet* detail : FDetails)
    detail->CheckBrowseMode();
  if (FModified)
    Post();
  else
    Cancel();
}

void TqvdDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  FCursor = 0;
  FBof = true;
  NotifyDetails();
}

void TqvdDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  const size_t count = View().size();
  if (FCursor < count)
    ++FCursor;
  FBof = false;
  if (FCursor < count)
    NotifyDetails();
}

void TqvdDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  if (FCursor >= View().size() && !View().empty())
    FCursor = View().size() - 1;
  if (FCursor > 0) {
    --FCursor;
    FBof = false;
  } else {
    FBof = true;
  }
  NotifyDetails();
}

void TqvdDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  const size_t count = View().size();
  FCursor = count ? count - 1 : 0;
  FBof = count == 0;
  NotifyDetails();
}

bool TqvdDataSet::Eof() const {
  if (!Active())
    return true;
  return FState == TState::dsBrowse && FCursor >= View().size();
}

bool TqvdDataSet::IsEmpty() const {
  return !Active() || View().empty();
}

size_t TqvdDataSet::RecordCount() const {
  return Active() ? View().size() : 0;
}

size_t TqvdDataSet::RecNo() const {
  if (!Active())
    return 0;
  const auto& view = View();
  if (view.empty())
    return 0;
  return std::min(FCursor, view.size() - 1) + 1;
}

void TqvdDataSet::Append() {
  CheckActive();
  CheckBrowseMode();
  DoBeforeInsert();
  if (FViewPending)
    View();
  const bool viewValid = FViewValid;
  const uint64_t epoch = FViewEpoch;
  FRecords.emplace_back(FFields.size());
  RecordsChanged(FRecords.size() - 1);
  FActiveRecord = FRecords.size() - 1;
  FState = TState::dsInsert;
  FViewValid = false;
  try {
    InternalInsert();
    if (TqvdDataSet* master = Master())
      for (const auto& [mine, theirs] : LinkColumns())
        FRecords[FActiveRecord][mine] = master->Fields(theirs).IsNull()
                                            ? std::nullopt
                                            : std::optional<std::string>(master->Fields(theirs).AsString());
    RecordsChanged(FActiveRecord);
    DoOnNewRecord();
  } catch (...) {
    FRecords.pop_back();
    RecordsChanged(FRecords.size());
    FState = TState::dsBrowse;
    FModified = false;
    InvalidateView();
    FCursor = View().empty() ? 0 : View().size() - 1;
    throw;
  }
  FModified = false;
  // Nothing but the new record changed when no one invalidated the list meanwhile.
  if (viewValid && epoch == FViewEpoch && FState == TState::dsInsert &&
      FActiveRecord + 1 == FRecords.size()) {
    FViewValid = false;
    FViewPending = FActiveRecord;
  } else {
    InvalidateView();
  }
  NotifyDetails();
}

void TqvdDataSet::Edit() {
  CheckActive();
  if (FState != TState::dsBrowse)
    return;
  // Past the end the last record is the current one, and the one edited.
  auto rec = CurrentRecord();
  if (!rec)
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an empty dataset", {FName});
  FActiveRecord = *rec;
  FEditUndo.clear();
  FState = TState::dsEdit;
  FModified = false;
}

void TqvdDataSet::PlaceCursorOn(size_t aRecord) {
  const auto& view = View();
  // The list is in record order.
  auto it = std::lower_bound(view.begin(), view.end(), aRecord);
  if (it != view.end() && *it != aRecord)
    it = view.end();
  FCursor = static_cast<size_t>(it - view.begin());
  FBof = false;
}

void TqvdDataSet::Post() {
  CheckActive();
  if (FState == TState::dsBrowse)
    return;
  FState = TState::dsBrowse;
  FModified = false;
  FEditUndo.clear();
  ViewRecordChanged(FActiveRecord);
  PlaceCursorOn(FActiveRecord);
  // A master row that is itself being inserted or edited and now holds this row is no longer empty.
  if (TqvdDataSet* master = Master())
    if (master->FState == TState::dsInsert || master->FState == TState::dsEdit) {
      const auto& columns = LinkColumns();
      master->FModified =
          master->FModified || std::all_of(columns.begin(), columns.end(), [&](const auto& aColumn) {
            return FRecords[FActiveRecord][aColumn.first] ==
                   master->FRecords[master->FActiveRecord][aColumn.second];
          });
    }
  NotifyDetails();
}

void TqvdDataSet::Cancel() {
  if (FState == TState::dsInsert) {
    FRecords.erase(FRecords.begin() + static_cast<std::ptrdiff_t>(FActiveRecord));
    RecordsChanged(FActiveRecord);
    FState = TState::dsBrowse;
    InvalidateView();
    FCursor = View().empty() ? 0 : View().size() - 1;
  } else if (FState == TState::dsEdit) {
    // The last change first: a field changed more than once gets its first value back.
    for (auto change = FEditUndo.rbegin(); change != FEditUndo.rend(); ++change)
      FRecords[FActiveRecord][change->first] = std::move(change->second);
    RecordsChanged(FActiveRecord);
    FEditUndo.clear();
    FState = TState::dsBrowse;
    InvalidateView();
    PlaceCursorOn(FActiveRecord);
  } else {
    return;
  }
  FModified = false;
  NotifyDetails();
}

void TqvdDataSet::Delete() {
  CheckActive();
  if (FState == TState::dsInsert) {
    Cancel();
    return;
  }
  CheckBrowseMode();
  auto rec = CurrentRecord();
  if (!rec)
    throw EqvdDataSetException::CreateFmt("%s: Cannot perform this operation on an empty dataset", {FName});
  FRecords.erase(FRecords.begin() + static_cast<std::ptrdiff_t>(*rec));
  RecordsChanged(*rec);
  InvalidateView();
  if (FCursor >= View().size() && FCursor > 0)
    FCursor = View().size() - (View().empty() ? 0 : 1);
  NotifyDetails();
}

void TqvdDataSet::EmptyDataSet() {
  CheckActive();
  FState = TState::dsBrowse;
  FModified = false;
  FEditUndo.clear();
  FRecords.clear();
  RecordsChanged(0);
  InvalidateView();
  First();
}

const std::optional<std::string>& TqvdDataSet::RecordValue(size_t aRecord, size_t aField) const {
  if (aRecord >= FRecords.size() || aField >= FFields.size())
    return cNull;
  return FRecords[aRecord][aField];
}

// -------------------------------------------------------------------------------------------
// TqvdDataSourceList

TqvdDataSourceList::~TqvdDataSourceList() {
  Clear();
}

TqvdDataSource* TqvdDataSourceList::Add(std::unique_ptr<TqvdDataSet> aDataSet) {
  FSources.push_back(std::make_unique<TqvdDataSource>(aDataSet.get()));
  FDataSets.push_back(std::move(aDataSet));
  return FSources.back().get();
}

std::vector<TqvdDataSource*> TqvdDataSourceList::Sources() const {
  std::vector<TqvdDataSource*> result;
  result.reserve(FSources.size());
  for (const auto& source : FSources)
    result.push_back(source.get());
  return result;
}

void TqvdDataSourceList::Clear() {
  // Masters come before their details in the list: free from the back so details go first.
  while (!FDataSets.empty())
    FDataSets.pop_back();
  FSources.clear();
}

} // namespace qvd
