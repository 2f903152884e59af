// The facade's tree comes fresh and empty from every CreateDataSets, built from schemas and a mapping file
// read once: a change to the mapping file or to an included schema is seen at the next CreateDataSets, a tree
// made of the last one's datasets reads as a new one in every member, and facades on several threads convert
// at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <typeinfo>
#include <vector>

#include "TqvdTempDir.h"
#include "qvd/dataset/qvdNFComDataSet.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdXsdNFComDataset.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::dataset {
namespace {

namespace fs = std::filesystem;
using namespace ::qvd::dataset::test;
using namespace ::qvd::nfcom;
using ::qvd::TqvdField;

using TDataSets = TqvdXsdNFComDatasetList;

std::string PositionIn(const TDataSets& aList, const ::qvd::TqvdDataSet* aDataSet) {
  if (!aDataSet)
    return "none";
  for (int32_t i = 0; i < aList.Count(); ++i)
    if (&aList.GetItems(i) == aDataSet)
      return std::to_string(i);
  return "elsewhere";
}

std::string Flag(bool aValue) {
  return aValue ? "1" : "0";
}

// What a caller reads of a dataset, member by member.
const std::map<std::string, std::function<std::string(const TQvdXSDNFComClientDataSet&, const TDataSets&)>>
    kDataSetMembers = {
        {"Name", [](const auto& d, const auto&) { return d.Name(); }},
        {"XPath", [](const auto& d, const auto&) { return d.GetXPath(); }},
        {"LastHandle", [](const auto& d, const auto&) { return std::to_string(d.GetLastHandle()); }},
        {"DataSource",
         [](const auto& d, const auto& l) {
           return d.GetDataSource() ? PositionIn(l, d.GetDataSource()->DataSet()) : "none";
         }},
        {"TypeName", [](const auto& d, const auto&) { return d.GetTypeName(); }},
        {"Abstrato", [](const auto& d, const auto&) { return Flag(d.Abstrato()); }},
        {"Associativo", [](const auto& d, const auto&) { return Flag(d.Associativo()); }},
        {"MasterName", [](const auto& d, const auto&) { return d.MasterName(); }},
        {"AssociationName", [](const auto& d, const auto&) { return d.AssociationName(); }},
        {"Master", [](const auto& d, const auto& l) { return PositionIn(l, d.Master()); }},
        {"MasterFields",
         [](const auto& d, const auto&) { return d.MasterFields() + "|" + d.IndexFieldNames(); }},
        {"Details",
         [](const auto& d, const auto& l) {
           std::string text;
           for (const ::qvd::TqvdDataSet* detail : d.Details())
             text += PositionIn(l, detail) + ",";
           return text;
         }},
        {"Filter", [](const auto& d, const auto&) { return d.FilterText() + "|" + Flag(d.Filtered()); }},
        {"State", [](const auto& d, const auto&) { return std::to_string(static_cast<int>(d.State())); }},
        {"Modified", [](const auto& d, const auto&) { return Flag(d.Modified()); }},
        {"Records",
         [](const auto& d, const auto&) {
           return std::to_string(d.RecordCount()) + "@" + std::to_string(d.RecNo()) + Flag(d.Bof()) +
                  Flag(d.Eof());
         }},
        {"FieldCount", [](const auto& d, const auto&) { return std::to_string(d.FieldCount()); }},
        {"XmlFields",
         [](const auto& d, const auto&) {
           std::string text;
           for (const auto& entry : d.XmlFields())
             text += entry.Field->FieldName() + Flag(entry.Xml) + Flag(entry.Handle) + Flag(entry.Link) + ",";
           return text;
         }},
        {"KeptAlive", [](const auto& d, const auto&) { return Flag(d.KeptAlive()); }},
};

// What a caller reads of a field, member by member (a member its class lacks reads "-").
const std::map<std::string, std::function<std::string(TqvdField&, const TDataSets&)>> kFieldMembers = {
    {"Class", [](auto& f, const auto&) { return std::string(typeid(f).name()); }},
    {"DataType", [](auto& f, const auto&) { return std::to_string(static_cast<int>(f.DataType())); }},
    {"Size", [](auto& f, const auto&) { return std::to_string(f.Size()); }},
    {"DisplayWidth", [](auto& f, const auto&) { return std::to_string(f.DisplayWidth()); }},
    {"DisplayLabel", [](auto& f, const auto&) { return f.DisplayLabel(); }},
    {"Index", [](auto& f, const auto&) { return std::to_string(f.Index()); }},
    {"Value", [](auto& f, const auto&) { return f.IsNull() ? std::string("null") : f.AsString(); }},
    {"XPaths",
     [](auto& f, const auto&) {
       auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f);
       return xml ? xml->GetXPathText() : "-";
     }},
    {"XsdType",
     [](auto& f, const auto&) {
       auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f);
       return xml ? xml->GetXsdType() : "-";
     }},
    {"Switches",
     [](auto& f, const auto&) {
       auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f);
       return xml ? Flag(xml->GetGeraTagVazia()) + Flag(xml->GetGenerateFieldInXML()) : "-";
     }},
    {"DecimalPlaces",
     [](auto& f, const auto&) {
       auto* aml = dynamic_cast<TRIDudAmlField*>(&f);
       if (!aml)
         return std::string("-");
       const auto& places = aml->DecimalPlaces();
       return places ? std::to_string(places->Min) + "," + std::to_string(places->Max) : "none";
     }},
    {"SchemaTexts",
     [](auto& f, const auto&) {
       auto* aml = dynamic_cast<TRIDudAmlField*>(&f);
       return aml ? aml->GetDica() + "|" + aml->GetTagXml() + "|" + aml->GetTpNode() + "|" +
                        aml->GetEnumText() + "|" + Flag(aml->TRIDudAmlField::GetGeraTagVazia())
                  : "-";
     }},
    {"Bidirecional",
     [](auto& f, const auto&) {
       auto* link = dynamic_cast<TQvdNFComFieldLink*>(&f);
       return link ? Flag(link->Bidirecional()) : "-";
     }},
    {"DataSetLink",
     [](auto& f, const auto& l) {
       auto* handle = dynamic_cast<TQvdNFComHandleField*>(&f);
       return handle ? PositionIn(l, handle->DataSetLink()) : "-";
     }},
};

// Member name -> dataset (and field) -> value, over a whole tree.
std::map<std::string, std::map<std::string, std::string>> Members(const TDataSets& aList) {
  std::map<std::string, std::map<std::string, std::string>> members;
  for (int32_t i = 0; i < aList.Count(); ++i) {
    const TQvdXSDNFComClientDataSet& dataSet = aList.GetItems(i);
    const std::string at = std::to_string(i) + " " + dataSet.Name();
    for (const auto& [name, read] : kDataSetMembers)
      members[name][at] = read(dataSet, aList);
    for (size_t f = 0; f < dataSet.FieldCount(); ++f)
      for (const auto& [name, read] : kFieldMembers)
        members[name][at + "." + dataSet.Fields(f).FieldName()] = read(dataSet.Fields(f), aList);
  }
  return members;
}

// Each change a caller may make to a field (one that does not apply to the field's class changes nothing).
using TFieldChange = std::function<void(TqvdField&, TDataSets&)>;
const std::vector<TFieldChange> kFieldChanges = {
    [](TqvdField& f, TDataSets&) { f.SetDisplayLabel("rótulo"); },
    [](TqvdField& f, TDataSets&) { f.SetDisplayWidth(7); },
    [](TqvdField& f, TDataSets&) {
      if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f))
        xml->GetXPath().push_back("outro/caminho");
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f))
        xml->SetXPath({"outro/caminho"});
    },
    [](TqvdField& f, TDataSets&) {
      static const std::vector<std::string> kShared{"outro/caminho"};
      if (auto* data = dynamic_cast<TqvdXSDNFComFieldData*>(&f))
        data->ShareXPath(kShared);
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f))
        xml->SetXsdType("xs:outro");
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f))
        xml->SetGeraTagVazia(true);
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&f))
        xml->SetGenerateFieldInXML(!xml->GetGenerateFieldInXML());
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* aml = dynamic_cast<TRIDudAmlField*>(&f))
        aml->SetDica("dica");
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* aml = dynamic_cast<TRIDudAmlField*>(&f))
        aml->SetTagXml("tag");
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* aml = dynamic_cast<TRIDudAmlField*>(&f))
        aml->SetTpNode("no");
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* aml = dynamic_cast<TRIDudAmlField*>(&f))
        aml->SetEnum("A,B");
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* aml = dynamic_cast<TRIDudAmlField*>(&f))
        aml->SetDecimalPlaces(TqvdDecimalPlaces{1, 9});
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* aml = dynamic_cast<TRIDudAmlField*>(&f))
        aml->TRIDudAmlField::SetGeraTagVazia(true);
    },
    [](TqvdField& f, TDataSets&) {
      if (auto* link = dynamic_cast<TQvdNFComFieldLink*>(&f))
        link->SetBidirecional(true);
    },
    [](TqvdField& f, TDataSets& l) {
      if (auto* handle = dynamic_cast<TQvdNFComHandleField*>(&f))
        handle->SetDataSetLink(&l.GetItems(0));
    },
};

// The change of kFieldChanges that only links take.
const size_t kLinkChange = 14;

// Everything a caller may change in a built tree, in every dataset and field it has; with aOneEach, each
// field takes one of the changes only, in turn, so that a change that goes unseen is not hidden by another.
// Some datasets are given aElsewhere as their source, which must outlive every read of them.
void ChangeEverything(TDataSets& aList, int& aEvents, ::qvd::TqvdDataSource& aElsewhere,
                      bool aOneEach = false) {
  for (int32_t i = 0; i < aList.Count(); ++i) {
    TQvdXSDNFComClientDataSet& d = aList.GetItems(i);
    for (size_t f = 0; f < d.FieldCount(); ++f) {
      if (!aOneEach) {
        for (const TFieldChange& change : kFieldChanges)
          change(d.Fields(f), aList);
        continue;
      }
      // Links are few: every other one takes the change only links take.
      const size_t turn = f + static_cast<size_t>(i);
      const bool link = dynamic_cast<TQvdNFComFieldLink*>(&d.Fields(f)) != nullptr;
      kFieldChanges[link && turn % 2 == 0 ? kLinkChange : turn % kFieldChanges.size()](d.Fields(f), aList);
    }
    d.SetBeforeInsert([&aEvents](::qvd::TqvdDataSet&) { ++aEvents; });
    d.SetOnNewRecord([&aEvents](::qvd::TqvdDataSet&) { ++aEvents; });
    d.SetFilter([](const ::qvd::TqvdDataSet&, size_t) { return false; });
    d.SetFilterText("XSDDS_ID = 0");
    d.SetFiltered(true);
    d.SetXPath("outro");
    d.SetTypeName("outroTipo");
    d.SetAbstrato(!d.Abstrato());
    d.SetAssociativo(true);
    d.SetMasterName("mestre");
    d.SetAssociationName("associacao");
    d.SetName("Renomeado" + std::to_string(i));
  }
  // The links last: the filters above list the rows of masters.
  for (int32_t i = aList.Count() - 1; i > 0; --i) {
    TQvdXSDNFComClientDataSet& d = aList.GetItems(i);
    d.SetMasterSource(i % 2 ? nullptr : aList.GetItems(0).GetDataSource(), "XSDDS_ID", "XSDDS_ID");
    if (i % 3 == 0)
      d.SetDataSource(&aElsewhere);
    else
      d.GetDataSource()->SetDataSet(&aList.GetItems(0));
  }
}

// A facade whose creation event writes down what it sees of the whole tree each time a dataset is closed:
// every dataset made so far with its fields, by name and size.
class TWatchingFacade : public TqvdNFComDataSet {
public:
  std::vector<std::string> Seen;

  void DoBeforeCreateNewDataSet(TQvdXSDNFComClientDataSet& aDataSet) override {
    const TDataSets& list = GetXsdDataSet({}).GetDataSetList();
    std::string line = aDataSet.Name() + " closes:";
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TQvdXSDNFComClientDataSet& d = list.GetItems(i);
      line += " " + d.Name() + "(";
      for (size_t f = 0; f < d.FieldCount(); ++f)
        line += d.Fields(f).FieldName() + "/" + std::to_string(d.Fields(f).Size()) + ",";
      line += ")";
    }
    Seen.push_back(std::move(line));
    TqvdNFComDataSet::DoBeforeCreateNewDataSet(aDataSet);
  }
};

class qvdNFComDataSetFiles : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    ::qvd::nfcom::SetGLOBAL_DiretorioLogErro(FDir.Path());
    // The schema folder copied file by file, so that the test may change it.
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(kMapping).parent_path()))
      fs::copy_file(entry.path(), FDir.Path() + entry.path().filename().string());
  }
  void TearDown() override {
    ::qvd::nfcom::SetGLOBAL_DiretorioLogErro({});
    TqvdFiscogovFixture::TearDown();
  }

  /// Replaces the first aOld of the copied file aName with aNew.
  void Change(const std::string& aName, const std::string& aOld, const std::string& aNew) {
    std::string text = ReadTestFile(FDir.Path() + aName);
    const size_t at = text.find(aOld);
    ASSERT_NE(at, std::string::npos) << aOld;
    std::ofstream(FDir.Path() + aName, std::ios::binary) << text.replace(at, aOld.size(), aNew);
  }

  std::unique_ptr<TqvdNFComDataSet> NewFacade() {
    auto facade = std::make_unique<TqvdNFComDataSet>();
    facade->SetMappingFileName(FDir.Path() + "Mapping.txt");
    facade->SetIdLote("1");
    facade->CreateDataSets();
    return facade;
  }

  TqvdTempDir FDir;
};

TEST_F(qvdNFComDataSetFiles, EveryTreeIsFreshAndAChangedFileIsSeenAtTheNext) {
  // Only files untouched for a second are trusted by their stamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tx2 = TSampleSteps().Tx2("1");
  auto facade = NewFacade();
  for (int i = 0; i < 2; ++i) {
    facade->CreateDataSets();
    EXPECT_EQ(Canonical(facade->LoadFromTX2(tx2)), Canonical(ExpectedBatch("1"))) << "conversion " << i;
  }

  Change("Mapping.txt", "xProd=enviNFCom/NFCom/infNFCom/det/prod/xProd",
         "xProduto=enviNFCom/NFCom/infNFCom/det/prod/xProd");
  EXPECT_TRUE(facade->CampoExiste("xProd")) << "the tree built before keeps its fields";
  facade->CreateDataSets();
  EXPECT_TRUE(facade->CampoExiste("xProduto"));
  EXPECT_FALSE(facade->CampoExiste("xProd"));

  Change("nfcomTiposBasico_v1.00.xsd", "name=\"xProd\"", "name=\"xProdServ\"");
  facade->CreateDataSets();
  EXPECT_TRUE(facade->CampoExiste("xProdServ"));
  EXPECT_FALSE(facade->CampoExiste("xProduto"));
}

TEST_F(qvdNFComDataSetFiles, ATreeMadeOfTheLastOnesDatasetsReadsAsANewOneInEveryMember) {
  // Only schema files untouched for a second are kept, and with them the walk trees are made again from.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tx2 = TSampleSteps().Tx2("1");
  // Declared before every tree, so that it outlives them all.
  ::qvd::TqvdDataSource elsewhere;
  // The first tree of the process records the walk that the ones after it take again.
  NewFacade();
  auto fresh = NewFacade();
  const auto expected = Members(fresh->GetXsdDataSet({}).GetDataSetList());
  auto used = NewFacade();
  const std::string batch = used->LoadFromTX2(tx2);
  TDataSets& before = used->GetXsdDataSet({}).GetDataSetList();
  const TQvdXSDNFComClientDataSetHandler handler(before.GetItems(1));
  const void* reused = &before.GetItems(1);
  int events = 0;
  ChangeEverything(before, events, elsewhere);
  // Links with datasets of no tree end as they end when a tree's dataset is freed.
  ::qvd::TqvdDataSet outsideMaster("ForaMestre");
  ::qvd::TqvdDataSet outsideDetail("ForaDetalhe");
  for (::qvd::TqvdDataSet* outside : {&outsideMaster, &outsideDetail}) {
    outside->AddField("XSDDS_ID", ::qvd::TqvdFieldType::ftInteger);
    outside->CreateDataSet();
  }
  ::qvd::TqvdDataSource outsideSource(&outsideMaster);
  before.GetItems(1).SetMasterSource(&outsideSource, "XSDDS_ID", "XSDDS_ID");
  outsideDetail.SetMasterSource(before.GetItems(0).GetDataSource(), "XSDDS_ID", "XSDDS_ID");
  const auto changed = Members(before);
  // (A caller cannot change a field's class, type or place, nor what the dataset keeps alive.)
  for (const auto& [member, values] : expected) {
    if (member != "Class" && member != "DataType" && member != "KeptAlive" && member != "XmlFields" &&
        member != "Index") {
      EXPECT_NE(changed.at(member), values)
          << member << " was not changed: the comparison below tests nothing";
    }
  }

  used->CreateDataSets();
  TDataSets& after = used->GetXsdDataSet({}).GetDataSetList();
  ASSERT_EQ(&after.GetItems(1), reused) << "the tree is to be made of the last one's datasets for this test";
  EXPECT_FALSE(handler.Alive()) << "a handler of the last tree sees its dataset gone";
  EXPECT_TRUE(outsideMaster.Details().empty());
  EXPECT_EQ(outsideDetail.Master(), nullptr);
  auto expectFresh = [&](const TDataSets& aList, const std::string& aTree) {
    const auto made = Members(aList);
    for (const auto& [member, values] : expected)
      for (const auto& [at, value] : values)
        EXPECT_EQ(made.at(member).count(at) ? made.at(member).at(at) : "(missing)", value)
            << aTree << ": " << member << " of " << at;
    EXPECT_EQ(made.at("Name").size(), expected.at("Name").size()) << aTree;
    EXPECT_EQ(made.at("Class").size(), expected.at("Class").size()) << aTree;
  };
  expectFresh(after, "every field changed");

  // What no member reads: the events and the filter a caller set are gone.
  TQvdXSDNFComClientDataSet& top = after.GetItems(0);
  top.Append();
  top.Post();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(top.RecordCount(), 1u);
  top.Delete();
  EXPECT_EQ(used->LoadFromTX2(tx2), batch);

  // Each field changed in one way only, beside fields as the last build left them; then only by a conversion.
  int moreEvents = 0;
  ChangeEverything(used->GetXsdDataSet({}).GetDataSetList(), moreEvents, elsewhere, true);
  used->CreateDataSets();
  expectFresh(used->GetXsdDataSet({}).GetDataSetList(), "one change in each field");
  EXPECT_EQ(used->LoadFromTX2(tx2), batch);
  used->CreateDataSets();
  expectFresh(used->GetXsdDataSet({}).GetDataSetList(), "a conversion only");
  EXPECT_EQ(used->LoadFromTX2(tx2), batch);
  EXPECT_EQ(moreEvents, 0);
}

TEST_F(qvdNFComDataSetFiles, ADescendantsCreationEventSeesEveryTreeMadeFieldByField) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tx2 = TSampleSteps().Tx2("1");
  // The first tree of the process records the walk that the ones after it take again.
  NewFacade();
  TWatchingFacade watching;
  watching.SetMappingFileName(FDir.Path() + "Mapping.txt");
  watching.SetIdLote("1");
  watching.CreateDataSets();
  const std::vector<std::string> fresh = watching.Seen;
  ASSERT_GT(fresh.size(), 2u);
  const std::string batch = watching.LoadFromTX2(tx2);
  for (int i = 0; i < 2; ++i) {
    watching.Seen.clear();
    watching.CreateDataSets();
    ASSERT_EQ(watching.Seen.size(), fresh.size()) << "tree " << i;
    for (size_t at = 0; at < fresh.size(); ++at)
      EXPECT_EQ(watching.Seen[at], fresh[at]) << "tree " << i << ", event " << at;
    EXPECT_EQ(watching.LoadFromTX2(tx2), batch) << "tree " << i;
  }
}

TEST_F(qvdNFComDataSetFiles, FacadesOnSeveralThreadsConvertAtOnce) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string tx2 = TSampleSteps().Tx2("1");
  const std::string expected = Canonical(ExpectedBatch("1"));
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      auto facade = NewFacade();
      for (int i = 0; i < 5; ++i) {
        facade->CreateDataSets();
        same += Canonical(facade->LoadFromTX2(tx2)) == expected;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(same, 20);
}

} // namespace
} // namespace qvd::dataset
