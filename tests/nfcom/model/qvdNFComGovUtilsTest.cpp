// The engine's utilities object as the NFCom side reads it: validation gives no result of its own and keeps
// its errors for ValidatorErrors, the log file name of OnLog without its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TqvdTempDir.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using namespace ::qvd::com;

// The tests drive the real utilities object through its client wrapper and watch what comes back
// by three routes: return values, COM errors and events. Validation is tried on a good text, a bad
// one and a good one again, because the object keeps the errors of its last run. The log test
// connects an event sink before calling Log and disconnects it afterwards, then checks the
// reported names against the files on disk.
const std::string kSchemas = QVD_SHARED_DIR "/schemas/nfcom/";
const std::string kNamespace = "http://www.portalfiscal.inf.br/nfcom";

std::string Sample() {
  return ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
}

using NFComGovUtils = ::qvd::test::TqvdFiscogovFixture;

TEST_F(NFComGovUtils, ValidateSchemaGivesTheErrorLinesAndAFailureLeavesThemReadable) {
  const ::qvd::gov::IqvdGovUtilsClient utils = CreateGovUtils();
  const std::string status = "<consStatServNFCom versao=\"1.00\" xmlns=\"" + kNamespace +
                             "\"><tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServNFCom>";
  // An empty result means that the text is valid.
  EXPECT_EQ(utils.ValidateSchema(status, kNamespace, kSchemas + "consStatServNFCom_v1.00.xsd"), "");

  // The sample carries no signature yet: the authority's schema refuses it.
  try {
    utils.ValidateSchema(Sample(), kNamespace, kSchemas + "nfcom_v1.00.xsd");
    ADD_FAILURE() << "an unsigned document passed";
  } catch (const EOleException& e) {
    EXPECT_TRUE(
        std::string(e.what()).starts_with("O arquivo contém 1 ou mais erros no de validação de esquema"))
        << e.what();
  }
  // The call ended in an exception, so its error lines can be read only from the object itself.
  const std::string errors = utils.GetValidatorErrors();
  EXPECT_NE(errors.find("Signature"), std::string::npos) << errors;

  // A later valid run must also clear the errors kept from the refused one.
  EXPECT_EQ(utils.ValidateSchema(status, kNamespace, kSchemas + "consStatServNFCom_v1.00.xsd"), "");
  EXPECT_EQ(utils.GetValidatorErrors(), "");
}

TEST_F(NFComGovUtils, OnLogReportsTheFileNameThatLogWrote) {
  TqvdTempDir dir;
  const ::qvd::gov::IqvdGovUtilsClient utils = CreateGovUtils();
  // The sink's callback writes into this list by reference, so the list is declared first and
  // outlives it.
  std::vector<std::string> reported;
  auto sink = MakeComObject<TqvdEventSink>(::qvd::gov::IGovUtilsEvents::Iid,
                                           [&](DISPID aId, const std::vector<TqvdVariant>& aArgs) {
                                             // Other events are ignored. The argument count is
                                             // checked before the third is read, and its type
                                             // before the string member of the variant.
                                             if (aId == 201 && aArgs.size() == 3 && aArgs[2].vt == VT_BSTR)
                                               reported.push_back(FromBStr(aArgs[2].bstrVal));
                                           });
  const uint32_t cookie = ConnectEvents(utils.Interface(), ::qvd::gov::IGovUtilsEvents::Iid, sink.Get());
  // With an empty file name Log makes one up from the number and the kind, here ending in
  // -42-env-lot.xml.
  utils.Log("<a/>", "env-lot", "42", TqvdBStr(), dir.Path());
  // A given name is used as it stands. The folder comes without a final separator and did not
  // exist before the call.
  utils.Log("<b/>", "sit", TqvdBStr(), "given.xml", dir.Path() + "sub");
  // Disconnecting needs the cookie from ConnectEvents.
  DisconnectEvents(utils.Interface(), ::qvd::gov::IGovUtilsEvents::Iid, cookie);
  ASSERT_EQ(reported.size(), 2u);
  const std::string generated = OnLogFileName(reported[0]);
  EXPECT_TRUE(generated.ends_with("-42-env-lot.xml")) << generated;
  EXPECT_EQ(generated.find('/'), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.Path() + generated));
  EXPECT_EQ(OnLogFileName(reported[1]), "given.xml");
  EXPECT_TRUE(fs::exists(dir.Path() + "sub/given.xml"));
}

TEST(NFComOnLogFileName, KeepsWhatFollowsTheLastSeparator) {
  // Both slash styles count as separators; a path ending in one leaves an empty name, and a bare
  // name passes unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/var/log/qvd/2026-12-17-10-00-00-7-env-lot.xml", "2026-12-17-10-00-00-7-env-lot.xml"},
      {"C:\\Logs\\a.xml", "a.xml"},
      {"a.xml", "a.xml"},
      {"/logs/", ""},
      {"", ""},
  };
  for (const auto& [reported, name] : cases)
    EXPECT_EQ(OnLogFileName(reported), name) << reported;
}

} // namespace
} // namespace qvd::nfcom
