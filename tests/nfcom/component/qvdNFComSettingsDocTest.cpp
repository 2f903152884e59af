// docs/settings.md, the newcomer's page on NFComConfig.ini, holds exactly the keys the component writes, each
// under its own section: a key added to the settings file without its row fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "qvdNFComFixture.h"

namespace qvd::nfcom {
namespace {

using qvdNFComSettingsDoc = test::TqvdNFComFixture;
using TKeys =
    std::map<std::string, std::set<std::string>>; // section -> keys, both upper-cased (INI: any case)

std::string Upper(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return std::toupper(c); });
  return aText;
}

// "[SECTION]" and "Key=value" lines.
TKeys KeysOfIni(const std::string& aFile) {
  TKeys keys;
  std::ifstream in(aFile);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("["))
      section = Upper(line.substr(1, line.find(']') - 1));
    else if (const size_t equals = line.find('='); equals != std::string::npos)
      keys[section].insert(Upper(line.substr(0, equals)));
  }
  return keys;
}

// "## Section `[NAME]`..." headings, then the first column of each table row below, up to the next heading:
// "| `Key` | ...".
TKeys KeysOfPage(const std::string& aFile) {
  TKeys keys;
  std::ifstream in(aFile);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## Section `[")) {
      section = Upper(line.substr(13, line.find(']') - 13));
    } else if (line.starts_with("#")) {
      section.clear(); // another heading, such as the table of TipoCertificado's names
    } else if (!section.empty() && line.starts_with("| `")) {
      keys[section].insert(Upper(line.substr(3, line.find('`', 3) - 3)));
    }
  }
  return keys;
}

TEST_F(qvdNFComSettingsDoc, ThePageListsEveryKeyTheComponentWrites) {
  FNFCom->SetDiagnosticMode(false);
  const std::string file = FEnv.App() + "todas.ini";
  FNFCom->SaveConfig(file);
  const TKeys written = KeysOfIni(file);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(KeysOfPage(std::string(QVD_SOURCE_DIR) + "/docs/settings.md"), written);
}

} // namespace
} // namespace qvd::nfcom
