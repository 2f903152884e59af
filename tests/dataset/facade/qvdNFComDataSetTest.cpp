// The document dataset facade on the authority's schemas: the sample filled part by part and from TX2 gives
// the sample back with its key computed, the batch row and the state rules, part and field lookups, the fill
// of key and ICMS groups, and what happens when the fill or the rules fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "TqvdTempDir.h"
#include "qvd/dataset/qvdNFComDataSet.h"
#include "qvd/foundation/qvdDataSet.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvd/nfcom/qvdRIDudAPath.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::dataset {
namespace {

using namespace ::qvd::nfcom;
using namespace ::qvd::dataset::test;

using ::qvd::MessageOf;

// The 44 digits are cUF 41, year and month 2503, CNPJ 11222333000181, mod 62, serie 001, nNF
// 000000123, tpEmis 1, nSiteAutoriz 0, cNF 1234567 and the check digit 9. The first 43, weighted 2
// to 9 over and over from the right, sum to 420; that leaves 2 on division by 11, and 11 - 2 = 9.
const std::string kSampleKey = "41250311222333000181620010000001231012345679";

// Facade exceptions write to a log whose folder is a process-wide setting, so the fixture points
// it at a temporary folder for the length of one test. Tests here throw on purpose and would
// otherwise leave log files wherever the setting last pointed.
class qvdNFComDataSetFacade : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    SetGLOBAL_DiretorioLogErro(FLogs.Path() + "/");
  }
  // The global is reset before the base fixture goes down and before FLogs is destroyed, so later
  // tests do not inherit a path into a deleted folder.
  void TearDown() override {
    SetGLOBAL_DiretorioLogErro({});
    TqvdFiscogovFixture::TearDown();
  }

  /// A facade with the control's mapping file and its tree.
  std::unique_ptr<TqvdNFComDataSet> NewFacade() {
    // The mapping file has to be named before CreateDataSets, which builds the tree from it. The
    // batch number 1 is what Incluir later writes into the batch row, and what ExpectedBatch("1")
    // is compared with.
    auto facade = std::make_unique<TqvdNFComDataSet>();
    facade->SetMappingFileName(kMapping);
    facade->SetIdLote("1");
    facade->CreateDataSets();
    return facade;
  }

  // Replays the sample through the public calls in the order of its steps. The caller must have
  // called Incluir first and calls Salvar afterwards; between an open and its close, the fields
  // set belong to the part just opened or to one still open above it.
  static void Play(TqvdNFComDataSet& aFacade, const std::vector<TStep>& aSteps) {
    for (const TStep& step : aSteps) {
      switch (step.Kind) {
      case TStep::skOpen:
        aFacade.IncluirParte(step.Name);
        break;
      case TStep::skSet:
        aFacade.Campo(step.Name).SetAsString(step.Value);
        break;
      case TStep::skClose:
        aFacade.SalvarParte(step.Name);
        break;
      }
    }
  }

  /// One document with the key's inputs of the sample and the given items (CST, indSN, vBC each).
  static void Document(TqvdNFComDataSet& aFacade, const std::vector<std::array<std::string, 3>>& aItems,
                       const std::string& aCNPJ = "11222333000181") {
    // Leaves the facade in the append state with the NFCom part closed, so that a test can still
    // reopen the part and change a field before it calls Salvar, which is where key and ICMS
    // groups are filled.
    aFacade.Incluir();
    aFacade.IncluirParte("NFCom");
    // These nine values are what the key is made of, and with the default CNPJ they give
    // kSampleKey. The numbers are given unpadded: serie 1 and nNF 123 become 001 and 000000123 in
    // the key.
    const std::pair<const char*, std::string> values[] = {
        {"cUF", "41"},        {"dhEmi", "2025-03-06T09:48:58-03:00"},
        {"CNPJ", aCNPJ},      {"mod", "62"},
        {"serie", "1"},       {"nNF", "123"},
        {"cNF", "1234567"},   {"tpEmis", "1"},
        {"nSiteAutoriz", "0"}};
    for (const auto& [name, value] : values)
      aFacade.Campo(name).SetAsString(value);
    // CST, indSN and vBC are set under their plain names, on the item itself; the fill copies them
    // to the ICMS group the CST selects. With an empty list the document has no det row at all,
    // and still gets its key.
    for (const auto& [cst, indSN, vBC] : aItems) {
      aFacade.IncluirParte("det");
      aFacade.Campo("CST").SetAsString(cst);
      aFacade.Campo("indSN").SetAsString(indSN);
      aFacade.Campo("vBC").SetAsString(vBC);
      aFacade.SalvarParte("det");
    }
    aFacade.SalvarParte("NFCom");
  }

  // Holds the exception log and the files some tests write; it lives as long as the fixture
  // object, hence longer than TearDown.
  TqvdTempDir FLogs;
};

// A default-constructed facade has its settings but no tree. Calls that need the tree must report
// that with one message instead of touching a null list.
TEST_F(qvdNFComDataSetFacade, EveryTreeOperationAsksForCreateDataSetsFirst) {
  TqvdNFComDataSet facade;
  EXPECT_EQ(facade.GetConfigSection(), "XMLENVIO");
  EXPECT_EQ(facade.GetVersao(), "1.00");
  EXPECT_FALSE(facade.GetValidaRegrasNegocio());
  // The calls are kept with their names so that a failure in the shared loop below tells which
  // operation it was.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"Incluir", [&] { facade.Incluir(); }},
      {"Editar", [&] { facade.Editar(); }},
      {"Salvar", [&] { facade.Salvar(); }},
      {"Cancelar", [&] { facade.Cancelar(); }},
      {"IncluirParte", [&] { facade.IncluirParte("det"); }},
      {"SalvarParte", [&] { facade.SalvarParte("det"); }},
      {"Parte", [&] { facade.Parte("det"); }},
      {"Campo", [&] { facade.Campo("cUF"); }},
      {"CampoExiste", [&] { facade.CampoExiste("cUF"); }},
      {"LoteNFCom", [&] { facade.LoteNFCom(); }},
      {"LoadFromTX2", [&] { facade.LoadFromTX2("INCLUIRNFCOM"); }},
      {"First", [&] { facade.First(); }},
      {"Last", [&] { facade.Last(); }},
      {"Next", [&] { facade.Next(); }},
      {"Prior", [&] { facade.Prior(); }},
      {"Eof", [&] { facade.Eof(); }},
      {"Count", [&] { facade.Count(); }},
      {"EmptyDataSets", [&] { facade.EmptyDataSets(); }},
  };
  for (const auto& [name, call] : calls)
    EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>(call),
              "Lista de datasets não criada. Utilize o método CreateDataSets.")
        << name;
  // EditarParte tests the state first.
  EXPECT_EQ(MessageOf<EqvdNFComDataSetEditarException>([&] { facade.EditarParte("det"); }),
            "Edição não permitida. Abra o dataset principal para edição antes de continuar.");
}

// Covers the whole path by hand: Incluir opens the batch row, the steps fill the parts, Salvar
// computes key and groups and returns to browse, and LoteNFCom writes the batch.
TEST_F(qvdNFComDataSetFacade, SampleFilledPartByPartComesBackWithItsKey) {
  auto facade = NewFacade();
  TSampleSteps sample;
  facade->Incluir();
  Play(*facade, sample.Steps());
  facade->Salvar();
  EXPECT_EQ(facade->State(), NFComBrowse);
  // Id is the literal prefix NFCom and the 44 digits of the key; the last digit is also stored on
  // its own in cDV.
  EXPECT_EQ(facade->Campo("Id").AsString(), "NFCom" + kSampleKey);
  EXPECT_EQ(facade->Campo("cDV").AsString(), "9");
  // The sample sets the item's values under plain names; finding them under the ICMS00 names shows
  // that Salvar has copied them into the group.
  EXPECT_EQ(facade->Campo("CST_ICMS00").AsString(), "00");
  EXPECT_EQ(facade->Campo("vFCP_ICMS00").AsString(), "111.47");

  const std::string batch = facade->LoteNFCom();
  EXPECT_EQ(batch.find('\n'), std::string::npos); // compacted
  // Both sides go through Canonical, so differences in layout between the compact batch and the
  // expected text do not count.
  EXPECT_EQ(Canonical(batch), Canonical(ExpectedBatch("1")));
  // A second call finds every Id set and adds nothing.
  EXPECT_EQ(facade->LoteNFCom(), batch);
  EXPECT_EQ(facade->Count(), 1);
}

// The batch's text is parsed and written again only when that changes it: with names and products holding
// what the writer escapes, blanks, tabs and accents, the batch is byte for byte the batch of the writer's
// text loaded, written and compacted.
TEST_F(qvdNFComDataSetFacade, BatchIsTheWritersTextAsLoadedAndWrittenAgain) {
  // The accented letters are spelled as UTF-8 bytes, which keeps the values independent of the
  // encoding the source is read in. The product "x &amp; y" is plain text that happens to look
  // like an entity, so its ampersand has to be escaped once more. The blank-only row covers text
  // that an XML parser may take for layout.
  const std::pair<const char*, const char*> rows[] = {
      {"Fulano & Cia <Ltda> >", "Prod & servi\xC3\xA7o"},
      {"A \"B\" d'C", "x &amp; y"},
      {"   ", "\t"},
      {"Jos\xC3\xA9\tda Silva", "Plano\nM\xC3\xB3vel"},
  };
  for (const auto& [name, product] : rows) {
    // Taken as a fresh copy for each row, so one row's replacements do not carry over to the next.
    std::vector<TStep> steps = TSampleSteps().Steps();
    for (TStep& step : steps)
      if (step.Kind == TStep::skSet && step.Name == "xNome_dest")
        step.Value = name;
      else if (step.Kind == TStep::skSet && step.Name == "xProd")
        step.Value = product;
    auto facade = NewFacade();
    facade->Incluir();
    Play(*facade, steps);
    facade->Salvar();
    // Salvar has already filled the key, so LoteNFCom and the AsXML call below write the same
    // tree. The expected text takes the long way on purpose: written, loaded, written again and
    // compacted.
    const std::string batch = facade->LoteNFCom();
    TqvdRIDudAPath document;
    document.SetXml(facade->GetXsdDataSet("").AsXML());
    EXPECT_EQ(batch, ::qvd::CompressXML(document.GetXml())) << name;
  }
}

// The document the writer gives for the sample from TX2, with one, a hundred and nine hundred items, is
// byte for byte what libxml2 writes for the tree it reads from that text.
TEST_F(qvdNFComDataSetFacade, WrittenDocumentIsLibxml2sWritingOfItsOwnTree) {
  // The test multiplies the sample's single item inside the TX2 text: the text before INCLUIRDET,
  // then the copies, then the text after SALVARDET. The closing command is part of the cut, so the
  // copies can simply be joined.
  const std::string tx2 = TSampleSteps().Tx2("7");
  const std::string close = "SALVARDET\r\n";
  // The line breaks on both sides keep the match to a whole line, so a longer number such as
  // nItem=10 or a name that only ends in nItem is not taken. The assertion below stops the test
  // early, since replacing at a position not found would throw.
  const std::string first = "\r\nnItem=1\r\n";
  const size_t start = tx2.find("INCLUIRDET\r\n");
  const size_t end = tx2.find(close, start) + close.size();
  const std::string item = tx2.substr(start, end - start);
  ASSERT_NE(item.find(first), std::string::npos);
  // Cuts from the start of the text to the first tag after the declaration, line break included; a
  // text that does not begin with a declaration is returned whole. The comparison at the end is
  // therefore about the elements only.
  auto withoutDeclaration = [](const std::string& aXml) {
    const size_t body = aXml.rfind("<?xml", 0) == 0 ? aXml.find('<', aXml.find("?>")) : 0;
    return aXml.substr(body);
  };
  for (const size_t items : {1, 100, 900}) {
    std::string many;
    for (size_t i = 1; i <= items; ++i) {
      std::string copy = item;
      // The number is the one thing that differs between copies; with 900 items it grows from one
      // to three digits.
      copy.replace(copy.find(first), first.size(), "\r\nnItem=" + std::to_string(i) + "\r\n");
      many += copy;
    }
    auto facade = NewFacade();
    facade->LoadFromTX2(tx2.substr(0, start) + many + tx2.substr(end));
    const std::string xml = withoutDeclaration(facade->GetXsdDataSet("").AsXML());
    size_t dets = 0;
    // The blank after the tag name keeps longer element names that start with det out of the
    // count. Counting first shows that the items really reached the XML, since two equally short
    // texts would also compare equal.
    for (size_t at = xml.find("<det "); at != std::string::npos; at = xml.find("<det ", at + 1))
      ++dets;
    EXPECT_EQ(dets, items);
    ::qvd::TqvdXmlDocument tree;
    tree.Load(xml);
    // The texts are compared inside EXPECT_TRUE so that a mismatch reports the number of items and
    // does not print two documents of up to 900 items.
    EXPECT_TRUE(tree.Xml() == xml) << items << " items";
  }
}

// LoadFromTX2 needs no Incluir or Salvar around it: it returns the batch and leaves the facade in
// browse. The batch number 7 comes from the TX2 and replaces the 1 that NewFacade set.
TEST_F(qvdNFComDataSetFacade, SampleFromTx2TextAndFileGivesTheSameBatch) {
  TSampleSteps sample;
  const std::string tx2 = sample.Tx2("7");
  auto fromText = NewFacade();
  EXPECT_EQ(Canonical(fromText->LoadFromTX2(tx2)), Canonical(ExpectedBatch("7")));

  const std::string file = FLogs.Path() + "/lote.tx2";
  // Binary mode keeps the CR LF line ends as they are on each platform, and the unnamed stream is
  // closed at the end of the statement, before the facade reads the file.
  std::ofstream(file, std::ios::binary) << tx2;
  auto fromFile = NewFacade();
  EXPECT_EQ(Canonical(fromFile->LoadFromTX2(file)), Canonical(ExpectedBatch("7")));
  EXPECT_EQ(fromFile->State(), NFComBrowse);
}

// LoadFromTX2 takes either the text or a file name and decides by whether the argument contains
// the document command. The first argument looks like a path but holds IncluirNFCom, so it is read
// as text.
TEST_F(qvdNFComDataSetFacade, Tx2TextIsRecognisedByItsDocumentCommandInAnyCase) {
  auto facade = NewFacade();
  // Taken as text, so the TX2 reader (not the file lookup) reports it.
  const std::string message = MessageOf([&] { facade->LoadFromTX2("/tmp/IncluirNFCom.tx2"); });
  EXPECT_EQ(message.find("não foi encontrado"), std::string::npos) << message;
  // This path does not contain the command, so it is looked up as a file and the message names it
  // in full.
  EXPECT_EQ(MessageOf([&] { facade->LoadFromTX2(FLogs.Path() + "/missing.tx2"); }),
            "O arquivo TX2 \"" + FLogs.Path() + "/missing.tx2\" não foi encontrado.");
}

// Walks one facade through its states. Incluir and Editar are accepted in browse only, Salvar and
// Cancelar lead back to browse, and the batch row counts as the one record.
TEST_F(qvdNFComDataSetFacade, BatchRowAndStates) {
  auto facade = NewFacade();
  facade->SetVersao("1.00");
  facade->Incluir();
  EXPECT_EQ(facade->State(), NFComAppend);
  EXPECT_EQ(facade->Campo("idLote").AsString(), "1");
  EXPECT_EQ(MessageOf<EqvdNFComDataSetIncluirException>([&] { facade->Incluir(); }),
            "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.");
  EXPECT_EQ(MessageOf<EqvdNFComDataSetEditarException>([&] { facade->Editar(); }),
            "Edição não permitida. O Dataset está aberto, salve-o antes de continuar.");
  // Cancelar drops the batch row that Incluir appended, so the count goes back to 0.
  facade->Cancelar();
  EXPECT_EQ(facade->State(), NFComBrowse);
  EXPECT_EQ(facade->Count(), 0);
  EXPECT_TRUE(facade->Eof());

  // Editar on an empty tree only opens the state.
  facade->Editar();
  EXPECT_EQ(facade->State(), NFComEdit);
  EXPECT_EQ(facade->Count(), 0);
  EXPECT_EQ(MessageOf<EqvdNFComDataSetIncluirException>([&] { facade->Incluir(); }),
            "Inclusão não permitida. O Dataset está aberto, salve-o antes de continuar.");
  // Closes the edit state again; without this the Incluir inside Document would be refused.
  facade->Cancelar();

  Document(*facade, {});
  facade->Salvar();
  EXPECT_EQ(facade->Count(), 1);
  // Here the state would allow it, but the batch already has its row. The refusal comes before the
  // state changes, so the facade stays in browse and can be edited next.
  EXPECT_EQ(MessageOf<EqvdNFComDataSetIncluirException>([&] { facade->Incluir(); }),
            "Não é permitido incluir mais de uma NFCom");
  EXPECT_EQ(facade->State(), NFComBrowse);

  // Editar writes the current version and batch number into the batch row.
  facade->SetIdLote("42");
  facade->Editar();
  // The number set after the first save shows up only because Editar copied it into the row, which
  // until then still held 1.
  EXPECT_EQ(facade->Campo("idLote").AsString(), "42");
  // A part can be edited only while the main dataset is open, hence Editar first. The document
  // already has its Id, so the second Salvar does not compute a new key.
  facade->EditarParte("NFCom");
  facade->Campo("xNome_dest").SetAsString("Outro Cliente");
  facade->SalvarParte("NFCom");
  facade->Salvar();
  EXPECT_NE(facade->LoteNFCom().find("<idLote>42</idLote>"), std::string::npos);

  // Empties the rows but keeps the tree: Count answers 0 here, where a facade without a tree would
  // throw.
  facade->EmptyDataSets();
  EXPECT_EQ(facade->Count(), 0);
  EXPECT_EQ(facade->State(), NFComBrowse);
}

TEST_F(qvdNFComDataSetFacade, PartsAndFieldsByName) {
  auto facade = NewFacade();
  // Addresses are compared because the lookup has to return the very same handler, whatever the
  // case of the name.
  EXPECT_EQ(&facade->Parte("det"), &facade->Parte("DET"));
  // One prefix before a dot is ignored, even an unknown one. With two dots the name is taken whole
  // and not found, and the message repeats it as given.
  EXPECT_EQ(&facade->Parte("whatever.det"), &facade->Parte("det"));
  EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>([&] { facade->Parte("a.b.det"); }),
            "Parte \"a.b.det\" não foi encontrada");
  EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>([&] { facade->Parte("semParte"); }),
            "Parte \"semParte\" não foi encontrada");
  EXPECT_THROW(facade->Parte("x.semParte"), std::exception);

  // The internal XSDDS_ID is refused by Campo although CampoExiste reports it, so a true from
  // CampoExiste does not promise that Campo will return the field.
  EXPECT_EQ(MessageOf<EqvdNFComDataSetCampoNaoEncontradoException>([&] { facade->Campo("XSDDS_ID"); }),
            "Campo \"XSDDS_ID\" não encontrado");
  EXPECT_TRUE(facade->CampoExiste("XSDDS_ID"));
  EXPECT_TRUE(facade->CampoExiste("xsdds_id_NFCom"));
  EXPECT_TRUE(facade->CampoExiste("cst")); // a virtual field of the items
  EXPECT_FALSE(facade->CampoExiste("semCampo"));
  // The batch's version comes first in tree order.
  EXPECT_EQ(&facade->Campo("VERSAO").DataSet(), facade->GetXsdDataSet("").GetDataSetByName("enviNFCom"));
  // Virtual fields never reach the XML; the long fields are resized.
  auto& det = *facade->GetXsdDataSet("").GetDataSetByName("det");
  EXPECT_FALSE(XSDNFComFieldOf(det.FieldByName("CST")).GetGenerateFieldInXML());
  EXPECT_EQ(det.FieldByName("infAdProd").Size(), 500);
}

// The fill chooses the group from the CST, and for 90 also from indSN, then copies the CST and,
// where the group has one, the vBC into it.
TEST_F(qvdNFComDataSetFacade, ItemCstSelectsTheIcmsGroup) {
  struct TCase {
    std::string CST, IndSN, Group;
  };
  // CST 41 shares group 40, and 0 is taken like 00. A 90 goes to SN only when indSN is exactly 1:
  // the value " 1" is not trimmed and ends in group 90, like 0 or an empty one.
  const TCase cases[] = {{"00", "", "00"}, {"0", "", "00"},   {"20", "", "20"},  {"40", "", "40"},
                         {"41", "", "40"}, {"51", "", "51"},  {"90", "1", "SN"}, {"90", "0", "90"},
                         {"90", "", "90"}, {"90", " 1", "90"}};
  for (const TCase& c : cases) {
    auto facade = NewFacade();
    Document(*facade, {{c.CST, c.IndSN, "10.00"}});
    facade->Salvar();
    auto& det = *facade->GetXsdDataSet("").GetDataSetByName("det");
    det.First();
    // The CST is copied as given, not as the group's name: an item with 41 has 41 in CST_ICMS40,
    // and one with 0 has 0 in CST_ICMS00.
    EXPECT_EQ(det.FieldByName("CST_ICMS" + c.Group).AsString(), c.CST) << c.CST << "/" << c.IndSN;
    if (c.Group != "40" && c.Group != "51" && c.Group != "SN") {
      EXPECT_EQ(det.FieldByName("vBC_ICMS" + c.Group).AsString(), "10.00") << c.CST;
    }
    // The other five groups must stay empty, so that the item is written with a single ICMS group.
    for (const char* other : {"00", "20", "40", "51", "90", "SN"}) {
      if (c.Group != other) {
        EXPECT_EQ(det.FieldByName(std::string("CST_ICMS") + other).AsString(), "") << c.CST << " " << other;
      }
    }
  }

  // Items of one document, their groups interleaved: each item's values go to its own group only.
  {
    auto facade = NewFacade();
    Document(*facade, {{"00", "", "1.00"},
                       {"20", "", "2.00"},
                       {"00", "", "3.00"},
                       {"90", "1", "4.00"},
                       {"90", "0", "5.00"},
                       {"41", "", "6.00"}});
    facade->Salvar();
    auto& det = *facade->GetXsdDataSet("").GetDataSetByName("det");
    const std::vector<std::vector<std::string>> expected = {{"00", "1.00"}, {"20", "2.00"}, {"00", "3.00"},
                                                            {"SN", ""},     {"90", "5.00"}, {"40", ""}};
    std::vector<std::vector<std::string>> groups;
    // An entry is added for each non-empty group of each item. An item written to two groups, or
    // to none, would make the list longer or shorter than the six expected entries.
    for (det.First(); !det.Eof(); det.Next())
      for (const char* group : {"00", "20", "40", "51", "90", "SN"})
        if (!det.FieldByName(std::string("CST_ICMS") + group).AsString().empty()) {
          // FindField is used because a group may have no vBC field; a null result becomes the
          // empty string that the expected list holds for SN and 40.
          const ::qvd::TqvdField* vBC = det.FindField(std::string("vBC_ICMS") + group);
          groups.push_back({group, vBC ? vBC->AsString() : ""});
        }
    EXPECT_EQ(groups, expected);
  }

  // An empty CST leaves the item alone; the document still gets its key.
  auto facade = NewFacade();
  // A CST of one blank counts as empty and selects no group. That differs from " 00", which the
  // next test expects to be rejected.
  Document(*facade, {{" ", "", "10.00"}});
  facade->Salvar();
  EXPECT_EQ(facade->Campo("CST_ICMS00").AsString(), "");
  EXPECT_EQ(facade->Campo("Id").AsString(), "NFCom" + kSampleKey);
}

// The first item is valid and the second is not, so the failure comes after part of the work is
// done. Salvar must leave Id and cDV empty, because a document with an Id is skipped by the next
// fill and its items would stay incomplete.
TEST_F(qvdNFComDataSetFacade, FailingItemCancelsTheDocumentSoARetryCompletesIt) {
  for (const std::string bad : {"10", "x", " 00"}) {
    auto facade = NewFacade();
    Document(*facade, {{"00", "", "1.00"}, {bad, "", "2.00"}});
    EXPECT_EQ(MessageOf<EqvdNFComRuleException>([&] { facade->Salvar(); }), "Valor inválido de CST: " + bad);
    // The facade stays in append, so the caller can correct the item and call Salvar again.
    // LoteNFCom runs the fill too and fails with the same message while the item is wrong.
    EXPECT_EQ(facade->State(), NFComAppend);
    EXPECT_EQ(facade->Campo("Id").AsString(), "");
    EXPECT_EQ(facade->Campo("cDV").AsString(), "");
    EXPECT_EQ(MessageOf<EqvdNFComRuleException>([&] { facade->LoteNFCom(); }),
              "Valor inválido de CST: " + bad);

    // The correction goes straight to the item's dataset: Last finds the bad row, and Edit and
    // Post change it without opening the part through the facade.
    auto& det = *facade->GetXsdDataSet("").GetDataSetByName("det");
    det.Last();
    det.Edit();
    det.FieldByName("CST").SetAsString("20");
    det.Post();
    facade->Salvar();
    EXPECT_EQ(facade->State(), NFComBrowse);
    EXPECT_EQ(facade->Campo("Id").AsString(), "NFCom" + kSampleKey);
    // The row is looked up again instead of trusting the position after Salvar, which walks the
    // items.
    det.Last();
    EXPECT_EQ(det.FieldByName("vBC_ICMS20").AsString(), "2.00");
  }
}

// An Id that is set stops the whole fill, not just the key: cDV and the ICMS groups stay empty as
// well. The value is not checked either, since NFComJaInformado is no key.
TEST_F(qvdNFComDataSetFacade, DocumentsWithAnIdAreLeftAlone) {
  auto facade = NewFacade();
  Document(*facade, {{"00", "", "3.00"}});
  facade->EditarParte("NFCom");
  facade->Campo("Id").SetAsString("NFComJaInformado");
  facade->SalvarParte("NFCom");
  facade->Salvar();
  EXPECT_EQ(facade->Campo("Id").AsString(), "NFComJaInformado");
  EXPECT_EQ(facade->Campo("cDV").AsString(), "");
  EXPECT_EQ(facade->Campo("CST_ICMS00").AsString(), "");
}

// The key has 14 places for the issuer, so the 11 digits of a CPF are padded on the left. In the
// Id they start at 11: five letters of the prefix, two digits of cUF and four of year and month.
TEST_F(qvdNFComDataSetFacade, CpfIssuerGetsThreeZerosInItsKey) {
  auto facade = NewFacade();
  Document(*facade, {}, "12345678909");
  facade->Salvar();
  const std::string id = facade->Campo("Id").AsString();
  // An assertion, because taking the substring of a shorter Id would throw instead of reporting
  // the length.
  ASSERT_EQ(id.size(), 49u);
  EXPECT_EQ(id.substr(5 + 6, 14), "00012345678909");
}

// With cUF empty the key cannot be built. Salvar throws the parameter exception, writes no Id and
// stays in append, so the document can be corrected.
TEST_F(qvdNFComDataSetFacade, KeyFailureChangesNothing) {
  auto facade = NewFacade();
  Document(*facade, {{"00", "", "1.00"}});
  facade->EditarParte("NFCom");
  facade->Campo("cUF").SetAsString("");
  facade->SalvarParte("NFCom");
  EXPECT_THROW(facade->Salvar(), EqvdNFComCheckParamsException);
  EXPECT_EQ(facade->State(), NFComAppend);
  EXPECT_EQ(facade->Campo("Id").AsString(), "");
}

// Salvar fills first and checks the rules second, so a refused version still leaves the computed
// Id behind. SetVersao itself accepts 2.00; the version is refused only when the rules are asked
// for, and with them off the same document saves.
TEST_F(qvdNFComDataSetFacade, UnsupportedVersionWithRulesFailsAfterTheFill) {
  auto facade = NewFacade();
  facade->SetVersao("2.00");
  facade->SetValidaRegrasNegocio(true);
  Document(*facade, {});
  EXPECT_EQ(MessageOf<EqvdNFComVersaoManualException>([&] { facade->Salvar(); }),
            "Versão do Manual informada: 2.00 não é suportada. \rUtilize: 1.00");
  EXPECT_EQ(facade->Campo("Id").AsString(), "NFCom" + kSampleKey);
  EXPECT_EQ(facade->State(), NFComAppend);
  facade->SetValidaRegrasNegocio(false);
  facade->Salvar();
  EXPECT_EQ(facade->State(), NFComBrowse);
}

// The rules look fields up by suffixed names such as procEmi_16, which this schema's tree does not
// have. The first rule already fails, with the lookup's exception and not with a rejection.
TEST_F(qvdNFComDataSetFacade, RulesOnAnNFComTreeStopAtTheirFirstMissingField) {
  auto facade = NewFacade();
  facade->SetValidaRegrasNegocio(true);
  Document(*facade, {});
  EXPECT_EQ(MessageOf<EqvdNFComDataSetCampoNaoEncontradoException>([&] { facade->Salvar(); }),
            "Campo \"procEmi_16\" não encontrado");
}

// After a failed build the facade must behave as if CreateDataSets had not been called, not work
// on half a tree. The same object can then be configured again and built.
TEST_F(qvdNFComDataSetFacade, CreateDataSetsFailureLeavesNoTree) {
  TqvdNFComDataSet facade;
  facade.SetMappingFileName(kMapping);
  facade.SetConfigSection("");
  EXPECT_THROW(facade.CreateDataSets(), std::exception);
  EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>([&] { facade.Count(); }),
            "Lista de datasets não criada. Utilize o método CreateDataSets.");
  facade.SetConfigSection("XMLENVIO");
  facade.CreateDataSets();
  EXPECT_EQ(facade.Count(), 0);
  // The second constructor builds at once.
  TqvdNFComDataSet built(kMapping, "XMLENVIO");
  EXPECT_TRUE(built.CampoExiste("idLote"));
}

// The getter returns the folder as it was given, while the global carries a trailing slash,
// because the log's file name is appended to it.
TEST_F(qvdNFComDataSetFacade, ExceptionLogFolderFollowsDiretorioLogErro) {
  TqvdNFComDataSet facade;
  const std::string folder = FLogs.Path() + "/novo/log";
  facade.SetDiretorioLogErro(folder);
  EXPECT_EQ(facade.GetDiretorioLogErro(), folder);
  EXPECT_EQ(GetGLOBAL_DiretorioLogErro(), folder + "/");
  // The folder does not exist at the start of the test; once this exception has been thrown, it is
  // there with the log inside.
  EXPECT_THROW(facade.Count(), EqvdNFComDataSetNaoEncontradoException);
  EXPECT_TRUE(std::filesystem::exists(folder + "/NFCom_exception.log"));

  facade.SetDiretorioLogErro("");
  EXPECT_EQ(facade.GetDiretorioLogErro(), ::qvd::nfcom::GetActualDir());
}

// Two parts of the same name under different parents: the one whose master row is open is meant.
TEST_F(qvdNFComDataSetFacade, SameNamedPartsResolveToTheOpenMastersChild) {
  // The part item exists twice, under infA and under infB, so its plain name alone does not say
  // which one is meant.
  std::ofstream(FLogs.Path() + "/dois.xsd") << R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="urn:dois" targetNamespace="urn:dois"
           elementFormDefault="qualified">
  <xs:complexType name="TItem"><xs:sequence><xs:element name="valor" type="xs:string"/></xs:sequence></xs:complexType>
  <xs:element name="enviNFCom">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="idLote" type="xs:string"/>
        <xs:element name="infA" maxOccurs="unbounded">
          <xs:complexType><xs:sequence><xs:element name="item" type="TItem" maxOccurs="unbounded"/></xs:sequence></xs:complexType>
        </xs:element>
        <xs:element name="infB" maxOccurs="unbounded">
          <xs:complexType><xs:sequence><xs:element name="item" type="TItem" maxOccurs="unbounded"/></xs:sequence></xs:complexType>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="versao" type="xs:string"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";
  std::ofstream(FLogs.Path() + "/Mapping.txt") << "[DOIS]\nXsdFile=dois.xsd\nXSDElementName=enviNFCom\n"
                                                  "XSDStartNode=enviNFCom\n";
  TqvdNFComDataSet facade(FLogs.Path() + "/Mapping.txt", "DOIS");
  // With no row open under either parent the name cannot be settled, and the part is reported as
  // not found.
  EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>([&] { facade.Parte("item"); }),
            "Parte \"item\" não foi encontrada");
  facade.Incluir();
  facade.IncluirParte("infB");
  TQvdXSDNFComClientDataSetHandler& item = facade.Parte("item");
  EXPECT_EQ(item.DataSet().GetXPath(), "enviNFCom/infB/item");
  // With a row of the part itself open, the name still leads to the child of infB, so the field
  // can be set through it.
  facade.IncluirParte("item");
  facade.Parte("item").Campo("valor").SetAsString("b1");
  facade.SalvarParte("item");
  // infB has not been closed, so both parents now have an open row. The lookup throws, naming the
  // item under infA, instead of picking one of the two.
  facade.IncluirParte("infA");
  EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>([&] { facade.Parte("item"); }),
            "Dataset \"hndlenviNFCom/infA/item\" não deveria estar aberto");
}

} // namespace
} // namespace qvd::dataset
