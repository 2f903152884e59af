/*
 * Exercises a COM-style runtime from its lowest layer up: UTF-8/UTF-16 text and GUIDs, VARIANT
 * conversion, late-bound calls, error reporting, interface descriptions, events, live string lists
 * and class registration. Most of the object tests drive one test object two ways: through Invoke,
 * where arguments arrive as VARIANTs and failures as dispatch codes, and straight through the
 * vtable, where a failure is an HRESULT plus a description to be fetched afterwards. The trace and
 * registry tests steer the runtime through environment variables, which are process-wide, so each
 * of them is unset again before the next test can see it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "qvd/com/qvdClassFactory.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdTypeLib.h"
#include "TqvdTempDir.h"
#include "qvdTestHelpers.h"
#include "qvdComTestObject.h"

namespace qvd::test {

using namespace ::qvd::com;
namespace {

// ---- text at the boundary ---------------------------------------------------------------------------------

TEST(qvdComString, Utf8AndUtf16RoundTrip) {
  // The text with an embedded zero is built with an explicit length of 3; from a plain literal it
  // would stop at "a" and no longer show that conversions go by length rather than by terminator.
  const std::string cases[] = {
      "", "abc", "ação ÇÃ", "€ – “x”", "\xF0\x9F\x98\x80 emoji", std::string("a\0b", 3),
      // ASCII is taken four units at a time: other characters on either side of and across those blocks
      "abcdefgh\x7F", "abc\xC2\x80xyz1234", "abcdefg\xF0\x9F\x98\x80", "12345678ação"};
  for (const auto& text : cases) {
    TqvdBStr b(text);
    EXPECT_EQ(b.Utf8(), text);
    // A BSTR is converted in a block sized for the UTF-8 text: its length is still that of the UTF-16 text.
    EXPECT_EQ(BStrView(b.Get()), Utf8ToUtf16(text));
    // The terminator lies one past the counted length, so it is checked apart from the content: a
    // BSTR must also serve code that reads up to the zero.
    EXPECT_EQ(b.Get()[b.Length()], 0) << text;
  }
  // U+1F600 takes four bytes in UTF-8 but two units in UTF-16, so neither length can be derived
  // from a count of characters.
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u); // one character outside the BMP: a surrogate pair
}

// ASCII runs are converted in blocks of sixteen: a character beyond ASCII may stand at any place of a block,
// first or last, and the text around it must come through unchanged both ways.
TEST(qvdComString, NonAsciiAtEveryPlaceOfAnAsciiRun) {
  // 0 to 33 covers an empty run, two full blocks of sixteen and one unit beyond them, so the first
  // wide character lands on every offset within a block. The tail of before % 9 letters varies
  // separately: with before = 20 it is two letters.
  for (size_t before = 0; before <= 33; ++before) {
    const std::string utf8 = std::string(before, 'a') + "ç€\xF0\x9F\x98\x80" + std::string(before % 9, 'b');
    // The middle part is four units long, one each for ç and € and a surrogate pair for the emoji,
    // against nine bytes in UTF-8 (2 + 3 + 4).
    const std::u16string utf16 =
        std::u16string(before, u'a') + u"ç€\U0001F600" + std::u16string(before % 9, u'b');
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16) << before;
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8) << before;
    EXPECT_EQ(Utf16ToUtf8(std::u16string(before, u'a') + u"ç€b"), std::string(before, 'a') + "ç€b") << before;
    // Runs after the first character beyond ASCII go in blocks too, up to a surrogate met late.
    EXPECT_EQ(Utf16ToUtf8(u"ç" + std::u16string(before, u'a') + u"€" + std::u16string(before, u'b') + u"ã"),
              "ç" + std::string(before, 'a') + "€" + std::string(before, 'b') + "ã")
        << before;
    // Here the pair ends the text, so after a run of any tested length the converter must still
    // read both halves together and write four bytes.
    EXPECT_EQ(Utf16ToUtf8(u"ç" + std::u16string(before, u'a') + u"\U0001F600"),
              "ç" + std::string(before, 'a') + "\xF0\x9F\x98\x80")
        << before;
    // A lead byte with nothing after it must give one U+FFFD and no read past the end, wherever
    // the preceding run leaves off.
    EXPECT_EQ(Utf8ToUtf16(std::string(before, 'a') + "\xC3"), std::u16string(before, u'a') + u"\uFFFD")
        << before;
    // A low surrogate with no high one before it has no UTF-8 form; it becomes the three bytes of
    // U+FFFD instead of being dropped.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(before, u'a') + char16_t(0xDC00)),
              std::string(before, 'a') + "\xEF\xBF\xBD")
        << before;
  }
}

TEST(qvdComString, MalformedBytesBecomeReplacementCharacters) {
  // The rule is one U+FFFD for each rejected byte, not one per broken sequence. In the last row C3
  // fails because "(" is no continuation, "(" itself survives, the stray A7 gives one, and the cut
  // F0 9F 98 gives three: five replacements around one bracket.
  const std::pair<std::string, std::u16string> cases[] = {
      {"a\xC3", u"a\uFFFD"},                             // cut at the end
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},           // overlong form
      {"\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},         // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
      {"\xC3(\xA7\xF0\x9F\x98",
       u"\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD"}, // bad continuation, stray one, cut sequence
  };
  for (const auto& [bytes, units] : cases) {
    EXPECT_EQ(Utf8ToUtf16(bytes), units);
    // The BSTR constructor is held to the same result as Utf8ToUtf16, since malformed input can
    // make the number of units differ from what the sequence's lead byte promises.
    TqvdBStr b(bytes);
    EXPECT_EQ(BStrView(b.Get()), units);
    EXPECT_EQ(b.Get()[b.Length()], 0);
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // The literals are split because a hex escape swallows every hex digit that follows: in one
  // piece, the "ef" of "efgh" would be read as part of the escape.
  EXPECT_EQ(Utf16ToUtf8(u"abcd\xD800"
                        u"efgh\xDC00"),
            "abcd\xEF\xBF\xBD"
            "efgh\xEF\xBF\xBD");
}

// A text of megabytes is made in blocks of another kind (aligned, in large pages): just under, at and past
// the sizes where that starts, both ways, with its end and its length exact and the block freed as any other.
TEST(qvdComString, TextsOfMegabytesCrossWhole) {
  constexpr size_t cMB = size_t{1} << 20;
  // Each size counts UTF-8 bytes; the text comes out at units - 1 UTF-16 units, thus twice that
  // many bytes. 2 * cMB - 2, for example, gives 4,194,298 bytes of text, just short of 4 MB.
  for (const size_t units : {2 * cMB - 3, 2 * cMB - 2, 2 * cMB + 1, 3 * cMB + 7, 6 * cMB}) {
    std::string utf8(units, 'x');
    // Two bytes replace two bytes, so the UTF-8 size stays at units while the UTF-16 text loses
    // one unit. All before it is ASCII, so ç sits at index units / 2 in both forms, and everything
    // after it moves down by one.
    utf8.replace(units / 2, 2, "\xC3\xA7"); // one character beyond ASCII: one unit fewer than its bytes
    utf8.back() = 'z';
    TqvdBStr b(utf8);
    ASSERT_EQ(b.Length(), units - 1) << units;
    // SysStringByteLen leaves out the terminator, so it is exactly twice the unit count.
    EXPECT_EQ(SysStringByteLen(b.Get()), (units - 1) * 2) << units;
    EXPECT_EQ(b.Get()[units / 2], u'\u00E7') << units;
    // The last letter differs from the filler, so a text cut short or shifted by one unit shows
    // here: index units - 2 is the last unit and units - 1 the terminator.
    EXPECT_EQ(b.Get()[units - 2], u'z') << units;
    EXPECT_EQ(b.Get()[units - 1], 0) << units;
    EXPECT_EQ(b.Utf8(), utf8) << units;
    // The copy goes through the plain allocation call with a length, and both blocks must then be
    // freed in the ordinary way: this one by hand, the first by its owner b.
    BSTR copy = SysAllocStringLen(b.Get(), b.Length());
    EXPECT_EQ(BStrView(copy), BStrView(b.Get())) << units;
    SysFreeString(copy);
  }
}

// In COM a null BSTR and an empty one mean the same, so length and conversion must accept null
// without touching memory.
TEST(qvdComString, NullBstrIsTheEmptyText) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(FromBStr(nullptr), "");
  // ToBStrUnits takes units as they are. 0x8B1F and 0x0008 stand for arbitrary data rather than
  // readable text, and must be neither converted nor replaced.
  BSTR units = ToBStrUnits(std::u16string_view(u"\x8B1F\x0008", 2));
  EXPECT_EQ(SysStringLen(units), 2u);
  EXPECT_EQ(units[0], 0x8B1F);
  SysFreeString(units);
}

TEST(qvdComGuid, ParseAndFormat) {
  GUID g{};
  // Parsing accepts either letter case, with or without braces, while formatting has one form
  // only: upper case in braces. Text comparison of GUIDs is therefore sound only after a pass
  // through GuidToString.
  ASSERT_TRUE(TryParseGuid("{b1e4d3ef-cc0d-4089-9cc4-c7635108f85c}", g));
  EXPECT_EQ(GuidToString(g), "{B1E4D3EF-CC0D-4089-9CC4-C7635108F85C}");
  EXPECT_TRUE(TryParseGuid("B1E4D3EF-CC0D-4089-9CC4-C7635108F85C", g));
  // The refused forms are an empty text, a last group of 11 digits instead of 12, a wrong
  // separator and a letter that is no hex digit.
  for (const char* bad : {"", "{B1E4D3EF-CC0D-4089-9CC4-C7635108F85}",
                          "{B1E4D3EF_CC0D-4089-9CC4-C7635108F85C}", "{G1E4D3EF-CC0D-4089-9CC4-C7635108F85C}"})
    EXPECT_FALSE(TryParseGuid(bad, g)) << bad;
}

// ---- VARIANT conversions ----------------------------------------------------------------------------------

TEST(qvdComVariant, ChangeTypeTable) {
  struct TCase {
    TqvdVariant From;
    VARTYPE To;
    HRESULT Hr;
    std::string Text; // the converted value as text, when Hr is S_OK
  };
  // Rows worth knowing: True becomes -1, the value of VARIANT_TRUE; a DATE counts days from
  // 1899-12-30, so 45292.5 is noon on 2024-01-01; 2.5 becomes 2, not 3. Text to number is strict,
  // refusing a leading blank and a 0x prefix. A number that reads well but does not fit gives
  // DISP_E_OVERFLOW instead of a type mismatch, as 1e39 does for VT_R4, whose limit is about
  // 3.4e38.
  const TCase cases[] = {
      {TqvdVariant(int32_t(42)), VT_BSTR, S_OK, "42"},
      {TqvdVariant(true), VT_BSTR, S_OK, "-1"},
      {TqvdVariant(1.5), VT_BSTR, S_OK, "1.5"},
      {TqvdVariant(DATE{45292.5}), VT_BSTR, S_OK, "2024-01-01 12:00:00"},
      {TqvdVariant("-17"), VT_I4, S_OK, "-17"},
      {TqvdVariant("0x10"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {TqvdVariant(" 1"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {TqvdVariant("99999999999"), VT_I4, DISP_E_OVERFLOW, ""},
      {TqvdVariant(2.5), VT_I4, S_OK, "2"},
      {TqvdVariant("TRUE"), VT_BOOL, S_OK, "-1"},
      {TqvdVariant("talvez"), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
      {TqvdVariant("2024-01-01T12:00:00"), VT_DATE, S_OK, "2024-01-01 12:00:00"},
      {TqvdVariant("1.25"), VT_R8, S_OK, "1.25"},
      {TqvdVariant(0.1f), VT_BSTR, S_OK, "0.1"}, // the float's own shortest text
      {TqvdVariant(0.1), VT_R4, S_OK, "0.1"},
      {TqvdVariant("-2.5"), VT_R4, S_OK, "-2.5"},
      {TqvdVariant(1e39), VT_R4, DISP_E_OVERFLOW, ""},
      {TqvdVariant("1e39"), VT_R4, DISP_E_OVERFLOW, ""},
      {TqvdVariant(0.75f), VT_R8, S_OK, "0.75"},
      {TqvdVariant(2.5f), VT_I4, S_OK, "2"},
      {TqvdVariant(), VT_BSTR, S_OK, ""},
  };
  for (const auto& c : cases) {
    TqvdVariant to;
    EXPECT_EQ(VariantChangeType(&to, &c.From, 0, c.To), c.Hr) << c.Text;
    if (c.Hr == S_OK) {
      // The type is checked as well as the text, since an unconverted source could print the same:
      // "-17" reads alike as VT_BSTR and as VT_I4.
      EXPECT_EQ(to.vt, c.To);
      EXPECT_EQ(to.ToText(), c.Text);
    }
  }
}

TEST(qvdComVariant, ByrefIsReadThrough) {
  // A by-reference VARIANT only points at its target, so inner is declared first and outlives ref.
  // Two steps are needed here: follow the pointer, then turn the text "7" into a number.
  TqvdVariant inner("7");
  TqvdVariant ref;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  TqvdVariant to;
  ASSERT_EQ(VariantChangeType(&to, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(to.lVal, 7);
}

// ---- dispatch through the member table --------------------------------------------------------------------

class qvdComDispatch : public ::testing::Test {
protected:
  TqvdComPtr<TTestObject> FObject = MakeComObject<TTestObject>();
  // The cast through ITestObject settles which IDispatch pointer the tests use;
  // PropertiesGetAndPut later compares that very pointer with the one Self returns.
  IDispatch* Dispatch() { return static_cast<ITestObject*>(FObject.Get()); }

  // GetIDsOfNames wants a writable OLECHAR pointer, hence the local copy. A failed lookup is
  // reported but does not stop the test, and the id then returned is whatever the call left,
  // DISPID_UNKNOWN if it wrote nothing.
  DISPID IdOf(const char16_t* aName) {
    std::u16string name(aName);
    OLECHAR* names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }
  // Arguments in declaration order (reversed here, as DISPPARAMS wants).
  HRESULT Call(DISPID aId, uint16_t aFlags, std::vector<TqvdVariant> aArgs, TqvdVariant& aResult,
               EXCEPINFO* aInfo = nullptr) {
    // A call written as {"a,b,c", first, count} is sent as {count, first, "a,b,c"}. The raw
    // VARIANTs do not own their contents: aArgs does, and it must live until Invoke returns.
    std::vector<VARIANT> raw(aArgs.rbegin(), aArgs.rend());
    // A property put has to name its value argument DISPID_PROPERTYPUT, so a put is sent with one
    // named argument and any other call with none.
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = aFlags & DISPATCH_PROPERTYPUT;
    DISPPARAMS params{raw.data(), isPut ? &put : nullptr, static_cast<uint32_t>(raw.size()), isPut ? 1u : 0u};
    uint32_t argErr = 0;
    return Dispatch()->Invoke(aId, IID_NULL, 0, aFlags, &params, &aResult, aInfo, &argErr);
  }
};

TEST_F(qvdComDispatch, EveryMemberIsReachableByNameInAnyCaseAndById) {
  // The table is walked row by row. A name may occur twice, as Token does for its getter and
  // setter, and since a lookup by name yields one id, such rows must share it.
  for (const auto& member : ITestObject::MemberTable()) {
    std::u16string upper;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (const char* p = member.Name; *p; ++p)
      upper += static_cast<char16_t>(std::toupper(static_cast<unsigned char>(*p)));
    OLECHAR* names[] = {upper.data()};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << member.Name;
    EXPECT_EQ(id, member.Id) << member.Name;
  }
  std::u16string unknown = u"NoSuchMember";
  OLECHAR* names[] = {unknown.data()};
  // Starting from 0 makes the last check meaningful: DISPID_UNKNOWN must be written by the failing
  // call, not left over from the initial value.
  DISPID id = 0;
  EXPECT_EQ(Dispatch()->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(qvdComDispatch, ATextArgumentIsLentAsTheCallerHoldsItAndAnythingElseIsConverted) {
  TqvdVariant text("Ana");
  TqvdVariant none;
  none.vt = VT_BSTR;
  none.bstrVal = nullptr;
  TqvdVariant number(int32_t{42});
  BSTR held = ToBStr("Bia");
  TqvdVariant byReference;
  byReference.vt = VT_BYREF | VT_BSTR;
  byReference.pbstrVal = &held;
  // Seen is the exact address the setter should receive: the caller's own BSTR for a plain text
  // argument, null for a null BSTR. For a number or a by-reference text it only says that the
  // runtime makes a text itself.
  const struct {
    VARIANT* Arg;
    const char* Name;
    const void* Seen; // null: a text of the runtime's own
  } cases[] = {{&text, "Ana", text.bstrVal},
               {&none, "", nullptr},
               {&number, "42", nullptr},
               {&byReference, "Bia", nullptr}};
  for (const auto& c : cases) {
    // Seeded with the address of the case, which is no text, so that a null found afterwards for
    // the null BSTR must have been stored by the setter.
    FObject->NameTextSeen = &c;
    DISPID put = DISPID_PROPERTYPUT;
    // Invoke is called directly here rather than through Call, so that rgvarg is the caller's own
    // VARIANT and addresses can be compared.
    DISPPARAMS params{c.Arg, &put, 1, 1};
    uint32_t argErr = 0;
    ASSERT_EQ(Dispatch()->Invoke(IdOf(u"Name"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                                 &argErr),
              S_OK)
        << c.Name;
    // A null Seen has two meanings in the table, so the null BSTR is singled out: for it, null is
    // the precise expectation.
    if (c.Seen || c.Arg == &none) {
      EXPECT_EQ(FObject->NameTextSeen, c.Seen) << c.Name;
    } else {
      EXPECT_TRUE(FObject->NameTextSeen && FObject->NameTextSeen != held) << c.Name;
    }
    TqvdVariant read;
    EXPECT_EQ(Call(IdOf(u"Name"), DISPATCH_PROPERTYGET, {}, read), S_OK);
    EXPECT_EQ(read.ToText(), c.Name);
  }
  // The caller's texts are still its own.
  EXPECT_EQ(text.ToText(), "Ana");
  EXPECT_EQ(FromBStr(held), "Bia");
  // byReference merely points at held, so nothing else frees this BSTR; it has to stay alive until
  // the last case and the check above are done.
  SysFreeString(held);
}

TEST_F(qvdComDispatch, TraceShowsEveryCallWithSecretValuesMasked) {
  TqvdTempDir dir;
  const std::string trace = dir.Path() + "trace.txt";
  ::setenv("QVD_COM_TRACE", trace.c_str(), 1);
  TqvdVariant r;
  EXPECT_EQ(Call(IdOf(u"Token"), DISPATCH_PROPERTYPUT, {TqvdVariant("ana:s3nh@")}, r), S_OK);
  EXPECT_EQ(Call(IdOf(u"Token"), DISPATCH_PROPERTYGET, {}, r), S_OK);
  EXPECT_EQ(r.ToText(), "ana:s3nh@"); // the caller still reads its value
  EXPECT_EQ(Call(IdOf(u"Login"), DISPATCH_METHOD, {TqvdVariant("ana"), TqvdVariant("s3nh@")}, r), S_OK);
  EXPECT_EQ(Call(IdOf(u"Name"), DISPATCH_PROPERTYPUT, {TqvdVariant("linha 1\r\n\"2\"")}, r), S_OK);
  // 99 + 2 + 50 = 151 bytes, with ç on bytes 100 and 101. The cut falls after 99 letters so that ç
  // is not split, and the result is one byte longer, 152, because Concat appends "7".
  const std::string longText = std::string(99, 'x') + "\xC3\xA7" + std::string(50, 'y');
  EXPECT_EQ(Call(IdOf(u"Concat"), DISPATCH_METHOD, {TqvdVariant(longText), TqvdVariant(int32_t(7))}, r),
            S_OK);
  // The caller sees DISP_E_EXCEPTION, while the trace line shows the member's own code,
  // 0x8000FFFF.
  EXPECT_EQ(Call(IdOf(u"Fail"), DISPATCH_METHOD, {TqvdVariant("no")}, r), DISP_E_EXCEPTION);
  ::unsetenv("QVD_COM_TRACE");
  // Made after the variable is gone, this call must leave no line in the file. The setting
  // therefore has to be followed when it changes while the process runs, not fixed at the first
  // call.
  EXPECT_EQ(Call(IdOf(u"Add"), DISPATCH_METHOD, {TqvdVariant(int32_t(1)), TqvdVariant(int32_t(2))}, r), S_OK);

  // Long texts are cut, never inside a character.
  const std::string cut = "\"" + std::string(99, 'x') + "\"... (";
  // The whole file is compared, so order and count of the lines matter too. Masking goes by
  // parameter: Login shows its user but not its password, and the Token getter hides its result.
  // Line ends and quotes are escaped, which keeps one call on one line.
  EXPECT_EQ(ReadTestFile(trace), "ITestObject.put_Token(***) -> 0x00000000 S_OK\n"
                                 "ITestObject.get_Token() -> 0x00000000 S_OK: ***\n"
                                 "ITestObject.Login(\"ana\", ***) -> 0x00000000 S_OK: True\n"
                                 "ITestObject.put_Name(\"linha 1\\r\\n\\\"2\\\"\") -> 0x00000000 S_OK\n"
                                 "ITestObject.Concat(" +
                                     cut + "151 bytes), 7) -> 0x00000000 S_OK: " + cut +
                                     "152 bytes)\n"
                                     "ITestObject.Fail(\"no\") -> 0x8000FFFF Catastrophic failure\n");
}

TEST_F(qvdComDispatch, ArgumentsAreConvertedToTheDeclaredTypes) {
  TqvdVariant r;
  ASSERT_EQ(Call(IdOf(u"Concat"), DISPATCH_METHOD, {TqvdVariant("ab"), TqvdVariant(int32_t(3))}, r), S_OK);
  EXPECT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(r.ToText(), "ab3");
  // The text "40" is turned into a number before the sum, giving 42; without that conversion the
  // call would fail with a type mismatch.
  ASSERT_EQ(Call(IdOf(u"Add"), DISPATCH_METHOD, {TqvdVariant("40"), TqvdVariant(int32_t(2))}, r), S_OK);
  EXPECT_EQ(r.lVal, 42);
  // "false" must be read by its meaning: a conversion that took any non-empty text as true would
  // make Negate return VARIANT_FALSE.
  ASSERT_EQ(Call(IdOf(u"Negate"), DISPATCH_METHOD, {TqvdVariant("false")}, r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);
  ASSERT_EQ(Call(IdOf(u"NextDay"), DISPATCH_METHOD, {TqvdVariant(DATE{100.25})}, r), S_OK);
  EXPECT_EQ(r.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(r.date, 101.25);
  // The integer 3 is widened to a double before the halving, so the fraction survives: 1.5, not 1.
  ASSERT_EQ(Call(IdOf(u"Half"), DISPATCH_METHOD, {TqvdVariant(int32_t(3))}, r), S_OK);
  EXPECT_DOUBLE_EQ(r.dblVal, 1.5);
}

TEST_F(qvdComDispatch, BadCallsGiveTheDispatchCodes) {
  TqvdVariant r;
  // 99 is no possible index here, so the 1 expected below must have been written by Invoke.
  uint32_t argErr = 99;
  TqvdVariant bad("x");
  DISPPARAMS params{&bad, nullptr, 1, 0};
  // In reversed order already: the number is the second argument and "x" the first. The plain
  // VARIANT shares its text with bad, which has to outlive both calls.
  std::vector<VARIANT> two = {TqvdVariant(int32_t(1)), bad};
  DISPPARAMS addParams{two.data(), nullptr, 2, 0};
  EXPECT_EQ(Dispatch()->Invoke(IdOf(u"Add"), IID_NULL, 0, DISPATCH_METHOD, &addParams, &r, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u); // "x" is the first argument: rgvarg[1]
  EXPECT_EQ(Dispatch()->Invoke(IdOf(u"Add"), IID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, &argErr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Dispatch()->Invoke(999, IID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, &argErr),
            DISP_E_MEMBERNOTFOUND);
  // Any named argument other than the one of a property put is refused, even though the count of
  // one is right for Fail.
  DISPID named = 1;
  DISPPARAMS namedParams{&bad, &named, 1, 1};
  EXPECT_EQ(
      Dispatch()->Invoke(IdOf(u"Fail"), IID_NULL, 0, DISPATCH_METHOD, &namedParams, &r, nullptr, &argErr),
      DISP_E_NONAMEDARGS);
}

TEST_F(qvdComDispatch, PropertiesGetAndPut) {
  TqvdVariant r;
  ASSERT_EQ(Call(IdOf(u"name"), DISPATCH_PROPERTYPUT, {TqvdVariant("NFCom")}, r), S_OK);
  ASSERT_EQ(Call(IdOf(u"Name"), DISPATCH_PROPERTYGET, {}, r), S_OK);
  EXPECT_EQ(r.ToText(), "NFCom");
  // Late-bound clients that cannot tell a property from a method without arguments send both
  // flags, so the getter must answer to the pair.
  ASSERT_EQ(Call(IdOf(u"Self"), DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(r.pdispVal, Dispatch());
}

TEST_F(qvdComDispatch, OutParametersAreWrittenThroughByref) {
  // The old text in first shows that an out parameter replaces what the caller's VARIANT held,
  // whatever its type was.
  TqvdVariant first("old"), count, result;
  TqvdVariant firstRef, countRef;
  firstRef.vt = VT_BYREF | VT_VARIANT, firstRef.pvarVal = &first;
  int32_t countValue = 0;
  // The count goes through a typed reference, VT_BYREF | VT_I4, straight into an int32_t, while
  // the first item goes through a reference to a whole VARIANT; both kinds must work in one call.
  countRef.vt = VT_BYREF | VT_I4, countRef.plVal = &countValue;
  TqvdVariant text("a,b,c");
  // Reversed by hand, since this test bypasses Call: Split takes the text, then the first item,
  // then the count.
  std::vector<VARIANT> args = {countRef, firstRef, text};
  DISPPARAMS params{args.data(), nullptr, 3, 0};
  ASSERT_EQ(
      Dispatch()->Invoke(IdOf(u"Split"), IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(first.ToText(), "a");
  EXPECT_EQ(countValue, 3);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  // By value where a reference is required.
  args[0] = TqvdVariant(int32_t(0));
  EXPECT_EQ(
      Dispatch()->Invoke(IdOf(u"Split"), IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
      DISP_E_TYPEMISMATCH);
}

TEST_F(qvdComDispatch, InOutInterfaceParameter) {
  // Begins empty, so the first Append has to create a list and store it here. The second call
  // passes the same VARIANT and must extend that list; had it made a new one, only "two" would be
  // found at the end.
  TqvdVariant list;
  TqvdVariant listRef;
  listRef.vt = VT_BYREF | VT_VARIANT, listRef.pvarVal = &list;
  TqvdVariant r;
  ASSERT_EQ(Call(IdOf(u"Append"), DISPATCH_METHOD, {listRef, TqvdVariant("one")}, r), S_OK);
  ASSERT_EQ(list.vt, VT_DISPATCH);
  ASSERT_EQ(Call(IdOf(u"Append"), DISPATCH_METHOD, {listRef, TqvdVariant("two")}, r), S_OK);
  TqvdComPtr<IStrings> strings;
  ASSERT_EQ(list.pdispVal->QueryInterface(IStrings::Iid, strings.OutVoid()), S_OK);
  EXPECT_EQ(StringsToVector(strings.Get()), (std::vector<std::string>{"one", "two"}));
}

TEST_F(qvdComDispatch, FailingMemberGivesUnexpectedWithTheMessage) {
  // Through the vtable: E_UNEXPECTED and the thread's error object.
  TqvdBStr message("Arquivo de esquema: x.xsd não encontrado.");
  // The text contains a non-ASCII letter, so the description must also survive the way to UTF-16
  // and back.
  ASSERT_EQ(FObject->Fail(message.Get()), E_UNEXPECTED);
  TqvdComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
  TqvdBStr description;
  info->GetDescription(description.Out());
  EXPECT_EQ(description.Utf8(), "Arquivo de esquema: x.xsd não encontrado.");
  GUID guid{};
  info->GetGUID(&guid);
  // The error object reports IUnknown as its source interface, not ITestObject, so a client cannot
  // tell from this GUID which interface failed.
  EXPECT_EQ(guid, IID_IUnknown);
  EXPECT_EQ(GetErrorInfo(0, info.Out()), S_FALSE); // taken once
  TqvdComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(Dispatch()->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
  // Clients ask this before relying on the error object. The answer is yes for the object's
  // dispatch interfaces and S_FALSE for one such as IClassFactory.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(ITestObject::Iid), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IClassFactory), S_FALSE);

  // Late-bound: DISP_E_EXCEPTION with the member's code and description in EXCEPINFO.
  TqvdVariant r;
  EXCEPINFO excep{};
  ASSERT_EQ(Call(IdOf(u"Fail"), DISPATCH_METHOD, {TqvdVariant("falhou")}, r, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_UNEXPECTED);
  // The BSTR in EXCEPINFO belongs to the caller once Invoke returns; Attach takes it over so that
  // it is freed after the comparison.
  EXPECT_EQ(TqvdBStr::Attach(excep.bstrDescription).Utf8(), "falhou");

  // Client side: OleCheck raises with the description.
  try {
    OleCheck(FObject->Fail(message.Get()));
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), E_UNEXPECTED);
    EXPECT_STREQ(e.what(), "Arquivo de esquema: x.xsd não encontrado.");
  }
}

TEST(qvdComSafeCall, FailureLeavesTextAndInterfaceResultsEmpty) {
  // 0x1 is not a valid address, so SafeCall must overwrite these results without first reading or
  // freeing them. Nulling them matters because a caller may release whatever it finds there after
  // a failure.
  BSTR text = reinterpret_cast<BSTR>(0x1); // whatever the caller had there
  IStrings* list = reinterpret_cast<IStrings*>(0x1);
  // Not handed to SafeCall, so it keeps its 5: only the results passed along are reset.
  int32_t number = 5;
  EXPECT_EQ(SafeCall([] { throw std::runtime_error("x"); }, &text, &list), E_UNEXPECTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(TakeErrorDescription(), "x");
  // An exception that does not derive from std::exception carries no message; it must still be
  // stopped at the boundary, with a fixed text in its place.
  EXPECT_EQ(SafeCall([] { throw 42; }), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "Unknown exception");
}

TEST(qvdComDescription, TypeDescriptionComesFromTheTable) {
  std::string text = DescribeInterface<ITestObject>();
  EXPECT_NE(text.find("interface ITestObject : IDispatch {6E2C6B8A-4C1F-4B7E-9D55-0A1B2C3D4E5F}"),
            std::string::npos);
  EXPECT_NE(text.find("[id(8), propput] HRESULT Name(BSTR Value);"), std::string::npos);
  // Event members are described as returning void, unlike those of ITestObject, which return
  // HRESULT.
  EXPECT_NE(DescribeInterface<ITestEvents>().find("[id(1)] void OnText(BSTR aText);"), std::string::npos);
}

TEST(qvdComDescription, SecretParametersAreMarkedInTextAndJson) {
  const std::string text = DescribeInterface<ITestObject>();
  EXPECT_NE(text.find("[id(14)] HRESULT Login(BSTR aUser, [secret] BSTR aPassword, VARIANT_BOOL* aResult);"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[id(15), propput] HRESULT Token([secret] BSTR Value);"), std::string::npos) << text;

  constexpr TqvdInterfaceInfo interfaces[] = {InterfaceInfo<ITestObject>()};
  const auto json = nlohmann::json::parse(DescribeTypeLibJson({"Lib", IID_NULL, "1.0", interfaces, {}}));
  // Keyed by name and kind together, because a getter and its setter share a name and one would
  // overwrite the other: "Token/propget" and "Token/propput".
  std::map<std::string, nlohmann::json> members;
  for (const auto& member : json["interfaces"][0]["members"])
    members[member["name"].get<std::string>() + "/" + member["kind"].get<std::string>()] = member;
  const auto& login = members.at("Login/function");
  // The mark is left out for ordinary parameters rather than written as false, so readers should
  // test for its presence.
  EXPECT_FALSE(login["params"][0].contains("secret"));
  EXPECT_EQ(login["params"][1]["secret"], true);
  EXPECT_EQ(login["params"][1]["type"], "BSTR"); // the mark is no part of the type
  EXPECT_FALSE(login["result"].contains("secret"));
  // A getter has no parameter to mark, so the secret of Token sits on its result, whereas for the
  // setter it sits on the value passed in.
  EXPECT_EQ(members.at("Token/propget")["result"]["secret"], true);
  EXPECT_EQ(members.at("Token/propput")["params"][0]["secret"], true);
  EXPECT_FALSE(members.at("Name/propput")["params"][0].contains("secret"));
}

// ---- events -----------------------------------------------------------------------------------------------

TEST(qvdComEvents, SingleSinkReceivesAndFailuresComeBack) {
  auto object = MakeComObject<TTestObject>();
  std::vector<std::string> received;
  // The handler runs inside Fire and throws before storing "boom", which is why received still
  // holds one entry at the end. The ASSERT leaves only the handler, not the test.
  auto sink =
      MakeComObject<TqvdEventSink>(ITestEvents::Iid, [&](DISPID aId, const std::vector<TqvdVariant>& aArgs) {
        ASSERT_EQ(aId, 1);
        if (aArgs.at(0).ToText() == "boom")
          throw std::runtime_error("sink refused");
        received.push_back(aArgs.at(0).ToText());
      });
  auto other = MakeComObject<TqvdEventSink>(ITestEvents::Iid, nullptr);

  TqvdBStr text("one");
  EXPECT_EQ(object->Fire(text.Get()), S_OK); // no sink: nothing happens
  uint32_t cookie = ConnectEvents(object->Identity(), ITestEvents::Iid, sink->Identity());
  EXPECT_EQ(cookie, 1u);
  // The event source holds a single sink: a second one is refused while the first is connected,
  // and the first goes on receiving.
  EXPECT_THROW(ConnectEvents(object->Identity(), ITestEvents::Iid, other->Identity()), EOleException);
  EXPECT_EQ(object->Fire(text.Get()), S_OK);
  EXPECT_EQ(received, std::vector<std::string>{"one"});

  TqvdBStr boom("boom");
  // The sink's exception does not cross as a C++ exception; Fire returns E_UNEXPECTED and the
  // message is kept as the error description.
  EXPECT_EQ(object->Fire(boom.Get()), E_UNEXPECTED);
  EXPECT_EQ(TakeErrorDescription(), "sink refused");

  TqvdComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
  TqvdComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(ITestEvents::Iid, point.Out()), S_OK);
  // A cookie that was never given out is refused and leaves the real connection alone, which the
  // next line can therefore still end.
  EXPECT_EQ(point->Unadvise(7), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(object->Fire(text.Get()), S_OK);
  EXPECT_EQ(received.size(), 1u);
  // A sink that does not answer the event interface is refused.
  auto stranger = MakeComObject<TqvdEventSink>(IID_IClassFactory, nullptr);
  uint32_t none = 0;
  // The only connection was ended above, so the refusal here is due to the missing interface and
  // not to an occupied place.
  EXPECT_EQ(point->Advise(stranger->Identity(), &none), CONNECT_E_CANNOTCONNECT);
}

// ---- IStrings ---------------------------------------------------------------------------------------------

TEST(qvdComStrings, LiveViewOverTheOwnersList) {
  auto object = MakeComObject<TTestObject>();
  TqvdComPtr<IStrings> view;
  // The view is taken while the list is still empty; the items pushed next straight into the
  // owner's vector must show through it, which a copy made at this point would not allow.
  ASSERT_EQ(object->Items(view.Out()), S_OK);
  object->FItems->push_back("a");
  object->FItems->push_back("b");
  int32_t count = 0;
  view->get_Count(&count);
  EXPECT_EQ(count, 2);
  TqvdBStr item;
  ASSERT_EQ(view->get_Item(1, item.Out()), S_OK);
  EXPECT_EQ(item.Utf8(), "b");
  // Indexes start at 0, so with two items 2 is the first one out of range; it fails with a
  // description instead of returning an empty text.
  EXPECT_EQ(view->get_Item(2, item.Out()), E_UNEXPECTED);
  EXPECT_FALSE(TakeErrorDescription().empty());
  int32_t index = -1;
  TqvdBStr c("c");
  view->Add(c.Get(), &index);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(object->FItems->back(), "c");
  view->Remove(0);
  // Add and Remove through the view changed the owner's own vector: a, b, c less index 0 leaves b
  // and c.
  EXPECT_EQ(*object->FItems, (std::vector<std::string>{"b", "c"}));

  TqvdComPtr<IUnknown> enumUnknown;
  ASSERT_EQ(view->get__NewEnum(enumUnknown.Out()), S_OK);
  // get__NewEnum hands out a plain IUnknown, as automation clients expect, and the enumerator has
  // to be asked for from it.
  auto enumerator = enumUnknown.As<IEnumVARIANT>();
  ASSERT_TRUE(enumerator);
  VARIANT items[3];
  ULONG fetched = 0;
  // Asking for more than remains gives S_FALSE with the true number in fetched. Only that many
  // slots are filled, so items[2] must be neither read nor cleared.
  EXPECT_EQ(enumerator->Next(3, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(FromBStr(items[1].bstrVal), "c");
  // The fetched VARIANTs belong to the caller, who must free their texts.
  VariantClear(&items[0]);
  VariantClear(&items[1]);
  view->Clear();
  EXPECT_TRUE(object->FItems->empty());
}

// ---- registry
// -------------------------------------------------------------------------------------------------

class qvdComRegistry : public ::testing::Test {
protected:
  // The process id and the test name in the path keep test runs side by side from sharing a
  // registry file. The variable must be set before the first registry call of the test.
  void SetUp() override {
    FDir = std::filesystem::temp_directory_path() /
           ("qvd-registry-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(FDir);
    FFile = (FDir / "com-registry.ini").string();
    setenv("QVD_COM_REGISTRY", FFile.c_str(), 1);
  }
  void TearDown() override {
    // Dropped before the directory goes, so that no later lookup is pointed at a file that no
    // longer exists.
    unsetenv("QVD_COM_REGISTRY");
    std::filesystem::remove_all(FDir);
  }
  std::filesystem::path FDir;
  std::string FFile;
};

TEST_F(qvdComRegistry, RegisterLookUpAndUnregister) {
  CLSID clsid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
  TqvdTypeLibRegistration lib{MakeGuid("{11111111-2222-3333-4444-666666666666}"), "Lib", "1.0",
                              "/x/libLib.so"};
  std::vector<TqvdClassRegistration> classes = {{clsid, "Lib.Thing", "Thing Object", "/x/libLib.so", "Both"}};
  ASSERT_EQ(RegisterServer(TqvdRegistryScope::rsUser, classes, lib), S_OK);
  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(u"lib.thing", &found), S_OK); // ProgIDs without regard to case
  EXPECT_EQ(found, clsid);
  // A library that cannot be loaded, and a class nobody registered.
  void* object = nullptr;
  // The two failures are kept apart: this class is registered but its library path leads nowhere,
  // while the next one has no entry at all. The object pointer stays null in both cases.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
  EXPECT_EQ(CoCreateInstance(MakeGuid("{99999999-2222-3333-4444-555555555555}"), nullptr,
                             CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // Takes the same lists as the registration; afterwards the ProgID must be unknown again, not
  // resolve to a leftover class.
  ASSERT_EQ(UnregisterServer(TqvdRegistryScope::rsUser, classes, lib), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"Lib.Thing", &found), CO_E_CLASSSTRING);
}

TEST_F(qvdComRegistry, ConcurrentRegistrationsKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        char guid[64];
        // The thread goes into the first group and the step into the last, so the 80 classes are
        // distinct: t = 3, i = 7 gives {00000003-0000-0000-0000-000000000007}.
        std::snprintf(guid, sizeof guid, "{%08X-0000-0000-0000-%012X}", t, i);
        std::string progId = "Lib.C" + std::to_string(t) + "_" + std::to_string(i);
        CLSID clsid{};
        TryParseGuid(guid, clsid);
        TqvdTypeLibRegistration lib{MakeGuid("{11111111-2222-3333-4444-666666666666}"), "Lib", "1.0", "/x"};
        // All the threads write to one registry, and the type library entry is the same for each.
        // If updates were not serialized, one thread could write back a state read before
        // another's entry and so lose it.
        EXPECT_EQ(RegisterServer(TqvdRegistryScope::rsUser, {{clsid, progId, "C", "/x", "Both"}}, lib), S_OK);
      }
    });
  for (auto& t : threads)
    t.join();
  // Checked only after all threads have ended, so a missing ProgID means a lost entry and not one
  // still to be written.
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 10; ++i) {
      CLSID clsid{};
      std::u16string progId = Utf8ToUtf16("Lib.C" + std::to_string(t) + "_" + std::to_string(i));
      EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
    }
}

// Only the whole word "user", in any letter case, selects the user scope. All else tested falls
// back to the machine scope: a null or empty command line, and "users", which a comparison by
// prefix would wrongly accept.
TEST(qvdComRegistryScope, DllInstallCommandLine) {
  EXPECT_EQ(ScopeFromCommandLine(u"user"), TqvdRegistryScope::rsUser);
  EXPECT_EQ(ScopeFromCommandLine(u"USER"), TqvdRegistryScope::rsUser);
  EXPECT_EQ(ScopeFromCommandLine(u"uSeR"), TqvdRegistryScope::rsUser);
  EXPECT_EQ(ScopeFromCommandLine(u""), TqvdRegistryScope::rsMachine);
  EXPECT_EQ(ScopeFromCommandLine(nullptr), TqvdRegistryScope::rsMachine);
  EXPECT_EQ(ScopeFromCommandLine(u"users"), TqvdRegistryScope::rsMachine);
}

} // namespace
} // namespace qvd::test
