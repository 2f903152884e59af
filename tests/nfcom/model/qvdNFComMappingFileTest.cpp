// The mapping file: rows in file order, exact lookups, cut columns and reloads.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "TqvdTempDir.h"
#include "qvd/nfcom/qvdNFComMappingFile.h"

namespace qvd::nfcom {
namespace {

using TLines = std::vector<std::string>;

// Writes small INI-like files into a temporary folder, loads them into a mapping table and reads
// them back by section or by value. Lookups work on the rows held by the table, so a change on
// disk shows only after the next LoadMapping, which replaces the rows. The two helpers keep the
// tests short: one writes a file and returns its path, the other lists a section. Rewriting under
// the default name is how a test changes a file that was already loaded.
class NFComMappingFile : public ::testing::Test {
protected:
  std::string Write(const std::string& aText, const std::string& aName = "Mapping.txt") {
    const std::string file = FDir.Path() + aName;
    // Binary mode keeps the line ends exactly as given. The temporary stream closes at the end of
    // the statement, so the text is on disk before the path is returned.
    std::ofstream(file, std::ios::binary) << aText;
    return file;
  }
  TLines Section(const std::string& aSection) {
    // The stale entry proves that ReadSectionValues empties the list first, even for a section
    // that does not exist.
    TLines lines{"left over"};
    FMapping.ReadSectionValues(aSection, lines);
    return lines;
  }

  TqvdTempDir FDir;
  TqvdNFComMappingFile FMapping;
};

TEST_F(NFComMappingFile, SectionsAndKeysComeBackInFileOrder) {
  // The comment line gives no row, blanks around key and value are dropped, and the quotes around
  // TX2 are removed.
  FMapping.LoadMapping(Write("; TX2 commands\r\n[comandos]\r\nide.Insert=INCLUIR\r\n ide.Post = SALVAR \r\n"
                             "[campos_virtuais]\r\nformato=\"TX2\"\r\n[NFCom]\r\nId=/NFCom/infNFCom/@Id\r\n"
                             "cUF=/NFCom/infNFCom/ide/cUF\r\n"));
  EXPECT_FALSE(FMapping.IsEmpty());
  EXPECT_EQ(Section("comandos"), (TLines{"ide.Insert=INCLUIR", "ide.Post=SALVAR"}));
  EXPECT_EQ(Section("campos_virtuais"), (TLines{"formato=TX2"}));
  EXPECT_EQ(Section("NFCom"), (TLines{"Id=/NFCom/infNFCom/@Id", "cUF=/NFCom/infNFCom/ide/cUF"}));
  EXPECT_EQ(Section("missing"), TLines{});
  // The listing leaves every row visible to the next lookup.
  EXPECT_EQ(FMapping.FindFieldNameByXpath("NFCom", "/NFCom/infNFCom/ide/cUF"), "cUF");
}

TEST_F(NFComMappingFile, LookupsAreExactInCaseAndWholeValue) {
  FMapping.LoadMapping(Write("[Comandos]\r\nide.Insert=INCLUIR\r\n[Campos]\r\ncUF=/NFCom/infNFCom/ide/cUF\r\n"
                             "Outro=/NFCom/infNFCom/ide/cUF\r\n[Outra]\r\nx=/a\r\n"));
  EXPECT_EQ(Section("comandos"), TLines{});
  EXPECT_EQ(Section("Comandos"), (TLines{"ide.Insert=INCLUIR"}));
  // Besides the first match, the cases show that a different case, a shorter path or a value from
  // another section finds nothing.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Campos", "/NFCom/infNFCom/ide/cUF", "cUF"}, // the first row of the section wins
      {"Campos", "/nfcom/infNFCom/ide/cUF", ""},
      {"campos", "/NFCom/infNFCom/ide/cUF", ""},
      {"Campos", "/NFCom/infNFCom/ide", ""},
      {"Campos", "/a", ""},
      {"Outra", "/a", "x"},
  };
  for (const auto& [section, xpath, name] : cases)
    EXPECT_EQ(FMapping.FindFieldNameByXpath(section, xpath), name) << section << " " << xpath;
}

TEST_F(NFComMappingFile, ARepeatedKeyGivesOneRowPerOccurrenceWithTheFirstValue) {
  FMapping.LoadMapping(Write("[comandos]\r\nide.Insert=INCLUIR\r\nIDE.INSERT=OUTRO\r\nide.Post=SALVAR\r\n"));
  // Each occurrence keeps its own spelling, but its value is that of the first key equal without
  // regard to case, so OUTRO never appears.
  EXPECT_EQ(Section("comandos"), (TLines{"ide.Insert=INCLUIR", "IDE.INSERT=INCLUIR", "ide.Post=SALVAR"}));
}

TEST_F(NFComMappingFile, LongTextsAreCutToTheColumnWidthInCharacters) {
  const std::string value(600, 'v');
  std::string accented;
  for (int i = 0; i < 600; ++i)
    accented += "ç";
  const std::string section(200, 's');
  FMapping.LoadMapping(Write("[a]\r\nlong=" + value + "\r\nacc=" + accented + "\r\n[" + section + "]\r\n" +
                             std::string(700, 'k') + "=1\r\n"));
  // Values are cut at 512 characters; the accented one keeps 1024 bytes because each letter takes
  // two.
  EXPECT_EQ(Section("a"), (TLines{"long=" + std::string(512, 'v'), "acc=" + accented.substr(0, 1024)}));
  // Section names are cut at 150 and keys at 500, so a caller must ask for the cut name.
  EXPECT_EQ(Section(section.substr(0, 150)), (TLines{std::string(500, 'k') + "=1"}));
  EXPECT_EQ(FMapping.FindFieldNameByXpath("a", std::string(512, 'v')), "long");
}

TEST_F(NFComMappingFile, LoadingAgainReplacesTheRowsAndAMissingFileLeavesNone) {
  EXPECT_TRUE(FMapping.IsEmpty());
  const std::string file = Write("[comandos]\r\nide.Insert=INCLUIR\r\n");
  FMapping.LoadMapping(file);
  // A second load of the same file must not double the rows.
  FMapping.LoadMapping(file);
  EXPECT_EQ(Section("comandos"), (TLines{"ide.Insert=INCLUIR"}));
  FMapping.LoadMapping(Write("[outra]\r\nx=1\r\n", "Other.txt"));
  EXPECT_EQ(Section("comandos"), TLines{});
  // A missing file raises nothing; it empties the table, which drops the rows of the file loaded
  // before.
  FMapping.LoadMapping(FDir.Path() + "none.txt");
  EXPECT_TRUE(FMapping.IsEmpty());
}

TEST_F(NFComMappingFile, AFileReadOnceIsReadAgainWhenItChanges) {
  const std::string file = Write("[NFCom]\r\ncUF=/NFCom/infNFCom/ide/cUF\r\n");
  // Only a file untouched for a second is trusted by its stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  FMapping.LoadMapping(file);
  // A second table loads the same unchanged file, so it may be served from what the first load
  // read.
  TqvdNFComMappingFile other;
  other.LoadMapping(file);
  EXPECT_EQ(other.FindFieldNameByXpath("NFCom", "/NFCom/infNFCom/ide/cUF"), "cUF");
  // Rewritten at once, with a text of the same length: the next load reads it; a loaded table keeps its rows.
  Write("[NFCom]\r\ncUX=/NFCom/infNFCom/ide/cUF\r\n");
  other.LoadMapping(file);
  EXPECT_EQ(other.FindFieldNameByXpath("NFCom", "/NFCom/infNFCom/ide/cUF"), "cUX");
  // The reload by the other table must not reach into this one: its rows stay cUF until it loads
  // for itself.
  EXPECT_EQ(FMapping.FindFieldNameByXpath("NFCom", "/NFCom/infNFCom/ide/cUF"), "cUF");
  FMapping.LoadMapping(file);
  EXPECT_EQ(FMapping.FindFieldNameByXpath("NFCom", "/NFCom/infNFCom/ide/cUF"), "cUX");
}

TEST_F(NFComMappingFile, AQuoteInASectionNameIsOrdinaryText) {
  FMapping.LoadMapping(Write("[it's]\r\na=1\r\n[its]\r\nb=2\r\n"));
  EXPECT_EQ(Section("it's"), (TLines{"a=1"}));
  // Doubling the quote names a different section, so the caller must not escape the name.
  EXPECT_EQ(Section("it''s"), TLines{});
}

} // namespace
} // namespace qvd::nfcom
