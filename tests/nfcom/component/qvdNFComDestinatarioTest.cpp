// Recipient XML and temporary key files, built from small send logs and answers: which key file counts,
// what the recipient XML holds, where it is stored and when the key file goes.
#include <gtest/gtest.h>

#include <filesystem>

#include "qvdNFComRoadFixture.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::MessageOf;
using test::WriteFile;

// Builds recipient XML from hand-written send logs and authority answers, without sending
// anything. The string helpers below make the two sides of the match: a logged batch and an answer
// that share one key and, by default, one digest. Sent() puts the log and its key file on disk,
// and the calls under test go from the key to the key file, from there to the log, and join the
// logged document with the protocol of the answer. A successful build through the key file removes
// it, so a test that builds again must call Sent() first. FDestinatarios collects what was
// reported as stored.
const std::string kKey = "41250311222333000181620010000001231012345679";
// Shared by the batch, the document and the answers, so that inherited and repeated declarations
// can be compared as exact text.
const std::string kNs = "http://www.portalfiscal.inf.br/nfcom";

// The name goes in as given, without escaping, so a caller can place references such as &quot; in
// the log and look for the same characters in the result. The DigestValue is the default digest of
// InfProt(), which lets a plain log and a plain answer match.
std::string SendLog(const std::string& aNome = "Cliente") {
  return "<enviNFCom xmlns=\"" + kNs + "\" versao=\"1.00\"><idLote>0</idLote><NFCom xmlns=\"" + kNs +
         "\"><infNFCom versao=\"1.00\" Id=\"NFCom" + kKey + "\"><emit><xNome>" + aNome +
         "</xNome></emit></infNFCom><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<Reference><DigestValue>ZGlnZXN0</DigestValue></Reference></SignedInfo></Signature></NFCom>"
         "</enviNFCom>";
}

// The prefix includes its colon: "ns2:" gives <ns2:infProt>, an empty one gives <infProt>. No
// namespace is declared here, so the text around it has to bind the prefix.
std::string InfProt(const std::string& aPrefix = "", const std::string& aDigVal = "ZGlnZXN0") {
  const auto el = [&](const std::string& aName, const std::string& aText) {
    return "<" + aPrefix + aName + ">" + aText + "</" + aPrefix + aName + ">";
  };
  return "<" + aPrefix + "infProt>" + el("chNFCom", kKey) + el("nProt", "3412500000000001") +
         el("digVal", aDigVal) + el("cStat", "100") + "</" + aPrefix + "infProt>";
}

// The answer has a cStat of its own beside the one inside infProt, as a synchronous reply does.
// Passing another digest is how a test makes the protocol disagree with the log.
std::string Answer(const std::string& aDigVal = "ZGlnZXN0") {
  return "<retNFCom xmlns=\"" + kNs + "\" versao=\"1.00\"><cStat>100</cStat><protNFCom versao=\"1.00\">" +
         InfProt("", aDigVal) + "</protNFCom></retNFCom>";
}

class qvdNFComDestinatario : public test::TqvdNFComRoadFixture {
protected:
  // A send logged and its key file written, as the send leaves them.
  void Sent(const std::string& aSendLog = SendLog()) {
    // Creating a folder that exists is no error, so Sent() can run again within one test to
    // restore the state that a build has used up.
    fs::create_directories(FEnv.App() + "Log");
    WriteFile(FEnv.App() + "Log/envio-env-lot.xml", aSendLog);
    fs::create_directories(Destinatarios());
    // The log is named without a folder. Its place under Log is implied, and
    // AKeyFileCountsOnlyWhenItNamesALogOfTheLogFolder relies on that.
    WriteFile(KeyFile(kKey), "env-lot=envio-env-lot.xml\n");
  }
};

// TProbe adds nothing but access: its using-declaration makes the step public, while the member
// pointer keeps the type of TqvdNFCom and can therefore be called on the fixture's own object
// without a cast.
TEST_F(qvdNFComDestinatario, TheKeyFileOfASendNamesItsLog) {
  fs::create_directories(FEnv.App() + "Log");
  WriteFile(FEnv.App() + "Log/lote.xml", SendLog());
  FNFCom->GetDiretorioLog();
  // Through the send's own step: one file per document, named by the 44 digits.
  struct TProbe : TqvdNFCom {
    using TqvdNFCom::SaveFileChavesTemporario;
  };
  (FNFCom.get()->*&TProbe::SaveFileChavesTemporario)("lote.xml", "");
  // The key comes from the content of the log, since the call is given just the file name and an
  // empty string.
  EXPECT_EQ(ReadTestFile(KeyFile(kKey)), "env-lot=lote.xml\n");
  // Counting the folder's entries also catches a second file under another name, which the check
  // above would miss.
  EXPECT_EQ(std::distance(fs::directory_iterator(Destinatarios()), fs::directory_iterator()), 1);
}

TEST_F(qvdNFComDestinatario, TheSituationAnswerBuildsTheRecipientXmlAndRemovesTheKeyFile) {
  // Real references stand beside look-alikes that begin with a dollar sign. The exact comparison
  // below fails if either kind is resolved, escaped again or exchanged for the other.
  Sent(SendLog("A &quot;B&quot; &#39;C&#39; $quot; $apos;"));
  const std::string xml = FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaSituacao, Answer());
  // The batch element and idLote are gone, and so is the retNFCom around the protocol. protNFCom
  // carries no xmlns because nfcomProc already declares the same namespace, while NFCom keeps its
  // own declaration as it was signed.
  EXPECT_EQ(
      xml,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfcomProc versao=\"1.00\" xmlns=\"" + kNs +
          "\"><NFCom xmlns=\"" + kNs + "\"><infNFCom versao=\"1.00\" Id=\"NFCom" + kKey +
          "\"><emit><xNome>A &quot;B&quot; &#39;C&#39; $quot; $apos;</xNome></emit></infNFCom>"
          "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference><DigestValue>"
          "ZGlnZXN0</DigestValue></Reference></SignedInfo></Signature></NFCom><protNFCom versao=\"1.00\">" +
          InfProt() + "</protNFCom></nfcomProc>");
  // A prefix comparison, because the stored file ends with a line break that the returned text
  // does not have.
  EXPECT_TRUE(ReadTestFile(RecipientFile(kKey)).starts_with(xml));
  ASSERT_EQ(FDestinatarios.size(), 1u);
  EXPECT_EQ(FDestinatarios[0].FileName, RecipientFile(kKey));
  EXPECT_FALSE(fs::exists(KeyFile(kKey)));
  // Built once: without its key file the key gives nothing more.
  EXPECT_EQ(FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaSituacao, Answer()), "");
  // The second call must not report the document again either.
  EXPECT_EQ(FDestinatarios.size(), 1u);
}

// The protocol is found wherever the answer holds it: prefixed, still in its envelope (in a file too), or
// bare.
TEST_F(qvdNFComDestinatario, TheProtocolIsTakenWhereverTheAnswerHoldsIt) {
  // The prefix is bound on the root alone. Once protNFCom is cut out, that binding would be lost,
  // so the expected protocol carries xmlns:ns2 itself.
  const std::string prefixed = "<ns2:retNFCom xmlns:ns2=\"" + kNs +
                               "\" versao=\"1.00\"><ns2:cStat>100</ns2:cStat>"
                               "<ns2:protNFCom versao=\"1.00\">" +
                               InfProt("ns2:") + "</ns2:protNFCom></ns2:retNFCom>";
  const std::string enveloped =
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><nfcomResultMsg "
      "xmlns=\"" +
      kNs + "/wsdl/NFComRecepcao\">" + Answer() + "</nfcomResultMsg></soap:Body></soap:Envelope>";
  // substr(9) drops the nine characters of "<infProt>", so that a start tag with a namespace can
  // take their place. The expected result wraps this bare element in a protNFCom that the answer
  // did not have.
  const std::string bare = "<infProt xmlns=\"" + kNs + "\">" + InfProt().substr(9);
  const std::string file = FEnv.App() + "resposta-envelopada.xml";
  // The last case passes this path in place of the XML, so the same parameter has to accept a file
  // name as well as text.
  WriteFile(file, enveloped);
  struct TCase {
    const char* Name;
    std::string Answer, Protocol;
  } cases[] = {
      {"prefixed", prefixed,
       "<ns2:protNFCom xmlns:ns2=\"" + kNs + "\" versao=\"1.00\">" + InfProt("ns2:") + "</ns2:protNFCom>"},
      {"in its envelope", enveloped, "<protNFCom versao=\"1.00\">" + InfProt() + "</protNFCom>"},
      {"infProt alone", bare, "<protNFCom versao=\"1.00\">" + InfProt() + "</protNFCom>"},
      {"in its envelope, in a file", file, "<protNFCom versao=\"1.00\">" + InfProt() + "</protNFCom>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Needed in each round: the previous build removed the key file, and without a new one the
    // call would return an empty string.
    Sent();
    const std::string xml = FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaSituacao, c.Answer);
    // The closing tags on both sides pin the protocol's place, directly after the document and
    // last in the wrapper, with nothing of the envelope left between.
    EXPECT_TRUE(xml.ends_with("</NFCom>" + c.Protocol + "</nfcomProc>")) << xml;
    EXPECT_FALSE(fs::exists(KeyFile(kKey)));
  }
}

TEST_F(qvdNFComDestinatario, AKeyFileCountsOnlyWhenItNamesALogOfTheLogFolder) {
  fs::create_directories(Destinatarios());
  // One name climbs out of the folder, one is absolute, and one file has no env-lot entry. Such
  // content gives an empty result rather than an exception, unlike the malformed keys in
  // WrongKeysAndOperationsAreRefused.
  for (const char* content : {"env-lot=../../segredo.xml\n", "env-lot=/etc/passwd\n", "outra=coisa\n"}) {
    SCOPED_TRACE(content);
    WriteFile(KeyFile(kKey), content);
    EXPECT_EQ(FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaSituacao, Answer()), "");
    // The receipt query reaches the key file as the situation query does, so both must turn the
    // content down.
    EXPECT_EQ(FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaRecibo, Answer()), "");
    EXPECT_FALSE(fs::exists(RecipientFile(kKey)));
  }
  // From here the key has no key file, which must look the same to the caller as one that does not
  // count.
  fs::remove(KeyFile(kKey));
  EXPECT_EQ(FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaSituacao, Answer()), "");
  EXPECT_TRUE(FDestinatarios.empty());
}

// The key file is read as name=value lines, whatever their breaks and the name's case.
TEST_F(qvdNFComDestinatario, TheKeyFileNamesItsLogOnAnyOfItsLines) {
  // The contents cover a missing final break, CRLF, an upper-case name, an unrelated line before,
  // an empty line before, and a repeated name. In the last one the first entry has to win, because
  // outro-env-lot.xml is not on disk.
  for (const char* content :
       {"env-lot=envio-env-lot.xml", "env-lot=envio-env-lot.xml\r\n", "ENV-LOT=envio-env-lot.xml\n",
        "outra=coisa\r\nenv-lot=envio-env-lot.xml\r\n", "\nenv-lot=envio-env-lot.xml\n",
        "env-lot=envio-env-lot.xml\nenv-lot=outro-env-lot.xml\n"}) {
    SCOPED_TRACE(content);
    Sent();
    // Comes after Sent(), which writes its own key file and would otherwise replace the content
    // being tested.
    WriteFile(KeyFile(kKey), content);
    EXPECT_FALSE(FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaSituacao, Answer()).empty());
    EXPECT_FALSE(fs::exists(KeyFile(kKey)));
  }
}

TEST_F(qvdNFComDestinatario, WrongKeysAndOperationsAreRefused) {
  // Each entry breaks one rule. The letters and the path are both 44 characters long ("../../" is
  // 6, plus the remaining 38 digits), so they pass the length rule and are stopped by the digits
  // rule; "123" stops at the length.
  struct TCase {
    std::string Key;
    TTipoOperacaoNFCom Tipo;
    std::string Mensagem;
  } cases[] = {
      {kKey, toEnvio,
       "Não é possível gerar o XML destinatário com a operação informada: " + TipoOperacaoToStr(toEnvio)},
      {kKey, toCancelamento,
       "Não é possível gerar o XML destinatário com a operação informada: " +
           TipoOperacaoToStr(toCancelamento)},
      {"123", toConsultaSituacao, "Chave da NFCom deve ter exatamente 44 dígitos: 123"},
      {std::string(44, 'A'), toConsultaSituacao,
       "Chave da NFCom deve ter somente números: " + std::string(44, 'A')},
      {"../../" + kKey.substr(6), toConsultaRecibo,
       "Chave da NFCom deve ter somente números: ../../" + kKey.substr(6)},
  };
  // No key file exists here, yet the calls raise instead of returning an empty string: a bad
  // argument is told apart from a key with nothing to build.
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf([&] { FNFCom->GerarXMLDestinatarioNFCom(c.Key, c.Tipo, Answer()); }), c.Mensagem);
}

TEST_F(qvdNFComDestinatario, ADigestThatDiffersFromTheProtocolStoresNothing) {
  Sent();
  // The key file leads to a log with the default digest while the answer carries another. The
  // message has to quote both, then the key, status and protocol number of the answer, so the host
  // can tell which authorisation did not fit.
  EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>(
                [&] { FNFCom->GerarXMLDestinatarioNFCom(kKey, toConsultaSituacao, Answer("b3V0cm8=")); }),
            "O digVal encontrado no Xml de Envio ZGlnZXN0 difere do digVal de processamento b3V0cm8= "
            "Retorno da SEFAZ: chave " +
                kKey + ", cStat 100, nProt 3412500000000001, digVal b3V0cm8=.");
  EXPECT_FALSE(fs::exists(RecipientFile(kKey)));
  // The failed build must leave the key file, or a later answer with the right digest could no
  // longer find the log.
  EXPECT_TRUE(fs::exists(KeyFile(kKey)));
}

// Only the recipient XML in its own folder ends the key file's life.
// The document taken from the send log is its child element as the tree writes it on its own, whether the
// log is read with its tree or without.
TEST_F(qvdNFComDestinatario, TheDocumentIsTheSendLogsChildAsWrittenAlone) {
  const std::string sent = SendLog();
  // The trailing space matters: "<NFCom " matches the document's start tag, where a search for the
  // name alone would also hit inside "<enviNFCom".
  const size_t start = sent.find("<NFCom ");
  const std::string nfcom = sent.substr(start, sent.rfind("</enviNFCom>") - start);
  const std::string batch = "<enviNFCom xmlns=\"" + kNs + "\" versao=\"1.00\">";
  // The document with an attribute-free start tag, so its namespace comes from the batch. Written
  // on its own it needs the declaration back, which makes it equal to nfcom again.
  const std::string bare = "<NFCom>" + nfcom.substr(nfcom.find('>') + 1);
  // Document is the text expected in the result. The extra space in "<NFCom  xmlns" disappears,
  // and a namespace declared on the batch but not used by the document is not copied into it. The
  // last case shows how the child is chosen: the first one holding the key wins, so obs is taken
  // although the real document follows it.
  const struct {
    const char* Name;
    std::string Log;
    std::string Document;
  } cases[] = {
      {"as sent", sent, nfcom},
      {"after a prolog", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + sent, nfcom},
      {"written otherwise",
       batch + "<idLote>0</idLote><NFCom  xmlns=\"" + kNs + "\"" + nfcom.substr(nfcom.find('>')) +
           "</enviNFCom>",
       nfcom},
      {"its namespace taken from the batch", batch + "<idLote>0</idLote>" + bare + "</enviNFCom>", nfcom},
      {"the key in a namespace of the batch",
       "<enviNFCom xmlns=\"" + kNs + "\" xmlns:k=\"urn:k:" + kKey + "\" versao=\"1.00\"><idLote>0</idLote>" +
           nfcom + "</enviNFCom>",
       nfcom},
      {"an earlier child holding the key",
       batch + "<obs xmlns=\"\">" + kKey + "</obs>" + nfcom + "</enviNFCom>",
       "<obs xmlns=\"\">" + kKey + "</obs>"},
  };
  for (const auto& c : cases) {
    // This overload takes the log itself instead of looking it up through a key file, and the
    // empty last argument names no target file.
    const std::string xml = FNFCom->GerarXMLDestinatarioNFCom(kKey, c.Log, Answer(), "");
    // Bounded by the end of the tag before it and the start of the protocol after it, so text
    // added or lost at either edge of the document fails the check.
    EXPECT_NE(xml.find(">" + c.Document + "<protNFCom"), std::string::npos) << c.Name << "\n" << xml;
  }
  // The tree's last node is a comment after the batch, which has no document.
  EXPECT_EQ(MessageOf([&] { FNFCom->GerarXMLDestinatarioNFCom(kKey, sent + "<!-- c -->", Answer(), ""); }),
            "Erro ao manipular o log de envio. Favor verificar o seu conteúdo.");
}

TEST_F(qvdNFComDestinatario, ACopyWrittenElsewhereKeepsTheKeyFile) {
  Sent();
  const std::string elsewhere = FEnv.App() + "copia.xml";
  // The target path decides here. The build succeeds and the file is written, but it is not the
  // recipient XML that the key file is waiting for.
  EXPECT_FALSE(FNFCom->GerarXMLDestinatarioNFCom(kKey, SendLog(), Answer(), elsewhere).empty());
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(KeyFile(kKey)));
  EXPECT_FALSE(FNFCom->GerarXMLDestinatarioNFCom(kKey, SendLog(), Answer(), "").empty());
  EXPECT_TRUE(fs::exists(KeyFile(kKey)));
  // A folder inside the recipient XML's own is elsewhere too, though its name starts with the folder's.
  fs::create_directories(Destinatarios() + "copias");
  // Both spellings lead to the same file. The doubled slash checks that the folder is compared
  // properly, however the path is written.
  for (const std::string& inside : {Destinatarios() + "copias/" + kKey + "-NFCom.xml",
                                    Destinatarios() + "copias//" + kKey + "-NFCom.xml"}) {
    EXPECT_FALSE(FNFCom->GerarXMLDestinatarioNFCom(kKey, SendLog(), Answer(), inside).empty());
    EXPECT_TRUE(fs::exists(inside));
    EXPECT_TRUE(fs::exists(KeyFile(kKey))) << inside;
  }
  // Four builds have run but three were reported: the one with an empty path had no file to
  // report.
  EXPECT_EQ(FDestinatarios.size(), 3u);
  // The log is passed as a path this time, and the target is the recipient XML's regular place,
  // which is what finally removes the key file.
  FNFCom->GerarXMLDestinatarioNFCom(kKey, FEnv.App() + "Log/envio-env-lot.xml", Answer(),
                                    RecipientFile(kKey));
  EXPECT_FALSE(fs::exists(KeyFile(kKey)));
}

TEST_F(qvdNFComDestinatario, TheEventRecipientXmlIsStoredByItsKey) {
  // The Id is the event type, the 44-digit key and a three-digit sequence; chNFCom repeats the key
  // alone.
  const std::string evento = "<eventoNFCom xmlns=\"" + kNs + "\" versao=\"1.00\"><infEvento Id=\"ID110111" +
                             kKey + "001\"><chNFCom>" + kKey +
                             "</chNFCom><tpEvento>110111</tpEvento></infEvento></eventoNFCom>";
  const std::string retorno = "<retEventoNFCom xmlns=\"" + kNs +
                              "\" versao=\"1.00\"><infEvento><cStat>135</cStat><chNFCom>" + kKey +
                              "</chNFCom><tpEvento>110111</tpEvento><nProt>341250000000002</nProt>"
                              "</infEvento></retEventoNFCom>";
  WriteFile(FEnv.App() + "evento.xml", evento);
  // The event is given as a file and the answer as text; the result must hold the content of the
  // file, not its name.
  const std::string xml =
      FNFCom->GerarXMLEventoDestinatarioNFCom(kKey, toCancelamento, FEnv.App() + "evento.xml", retorno);
  // Event and answer are joined unchanged, each with its own xmlns. The prolog has a space before
  // "?>", which the document's recipient XML does not, so the two cannot share one expected
  // string.
  EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><procEventoNFCom versao=\"1.00\" xmlns=\"" +
                     kNs + "\">" + evento + retorno + "</procEventoNFCom>");
  EXPECT_TRUE(ReadTestFile(Destinatarios() + kKey + "-can.xml").starts_with(xml));
  ASSERT_EQ(FDestinatarios.size(), 1u);
  EXPECT_EQ(FDestinatarios[0].Tipo, tpCancelamento);
  // "../" before the full key makes 47 characters, so the length rule already refuses it before it
  // can become part of a file name.
  EXPECT_EQ(MessageOf([&] {
              FNFCom->GerarXMLEventoDestinatarioNFCom("../" + kKey, toCancelamento, evento, retorno);
            }),
            "A chave deve contem exatamente 44 caracteres.");
  EXPECT_EQ(MessageOf([&] { FNFCom->GerarXMLEventoDestinatarioNFCom(kKey, toEnvio, evento, retorno); }),
            "Tipo de Operação informada incorretamente, informar toCancelamento.");
}

TEST_F(qvdNFComDestinatario, ADocumentWithItsCancellationIsToldApartAndSplit) {
  // Lifts the access of two members in the same way as the probe for the key file step; the
  // lambdas below call them on the fixture's object.
  struct TProbe : TqvdNFCom {
    using TqvdNFCom::isXMLEnvioECancelamento;
    using TqvdNFCom::TratarXMLEnviCancelamento;
  };
  TqvdNFCom& nfcom = *FNFCom;
  const auto isBoth = [&](const std::string& aXml) {
    return (nfcom.*&TProbe::isXMLEnvioECancelamento)(aXml);
  };
  const auto split = [&](const std::string& aXml) {
    return (nfcom.*&TProbe::TratarXMLEnviCancelamento)(aXml);
  };
  // infNFCom has no Id here, so the protocol's chNFCom is the one place where this document states
  // its key.
  const std::string proc = "<nfcomProc xmlns=\"" + kNs +
                           "\" versao=\"1.00\"><NFCom><infNFCom><enderEmit><xLgr>Rua"
                           "</xLgr></enderEmit></infNFCom></NFCom><protNFCom versao=\"1.00\">" +
                           InfProt() + "</protNFCom></nfcomProc>";
  const auto evento = [&](const std::string& aKey) {
    return "<procEventoNFCom xmlns=\"" + kNs + "\" versao=\"1.00\"><eventoNFCom><infEvento><chNFCom>" + aKey +
           "</chNFCom><tpEvento>110111</tpEvento></infEvento></eventoNFCom></procEventoNFCom>";
  };
  // Both parts have to be present: the document alone and the event alone are each refused below.
  EXPECT_TRUE(isBoth(proc + evento(kKey)));
  EXPECT_FALSE(isBoth(proc));
  EXPECT_FALSE(isBoth(evento(kKey)));
  // The prolog in front must be dropped, as the result has to begin with the document itself.
  const std::string proper = split("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + proc + evento(kKey));
  EXPECT_TRUE(proper.starts_with("<nfcomProc")) << proper;
  EXPECT_NE(proper.find(kKey), std::string::npos);
  // Forty-four nines have the right length and digits, so what fails is the comparison with the
  // document's key.
  EXPECT_EQ(MessageOf([&] { split(proc + evento(std::string(44, '9'))); }),
            "Erro ao comparar a chave do NFCom");
}

} // namespace
} // namespace qvd::nfcom
