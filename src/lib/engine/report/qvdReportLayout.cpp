/*
 * Lays a report template out over its data sets, giving pages of draw items positioned in points.
 * Run opens the first page and sends the main section to PrintSection, which walks the rows and
 * passes each band to FlowBand. FlowBand evaluates and measures the band, starts a new page if it
 * does not fit, emits its items and then prints its subreports through PrintSection again. All of
 * them share FY, the next free height on the last page of FDocument. A template that reads
 * PageCount goes through all this twice, first only to count the pages.
 */
#include "qvd/engine/qvdReportLayout.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "qvd/engine/qvdReportScript.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "report/qvdReportPango.h"

namespace qvd {

using namespace report;

namespace {

// The kinds whose text TextOf supplies and whose lower edge can push a band's height down.
bool IsTextKind(TqvdComponentKind aKind) {
  return aKind == TqvdComponentKind::ckLabel || aKind == TqvdComponentKind::ckField ||
         aKind == TqvdComponentKind::ckExpression;
}

// Good for one Run, which moves the document out. The template and the run are held by reference
// and must outlive it.
class TLayout {
public:
  // aCountOnly: only the pages are wanted. Texts that do not stretch are neither evaluated nor placed, as
  // they change no page break.
  TLayout(const TqvdReportTemplate& aTemplate, const TqvdReportRun& aRun, int aPageCount, bool aCountOnly)
      : FTemplate(aTemplate), FRun(aRun), FPageCount(aPageCount), FCountOnly(aCountOnly),
        FCairo(MakeMeasuringCairo()), FContext(MakeContext(FCairo.get())), FTexts(FContext.get()) {
    double width = aRun.Page.PaperWidth, height = aRun.Page.PaperHeight;
    // Swaps only when the paper's shape contradicts the orientation: 210 x 297 with Landscape
    // becomes 297 x 210, while 297 x 210 stays as it is.
    if (aRun.Page.Landscape != (width > height))
      std::swap(width, height);
    FDocument.Title = aTemplate.Name;
    FDocument.PageWidth = width * cPointsPerMm;
    FDocument.PageHeight = height * cPointsPerMm;
    FLeft = aRun.Page.MarginLeft * cPointsPerMm;
    FTop = aRun.Page.MarginTop * cPointsPerMm;
    FBottom = FDocument.PageHeight - aRun.Page.MarginBottom * cPointsPerMm;
    // Only the main section supplies a page header and footer; if a kind is repeated, the last
    // band wins.
    for (const TqvdReportBand& band : aTemplate.Main.Bands) {
      if (band.Kind == TqvdBandKind::bkPageHeader)
        FPageHeader = &band;
      else if (band.Kind == TqvdBandKind::bkPageFooter)
        FPageFooter = &band;
    }
    if (FBottom - FTop < 1)
      throw EqvdPrintRBException("As margens do relatório não deixam espaço na página.");
  }

  TqvdReportDocument Run() {
    // Found before any page exists, so a missing data source stops the report before an expression
    // is evaluated.
    TqvdDataSet* main = MainPipeline();
    NewPage();
    PrintSection(FTemplate.Main, main, FLeft, true);
    // NewPage closes the page before it, so the last page has to be closed here.
    FinishPage();
    return std::move(FDocument);
  }

private:
  TqvdDataSet* FindPipeline(std::string_view aName) const {
    for (const auto& [name, dataSet] : FRun.Pipelines)
      if (SameText(name, aName))
        return dataSet;
    return nullptr;
  }

  // A pipeline named by the template must exist. Without a name the first one given is used, and
  // with none at all the result is null, which makes the main section print a single row.
  TqvdDataSet* MainPipeline() const {
    if (!FTemplate.Main.Pipeline.empty()) {
      TqvdDataSet* dataSet = FindPipeline(FTemplate.Main.Pipeline);
      if (!dataSet)
        throw EqvdPrintRBException::CreateFmt("O modelo usa a fonte de dados \"%s\", que não foi informada.",
                                              {FTemplate.Main.Pipeline});
      return dataSet;
    }
    return FRun.Pipelines.empty() ? nullptr : FRun.Pipelines.front().second;
  }

  // What a name of the template's expressions stands for; found once per layout, read on every row.
  struct TBinding {
    enum class TKind { bkUnknown, bkPage, bkPageCount, bkField, bkImage };
    TKind Kind = TKind::bkUnknown;
    TqvdField* Field = nullptr;
    TqvdReportImage* Image = nullptr;
  };

  // Page and PageCount win over everything else. A dotted name is split at its first dot, so
  // "A.B.C" is field "B.C" of pipeline "A", and it is never looked up as an image.
  TBinding Bind(std::string_view aName) const {
    TBinding binding;
    if (SameText(aName, "Page")) {
      binding.Kind = TBinding::TKind::bkPage;
    } else if (SameText(aName, "PageCount")) {
      binding.Kind = TBinding::TKind::bkPageCount;
    } else if (const size_t dot = aName.find('.'); dot != std::string_view::npos) {
      TqvdDataSet* dataSet = FindPipeline(aName.substr(0, dot));
      binding.Field = dataSet ? dataSet->FindField(aName.substr(dot + 1)) : nullptr;
      if (binding.Field)
        binding.Kind = TBinding::TKind::bkField;
    } else if ((binding.Image = FindImage(aName))) {
      binding.Kind = TBinding::TKind::bkImage;
    }
    return binding;
  }

  // Unknown names are kept too, so a failed search is not repeated on every row. Only the binding
  // is cached: a field's value is read from the current row each time.
  bool Resolve(std::string_view aName, TqvdScriptValue& aValue) {
    auto it = FBindings.find(aName);
    if (it == FBindings.end())
      it = FBindings.emplace(std::string(aName), Bind(aName)).first;
    const TBinding& binding = it->second;
    switch (binding.Kind) {
    case TBinding::TKind::bkPage:
      // The page being filled is already in the list, so the first page reads 1.
      aValue = static_cast<double>(FDocument.Pages.size());
      return true;
    case TBinding::TKind::bkPageCount:
      // Zero during the counting pass.
      aValue = static_cast<double>(FPageCount);
      return true;
    case TBinding::TKind::bkField:
      aValue = binding.Field->AsString();
      return true;
    case TBinding::TKind::bkImage:
      aValue = binding.Image;
      return true;
    case TBinding::TKind::bkUnknown:
      break;
    }
    return false;
  }

  TqvdScriptValue Evaluate(const std::string& aExpression) {
    return EvaluateExpression(aExpression, [this](std::string_view aName, TqvdScriptValue& aValue) {
      return Resolve(aName, aValue);
    });
  }

  // An empty expression means visible.
  bool IsVisible(const std::string& aExpression) {
    return aExpression.empty() || Evaluate(aExpression).AsBoolean();
  }

  TqvdReportImage* FindImage(std::string_view aName) const {
    for (TqvdReportImage* image : FRun.Images)
      if (image && SameText(image->Name(), aName))
        return image;
    return nullptr;
  }

  // The footer's template height is reserved on every page, even where its Visible turns out
  // false.
  double FooterHeight() const { return FPageFooter ? FPageFooter->Height * cPointsPerMm : 0; }

  void NewPage() {
    // The old page's footer goes first: once the new page is added, Emit would draw on it and Page
    // would give its number.
    if (!FDocument.Pages.empty())
      FinishPage();
    // Added before the header is placed, so that the header finds its page and reads the right
    // number.
    FDocument.Pages.emplace_back();
    FY = FTop;
    if (FPageHeader) {
      PlaceBand(*FPageHeader, FLeft, FTop);
      // PlaceBand does not move FY. PageIsFresh repeats this sum, so the two must change together.
      FY += FPageHeader->Height * cPointsPerMm;
    }
  }

  void FinishPage() {
    if (FPageFooter)
      PlaceBand(*FPageFooter, FLeft, FBottom - FooterHeight());
  }

  // The text a text component shows at this moment.
  std::string TextOf(const TqvdReportComponent& aComponent) {
    switch (aComponent.Kind) {
    case TqvdComponentKind::ckLabel:
      return aComponent.Text;
    // A pipeline or field that is not found prints as empty text and raises no error.
    case TqvdComponentKind::ckField: {
      TqvdDataSet* dataSet = FindPipeline(aComponent.Pipeline);
      TqvdField* field = dataSet ? dataSet->FindField(aComponent.Field) : nullptr;
      return field ? field->AsString() : std::string();
    }
    case TqvdComponentKind::ckExpression:
      return Evaluate(aComponent.Expression).AsString();
    default:
      return {};
    }
  }

  // A visible component with its text already evaluated. Component points into the template.
  struct TPrepared {
    const TqvdReportComponent* Component;
    std::string Text;
    double Height; // points
  };

  // Evaluates and measures a band's components: its printed height grows with stretching texts.
  std::vector<TPrepared> Prepare(const TqvdReportBand& aBand, double& aHeight) {
    std::vector<TPrepared> prepared;
    // Set afresh on each call, so a second Prepare after a page break does not inherit the first
    // height.
    aHeight = aBand.Height * cPointsPerMm;
    for (const TqvdReportComponent& c : aBand.Components) {
      // Subreports are left to FlowBand, which prints them once the band itself is placed.
      if (c.Kind == TqvdComponentKind::ckSubReport || !IsVisible(c.Visible))
        continue;
      TPrepared p{&c, {}, c.Height * cPointsPerMm};
      if (FCountOnly && !c.Stretch) {
        // Must agree with the height rule of the full pass below, or the two passes would break
        // pages at different rows.
        if (IsTextKind(c.Kind))
          aHeight = std::max(aHeight, c.Top * cPointsPerMm + p.Height);
        continue;
      }
      if (IsTextKind(c.Kind)) {
        p.Text = TextOf(c);
        if (c.Stretch) {
          // Stretching only grows a box: one of 14 points holding 30 points of text becomes 30,
          // but with 10 points of text it stays 14.
          p.Height = std::max(p.Height,
                              FTexts.Get(p.Text, c.Font, c.Width * cPointsPerMm, c.WordWrap, c.Align).Height);
        }
        // A text may reach below its band: in a 10 mm band, one at 8 mm and 5 mm high makes the
        // band 13 mm.
        aHeight = std::max(aHeight, c.Top * cPointsPerMm + p.Height);
      } else if (c.Kind == TqvdComponentKind::ckQRCode) {
        // The symbol goes into the image named like the component, where Emit picks it up. Empty
        // text leaves that image as it was.
        const std::string text = Evaluate(c.Expression).AsString();
        if (!text.empty())
          DrawQRCode(FindImage(c.Name), text);
        p.Text = text;
      }
      prepared.push_back(std::move(p));
    }
    return prepared;
  }

  // Moves the texts out, so a prepared list can be emitted only once.
  void Emit(std::vector<TPrepared>& aPrepared, double aX, double aY) {
    if (FCountOnly)
      return;
    auto& items = FDocument.Pages.back().Items;
    for (TPrepared& p : aPrepared) {
      const TqvdReportComponent& c = *p.Component;
      TqvdDrawItem item;
      item.Name = c.Name;
      item.X = aX + c.Left * cPointsPerMm;
      item.Y = aY + c.Top * cPointsPerMm;
      item.W = c.Width * cPointsPerMm;
      item.H = p.Height;
      item.LineWidth = c.LineWidth;
      item.Color = c.Font.Color;
      item.Fill = c.FillColor;
      item.Border = c.Border;
      switch (c.Kind) {
      case TqvdComponentKind::ckLabel:
      case TqvdComponentKind::ckField:
      case TqvdComponentKind::ckExpression:
        item.Kind = TqvdDrawItem::TKind::dkText;
        item.Text = std::move(p.Text);
        item.Font = c.Font;
        item.Align = c.Align;
        item.WordWrap = c.WordWrap;
        break;
      case TqvdComponentKind::ckLine:
        item.Kind = TqvdDrawItem::TKind::dkLine;
        item.H = c.Height * cPointsPerMm;
        break;
      case TqvdComponentKind::ckBox:
        item.Kind = TqvdDrawItem::TKind::dkBox;
        // A box takes its border from the line width alone, replacing the value copied above.
        item.Border = c.LineWidth > 0;
        break;
      case TqvdComponentKind::ckImage:
      case TqvdComponentKind::ckQRCode: {
        item.Kind = TqvdDrawItem::TKind::dkImage;
        TqvdReportImage* image = FindImage(c.Name);
        // Read now, so the item gets what the image holds for the current row.
        item.Picture = image ? image->Picture() : nullptr;
        item.Text = std::move(p.Text);
        // Without a picture this moves on to the next component and adds no item.
        if (!item.Picture)
          continue;
        break;
      }
      case TqvdComponentKind::ckSubReport:
        continue;
      }
      items.push_back(std::move(item));
    }
  }

  // Places a band at a fixed position (page header and footer): no page break, no subreports.
  void PlaceBand(const TqvdReportBand& aBand, double aX, double aY) {
    if (!IsVisible(aBand.Visible))
      return;
    // Evaluated for its effects, as the result is dropped. It comes before Prepare so that texts
    // and pictures see what it changed.
    if (!aBand.BeforePrint.empty())
      Evaluate(aBand.BeforePrint);
    double height = 0;
    auto prepared = Prepare(aBand, height);
    Emit(prepared, aX, aY);
  }

  // The lowest point the flow may reach, just above the footer.
  double Available() const { return FBottom - FooterHeight(); }

  // True while nothing has moved FY below the header; the 0.01 points absorb rounding.
  bool PageIsFresh() const {
    return FY <= FTop + (FPageHeader ? FPageHeader->Height * cPointsPerMm : 0) + 0.01;
  }

  // Prints a band in the flow: a new page first when it does not fit, then its subreports below it.
  void FlowBand(const TqvdReportBand& aBand, double aX) {
    if (!IsVisible(aBand.Visible))
      return;
    if (!aBand.BeforePrint.empty())
      Evaluate(aBand.BeforePrint);
    double height = 0;
    auto prepared = Prepare(aBand, height);
    // With FY at 700, a 60-point band and 750 available, 760 does not fit and a page is started. A
    // band taller than a whole page is printed on a fresh one anyway, as another page would give
    // it no more room.
    if (FY + height > Available() && !PageIsFresh()) {
      NewPage();
      // Values may depend on the page (Page, PageCount): measure again on the new page.
      prepared = Prepare(aBand, height);
    }
    const double bandTop = FY;
    // Taken after the possible break; a different count later means a subreport has started
    // another page.
    const size_t bandPage = FDocument.Pages.size();
    Emit(prepared, aX, bandTop);
    double bottom = bandTop + height;
    for (const TqvdReportComponent& c : aBand.Components) {
      if (c.Kind != TqvdComponentKind::ckSubReport || !c.SubReport || !IsVisible(c.Visible))
        continue;
      // On the band's own page a subreport starts at its place in the band; after a page break it goes on
      // where the previous one ended.
      if (FDocument.Pages.size() == bandPage)
        FY = bandTop + c.Top * cPointsPerMm;
      // With no data set, a subreport prints its titles and summaries but no rows.
      TqvdDataSet* dataSet = c.SubReport->Pipeline.empty() ? nullptr : FindPipeline(c.SubReport->Pipeline);
      PrintSection(*c.SubReport, dataSet, aX + c.Left * cPointsPerMm, false);
      // On the same page the lower edge wins: a band ending at 150 with a subreport ending at 220
      // gives 220, or 150 if the subreport ends at 130. After a page break the band's own edge
      // belongs to an earlier page, so only FY counts.
      bottom = FDocument.Pages.size() == bandPage ? std::max(bottom, FY) : FY;
    }
    FY = bottom;
  }

  // Titles print during this first scan, before any row. Group headers are collected in template
  // order, outermost first, and the last detail band is the one used.
  void PrintSection(const TqvdReportSection& aSection, TqvdDataSet* aDataSet, double aX, bool aMain) {
    const TqvdReportBand* detail = nullptr;
    std::vector<const TqvdReportBand*> groups;
    for (const TqvdReportBand& band : aSection.Bands) {
      if (band.Kind == TqvdBandKind::bkTitle)
        FlowBand(band, aX);
      else if (band.Kind == TqvdBandKind::bkDetail)
        detail = &band;
      else if (band.Kind == TqvdBandKind::bkGroupHeader)
        groups.push_back(&band);
    }
    // No value means the group has not started. That differs from an empty string, so a first row
    // whose value is empty still gets its header.
    std::vector<std::optional<std::string>> lastGroupValue(groups.size());
    auto printRow = [&] {
      for (size_t g = 0; g < groups.size(); ++g) {
        const std::string value = Evaluate(groups[g]->BreakOn).AsString();
        if (lastGroupValue[g] && *lastGroupValue[g] == value)
          continue;
        // The first header of a group asks for no page, and neither does an inner group just reset
        // by an outer one.
        if (lastGroupValue[g] && groups[g]->NewPage)
          NewPage();
        lastGroupValue[g] = value;
        // A new outer group restarts the inner ones.
        for (size_t inner = g + 1; inner < groups.size(); ++inner)
          lastGroupValue[inner].reset();
        FlowBand(*groups[g], aX);
      }
      if (detail)
        FlowBand(*detail, aX);
    };
    if (aDataSet) {
      // Rewinds the data set on each call, so a subreport reads its rows again for every row of
      // its parent. Field values come from the current row, which is why bands are printed inside
      // the loop.
      for (aDataSet->First(); !aDataSet->Eof(); aDataSet->Next())
        printRow();
    } else if (aMain) {
      // A main section without data still prints its groups and detail once.
      printRow();
    }
    for (const TqvdReportBand& band : aSection.Bands)
      if (band.Kind == TqvdBandKind::bkSummary)
        FlowBand(band, aX);
  }

  const TqvdReportTemplate& FTemplate;
  const TqvdReportRun& FRun;
  int FPageCount;
  bool FCountOnly;
  // The order matters: the context is made from FCairo and the texts from the context, and they
  // are destroyed in reverse.
  TCairoPtr FCairo;
  TContextPtr FContext;
  TTextLayouts FTexts;
  // Lets FBindings be searched with a string_view, without building a string for each lookup.
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view aName) const { return std::hash<std::string_view>{}(aName); }
  };
  std::unordered_map<std::string, TBinding, TNameHash, std::equal_to<>> FBindings;
  TqvdReportDocument FDocument;
  const TqvdReportBand* FPageHeader = nullptr;
  const TqvdReportBand* FPageFooter = nullptr;
  // In points from the page's top-left corner. FY is where the next flowing band starts.
  double FLeft = 0, FTop = 0, FBottom = 0, FY = 0;
};

} // namespace

namespace {

// Looks through every expression, including those of nested subreports. One mention is enough,
// even if that band never prints.
bool SectionReadsPageCount(const TqvdReportSection& aSection) {
  auto reads = [](const std::string& aExpression) {
    return !aExpression.empty() && ExpressionReadsName(aExpression, "PageCount");
  };
  for (const TqvdReportBand& band : aSection.Bands) {
    if (reads(band.Visible) || reads(band.BeforePrint) || reads(band.BreakOn))
      return true;
    for (const TqvdReportComponent& c : band.Components)
      if (reads(c.Visible) || reads(c.Expression) || (c.SubReport && SectionReadsPageCount(*c.SubReport)))
        return true;
  }
  return false;
}

} // namespace

// When two passes are needed, both walk the data sets and evaluate Visible, BeforePrint and
// BreakOn, so the effects of those expressions happen twice.
TqvdReportDocument LayoutReport(const TqvdReportTemplate& aTemplate, const TqvdReportRun& aRun) {
  if (!SectionReadsPageCount(aTemplate.Main))
    return TLayout(aTemplate, aRun, 0, false).Run();
  // "PageCount" is only known once every page exists: count them first, then lay out with it.
  TLayout first(aTemplate, aRun, 0, true);
  // A 12-page first pass makes PageCount read 12 throughout the second.
  const int pages = static_cast<int>(first.Run().Pages.size());
  return TLayout(aTemplate, aRun, pages, false).Run();
}

} // namespace qvd
