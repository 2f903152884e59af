/*
 * Turns the XML of a report template into a tree of sections, bands and components.
 * LoadReportTemplate reads the file and answers from a cache shared by all threads when its text
 * hasn't changed; otherwise ParseReportTemplate parses the text, validates it against the schema
 * and builds the result. Validation comes first because the attribute readers convert values
 * without reporting bad ones. The page and the default font are read before any band, since each
 * component starts from that font. Subreports are sections inside components, so reading and
 * collecting them is recursive.
 */
#include "qvd/engine/qvdReportTemplate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/foundation/qvdLibXmlText.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/foundation/qvdFileUtils.h"
#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {

namespace {

// Parsed once per process; validation contexts are made per call, so templates load on several threads.
xmlSchema* TemplateSchema() {
  static std::once_flag once;
  static TqvdXmlSchemaPtr schema;
  // A schema that fails to parse leaves the pointer null and is not tried again: each later call
  // raises the error below.
  std::call_once(once, [] {
    InitXmlLibrary();
    const std::string xsd = ReportTemplateSchema();
    // The parser context refers to the text of xsd without copying it, so the string must live
    // until xmlSchemaParse returns.
    TqvdXmlSchemaParserCtxtPtr parser(xmlSchemaNewMemParserCtxt(xsd.data(), static_cast<int>(xsd.size())));
    schema.reset(xmlSchemaParse(parser.get()));
  });
  if (!schema)
    throw EqvdPrintRBException("O esquema dos modelos de relatório não pôde ser carregado.");
  return schema.get();
}

// libxml2 calls this once per validation error, with the address of firstError as aUserData. The
// first message is kept and the rest are ignored; trimming removes the line break that libxml2
// ends its messages with.
void CollectFirstError(void* aUserData, xmlError* aError) {
  auto* first = static_cast<std::string*>(aUserData);
  if (first->empty() && aError && aError->message)
    *first = std::string(TrimRightChars(aError->message, kWhiteSpace)) + " (linha " +
             std::to_string(aError->line) + ")";
}

// A missing attribute and an empty one both give an empty text; HasAttr tells them apart.
// xmlGetProp returns a copy that belongs to the caller, hence the xmlFree.
std::string Attr(xmlNode* aNode, const char* aName) {
  xmlChar* value = xmlGetProp(aNode, X(aName));
  if (!value)
    return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

bool HasAttr(xmlNode* aNode, const char* aName) {
  return xmlHasProp(aNode, X(aName)) != nullptr;
}

// The schema already checked the number forms (xs:decimal), which strtod reads in the C locale.
double Number(xmlNode* aNode, const char* aName, double aDefault) {
  if (!HasAttr(aNode, aName))
    return aDefault;
  return std::strtod(Attr(aNode, aName).c_str(), nullptr);
}

// The default applies only when the attribute is absent; when present, anything but "true" or "1"
// is false.
bool Flag(xmlNode* aNode, const char* aName, bool aDefault) {
  if (!HasAttr(aNode, aName))
    return aDefault;
  const std::string v = Attr(aNode, aName);
  return v == "true" || v == "1";
}

// Skips the first character and reads the rest as hexadecimal: "#FF8000" gives 0xFF8000. The text
// must not be empty.
uint32_t Color(const std::string& aText) {
  return static_cast<uint32_t>(std::strtoul(aText.c_str() + 1, nullptr, 16));
}

std::string Name(xmlNode* aNode) {
  return Str(aNode->name);
}

// Leaves out comments and the white space between tags, which libxml2 keeps as nodes of their own.
// Document order is preserved.
std::vector<xmlNode*> Children(xmlNode* aNode) {
  std::vector<xmlNode*> out;
  for (xmlNode* child = aNode->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE)
      out.push_back(child);
  return out;
}

// Band and Component call each other to follow subreports to any depth. DefaultFont is a reference
// to the font of the template being built, which must outlive the reader.
struct TReader {
  const TqvdReportFont& DefaultFont;
  std::string BaseDir;

  TqvdReportBand Band(xmlNode* aNode, TqvdBandKind aKind) {
    TqvdReportBand band;
    band.Kind = aKind;
    band.Height = Number(aNode, "height", 0);
    // The conditions and scripts of a band are stored as text; nothing here checks that they can
    // be read as expressions.
    band.Visible = Attr(aNode, "visible");
    band.BeforePrint = Attr(aNode, "beforePrint");
    band.BreakOn = Attr(aNode, "breakOn");
    band.NewPage = Flag(aNode, "newPage", false);
    for (xmlNode* child : Children(aNode))
      band.Components.push_back(Component(child));
    return band;
  }

  TqvdReportComponent Component(xmlNode* aNode) {
    TqvdReportComponent c;
    const std::string kind = Name(aNode);
    c.Name = Attr(aNode, "name");
    c.Visible = Attr(aNode, "visible");
    c.Left = Number(aNode, "x", 0);
    c.Top = Number(aNode, "y", 0);
    c.Width = Number(aNode, "width", 0);
    c.Height = Number(aNode, "height", 0);
    // Starts from the template's font and replaces what the element states. Bold and italic are
    // not inherited: without the attribute they are false.
    c.Font = DefaultFont;
    if (HasAttr(aNode, "font"))
      c.Font.Family = Attr(aNode, "font");
    c.Font.Size = Number(aNode, "fontSize", c.Font.Size);
    c.Font.Bold = Flag(aNode, "bold", false);
    c.Font.Italic = Flag(aNode, "italic", false);
    if (HasAttr(aNode, "color"))
      c.Font.Color = Color(Attr(aNode, "color"));
    const std::string align = Attr(aNode, "align");
    c.Align = align == "center" ? TqvdReportAlign::raCenter
                                : (align == "right" ? TqvdReportAlign::raRight : TqvdReportAlign::raLeft);
    c.WordWrap = Flag(aNode, "wordWrap", false);
    c.Stretch = Flag(aNode, "stretch", false);
    c.Border = Flag(aNode, "border", false);
    c.LineWidth = Number(aNode, "lineWidth", 0.5);
    if (HasAttr(aNode, "fill"))
      c.FillColor = Color(Attr(aNode, "fill"));
    if (kind == "label") {
      c.Kind = TqvdComponentKind::ckLabel;
      c.Text = Attr(aNode, "text");
    } else if (kind == "field") {
      c.Kind = TqvdComponentKind::ckField;
      c.Pipeline = Attr(aNode, "pipeline");
      c.Field = Attr(aNode, "field");
    } else if (kind == "expression") {
      c.Kind = TqvdComponentKind::ckExpression;
      c.Expression = Attr(aNode, "expr");
    } else if (kind == "line") {
      c.Kind = TqvdComponentKind::ckLine;
      // A line keeps its two end points as a signed box: Left/Top is the start, Width/Height the offset.
      c.Left = Number(aNode, "x1", 0);
      c.Top = Number(aNode, "y1", 0);
      // Uses the Left just set, so the order matters. From x1 = 10 to x2 = 4 the width is -6: a
      // negative size is valid here and gives the direction of the line.
      c.Width = Number(aNode, "x2", 0) - c.Left;
      c.Height = Number(aNode, "y2", 0) - c.Top;
    } else if (kind == "box") {
      c.Kind = TqvdComponentKind::ckBox;
    } else if (kind == "image") {
      c.Kind = TqvdComponentKind::ckImage;
      c.ImageFile = Attr(aNode, "file");
      // A relative image path is taken from the template's folder, not the process's current one.
      // Without a base folder it is kept as written.
      if (!c.ImageFile.empty() && std::filesystem::path(c.ImageFile).is_relative() && !BaseDir.empty())
        c.ImageFile = (std::filesystem::path(BaseDir) / c.ImageFile).string();
    } else if (kind == "qrcode") {
      c.Kind = TqvdComponentKind::ckQRCode;
      c.Expression = Attr(aNode, "expr");
    } else if (kind == "subreport") {
      c.Kind = TqvdComponentKind::ckSubReport;
      c.SubReport = std::make_shared<TqvdReportSection>();
      c.SubReport->Pipeline = Attr(aNode, "pipeline");
      for (xmlNode* child : Children(aNode)) {
        const std::string band = Name(child);
        // Inside a subreport, any band other than title and summary becomes a detail band.
        c.SubReport->Bands.push_back(Band(child, band == "title"     ? TqvdBandKind::bkTitle
                                                 : band == "summary" ? TqvdBandKind::bkSummary
                                                                     : TqvdBandKind::bkDetail));
      }
    }
    return c;
  }
};

// A subreport is listed before the ones nested in it. The pointers don't own the sections, which
// live as long as a component holds them.
void CollectSubReports(TqvdReportSection& aSection,
                       std::vector<std::pair<std::string, TqvdReportSection*>>& aOut) {
  for (auto& band : aSection.Bands)
    for (auto& component : band.Components)
      if (component.SubReport) {
        aOut.emplace_back(component.Name, component.SubReport.get());
        CollectSubReports(*component.SubReport, aOut);
      }
}

void CollectImages(const TqvdReportSection& aSection, std::vector<std::string>& aOut) {
  for (const auto& band : aSection.Bands)
    for (const auto& component : band.Components) {
      // Unnamed images and QR codes are left out, so each name returned can be used to find a
      // component.
      if ((component.Kind == TqvdComponentKind::ckImage || component.Kind == TqvdComponentKind::ckQRCode) &&
          !component.Name.empty())
        aOut.push_back(component.Name);
      if (component.SubReport)
        CollectImages(*component.SubReport, aOut);
    }
}

} // namespace

// The sections may be shared with the cached template and its other copies, so a change made
// through these pointers would show in all of them.
std::vector<std::pair<std::string, TqvdReportSection*>> TqvdReportTemplate::SubReports() {
  std::vector<std::pair<std::string, TqvdReportSection*>> out;
  CollectSubReports(Main, out);
  return out;
}

std::vector<std::string> TqvdReportTemplate::ImageNames() const {
  std::vector<std::string> out;
  CollectImages(Main, out);
  return out;
}

// Gives the upright size in millimetres. When the name isn't in the list, both outputs keep their
// values.
bool StandardPaperSize(const std::string& aName, double& aWidth, double& aHeight) {
  struct TPaper {
    const char* Name;
    double Width, Height;
  };
  // The six names the advanced parameters accept, plus the English names of the same sheets.
  static const TPaper papers[] = {{"a3", 297, 420},
                                  {"a4", 210, 297},
                                  {"a5", 148, 210},
                                  {"carta", 215.9, 279.4},
                                  {"letter", 215.9, 279.4},
                                  {"ofic\xc3\xado", 215.9, 355.6},
                                  {"oficio", 215.9, 355.6},
                                  {"legal", 215.9, 355.6},
                                  {"executivo", 184.15, 266.7},
                                  {"executive", 184.15, 266.7}};
  // Accented capitals fold too: "OFICÍO" is a name of the list.
  const std::string lower = AnsiLowerCase(aName);
  for (const TPaper& paper : papers)
    if (lower == paper.Name) {
      aWidth = paper.Width;
      aHeight = paper.Height;
      return true;
    }
  return false;
}

std::unique_ptr<TqvdReportTemplate> ParseReportTemplate(const std::string& aXml,
                                                        const std::string& aBaseDir) {
  TqvdXmlParserCtxtPtr ctxt(xmlNewParserCtxt());
  // NONET keeps the parser from fetching anything over the network. The other two flags stop
  // libxml2 from printing its messages; the last error is taken from the context below instead.
  TqvdXmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), aXml.data(), static_cast<int>(aXml.size()), nullptr,
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* error = xmlCtxtGetLastError(ctxt.get());
    throw EqvdPrintRBException::CreateFmt("Modelo de relatório inválido: %s",
                                          {error && error->message
                                               ? std::string(TrimRightChars(error->message, kWhiteSpace))
                                               : "XML mal formado"});
  }
  TqvdXmlSchemaValidCtxtPtr valid(xmlSchemaNewValidCtxt(TemplateSchema()));
  std::string firstError;
  xmlSchemaSetValidStructuredErrors(valid.get(), CollectFirstError, &firstError);
  // Any result but zero is a refusal: positive for an invalid document, negative for a failure of
  // the validator itself. The latter may report no message, hence the fallback text.
  if (xmlSchemaValidateDoc(valid.get(), doc.get()) != 0)
    throw EqvdPrintRBException::CreateFmt("Modelo de relatório inválido: %s",
                                          {firstError.empty() ? "não confere com o esquema" : firstError});

  auto report = std::make_unique<TqvdReportTemplate>();
  xmlNode* root = xmlDocGetRootElement(doc.get());
  report->Name = Attr(root, "name");
  report->Main.Pipeline = Attr(root, "pipeline");
  std::vector<xmlNode*> sections = Children(root);
  // A pass of its own for page and font, so that the font reaches every component wherever its
  // element stands in the document.
  for (xmlNode* node : sections) {
    const std::string name = Name(node);
    if (name == "page") {
      if (HasAttr(node, "paper")) {
        report->PaperName = Attr(node, "paper");
        if (!StandardPaperSize(report->PaperName, report->PaperWidth, report->PaperHeight))
          throw EqvdPrintRBException::CreateFmt("Modelo de relatório inválido: papel \"%s\" desconhecido",
                                                {report->PaperName});
      }
      // Read after the paper name so that an explicit size wins: "a4" with a width of 200 gives
      // 200 by 297. Absent attributes keep the value already there.
      report->PaperWidth = Number(node, "width", report->PaperWidth);
      report->PaperHeight = Number(node, "height", report->PaperHeight);
      // Only the flag is set; the width and height are not swapped here.
      report->Landscape = Attr(node, "orientation") == "landscape";
      report->MarginLeft = Number(node, "marginLeft", report->MarginLeft);
      report->MarginTop = Number(node, "marginTop", report->MarginTop);
      report->MarginRight = Number(node, "marginRight", report->MarginRight);
      report->MarginBottom = Number(node, "marginBottom", report->MarginBottom);
    } else if (name == "font") {
      if (HasAttr(node, "family"))
        report->Font.Family = Attr(node, "family");
      report->Font.Size = Number(node, "size", report->Font.Size);
    }
  }
  TReader reader{report->Font, aBaseDir};
  for (xmlNode* node : sections) {
    const std::string name = Name(node);
    std::optional<TqvdBandKind> kind;
    if (name == "title")
      kind = TqvdBandKind::bkTitle;
    else if (name == "pageHeader")
      kind = TqvdBandKind::bkPageHeader;
    else if (name == "groupHeader")
      kind = TqvdBandKind::bkGroupHeader;
    else if (name == "detail")
      kind = TqvdBandKind::bkDetail;
    else if (name == "summary")
      kind = TqvdBandKind::bkSummary;
    else if (name == "pageFooter")
      kind = TqvdBandKind::bkPageFooter;
    // Elements that aren't bands, such as page and font, leave kind empty and are passed over.
    // Bands keep the order of the document.
    if (kind)
      report->Main.Bands.push_back(reader.Band(node, *kind));
  }
  return report;
}

std::unique_ptr<TqvdReportTemplate> LoadReportTemplate(const std::string& aFileName) {
  std::string text;
  if (ReadFileBytes(aFileName, text) == TqvdReadFile::rfCannotOpen)
    throw EqvdFileNotFoundException::CreateFmt("Arquivo %s não encontrado.", {aFileName});
  // Checking and parsing a template costs more than reading it: a file whose text is what was parsed last
  // time gets a copy of that result. Sections of subreports are shared by the copies; nothing changes them
  // after parsing.
  struct TParsed {
    std::string Text;
    std::shared_ptr<const TqvdReportTemplate> Template;
  };
  // Guards the map below. It is released while a template is parsed, so a slow one doesn't hold up
  // other threads; two threads may then parse the same file, and the last to finish is the one
  // kept.
  static std::mutex lock;
  static std::map<std::string, TParsed> parsed;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = parsed.find(aFileName);
    // The file is read on every call and its text compared, so an edited template is noticed
    // without looking at its date.
    if (it != parsed.end() && it->second.Text == text)
      return std::make_unique<TqvdReportTemplate>(*it->second.Template);
  }
  auto report = ParseReportTemplate(text, std::filesystem::path(aFileName).parent_path().string());
  // Set before the copy for the cache is made, so that later hits carry the file name too.
  report->FileName = aFileName;
  std::lock_guard<std::mutex> guard(lock);
  // A bound for hosts that make templates on the fly: the ones in use are parsed again at once.
  if (parsed.size() >= 32)
    parsed.clear();
  // The cache keeps its own copy because the caller receives the original and may change it. A
  // template that failed to parse never gets here, so its error is raised again on the next call.
  parsed[aFileName] = {std::move(text), std::make_shared<const TqvdReportTemplate>(*report)};
  return report;
}

} // namespace qvd
