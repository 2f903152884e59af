// Access key, check digits, state codes, enumeration texts, masks, plain-text extraction on the authority's
// sample, batch counting and the key's date through the real utilities object, and paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdFiscogovFixture.h"
#include "qvdTestHelpers.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;

// Exercises the helper functions on literal texts, on this unsigned sample document and, for the
// key's date and the batch count, through the real utilities object that the fixture provides. Key
// tests start from one valid set of inputs and change a field or two, so the message raised can be
// put down to that change. Two error families are told apart: the component's own exceptions, and
// the errors that the engine raises itself. The path tests replace the host program's folder,
// which is process-wide, and reset it after each test.
std::string Sample() {
  return ReadSample("nfcom/nfcom-unsigned-rich-homolog.xml");
}

/// The nine inputs of the key, in CalculaChave's order.
struct TChave {
  // All inputs are text, because CalculaChave itself judges whether they are numbers.
  std::string cUF, dhEmi, CNPJ, Mod, Serie, nNF, tpEmis, nSiteAutoriz, cNF;
  std::string Calcula() const {
    return CalculaChave({.cUF = cUF,
                         .CNPJ = CNPJ,
                         .Modelo = Mod,
                         .Serie = Serie,
                         .nNFCom = nNF,
                         .tpEmis = tpEmis,
                         .nSiteAutoriz = nSiteAutoriz,
                         .cNF = cNF,
                         .dhEmi = dhEmi});
  }
};

// Positional values, in the order of the struct: the issue date comes second, before the CNPJ.
const TChave kExample{"35",     "2026-12-14T10:00:00-03:00", "12345678000195", "62", "1", "123", "1", "0",
                      "1234567"};

using NFComKey = ::qvd::test::TqvdFiscogovFixture;

TEST_F(NFComKey, CalculaChaveOfTheExampleAndOfTheSampleGivesTheirKeys) {
  // The parts are 35, 2612, 12345678000195, 62, 001, 000000123, 1, 0, 1234567 and the check digit
  // 3: series 1 is padded to three digits and number 123 to nine.
  EXPECT_EQ(kExample.Calcula(), "35261212345678000195620010000001231012345673");

  const std::string xml = Sample();
  const TChave sample{GetValueTag("cUF", xml),    GetValueTag("dhEmi", xml),        GetValueTag("CNPJ", xml),
                      GetValueTag("mod", xml),    GetValueTag("serie", xml),        GetValueTag("nNF", xml),
                      GetValueTag("tpEmis", xml), GetValueTag("nSiteAutoriz", xml), GetValueTag("cNF", xml)};
  const std::string id = GetValueTagCompleta("infNFCom", xml);
  const size_t at = id.find("Id=\"NFCom");
  ASSERT_NE(at, std::string::npos);
  // Nine is the length of the searched text, so the 44 digits after it are the key that the
  // document itself carries. The assertion above keeps a failed search from being used as a
  // position.
  EXPECT_EQ(sample.Calcula(), id.substr(at + 9, 44));

  TChave dateOnly = kExample;
  // A date without time is enough, since the key takes just the year and month from it.
  dateOnly.dhEmi = "2026-12-14";
  EXPECT_EQ(dateOnly.Calcula().substr(0, 6), "352612");
}

TEST_F(NFComKey, EachCheckRaisesItsMessageInOrder) {
  struct TCase {
    std::function<void(TChave&)> Change;
    std::string Message;
  };
  // Each case changes a valid input. Where two fields are wrong, the message shows which check
  // runs first: the state before the CNPJ, and cNF before tpEmis. A missing field instead lists
  // the required fields with their values, the empty one blank. The number of twenty nines is all
  // digits but too large for a 64-bit integer, so it gets the same message as a text that is no
  // number.
  const TCase cases[] = {
      {[](TChave& c) { c.nSiteAutoriz.clear(); },
       "Os campos abaixo são obrigatórios para o cálculo do dígito verificador: \rCódigo da UF Emitente = 35 "
       "\rCNPJ/CPF do Emitente = 12345678000195 \rCódigo do Modelo do Documento Fiscal = 62 \rSérie do "
       "Documento Fiscal = 1 \rNúmero do NFCom = 123 \rTipo de Emissão = 1 \rSite do Autorizador =  \rCódigo "
       "(cNF) = 1234567 "},
      {[](TChave& c) {
         c.cUF = "3S";
         c.CNPJ = "x";
       },
       "O Código da UF Emitente \"3S\" deve ser um número Inteiro."},
      {[](TChave& c) { c.CNPJ = "12.345"; }, "O CNPJ/CPF do Emitente \"12.345\" deve ser um número Inteiro."},
      {[](TChave& c) { c.Mod = " 62"; },
       "O Código do Modelo do Documento Fiscal \" 62\" deve ser um número Inteiro."},
      {[](TChave& c) { c.Serie = "0x1"; }, "A Série do Documento Fiscal \"0x1\" deve ser um número Inteiro."},
      {[](TChave& c) { c.nNF = "99999999999999999999"; },
       "O Número do NFCom \"99999999999999999999\" deve ser um número Inteiro."},
      {[](TChave& c) {
         c.cNF = "1a";
         c.tpEmis = "b";
       },
       "O Código (cNF) \"1a\" deve ser um número Inteiro."},
      {[](TChave& c) { c.tpEmis = "b"; }, "O Tipo de Emissão \"b\" deve ser um número Inteiro."},
      {[](TChave& c) { c.nSiteAutoriz = "-"; }, "O Site do Autorizador \"-\" deve ser um número Inteiro."},
      {[](TChave& c) { c.cNF = "12345678"; }, "O Código (cNF) \"12345678\" excede o máximo de 7 dígitos."},
      {[](TChave& c) { c.Serie = "1000"; }, "A série não pode ser maior que 999"},
      {[](TChave& c) { c.dhEmi.clear(); },
       "A Data de Emissão não foi informada. Utilizar o formato YYYY-MM-DDTHH:mm:ssTZD"},
      {[](TChave& c) { c.dhEmi = "2026-12-14T10:00"; },
       "\"2026-12-14T10:00\": Data de Emissão no Formato inválido. Utilizar o formato "
       "YYYY-MM-DDTHH:mm:ssTZD"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    TChave input = kExample;
    c.Change(input);
    try {
      input.Calcula();
      ADD_FAILURE() << "accepted: " << c.Message;
    } catch (const EqvdNFComCheckParamsException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST_F(NFComKey, AKeyThatWouldNotHave44DigitsIsRefused) {
  // These inputs pass the checks of the single fields and are caught by the last check, on the
  // assembled key.
  const std::function<void(TChave&)> changes[] = {
      [](TChave& c) { c.CNPJ = "12345678901"; }, // a CPF issuer
      [](TChave& c) { c.Mod = "620"; },          [](TChave& c) { c.nSiteAutoriz = "10"; },
      [](TChave& c) { c.Serie = "-1"; }, // signed texts are integers, but no key digits
      [](TChave& c) { c.cUF = "+5"; },
  };
  for (const auto& change : changes) {
    TChave input = kExample;
    change(input);
    try {
      // The key is computed while the failure text is being built: when Calcula raises, as it
      // should, the failure is never recorded.
      ADD_FAILURE() << "accepted: " << input.Calcula();
    } catch (const EqvdNFComCheckParamsException& e) {
      EXPECT_TRUE(e.Message().starts_with("A chave de acesso \"")) << e.Message();
    }
  }
}

TEST_F(NFComKey, AnIssueDateTheEngineCannotReadRaisesTheEnginesError) {
  TChave input = kExample;
  // The text has the shape of a date, so the component's own format check lets it through and the
  // engine refuses month 13. The exception is therefore the engine's, not a parameter exception.
  input.dhEmi = "2026-13-45";
  try {
    input.Calcula();
    ADD_FAILURE() << "accepted";
  } catch (const ::qvd::com::EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("aXsdDateTime não está no formato"), std::string::npos) << e.what();
  }
}

TEST(NFComCheckDigit, DigVerificadorTable) {
  struct TCase {
    const char* Valor;
    int32_t Base;
    bool Resto;
    const char* Digit;
  };
  // Digits are weighted from the right, starting at 2 and going back to 2 after the base; the sum
  // is taken modulo 11. With the flag set the remainder itself is returned, even the two-character
  // 10. Without it the digit is 11 minus the remainder, and remainders 0 and 1 give 0. For the
  // first case, 591 leaves 8, so the digit is 3.
  const TCase cases[] = {
      {"3526121234567800019562001000000123101234567", 9, false, "3"}, // sum 591, remainder 8
      {"0", 9, false, "0"},
      {"6", 9, false, "0"}, // remainder 1
      {"6", 9, true, "1"},
      {"5", 9, true, "10"}, // remainder 10
      {"5", 9, false, "1"},
      {"111111111", 9, true, "2"},   // weights 2..9, then 2 again: 46
      {"111111111", 10, true, "10"}, // weights 2..10: 54
      {"", 9, false, "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DigVerificador(c.Valor, c.Base, c.Resto), c.Digit) << c.Valor << " base " << c.Base;
  // A character that is no digit raises instead of counting as zero.
  EXPECT_THROW(DigVerificador("12a4", 9, false), ::qvd::EqvdCheckParams);
}

TEST(NFComStates, TheTableHas28StatesAndAnyCaseFindsThem) {
  ASSERT_EQ(cUFSiglas.size(), 28u);
  // An unknown abbreviation gives an empty text here, whereas SiglaUFToCodigo raises for it.
  const std::pair<const char*, const char*> pairs[] = {{"sp", "35"}, {"Ac", "12"}, {"RS", "43"}, {"to", "17"},
                                                       {"an", "91"}, {"DF", "53"}, {"XX", ""},   {"", ""},
                                                       {"s", ""},    {"SPX", ""}};
  for (const auto& [uf, code] : pairs)
    EXPECT_EQ(GetCodeUF(uf), code) << uf;
  // The two tables are parallel, so an entry added to one needs its partner at the same index in
  // the other.
  for (size_t i = 0; i < cUFSiglas.size(); ++i)
    EXPECT_EQ(GetCodeUF(cUFSiglas[i]), cUFCodigos[i]);
}

TEST(NFComEnumerationTexts, ToTextAndBack) {
  EXPECT_EQ(VersaoManualToStr(vm10), "1.00");
  EXPECT_EQ(StrToVersaoManual("1.00"), vm10);
  try {
    StrToVersaoManual("1.0");
    ADD_FAILURE();
  } catch (const EqvdNFComVersaoManualException& e) {
    EXPECT_EQ(e.Message(), "Versão do Manual informada: 1.0 não é suportada. \rUtilize: 1.00");
  }

  EXPECT_EQ(ModoOperacaoNFComToString(moContingencia), "CONTINGENCIA");
  // A value outside the enumeration falls back to the normal mode.
  EXPECT_EQ(ModoOperacaoNFComToString(static_cast<TModoOperacaoNFCom>(7)), "NORMAL");
  EXPECT_EQ(StrToModoOperacaoNFCom("contingencia"), moContingencia);
  // The text must be spelled without the accent; otherwise it counts as unknown and gives the
  // normal mode.
  EXPECT_EQ(StrToModoOperacaoNFCom("CONTINGÊNCIA"), moNormal);

  // The enumerator and its text are spelled differently, and the text is what settings hold:
  // written like the enumerator it is unknown and gives ckFile, as the empty text does.
  const std::pair<TCertificadoKind, const char*> kinds[] = {
      {ckMemory, "MEMORY"},       {ckLocalMachine, "LOCALMACHINE"},
      {ckFile, "FILE"},           {ckActiveDiretory, "ACTIVEDIRECTORY"},
      {ckSmartCard, "SMARTCARD"}, {static_cast<TCertificadoKind>(9), "FILE"}};
  for (const auto& [kind, text] : kinds)
    EXPECT_EQ(TipoCertificadoToString(kind), text);
  EXPECT_EQ(StrToTipoCertificado("smartcard"), ckSmartCard);
  EXPECT_EQ(StrToTipoCertificado("ActiveDirectory"), ckActiveDiretory);
  EXPECT_EQ(StrToTipoCertificado("ACTIVEDIRETORY"), ckFile);
  EXPECT_EQ(StrToTipoCertificado(""), ckFile);

  const std::pair<TTipoOperacaoNFCom, const char*> operations[] = {
      {toEnvio, ""},
      {toConsultaRecibo, "ConsultarReciboNFCom"},
      {toConsultaSituacao, "ConsultarNFCom"},
      {toCancelamento, "CancelamentoNFCom"},
      {toStatus, "StatusDoServicoNFCom"},
      {toConsultaCadastro, "ConsultaCadastroNFCom"}};
  for (const auto& [operation, text] : operations)
    EXPECT_EQ(TipoOperacaoToStr(operation), text);

  EXPECT_EQ(ModeloImpressaoToStr(miRetrato), "Retrato");
  EXPECT_EQ(ModeloImpressaoToStr(miPaisagem), "Paisagem");
  // Zero is neither layout and gives an empty text, while the way back turns unknown text into
  // Retrato.
  EXPECT_EQ(ModeloImpressaoToStr(static_cast<TModeloImpressao>(0)), "");
  EXPECT_EQ(StrToModeloImpressaoNFCom("paisagem"), miPaisagem);
  EXPECT_EQ(StrToModeloImpressaoNFCom("x"), miRetrato);

  const std::pair<TUseTLS, const char*> modes[] = {{utNoTLSSupport, "NoTLSSupport"},
                                                   {utUseImplicitTLS, "UseImplicitTLS"},
                                                   {utUseRequireTLS, "UseRequireTLS"},
                                                   {utUseExplicitTLS, "UseExplicitTLS"},
                                                   {static_cast<TUseTLS>(8), "NoTLSSupport"}};
  for (const auto& [mode, text] : modes)
    EXPECT_EQ(UseTLSToStr(mode), text);
  EXPECT_EQ(StrToUseTLS("useexplicittls", ""), utUseExplicitTLS);
  // The first argument decides when it is known; the second does not override it.
  EXPECT_EQ(StrToUseTLS("NOTLSSUPPORT", "UseImplicitTLS"), utNoTLSSupport);
  try {
    // The second argument is no fallback either: an unknown text raises although a valid mode is
    // passed with it.
    StrToUseTLS("TLS", "NoTLSSupport");
    ADD_FAILURE();
  } catch (const EqvdNFComException&) {
    // The derived class is caught first. This error must be the plain root exception, which writes
    // no log line.
    ADD_FAILURE() << "a logging class";
  } catch (const EqvdException& e) {
    EXPECT_STREQ(e.ClassName(), "EqvdException");
    EXPECT_EQ(e.Message(), "UseTLS informado: TLS não é suportado. \rUtilize: NoTLSSupport, UseImplicitTLS, "
                           "UseRequireTLS ou UseExplicitTLS");
  }
}

TEST(NFComChecks, SeguePadraoTable) {
  struct TCase {
    const char* Texto;
    const char* Padrao;
    bool Match;
  };
  // In a pattern @ stands for an unaccented capital, # for a digit and & for a small letter;
  // another character must match itself. Text and pattern must have the same length, so AB12cd
  // fails against five marks.
  const TCase cases[] = {
      {"AB12cd", "@@##&&", true}, {"ab12cd", "@@##&&", false},
      {"AB12cd", "@@##&", false}, {"", "", true},
      {"12-3", "##-#", true},     {"12.3", "##-#", false},
      {"Éa", "@&", false},        {"ção", "ção", true},
      {"çãx", "ção", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SeguePadrao(c.Texto, c.Padrao), c.Match) << c.Texto << " ~ " << c.Padrao;
}

TEST(NFComChecks, SplitStringAndValidarVersao) {
  using TPieces = std::vector<std::string>;
  // Each character of the second argument separates on its own, and neighbours leave an empty
  // piece between them.
  EXPECT_EQ(SplitString("a.b;;c", ".;"), (TPieces{"a", "b", "", "c"}));
  EXPECT_EQ(SplitString(".", "."), (TPieces{"", ""}));
  EXPECT_EQ(SplitString("abc", "."), (TPieces{"abc"}));
  // An empty text gives no piece at all, not one empty piece.
  EXPECT_TRUE(SplitString("", ".").empty());
  // The separator is one character of two bytes; splitting on each byte would add an empty piece.
  EXPECT_EQ(SplitString("1ç2", "ç"), (TPieces{"1", "2"}));

  // Valid means exactly four parts, each a 32-bit integer that is not negative. An empty part, a
  // blank or 2147483648 spoils the whole text.
  const std::pair<const char*, bool> versions[] = {
      {"1.0.3.25", true},          {"1.0.3", false},     {"1.0.-3.25", false}, {"1.0.3.25.1", false},
      {"1..3.25", false},          {"1.0.3.x", false},   {"0.0.0.0", true},    {"2147483647.0.0.0", true},
      {"2147483648.0.0.0", false}, {"1.0. 3.25", false}, {"", false},
  };
  for (const auto& [version, valid] : versions)
    EXPECT_EQ(ValidarVersao(version), valid) << version;
}

TEST(NFComXmlText, TagsAndDocumentsOnTheSample) {
  const std::string xml = Sample();
  EXPECT_EQ(GetValueTag("cUF", xml), "41");
  EXPECT_EQ(GetValueTag("xNome", xml), "Empresa Teste Ltda");
  EXPECT_EQ(GetValueTag("infCpl", xml), "Informacao 1");
  // Both the opening and the closing tag are needed; with one missing the value is empty, not the
  // rest of the text.
  EXPECT_EQ(GetValueTag("cUF", "<cUF>41"), "");
  EXPECT_EQ(GetValueTag("cUF", "41</cUF>"), "");

  // The result is held as a view, so the text it was taken from must outlive it.
  const std::string_view document = GetNFCom(0, xml, false);
  EXPECT_TRUE(document.starts_with("<infNFCom versao=\"1.00\" Id=\"NFCom4125")) << document.substr(0, 60);
  EXPECT_TRUE(document.ends_with("</gRespTec>\n\t</infNFCom>"));
  EXPECT_EQ(GetNFCom(1, xml, false), ""); // infNFComSupl is no second document
  EXPECT_EQ(GetNFCom(0, xml, true), "");  // no protocol yet

  // Starting at the NFCom element drops the XML declaration, which could not stand inside the new
  // root.
  const std::string proc = "<nfcomProc>" + xml.substr(xml.find("<NFCom ")) +
                           "<protNFCom><infProt><cStat>100</cStat></infProt></protNFCom></nfcomProc>";
  // With the protocol asked for, the piece runs on from the document to the end of protNFCom and
  // so takes in the supplement between them.
  const std::string_view withProtocol = GetNFCom(0, proc, true);
  EXPECT_TRUE(withProtocol.starts_with("<infNFCom versao="));
  EXPECT_TRUE(withProtocol.ends_with("</protNFCom>"));
  EXPECT_NE(withProtocol.find("<infNFComSupl>"), std::string::npos);

  // The position counts from zero over infNFCom elements. A tab after the name still ends it,
  // while the longer name infNFComSupl is passed over.
  const std::string batch = "<a><infNFCom\tId=\"1\"><x/></infNFCom><infNFComSupl/><infNFCom>2</infNFCom></a>";
  EXPECT_EQ(GetNFCom(0, batch, false), "<infNFCom\tId=\"1\"><x/></infNFCom>");
  EXPECT_EQ(GetNFCom(1, batch, false), "<infNFCom>2</infNFCom>");
  EXPECT_EQ(GetNFCom(2, batch, false), "");
  EXPECT_EQ(GetNFCom(0, "<infNFCom>open", false), "");

  EXPECT_EQ(GetValueTagCompleta("emit", xml).substr(0, 12), "<emit>\n\t\t\t<C");
  EXPECT_TRUE(GetValueTagCompleta("emit", xml).ends_with("</enderEmit>\n\t\t</emit>"));
  // The start is found by the opening bracket and the letters alone, so the piece already begins
  // at ideX, a longer name with the same start.
  EXPECT_EQ(GetValueTagCompleta("ide", "<ideX/><ide a=\"1\">v</ide>"), "<ideX/><ide a=\"1\">v</ide>");
  EXPECT_EQ(GetValueTagCompleta("ide", "v</ide>"), "");
  // A closing tag that comes before the opening one does not make a pair.
  EXPECT_EQ(GetValueTagCompleta("ide", "</ide><ide>"), "");

  // The length alone chooses the tag: eleven characters give CPF, and other lengths, such as ten,
  // give CNPJ.
  EXPECT_EQ(GetTagCnpjCpf(vm10, GetValueTag("CNPJ", xml)), "<CNPJ>11222333000181</CNPJ>");
  EXPECT_EQ(GetTagCnpjCpf(vm10, "12345678901"), "<CPF>12345678901</CPF>");
  EXPECT_EQ(GetTagCnpjCpf(vm10, "1234567890"), "<CNPJ>1234567890</CNPJ>");
}

TEST(NFComXmlText, FixEscapeUndoesOneLevelInTheFixedOrder) {
  // Only doubly escaped entities change; a lone escaped ampersand stays. The numeric apostrophe
  // comes out as the named one, and the search is case sensitive.
  const std::pair<const char*, const char*> cases[] = {
      {"a &amp;lt;b&amp;gt; &amp;quot;c&amp;quot;", "a &lt;b&gt; &quot;c&quot;"},
      {"&amp;apos;&amp;#39;", "&apos;&apos;"},
      {"&amp;amp;lt;", "&amp;lt;"}, // "&amp;amp;" is undone last, so a triple escape loses one level
      {"&AMP;lt;", "&AMP;lt;"},
      {"&amp; plain", "&amp; plain"},
  };
  for (const auto& [text, fixed] : cases)
    EXPECT_EQ(NFCom_FixEscape(text), fixed) << text;
}

TEST(NFComSoapAnswer, LimpaEnvelopeSoapRetornoKeepsTheResultOrTheFault) {
  const std::string result =
      "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n  <soap12:Body>\n"
      "    <nfcomResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfcom/wsdl/NFComStatusServico\">\n"
      "      <retConsStatServNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"1.00\">\n"
      "        <tpAmb>2</tpAmb>\n        <cStat>107</cStat>\n      </retConsStatServNFCom>\n"
      "    </nfcomResultMsg>\n  </soap12:Body>\n</soap12:Envelope>";
  // The envelope and the result element go, as do the line breaks and indents between tags, so the
  // answer is one unbroken text that keeps its own namespace.
  EXPECT_EQ(
      LimpaEnvelopeSoapRetorno(result, "http://www.portalfiscal.inf.br/nfcom/wsdl/NFComStatusServico",
                               "nfcomResultMsg"),
      "<retConsStatServNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\" versao=\"1.00\"><tpAmb>2</tpAmb>"
      "<cStat>107</cStat></retConsStatServNFCom>");
  // The same element name in another namespace is no result.
  EXPECT_EQ(
      LimpaEnvelopeSoapRetorno(result, "http://www.portalfiscal.inf.br/nfcom/wsdl/Other", "nfcomResultMsg"),
      result);

  const std::string fault =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Erro X</faultstring>"
      "</soap:Fault></soap:Body></soap:Envelope>";
  // For a fault just the faultstring element is kept; the code and the wrapping elements are
  // dropped.
  EXPECT_EQ(LimpaEnvelopeSoapRetorno(fault, "urn:x", "nfcomResultMsg"), "<faultstring>Erro X</faultstring>");

  try {
    // Text that cannot be parsed raises the root exception with the whole input in the message.
    LimpaEnvelopeSoapRetorno("<soap:Envelope>", "urn:x", "nfcomResultMsg");
    ADD_FAILURE();
  } catch (const EqvdNFComException&) {
    ADD_FAILURE() << "a logging class";
  } catch (const EqvdException& e) {
    EXPECT_EQ(e.Message(), "Não foi limpar o soap do XML: <soap:Envelope>");
  }
}

TEST(NFComDataSetSizes, RedimensionarCamposGrandesNFComSetsTheFiveLongFieldsOnly) {
  ::qvd::TqvdDataSet dataSet("nfcomProc");
  dataSet.AddField("infCpl", ::qvd::TqvdFieldType::ftString, 10);
  dataSet.AddField("QRCODNFCOM", ::qvd::TqvdFieldType::ftString, 10);
  dataSet.AddField("xNome", ::qvd::TqvdFieldType::ftString, 60);
  // Called while the fields are defined but the dataset is not yet created, so that the new sizes
  // apply to its storage.
  RedimensionarCamposGrandesNFCom(dataSet);
  EXPECT_EQ(dataSet.FieldByName("infCpl").Size(), 3000);
  // Field names are found in any case.
  EXPECT_EQ(dataSet.FieldByName("qrCodNFCom").Size(), 1000);
  EXPECT_EQ(dataSet.FieldByName("xNome").Size(), 60);
  // A long field that the dataset lacks is skipped, not added.
  EXPECT_EQ(dataSet.FindField("infAdProd"), nullptr);
  dataSet.CreateDataSet();
  dataSet.Append();
  // 2500 characters fit the new size of 3000 but not the original 10, so this shows the resize has
  // effect on stored data.
  dataSet.FieldByName("infCpl").SetAsString(std::string(2500, 'i'));
  dataSet.Post();
  EXPECT_EQ(dataSet.FieldByName("infCpl").AsString().size(), 2500u);
}

using NFComBatch = ::qvd::test::TqvdFiscogovFixture;

TEST_F(NFComBatch, GetNumNotasCountsDocumentsAndValidaNumNotasTakesOne) {
  const std::string xml = Sample();
  EXPECT_EQ(GetNumNotas(xml), 1);
  EXPECT_EQ(ValidaNumNotas(xml), 1);

  // Cut from the NFCom element on, so that two copies can stand side by side under one root.
  const std::string document = xml.substr(xml.find("<NFCom "));
  const std::string two =
      "<enviNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\">" + document + document + "</enviNFCom>";
  EXPECT_EQ(GetNumNotas(two), 2);
  try {
    ValidaNumNotas(two);
    ADD_FAILURE();
  } catch (const EqvdNFComTamanhoMaximoException& e) {
    EXPECT_EQ(e.Message(), "O Lote não pode possuir mais de 1 nota.");
  }
  // The supplement's name starts like the document's but is not counted.
  EXPECT_EQ(GetNumNotas("<a><infNFComSupl/></a>"), 0);
  EXPECT_THROW(ValidaNumNotas("<a/>"), EqvdNFComTamanhoMinimoException);
  // Text that is not well formed is an engine error in both functions, not a count of zero.
  EXPECT_THROW(GetNumNotas("<a>"), ::qvd::com::EOleException);
  EXPECT_THROW(ValidaNumNotas("<a>"), ::qvd::com::EOleException);

  // ValidaNumNotas asks for documents by position: it must judge every text as GetNumNotas's count does.
  for (const std::string& text :
       {xml, two, std::string("<a><infNFComSupl/></a>"), std::string("<p:infNFCom xmlns:p='urn:p'/>"),
        std::string("<a xmlns:p='urn:p'><p:infNFCom><infNFCom/></p:infNFCom></a>"),
        std::string("<a><b><infNFCom/></b><infNFCom/><infNFCom/></a>")}) {
    SCOPED_TRACE(text.substr(0, 60));
    // The count decides what is expected of ValidaNumNotas, so the test holds the two to the same
    // view of prefixed, nested and repeated elements without fixing the count itself.
    const int32_t count = GetNumNotas(text);
    if (count == 1)
      EXPECT_EQ(ValidaNumNotas(text), 1);
    else if (count == 0)
      EXPECT_THROW(ValidaNumNotas(text), EqvdNFComTamanhoMinimoException);
    else
      EXPECT_THROW(ValidaNumNotas(text), EqvdNFComTamanhoMaximoException);
  }
}

class NFComPaths : public ::testing::Test {
protected:
  // Relative paths are resolved against this folder, which stands in for that of the running
  // program.
  void SetUp() override { SetAppDirForTesting(FApp.Path()); }
  void TearDown() override { SetAppDirForTesting({}); }
  TqvdTempDir FApp;
};

TEST_F(NFComPaths, ExpandPathResolvesAgainstTheHostProgramsFolder) {
  fs::create_directories(FApp.Path() + "Esquemas/NFCom");
  std::ofstream(FApp.Path() + "Mapping.txt") << "x";
  const std::string app = FApp.Path();
  // An existing folder gains a final separator, while a file or a missing name does not.
  // Backslashes become slashes, an absolute path is not joined to the folder again, and an empty
  // path stays empty.
  const std::pair<std::string, std::string> cases[] = {
      {"Esquemas", app + "Esquemas/"},       {"Esquemas\\NFCom", app + "Esquemas/NFCom/"},
      {"Mapping.txt", app + "Mapping.txt"},  {"missing.txt", app + "missing.txt"},
      {app + "Esquemas", app + "Esquemas/"}, {"", ""},
  };
  for (const auto& [path, expanded] : cases)
    EXPECT_EQ(ExpandPath(path), expanded) << path;
  EXPECT_EQ(ExpandPathFull("Esquemas"), app + "Esquemas/");
  // Unlike ExpandPath, a name that does not exist comes back as it was given, without the folder.
  EXPECT_EQ(ExpandPathFull("missing.txt"), "missing.txt");
  EXPECT_EQ(ExpandPathFull(app + "Esquemas"), app + "Esquemas/");
  EXPECT_EQ(GetActualDir(), app);
}

// Within one operation the program's folder is looked for once; the next operation, or another folder,
// is looked for again.
TEST_F(NFComPaths, TheApplicationFolderIsLookedForOncePerOperation) {
  const std::string app = FApp.Path() + "app/", other = FApp.Path() + "other/";
  fs::create_directories(app);
  SetAppDirForTesting(app);
  {
    // While this object lives, a folder once found is remembered; its scope marks one operation.
    const TqvdPastaDoProgramaNaChamada chamada;
    EXPECT_EQ(GetActualDir(), app);
    // With the folder gone from disk, the next call can succeed only from memory.
    fs::remove(app);
    EXPECT_EQ(ExpandPath("x"), app + "x");
    SetAppDirForTesting(other);
    // The memory belongs to one folder: another one is looked for on disk, and it was never
    // created.
    EXPECT_THROW(GetActualDir(), EqvdNFComDirNotFoundException);
    SetAppDirForTesting(app);
    // The failed search for the other folder has not displaced the one remembered first.
    EXPECT_EQ(GetActualDir(), app);
  }
  // The scope has ended and its memory with it, so the missing folder is noticed.
  EXPECT_THROW(GetActualDir(), EqvdNFComDirNotFoundException);
  // A new operation starts with nothing remembered, and it raises as well.
  const TqvdPastaDoProgramaNaChamada chamada;
  EXPECT_THROW(ExpandPath("x"), EqvdNFComDirNotFoundException);
}

TEST_F(NFComPaths, AMissingApplicationFolderAndAnUnknownSpecialFolderRaise) {
  SetAppDirForTesting(FApp.Path() + "gone/");
  try {
    GetActualDir();
    ADD_FAILURE();
  } catch (const EqvdNFComDirNotFoundException& e) {
    EXPECT_EQ(e.Message(), "Não foi possível encontrar o Diretório Atual: " + FApp.Path() + "gone/");
  }
  // ExpandPath needs the program's folder even for a plain name, so it fails in the same way.
  EXPECT_THROW(ExpandPath("x"), EqvdNFComDirNotFoundException);
  try {
    // The accepted numbers are 0 to 4, so 5 and -1 are the nearest values outside on each side.
    GetDiretoriosEspeciais(5);
    ADD_FAILURE();
  } catch (const EqvdNFComException& e) {
    EXPECT_EQ(e.Message(), "Valor inesperado 5. Utilize: 0,1,2,3 ou 4");
  }
  EXPECT_THROW(GetDiretoriosEspeciais(-1), EqvdNFComException);
  EXPECT_NO_THROW(GetDiretoriosEspeciais(0));
}

} // namespace
} // namespace qvd::nfcom
