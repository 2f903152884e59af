// The numbered business rules on a fixture tree that has the parts and fields they name (the names of
// another document family's layout): a document that passes them all, one change per rule that it rejects,
// the validators, the year bounds on the clock, the rule list and its messages.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "TqvdTempDir.h"
#include "qvd/dataset/qvdNFComDataSet.h"
#include "qvd/dataset/qvdNFComRegras.h"
#include "qvd/dataset/qvdNFComValidadorRegras.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::dataset {
namespace {

using namespace ::qvd::nfcom;

// The element names carry the numeric suffixes that the rules look up. Id is what the facade tests
// before filling, while Id_3 is the key the rules check. UFIni_18 and UFFim_19 belong to the batch
// row, infCTe and infNFe sit inside infMunDescarga, and infNF and infNFComTransp directly under
// NFCom. There is no det part, so a document here needs an Id of its own.
const char* const kSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="urn:regras" targetNamespace="urn:regras"
           elementFormDefault="qualified">
  <xs:element name="enviNFCom">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="idLote" type="xs:string"/>
        <xs:element name="UFIni_18" type="xs:string"/>
        <xs:element name="UFFim_19" type="xs:string"/>
        <xs:element name="NFCom" maxOccurs="unbounded">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="Id" type="xs:string"/>
              <xs:element name="Id_3" type="xs:string"/>
              <xs:element name="procEmi_16" type="xs:string"/>
              <xs:element name="dhEmi_14" type="xs:string"/>
              <xs:element name="cUF_5" type="xs:string"/>
              <xs:element name="CNPJ_26" type="xs:string"/>
              <xs:element name="mod_8" type="xs:string"/>
              <xs:element name="serie_9" type="xs:string"/>
              <xs:element name="nMDF_10" type="xs:string"/>
              <xs:element name="tpEmis_15" type="xs:string"/>
              <xs:element name="cMDF_11" type="xs:string"/>
              <xs:element name="cDV_12" type="xs:string"/>
              <xs:element name="versaoModal_42" type="xs:string"/>
              <xs:element name="IE_27" type="xs:string"/>
              <xs:element name="infMunCarrega" maxOccurs="unbounded">
                <xs:complexType><xs:sequence><xs:element name="cMunCarrega_21" type="xs:string"/></xs:sequence></xs:complexType>
              </xs:element>
              <xs:element name="infMunDescarga" maxOccurs="unbounded">
                <xs:complexType>
                  <xs:sequence>
                    <xs:element name="cMunDescarga_46" type="xs:string"/>
                    <xs:element name="infCTe" maxOccurs="unbounded">
                      <xs:complexType><xs:sequence>
                        <xs:element name="chCTe_49" type="xs:string"/>
                        <xs:element name="SegCodBarra_50" type="xs:string"/>
                      </xs:sequence></xs:complexType>
                    </xs:element>
                    <xs:element name="infNFe" maxOccurs="unbounded">
                      <xs:complexType><xs:sequence>
                        <xs:element name="chNFe_58" type="xs:string"/>
                        <xs:element name="SegCodBarra_59" type="xs:string"/>
                      </xs:sequence></xs:complexType>
                    </xs:element>
                  </xs:sequence>
                </xs:complexType>
              </xs:element>
              <xs:element name="infNF" maxOccurs="unbounded">
                <xs:complexType><xs:sequence><xs:element name="CNPJ_61" type="xs:string"/></xs:sequence></xs:complexType>
              </xs:element>
              <xs:element name="infNFComTransp" maxOccurs="unbounded">
                <xs:complexType><xs:sequence><xs:element name="chNFCom_130" type="xs:string"/></xs:sequence></xs:complexType>
              </xs:element>
            </xs:sequence>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
      <xs:attribute name="versao" type="xs:string"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";

const std::string kNFComKey = "41250311222333000181620010000001231012345679";
// The CT-e and NF-e keys read 35, 2503, the issuer's CNPJ, model 57 or 55, serie 001, a nine-digit
// number, emission type 1, the code 12345678 and the check digit. For this key the weighted sum is
// 480, which leaves 7, and 11 - 7 = 4. The second key of each family differs in its number, 2 for
// 1, and so in its check digit.
const std::string kCTeKey = "35250311222333000181570010000000011123456784";
const std::string kCTeKey2 = "35250311222333000181570010000000021123456781";
const std::string kNFeKey = "35250311222333000181550010000000011123456787";
const std::string kNFeKey2 = "35250311222333000181550010000000021123456784";

using ::qvd::MessageOf;

/// The fixture document, as values per part row; a test changes what its rule checks.
struct TDocumento {
  std::map<std::string, std::string> Lote{{"UFIni_18", "SP"}, {"UFFim_19", "PR"}};
  // Id holds a value that is no key, so that Salvar skips the fill and goes on to the rules. Id_3
  // has to agree with the fields below it: 41, March 2025, the CNPJ, 62, 1, 123, 1, 1234567 and
  // the digit 9.
  std::map<std::string, std::string> NFCom{{"Id", "NFComInformado"},
                                           {"Id_3", "NFCom" + kNFComKey},
                                           {"procEmi_16", "0"},
                                           {"dhEmi_14", "2025-03-06T09:48:58-03:00"},
                                           {"cUF_5", "41"},
                                           {"CNPJ_26", "11222333000181"},
                                           {"mod_8", "62"},
                                           {"serie_9", "1"},
                                           {"nMDF_10", "123"},
                                           {"tpEmis_15", "1"},
                                           {"cMDF_11", "1234567"},
                                           {"cDV_12", "9"},
                                           {"versaoModal_42", "1.00"},
                                           {"IE_27", "12345678"}};
  // The first two digits of a municipality code are its state's: 35 goes with the SP of UFIni_18,
  // and the 41 of the unloading code with the PR of UFFim_19.
  std::vector<std::string> Carrega{"3550308"};
  struct TDescarga {
    std::string cMun;
    // Pairs of a key and the second bar code for that document, which is empty in the document
    // that passes.
    std::vector<std::pair<std::string, std::string>> CTe, NFe;
  };
  std::vector<TDescarga> Descarga{{"4115200", {{kCTeKey, ""}}, {{kNFeKey, ""}}}};
  // The same CNPJ as CNPJ_26; a test that changes the issuer has to change this one too.
  std::vector<std::string> NF{"11222333000181"};
  std::vector<std::string> Transp{kNFComKey};
};

// Besides the log folder, the fixture fixes the clock: 1781000000 seconds after the epoch is in
// June 2026, so the rules that bound a key's year give the same answer whenever the tests run.
class qvdNFComRegras : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    SetGLOBAL_DiretorioLogErro(FDir.Path() + "/");
    // The temporary folder is new for each test, so schema and mapping are written every time. The
    // mapping names the schema without a path.
    std::ofstream(FDir.Path() + "/regras.xsd") << kSchema;
    std::ofstream(FDir.Path() + "/Mapping.txt") << "[REGRAS]\nXsdFile=regras.xsd\nXSDElementName=enviNFCom\n"
                                                   "XSDStartNode=enviNFCom\n";
    ::qvd::SetNowForTesting(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1781000000)); });
  }
  // Clock and log folder are process-wide, so both go back to their defaults before other tests
  // run.
  void TearDown() override {
    ::qvd::SetNowForTesting({});
    SetGLOBAL_DiretorioLogErro({});
    TqvdFiscogovFixture::TearDown();
  }

  // Builds the document in the order the open state requires: the batch row, then NFCom, then its
  // parts while NFCom is still open. It returns with the rules switched on and Salvar not yet
  // called, so a test can save, switch the rules off or run a single rule.
  std::unique_ptr<TqvdNFComDataSet> Facade(const TDocumento& aDoc) {
    auto facade = std::make_unique<TqvdNFComDataSet>(FDir.Path() + "/Mapping.txt", "REGRAS");
    facade->Incluir();
    for (const auto& [name, value] : aDoc.Lote)
      facade->Campo(name).SetAsString(value);
    facade->IncluirParte("NFCom");
    for (const auto& [name, value] : aDoc.NFCom)
      facade->Campo(name).SetAsString(value);
    // Adds one row per value. The field is reached through its part, which keeps the lookup inside
    // that part; an empty list adds no row.
    auto rows = [&](const char* aPart, const char* aField, const std::vector<std::string>& aValues) {
      for (const std::string& value : aValues) {
        facade->IncluirParte(aPart);
        facade->Parte(aPart).Campo(aField).SetAsString(value);
        facade->SalvarParte(aPart);
      }
    };
    rows("infMunCarrega", "cMunCarrega_21", aDoc.Carrega);
    // The unloading row stays open while its CT-e and NF-e rows are added, as they are its
    // children. Closing it earlier would leave them without a master row.
    for (const auto& descarga : aDoc.Descarga) {
      facade->IncluirParte("infMunDescarga");
      facade->Campo("cMunDescarga_46").SetAsString(descarga.cMun);
      // The two families differ only in the names of part and fields, so one loop serves both. The
      // lists are passed by address to avoid a copy.
      for (const auto& [part, key, code, keys] :
           {std::tuple("infCTe", "chCTe_49", "SegCodBarra_50", &descarga.CTe),
            std::tuple("infNFe", "chNFe_58", "SegCodBarra_59", &descarga.NFe)})
        for (const auto& [chave, segundo] : *keys) {
          facade->IncluirParte(part);
          facade->Parte(part).Campo(key).SetAsString(chave);
          facade->Parte(part).Campo(code).SetAsString(segundo);
          facade->SalvarParte(part);
        }
      facade->SalvarParte("infMunDescarga");
    }
    rows("infNF", "CNPJ_61", aDoc.NF);
    rows("infNFComTransp", "chNFCom_130", aDoc.Transp);
    facade->SalvarParte("NFCom");
    facade->SetValidaRegrasNegocio(true);
    return facade;
  }

  // Saves a fresh facade and returns the text of the rule exception, so a test compares nothing
  // but the message.
  std::string Rejection(const TDocumento& aDoc) {
    auto facade = Facade(aDoc);
    return MessageOf<EqvdNFComRuleException>([&] { facade->Salvar(); });
  }

  TqvdTempDir FDir;
};

// The base case for the tests below: since the unchanged document passes, a rejection there is due
// to the one change made.
TEST_F(qvdNFComRegras, DocumentThatKeepsEveryRulePasses) {
  auto facade = Facade(TDocumento());
  facade->Salvar();
  EXPECT_EQ(facade->State(), NFComBrowse);
  // Off by default: the same document with broken data saves when the rules are not asked for.
  TDocumento broken;
  broken.NFCom["procEmi_16"] = "9";
  // Facade has switched the rules on, so they are switched off here before the save. The broken
  // procEmi_16 then goes through.
  auto quiet = Facade(broken);
  quiet->SetValidaRegrasNegocio(false);
  quiet->Salvar();
}

TEST_F(qvdNFComRegras, EachRuleRejectsItsOwnFault) {
  struct TCase {
    const char* Rule;
    std::function<void(TDocumento&)> Break;
  };
  // The rules run in order and the first rejection ends the run, so a change must leave the
  // earlier rules satisfied. The text is only a prefix of the message: long where the wording
  // matters, just the rule's name where another case already checks its number.
  const TCase cases[] = {
      {"[G004]: 494 - Rejeição: Processo de emissão informado inválido.\r\nVerifique o Campo: procEmi_16",
       [](TDocumento& d) { d.NFCom["procEmi_16"] = "03"; }},
      {"[G004]", [](TDocumento& d) { d.NFCom["procEmi_16"] = ""; }},
      {"[G005]: 227", [](TDocumento& d) { d.NFCom["Id_3"] = ("NFCom" + kNFComKey).substr(0, 48); }},
      {"[G005]", [](TDocumento& d) { d.NFCom["Id_3"] = "NFCOM" + kNFComKey; }},
      {"[G005]", [](TDocumento& d) { d.NFCom["cUF_5"] = "041"; }},
      {"[G005]", [](TDocumento& d) { d.NFCom["dhEmi_14"] = "2025-04-06T09:48:58-03:00"; }},
      {"[G005]", [](TDocumento& d) { d.NFCom["cMDF_11"] = "1234568"; }},
      {"[G006]: 253",
       [](TDocumento& d) {
         // Key and cDV_12 both get the wrong digit 3. They still agree with each other, so G005
         // passes, and G006 finds that the digit should be 9.
         d.NFCom["Id_3"] = "NFCom" + kNFComKey.substr(0, 43) + "3";
         d.NFCom["cDV_12"] = "3";
       }},
      {"[G007]: 579", [](TDocumento& d) { d.NFCom["versaoModal_42"] = "1.0"; }},
      {"[G009]: 455", [](TDocumento& d) { d.Carrega = {"3550307"}; }},
      {"[G010]: 456", [](TDocumento& d) { d.Lote["UFIni_18"] = "PR"; }},
      {"[G010a]: 685 - Rejeição: Munícípio de carregamento duplicado no MDF-e .",
       [](TDocumento& d) {
         // The code with blanks around it counts as a duplicate, so the values are compared
         // trimmed. It also gets past G009 and G010, which run earlier.
         d.Carrega = {"3550308", " 3550308 "};
       }},
      {"[G011]: 611", [](TDocumento& d) { d.Descarga[0].cMun = "4115201"; }},
      {"[G012]: 612", [](TDocumento& d) { d.Lote["UFFim_19"] = "SP"; }},
      {"[G012a]: 680",
       [](TDocumento& d) {
         // The second unloading row has keys of its own, so the municipality is the only thing
         // repeated.
         d.Descarga.push_back({"4115200", {{kCTeKey2, ""}}, {{kNFeKey2, ""}}});
       }},
      {"[G013c]: 668",
       [](TDocumento& d) {
         d.Descarga[0].CTe.push_back({kCTeKey, ""});
       }},
      {"[G013d]: 669",
       [](TDocumento& d) {
         // The leading blank does not hide the duplicate. G013d runs before the rules that look
         // inside the NF-e key.
         d.Descarga[0].NFe.push_back({" " + kNFeKey, ""});
       }},
      {"[G014]: 601",
       [](TDocumento& d) {
         d.Descarga[0].CTe = {{kCTeKey.substr(0, 43) + "0", ""}};
       }},
      {"[G017]: 619",
       [](TDocumento& d) {
         // Only the CNPJ inside the key is wrong. The key's check digit was adapted so that G014
         // passes: the last CNPJ digit has weight 9, the sum goes from 480 to 489, the remainder
         // is 5 and the digit 6.
         d.Descarga[0].CTe = {{"35250311222333000182570010000000011123456786", ""}};
       }},
      {"[G020]: 602",
       [](TDocumento& d) {
         // Emission type 9 in place of 1, at weight 2, takes the sum to 496; the remainder 1 gives
         // the digit 0, and G014 passes again.
         d.Descarga[0].CTe = {{"35250311222333000181570010000000019123456780", ""}};
       }},
      {"[G021]: 603",
       [](TDocumento& d) {
         // The key is the valid one with emission type 1; what is rejected is the second bar code,
         // left empty in the passing document.
         d.Descarga[0].CTe = {{kCTeKey, "123"}};
       }},
      {"[G022]: 604",
       [](TDocumento& d) {
         d.Descarga[0].NFe = {{kNFeKey.substr(0, 43) + "0", ""}};
       }},
      {"[G030]: 607",
       [](TDocumento& d) {
         d.Descarga[0].NFe = {{kNFeKey, "x"}};
       }},
      {"[G031]: 608", [](TDocumento& d) { d.NF = {"11222333000100"}; }},
      {"[G032]: 207",
       [](TDocumento& d) {
         // The issuer's CNPJ appears in the document's key and in the key rules too: all of them agree.
         d.NFCom["CNPJ_26"] = "11222333000182";
         // The last CNPJ digit is one higher, so the weighted sum goes from 420 to 429, a multiple
         // of 11, and the check digit becomes 0. cDV_12 follows, so that G005 and G006 pass.
         d.NFCom["Id_3"] = "NFCom41250311222333000182620010000001231012345670";
         d.NFCom["cDV_12"] = "0";
         // The NF-e key holds the old CNPJ and would be stopped by G028 first, as it no longer
         // matches the issuer. The CT-e key can stay.
         d.Descarga[0].NFe.clear();
         // infNF repeats the issuer's number, and G031, which runs before G032, lets it pass
         // although the CNPJ itself is not valid.
         d.NF = {"11222333000182"};
       }},
      {"[G033]: 229", [](TDocumento& d) { d.NFCom["IE_27"] = "ISENTO"; }},
      {"[G033]", [](TDocumento& d) { d.NFCom["IE_27"] = "000"; }},
      {"[G033]", [](TDocumento& d) { d.NFCom["IE_27"] = ""; }},
      {"[G035a]: 679 - Rejeição: Chave de acesso do MDF-e informado inválida.\r\nVerifique o Campo: "
       "chNFCom_130",
       [](TDocumento& d) { d.Transp = {kNFComKey.substr(0, 43)}; }},
  };
  for (const TCase& c : cases) {
    TDocumento doc;
    c.Break(doc);
    const std::string message = Rejection(doc);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind(c.Rule, 0), 0u) << c.Rule << "\n got: " << message;
  }
}

// The CT-e rules G015, G016, G018 and G019 have their NF-e counterparts in G023, G024, G026 and
// G027. Their numbers are checked through the first twelve characters, as in "[G015]: 617 ".
TEST_F(qvdNFComRegras, KeyFamiliesCheckYearMonthModelAndNumber) {
  // The clock says 2026: year 26 is the last one allowed.
  auto cte = [](std::string aKey) {
    TDocumento d;
    d.Descarga[0].CTe = {{aKey, ""}};
    return d;
  };
  auto nfe = [](std::string aKey) {
    TDocumento d;
    d.Descarga[0].NFe = {{aKey, ""}};
    return d;
  };
  // Keys whose check digits are right, each breaking one position.
  EXPECT_EQ(Rejection(cte("35270311222333000181570010000000011123456788")).substr(0, 12), "[G015]: 617 ");
  // Digits three and four are the year. 27 in the line above is past the clock's 2026, and 08 is
  // too early for a CT-e.
  EXPECT_EQ(Rejection(cte("35080311222333000181570010000000011123456783")).substr(0, 12), "[G015]: 617 ");
  // Digits five and six are the month: 13 here and 00 in the next line, the two nearest values
  // outside 1 to 12.
  EXPECT_EQ(Rejection(cte("35251311222333000181570010000000011123456787")).substr(0, 12), "[G016]: 618 ");
  EXPECT_EQ(Rejection(cte("35250011222333000181570010000000011123456783")).substr(0, 12), "[G016]: 618 ");
  // Model 58 in place of 57; the next line keeps the model and has nine zeros as the document
  // number.
  EXPECT_EQ(Rejection(cte("35250311222333000181580010000000011123456788")).substr(0, 12), "[G018]: 620 ");
  EXPECT_EQ(Rejection(cte("35250311222333000181570010000000001123456787")).substr(0, 12), "[G019]: 621 ");
  EXPECT_EQ(Rejection(nfe("35040311222333000181550010000000011123456789")).substr(0, 12), "[G023]: 622 ");
  EXPECT_EQ(Rejection(nfe("35251311222333000181550010000000011123456780")).substr(0, 12), "[G024]: 623 ");
  EXPECT_EQ(Rejection(nfe("35250311222333000181560010000000011123456780")).substr(0, 12), "[G026]: 625 ");
  EXPECT_EQ(Rejection(nfe("35250311222333000181550010000000001123456780")).substr(0, 12), "[G027]: 626 ");
  // 12345678000195 is a valid CNPJ, so G025 lets it pass; it is rejected because it is not the
  // issuer's.
  EXPECT_EQ(Rejection(nfe("35250312345678000195550010000000011123456788")).substr(0, 12), "[G028]: 605 ");
  EXPECT_EQ(Rejection(nfe("35250311222333000181550010000000019123456782")).substr(0, 12), "[G029]: 606 ");

  // Year 08 is too old for a CT-e and fine for an NF-e.
  auto passes = Facade(nfe("35080311222333000181550010000000011123456786"));
  passes->Salvar();
  // A year digit that is no number fails with the conversion error, not a rejection (in a full run the
  // check-digit rule meets such a key first).
  auto letters = Facade(cte("35AB0311222333000181570010000000011123456784"));
  // A rule can be built on a facade and run alone, without Salvar and the rules before it. That is
  // how the letters AB reach the year check here, since G014 does not run first.
  EXPECT_THROW(TqvdNFComRegraG015(*letters, vm10).execute(), ::qvd::EqvdCheckParams);
  EXPECT_NO_THROW(TqvdNFComRegraG016(*letters, vm10).execute()); // its month 03 is fine
}

TEST_F(qvdNFComRegras, MissingPartStopsTheRunWithTheLookupFailure) {
  // The loading municipality as a plain field of the document instead of a part of its own.
  std::string schema = kSchema;
  // Swaps the whole infMunCarrega element for a plain field. Its inner element closes itself, so
  // the first closing tag after the start is the part's own; the end position includes that tag.
  const size_t start = schema.find("<xs:element name=\"infMunCarrega\"");
  const size_t end = schema.find("</xs:element>", start) + std::string("</xs:element>").size();
  schema.replace(start, end - start, "<xs:element name=\"cMunCarrega_21\" type=\"xs:string\"/>");
  std::ofstream(FDir.Path() + "/semcarga.xsd") << schema;
  // Appending keeps the REGRAS section that SetUp wrote and adds the new one below it.
  std::ofstream(FDir.Path() + "/Mapping.txt", std::ios::app)
      << "[SEMCARGA]\nXsdFile=semcarga.xsd\nXSDElementName=enviNFCom\nXSDStartNode=enviNFCom\n";
  TDocumento doc;
  doc.Carrega.clear();
  // The field can now be found by name in the document, but the rule asks for the part first.
  doc.NFCom["cMunCarrega_21"] = "3550308";
  TqvdNFComDataSet facade(FDir.Path() + "/Mapping.txt", "SEMCARGA");
  facade.Incluir();
  for (const auto& [name, value] : doc.Lote)
    facade.Campo(name).SetAsString(value);
  facade.IncluirParte("NFCom");
  for (const auto& [name, value] : doc.NFCom)
    facade.Campo(name).SetAsString(value);
  facade.SalvarParte("NFCom");
  // No unloading or document rows are filled in: the run stops at the loading municipality, before
  // the rules that would read them.
  facade.SetValidaRegrasNegocio(true);
  // A part the tree does not have is a lookup failure, with another exception type than a
  // rejection, and it ends the run in the same way.
  EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>([&] { facade.Salvar(); }),
            "Parte \"infMunCarrega\" não foi encontrada");
}

// Rules are off here, so the failure comes from the fill: without an Id, Salvar sets out to
// complete the document and looks for the items. The state stays append.
TEST_F(qvdNFComRegras, TreeWithoutItemsCannotCompleteADocumentWithoutId) {
  TqvdNFComDataSet facade(FDir.Path() + "/Mapping.txt", "REGRAS");
  facade.Incluir();
  facade.IncluirParte("NFCom");
  facade.SalvarParte("NFCom");
  EXPECT_EQ(MessageOf<EqvdNFComDataSetNaoEncontradoException>([&] { facade.Salvar(); }),
            "Não foi possível encontrar o dataset det");
  EXPECT_EQ(facade.State(), NFComAppend);
}

// The validators take plain text and need no tree, log folder or clock, so these tests do without
// the fixture.
TEST(qvdNFComValidadores, MunicipalityCodes) {
  // The last digit checks the first six. For 355030, weights 1 and 2 in turn and the digits of
  // each product added give 3 + 1 + 5 + 0 + 3 + 0 = 12, and 8 completes the ten; 3550307 is
  // therefore wrong. The codes 2201919 and 5203962 do not follow this sum and are accepted all the
  // same.
  const TqvdValidadorCodigoMunicipio validator;
  const std::pair<const char*, bool> cases[] = {
      {"3550308", true},  {"3550307", false}, {"2201919", true},   {"5203962", true},  {"9950308", false},
      {"3500008", false}, {"355030", false},  {"35503080", false}, {"35503A8", false}, {"", false},
      {"4115200", true},  {"+355030", false}, {"-355030", false}};
  // The codes with a sign have seven characters and would convert to a number, yet only digits are
  // allowed.
  for (const auto& [code, valid] : cases)
    EXPECT_EQ(validator.Validar(code), valid) << code;
}

// A valid key has exactly 44 digits: one fewer, one more, a letter at either end or a leading sign
// all fail, whatever the check digit.
TEST(qvdNFComValidadores, AccessKeyCheckDigits) {
  const TqvdValidadorDigitoChave validator;
  const std::pair<std::string, bool> cases[] = {
      {kNFComKey, true},
      {kNFComKey.substr(0, 43) + "8", false},
      {kNFComKey.substr(0, 43), false},
      {kNFComKey + "0", false},
      {"4125031122233300018162001000000123101234567A", false},
      {"A1250311222333000181620010000001231012345679", false},
      {"+1250311222333000181620010000001231012345679", false},
      // Remainders 1 and 0 both give the digit 0.
      {"35250311222333000181550010000000001123456780", true},
      {"35250311222333000181550010000000071123456780", true},
  };
  // The last two keys have the weighted sums 463 and 484, which leave 1 and 0. Subtracting from 11
  // would give 10 and 11, neither of them a single digit, so 0 stands for both.
  for (const auto& [key, valid] : cases)
    EXPECT_EQ(validator.Validar(key), valid) << key;
}

// The facade has no tree here: creating the validator and reading the rules' names and codes does
// not need one, only running them does.
TEST_F(qvdNFComRegras, FactoryListsTheRulesInOrder) {
  TqvdNFComDataSet facade;
  auto validator = TqvdNFComValidadorRegrasFactory::CreateValidadorRegras(facade, vm10);
  ASSERT_TRUE(validator);
  auto& rules = validator->Regras();
  // Stops the test on another count, because the loop below indexes the list of 34 names by the
  // rule's position. A rule that is added or moved has to be entered there at its place in the
  // run.
  ASSERT_EQ(rules.size(), 34u);
  const char* const names[] = {"G004",  "G005", "G006",  "G007",  "G009", "G010", "G010a", "G011", "G012",
                               "G012a", "G013", "G013c", "G013d", "G014", "G015", "G016",  "G017", "G018",
                               "G019",  "G020", "G021",  "G022",  "G023", "G024", "G025",  "G026", "G027",
                               "G028",  "G029", "G030",  "G031",  "G032", "G033", "G035a"};
  for (size_t i = 0; i < rules.size(); ++i)
    EXPECT_EQ(rules[i]->Nome(), names[i]);
  // Position 10 is G013, which is about groups of documents and not about one field, so it has no
  // field name to report.
  EXPECT_EQ(rules[10]->NomeCampo(), "");
  EXPECT_EQ(rules[0]->Codigo(), "494");
  // A manual version outside the known ones gives a null validator instead of an exception.
  EXPECT_FALSE(
      TqvdNFComValidadorRegrasFactory::CreateValidadorRegras(facade, static_cast<TVersaoManualNFCom>(3)));
}

// G013 asks for at least one document of some kind, so the three lists are emptied together.
// Having no field name, its message ends after the line break, without the hint that names a
// field.
TEST_F(qvdNFComRegras, DocumentGroupRuleEndsWithAnEmptyHint) {
  TDocumento doc;
  doc.Descarga[0].CTe.clear();
  doc.Descarga[0].NFe.clear();
  doc.NF.clear();
  EXPECT_EQ(Rejection(doc),
            "[G013]: 616 - Rejeição: Nenhum grupo de documentos foi informado (CT-e, CT, NF-e, NF).\r\n");
  TDocumento onlyNF = doc;
  // A single infNF row is enough for the rule. It holds the issuer's CNPJ, so the later rules pass
  // as well and the save goes through.
  onlyNF.NF = {"11222333000181"};
  auto facade = Facade(onlyNF);
  facade->Salvar();
}

} // namespace
} // namespace qvd::dataset
