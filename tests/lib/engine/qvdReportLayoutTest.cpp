#include "qvd/engine/qvdReportLayout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "qvd/engine/qvdReportScript.h"

namespace qvd {
namespace {

int gRowsCounted = 0;

// Counts its calls: how often the layout evaluates a row's text.
class TContarLinha : public TraUtilityFunction {
public:
  std::string GetSignature() const override { return "function ContarLinha(aValue: string): string;"; }
  bool HasParams() const override { return true; }
  void ExecuteFunction(TraParams& aParams) const override {
    ++gRowsCounted;
    aParams[1] = aParams[0];
  }
};

std::unique_ptr<TqvdDataSet> Rows(int aCount) {
  auto rows = std::make_unique<TqvdDataSet>("Itens");
  rows->AddField("n");
  rows->CreateDataSet();
  for (int i = 1; i <= aCount; ++i) {
    rows->Append();
    rows->FieldByName("n").SetAsString(std::to_string(i));
    rows->Post();
  }
  return rows;
}

// A footer showing the page count is laid out over the pages the report really has: rows whose text is
// taller than their band take that height when the pages are counted, as when they are placed. Texts that
// change no page break are not evaluated to count the pages.
TEST(qvdReportLayout, PageCountIsThePagesTheRowsReallyTake) {
  RegisterScriptFunction("ContarLinha", std::make_unique<TContarLinha>());
  auto rows = Rows(60);
  for (const char* footer : {"'Página ' + Page + ' de ' + PageCount", "'Página ' + Page"}) {
    const std::string xml = std::string(R"xml(<report name="Contagem" pipeline="Itens">
  <page paper="A4" orientation="portrait" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10"/>
  <detail height="4">
    <expression x="0" y="0" width="50" height="9" expr="ContarLinha(Itens.n)"/>
  </detail>
  <pageFooter height="8">
    <expression name="rodape" x="0" y="2" width="190" height="5" expr=")xml") +
                            footer + "\"/>\n  </pageFooter>\n</report>";
    auto report = ParseReportTemplate(xml);
    TqvdReportRun run;
    run.Pipelines = {{"Itens", rows.get()}};
    gRowsCounted = 0;
    const TqvdReportDocument document = LayoutReport(*report, run);
    EXPECT_EQ(gRowsCounted, 60 + 2) << footer;      // each row, and again the two that move to a new page
    ASSERT_EQ(document.Pages.size(), 3u) << footer; // 29 rows of 9 mm a page
    for (size_t p = 0; p < document.Pages.size(); ++p) {
      const auto& items = document.Pages[p].Items;
      auto footerItem = std::find_if(items.begin(), items.end(),
                                     [](const TqvdDrawItem& aItem) { return aItem.Name == "rodape"; });
      ASSERT_NE(footerItem, items.end());
      const bool withCount = std::string_view(footer).ends_with("PageCount");
      EXPECT_EQ(footerItem->Text, "Página " + std::to_string(p + 1) + (withCount ? " de 3" : ""));
    }
  }
}

} // namespace
} // namespace qvd
