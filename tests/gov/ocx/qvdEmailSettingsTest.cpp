// The e-mail settings object as hosts see it: reached through the engine object, by vtable and by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "qvd/com/qvdRegistry.h"
#include "qvd/gov/qvdFiscogovTlb.h"
#include "qvdFiscogovFixture.h"

namespace qvd::gov {

using namespace ::qvd::com;
namespace {

// Each test starts with a new engine and the settings object taken from it, and calls the
// settings' getters and setters through member pointers handed to GetText and PutText.
class qvdEmailSettings : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    // Set before the library is loaded, so that epoch seconds turn into the same clock time on
    // every machine.
    setenv("TZ", "UTC", 1);
    TqvdFiscogovFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function; without this check the engine
    // would be created from a library that never registered.
    if (HasFatalFailure())
      return;
    FEngine = CreateComObject<IqvdGovX>("Fiscogov.qvdGovX");
    IEmailSettings* settings = nullptr;
    ASSERT_EQ(FEngine->get_EmailSettings(&settings), S_OK);
    // The getter hands out a counted reference, which Attach takes over, so there is no Release
    // here.
    FSettings = TqvdComPtr<IEmailSettings>::Attach(settings);
  }
  void TearDown() override {
    FSettings = {};
    FEngine = {};
    TqvdFiscogovFixture::TearDown();
  }

  // The attached wrapper owns the returned BSTR and frees it once the UTF-8 copy is made.
  std::string GetText(HRESULT (IEmailSettings::*aGet)(BSTR*)) {
    BSTR value = nullptr;
    EXPECT_EQ((FSettings.Get()->*aGet)(&value), S_OK);
    TqvdBStr owned = TqvdBStr::Attach(value);
    return owned.Utf8();
  }
  // Returns the setter's own result unchecked, since some tests expect a refusal.
  HRESULT PutText(HRESULT (IEmailSettings::*aPut)(BSTR), const std::string& aValue) {
    TqvdBStr value(aValue);
    return (FSettings.Get()->*aPut)(value.Get());
  }

  TqvdComPtr<IqvdGovX> FEngine;
  TqvdComPtr<IEmailSettings> FSettings;
};

TEST_F(qvdEmailSettings, FreshEngineReadsTheMailerDefaultsAndKeepsOneInstance) {
  int32_t value = 0;
  // Starts true, so the first VARIANT_FALSE below must have been written by the getter.
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(FSettings->get_Timeout(&value), S_OK);
  EXPECT_EQ(value, 15000);
  EXPECT_EQ(FSettings->get_QtdeTentativasEmail(&value), S_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(FSettings->get_UseTLS(&value), S_OK);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(FSettings->get_Port(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(FSettings->get_UseSecureBlackBox(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(FSettings->get_UseOAuth2(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // Day zero of OLE dates, which is how an expiry that was never set reads.
  EXPECT_EQ(GetText(&IEmailSettings::get_ExpireIn), "30/12/1899");

  // A second request gives the same pointer but one more reference, hence the Release.
  IEmailSettings* again = nullptr;
  ASSERT_EQ(FEngine->get_EmailSettings(&again), S_OK);
  EXPECT_EQ(again, FSettings.Get());
  again->Release();
}

TEST_F(qvdEmailSettings, TextPropertiesStoreAndSenderSplits) {
  ASSERT_EQ(PutText(&IEmailSettings::put_SenderEmail, "<Loja Ção>loja@exemplo.com.br"), S_OK);
  EXPECT_EQ(GetText(&IEmailSettings::get_SenderEmail), "loja@exemplo.com.br");
  EXPECT_EQ(GetText(&IEmailSettings::get_Nickname), "Loja Ção");
  // Without the closing bracket the text is refused, and the nickname of the earlier call stays.
  // An address with no brackets at all, as in the next put, becomes its own nickname.
  EXPECT_NE(PutText(&IEmailSettings::put_SenderEmail, "<Loja loja@exemplo.com.br"), S_OK);
  EXPECT_EQ(GetText(&IEmailSettings::get_Nickname), "Loja Ção");
  ASSERT_EQ(PutText(&IEmailSettings::put_SenderEmail, "sem@apelido.com"), S_OK);
  EXPECT_EQ(GetText(&IEmailSettings::get_Nickname), "sem@apelido.com");

  ASSERT_EQ(PutText(&IEmailSettings::put_ClientSecret, "a+b&c"), S_OK);
  EXPECT_EQ(GetText(&IEmailSettings::get_ClientSecret), "a+b&c");
  ASSERT_EQ(PutText(&IEmailSettings::put_ProvedorOAuth, "qualquer"), S_OK); // checked only when used
  EXPECT_EQ(GetText(&IEmailSettings::get_ProvedorOAuth), "qualquer");
}

TEST_F(qvdEmailSettings, CopyListsReadAndWriteDelimitedText) {
  // Put is a std::string because one case holds a NUL: 7 characters, the NUL and 7 more make the
  // 15 given there. Quotes keep the commas and blanks of an item together, and empty items
  // survive, even at the end.
  struct {
    std::string Put;
    const char* Get;
  } const cases[] = {
      {"a@x.com, b@x.com", "a@x.com,b@x.com"},
      {"Ana Silva@x.com", "Ana,Silva@x.com"},                   // a blank separates
      {std::string("a@x.com\0b@x.com", 15), "a@x.com,b@x.com"}, // so does a NUL (it used to hang the setter)
      {"\"Silva, Ana <a@x.com>\",b@x.com", "\"Silva, Ana <a@x.com>\",b@x.com"},
      {"a@x.com,,b@x.com,", "a@x.com,,b@x.com,"},
      {"\"\"", "\"\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(PutText(&IEmailSettings::put_CC, c.Put), S_OK);
    EXPECT_EQ(GetText(&IEmailSettings::get_CC), c.Get) << c.Put;
    ASSERT_EQ(PutText(&IEmailSettings::put_BCC, c.Put), S_OK);
    EXPECT_EQ(GetText(&IEmailSettings::get_BCC), c.Get) << c.Put;
  }
}

TEST_F(qvdEmailSettings, UseTlsOutOfRangeFailsAndKeepsTheMode) {
  ASSERT_EQ(FSettings->put_UseTLS(1), S_OK);
  // The modes run from 0 to 3, so 4 and -1 are the nearest values outside.
  EXPECT_NE(FSettings->put_UseTLS(4), S_OK);
  IErrorInfo* info = nullptr;
  // Read right after the refusal, because GetErrorInfo gives the thread's last error once and
  // clears it.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(TqvdBStr::Attach(description).Utf8(),
            "UseTLS: 0-NoTLSSupport / 1-UseImplicitTLS / 2-UseRequireTLS / 3-UseExplicitTLS");
  info->Release();
  EXPECT_NE(FSettings->put_UseTLS(-1), S_OK);
  // The mode set above is 1 while a fresh engine has 2, so reading 1 shows that neither refusal
  // changed it or reset it to the default.
  int32_t value = 0;
  EXPECT_EQ(FSettings->get_UseTLS(&value), S_OK);
  EXPECT_EQ(value, 1);
}

TEST_F(qvdEmailSettings, ExpiryReadsDateTimesAndEpochSeconds) {
  struct {
    const char* Put;
    const char* Get;
  } const cases[] = {
      {"1700000000", "14/11/2023 22:13:20"}, // TZ=UTC in this test
      {"25/12/2026 08:30:05", "25/12/2026 08:30:05"}, {"01/02/2027", "01/02/2027"}, {"amanhã", "01/01/1970"},
      {"31/02/2026 10:00:00", "01/01/1970"},
  };
  // 1700000000 seconds are 19675 days and 80000 seconds, which is 22:13:20 on the last day. A date
  // without a time reads back without one. Text that is no date, or a day such as 31 February, is
  // accepted and reads as the first day of the epoch.
  for (const auto& c : cases) {
    ASSERT_EQ(PutText(&IEmailSettings::put_ExpireIn, c.Put), S_OK);
    const std::string text = GetText(&IEmailSettings::get_ExpireIn);
    EXPECT_EQ(text, c.Get) << c.Put;
    // What the getter printed must be valid input that gives the same text again, so a host can
    // save it and restore it.
    ASSERT_EQ(PutText(&IEmailSettings::put_ExpireIn, text), S_OK);
    EXPECT_EQ(GetText(&IEmailSettings::get_ExpireIn), text);
  }
}

TEST_F(qvdEmailSettings, SettingsHeldPastTheEngineFailInsteadOfTouchingIt) {
  // The fixture holds the only engine reference, so the engine ends here while the settings object
  // lives on.
  FEngine = {};
  BSTR value = nullptr;
  EXPECT_NE(FSettings->get_Server(&value), S_OK);
  EXPECT_NE(PutText(&IEmailSettings::put_Server, "smtp"), S_OK);
}

TEST_F(qvdEmailSettings, ObjectMadeByItsFactoryWrapsNoMailer) {
  // Creation itself works, as the class is registered; it is the members that fail, with no engine
  // behind them.
  auto direct = CreateComObject<IEmailSettings>("Fiscogov.EmailSettings");
  BSTR value = nullptr;
  EXPECT_NE(direct->get_Server(&value), S_OK);
  EXPECT_NE(direct->put_UseTLS(1), S_OK);
}

} // namespace
} // namespace qvd::gov
