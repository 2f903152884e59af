// The main road end to end through the real engine: a document signed, checked, sent over mutual TLS to the
// local authority, authorised and stored as recipient XML; and every way the road can end otherwise.
#include <gtest/gtest.h>

#include <filesystem>

#include "qvd/com/qvdComError.h"
#include "qvdNFComChave.h"
#include "qvdNFComRoadFixture.h"
#include "qvdTestXmlsec.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using ::qvd::test::TqvdAuthorityFailure;
using test::Count;
using test::kSampleKey;
using test::MessageOf;
using test::ValidAgainst;
using test::WriteFile;

std::string CStat(const std::string& aAnswer) {
  const size_t inf = aAnswer.find("infProt");
  const size_t at = aAnswer.find("cStat>", inf == std::string::npos ? 0 : inf);
  return at == std::string::npos ? std::string() : aAnswer.substr(at + 6, 3);
}

// What the compression takes: each character beyond ASCII as its reference, wherever it falls against the
// eight-byte steps the ASCII runs are copied in, and a byte that starts no character left as it is.
TEST(qvdNFComReferenciasNumericas, EachCharacterBeyondAsciiBecomesItsReferenceWhereverItFalls) {
  const struct {
    std::string Texto, Esperado;
  } casos[] = {
      {"", ""},
      {"<a>ascii</a>", "<a>ascii</a>"},
      {"\u00B0", "&#176;"},
      {"1234567\u00E7", "1234567&#231;"},
      {"12345678\u00E7", "12345678&#231;"},
      {"123456789\u00E7x", "123456789&#231;x"},
      {"\u00E7\u00E3o 12345678901234567 \u20AC\U0001F600!",
       "&#231;&#227;o 12345678901234567 &#8364;&#128512;!"},
      {"abcdefgh\xFFijklmnop", "abcdefgh\xFFijklmnop"},
      {"ab\xC3", "ab\xC3"},
      {"\xE2\x82z", "\xE2\x82z"},
  };
  for (const auto& caso : casos)
    EXPECT_EQ(ReferenciasNumericas(caso.Texto), caso.Esperado) << caso.Texto;
}

// A size in thousands as the batch size message writes it: a decimal comma, no trailing zeros.
std::string Milhares(size_t aUnits) {
  std::string text = std::to_string(aUnits / 1000) + "," + std::to_string(1000 + aUnits % 1000).substr(1);
  while (text.back() == '0')
    text.pop_back();
  if (text.back() == ',')
    text.pop_back();
  return text;
}

class qvdNFComEnviar : public test::TqvdNFComRoadFixture {
protected:
  std::string Assinado(const std::string& aInfNFCom = test::SampleInfNFCom()) {
    return FNFCom->AssinarNFCom(aInfNFCom);
  }
  // The authorised road's checks on what was stored.
  void ExpectStored(const std::string& aXmlEnviado) {
    ASSERT_TRUE(fs::exists(RecipientFile()));
    const std::string stored = ReadTestFile(RecipientFile());
    EXPECT_TRUE(stored.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfcomProc versao=\"1.00\""));
    EXPECT_TRUE(ValidAgainst(stored, "procNFCom_v1.00.xsd", FEnv.App() + "check.xml")) << stored;
    const auto kept = FAuthority->Document(kSampleKey);
    ASSERT_TRUE(kept.has_value());
    const std::string received = ::qvd::test::TqvdLocalAuthority::Canonical(kept->NFCom, "NFCom");
    EXPECT_FALSE(received.empty());
    EXPECT_EQ(::qvd::test::TqvdLocalAuthority::Canonical(stored, "NFCom"), received);
    EXPECT_EQ(::qvd::test::TqvdLocalAuthority::Canonical(aXmlEnviado, "NFCom"), received);
    EXPECT_TRUE(::qvd::test::VerifiedByTestCa(stored, "infNFCom"));
    EXPECT_NE(stored.find(kept->NProt), std::string::npos);
    ASSERT_EQ(FDestinatarios.size(), 1u);
    EXPECT_EQ(FDestinatarios[0].FileName, RecipientFile());
    // The file ends with a line break after the XML.
    EXPECT_EQ(FDestinatarios[0].Xml + "\r\n", stored);
    EXPECT_EQ(FDestinatarios[0].Tipo, tpEnvio);
    EXPECT_FALSE(fs::exists(KeyFile()));
  }
};

TEST_F(qvdNFComEnviar, AnAuthorisedDocumentIsStoredAsRecipientXmlAndItsKeyFileGoes) {
  std::vector<std::string> progress;
  FNFCom->OnProgress = [&](const std::string& aLine) { progress.push_back(aLine); };
  const std::string signed_ = Assinado();
  progress.clear();
  const std::string answer = FNFCom->EnviarNFCom(signed_);
  EXPECT_EQ(CStat(answer), "100") << answer;
  ExpectStored(signed_);
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
  for (const char* suffix : {"env-lot", "env-lot-sinc", "ret-env-lot-sinc"})
    EXPECT_EQ(Logs(suffix).size(), 1u) << suffix;
  EXPECT_EQ(ReadTestFile(Logs("env-lot").front()).substr(0, signed_.size()), signed_);
  // The request went over TLS with the issuer's certificate, as SOAP 1.2 to the reception service.
  const auto request = FAuthority->Server().LastRequest();
  EXPECT_NE(request.ClientSubject.find("11222333000181"), std::string::npos);
  EXPECT_NE(request.Header("content-type").find("application/soap+xml"), std::string::npos);
  const std::vector<std::string> expected = {
      "EnviarNFCom: Chave = " + kSampleKey, "EnviarNFCom: Iniciando validação do lote",
      "EnviarNFCom: Iniciando comunicação", "EnviarNFCom: Comunicação realizada",
      "EnviarNFCom: Iniciando geração do XML Destinatário"};
  std::vector<std::string> own;
  for (const auto& line : progress)
    if (line.starts_with("EnviarNFCom:"))
      own.push_back(line);
  EXPECT_EQ(own, expected);
}

// The recipient XML is built from the send log as it is read once the authority has answered, and the
// authorised digest is looked for in that text: a log rewritten meanwhile is judged by what it holds.
enum class TLogDaResposta { ldEscrito, ldQuebraEntreElementos, ldQuebraDepois, ldOutroDigest };

class qvdNFComEnviarLog : public qvdNFComEnviar, public testing::WithParamInterface<TLogDaResposta> {};

TEST_P(qvdNFComEnviarLog, TheRecipientXmlIsBuiltFromTheSendLogAsItIsReadAfterTheAnswer) {
  const std::string signed_ = Assinado();
  // The document the log writer writes as one line: the case the send's own text can answer for.
  ASSERT_EQ(signed_.find_first_of("\r\n"), std::string::npos);
  const size_t digestAt = signed_.find("<DigestValue>") + std::string("<DigestValue>").size();
  const std::string digest = signed_.substr(digestAt, signed_.find('<', digestAt) - digestAt);
  std::string otherDigest = digest;
  otherDigest[0] = otherDigest[0] == 'A' ? 'B' : 'A';
  const auto replaced = [](std::string aText, const std::string& aFrom, const std::string& aTo) {
    return aText.replace(aText.find(aFrom), aFrom.size(), aTo);
  };
  std::string log, stored; // the log's text from the answer on (empty: as written) and what is stored of it
  switch (GetParam()) {
  case TLogDaResposta::ldEscrito:
    stored = signed_;
    break;
  case TLogDaResposta::ldQuebraEntreElementos:
    stored = replaced(signed_, "<ide>", "\r\n<ide>");
    log = stored + "\r\n";
    break;
  case TLogDaResposta::ldQuebraDepois:
    stored = signed_;
    log = signed_ + "\r\n\r\n";
    break;
  case TLogDaResposta::ldOutroDigest:
    log = replaced(signed_, digest, otherDigest) + "\r\n";
    break;
  }
  FNFCom->OnProgress = [&](const std::string& aLine) {
    if (aLine == "EnviarNFCom: Comunicação realizada" && !log.empty())
      WriteFile(Logs("env-lot").front(), log);
  };
  std::string failure;
  try {
    EXPECT_EQ(CStat(FNFCom->EnviarNFCom(signed_)), "100");
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (stored.empty()) {
    EXPECT_NE(failure.find("O digVal encontrado no Xml de Envio " + otherDigest +
                           " difere do digVal de processamento " + digest),
              std::string::npos)
        << failure;
    EXPECT_FALSE(fs::exists(RecipientFile()));
    EXPECT_TRUE(fs::exists(KeyFile()));
    return;
  }
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(fs::exists(RecipientFile()));
  const auto nfcom = [](const std::string& aText) {
    const size_t from = aText.find("<NFCom ");
    return from == std::string::npos ? std::string() : aText.substr(from, aText.find("</NFCom>") + 8 - from);
  };
  EXPECT_EQ(nfcom(ReadTestFile(RecipientFile())), nfcom(stored));
  EXPECT_FALSE(fs::exists(KeyFile()));
}

INSTANTIATE_TEST_SUITE_P(Logs, qvdNFComEnviarLog,
                         testing::Values(TLogDaResposta::ldEscrito, TLogDaResposta::ldQuebraEntreElementos,
                                         TLogDaResposta::ldQuebraDepois, TLogDaResposta::ldOutroDigest));

// Characters outside the accent set stay in the document: the authority must receive them as they were
// signed, whatever 8-bit form the compression takes.
TEST_F(qvdNFComEnviar, CharactersBeyondTheAccentSetArriveAsSigned) {
  std::string info = test::SampleInfNFCom();
  const std::string from = "<xNome>Cliente Teste</xNome>";
  info.replace(info.find(from), from.size(), "<xNome>Cliente 10\u00B0 \u00A7 2</xNome>");
  const std::string signed_ = Assinado(info);
  const std::string answer = FNFCom->EnviarNFCom(signed_);
  EXPECT_EQ(CStat(answer), "100") << answer;
  ExpectStored(signed_);
  EXPECT_NE(ReadTestFile(RecipientFile()).find("Cliente 10\u00B0 \u00A7 2"), std::string::npos);
}

TEST_F(qvdNFComEnviar, APrefixedAnswerStillGivesAValidRecipientXml) {
  FAuthority->SetPrefixedAnswers(true);
  const std::string signed_ = Assinado();
  const std::string answer = FNFCom->EnviarNFCom(signed_);
  EXPECT_NE(answer.find("ns2:retNFCom"), std::string::npos) << answer;
  ExpectStored(signed_);
}

// Rejections are answers like any other: returned, nothing stored, the key file kept.
TEST_F(qvdNFComEnviar, ARejectionIsReturnedAndLeavesTheKeyFile) {
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  ::qvd::test::TqvdTestCertRequest other;
  other.FileStem = "outra-empresa";
  other.CommonName = "OUTRA EMPRESA LTDA:99888777000166";
  other.Organization = "ICP-Brasil";
  other.ClientAuth = true;
  static const ::qvd::test::TqvdTestIdentity otherIssuer = pki.Issue(other, &pki.Ca());
  const std::string info = test::SampleInfNFCom();
  const auto replaced = [](std::string aText, const std::string& aFrom, const std::string& aTo) {
    const size_t at = aText.find(aFrom);
    return at == std::string::npos ? aText : aText.replace(at, aFrom.size(), aTo);
  };
  struct TCase {
    const char* Name;
    std::function<std::string()> Documento;
    const char* CStat;
  } cases[] = {
      {"a value changed after signing",
       [&] { return replaced(Assinado(), "<xNome>Cliente Teste</xNome>", "<xNome>Cliente Falso</xNome>"); },
       "297"},
      {"signed by another company",
       [&] {
         FNFCom->SetCaminhoCertificado(otherIssuer.PfxFile);
         const std::string signed_ = Assinado();
         FNFCom->SetCaminhoCertificado(pki.Issuer().PfxFile);
         return signed_;
       },
       "213"},
      {"production document at the homologation authority",
       [&] { return Assinado(replaced(info, "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>")); }, "252"},
      {"wrong check digit",
       [&] { return Assinado(replaced(info, kSampleKey, kSampleKey.substr(0, 43) + "8")); }, "236"},
      {"key not made of the fields",
       [&] { return Assinado(replaced(info, "<nNF>123</nNF>", "<nNF>124</nNF>")); }, "502"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string document = c.Documento();
    std::string key = document.substr(document.find("Id=\"NFCom") + 9, 44);
    std::string answer;
    ASSERT_NO_THROW(answer = FNFCom->EnviarNFCom(document));
    EXPECT_EQ(CStat(answer), c.CStat) << answer;
    EXPECT_FALSE(fs::exists(RecipientFile(key)));
    EXPECT_TRUE(fs::exists(KeyFile(key)));
    EXPECT_FALSE(FAuthority->Document(key).has_value());
    fs::remove(KeyFile(key));
  }
  EXPECT_TRUE(FDestinatarios.empty());
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

TEST_F(qvdNFComEnviar, ADocumentAlreadyAuthorisedIsRefusedAsADuplicate) {
  const std::string signed_ = Assinado();
  EXPECT_EQ(CStat(FNFCom->EnviarNFCom(signed_)), "100");
  const auto first = FAuthority->Document(kSampleKey);
  const std::string again = FNFCom->EnviarNFCom(signed_);
  EXPECT_EQ(CStat(again), "539") << again;
  EXPECT_NE(again.find(first->NProt), std::string::npos);
  // The recipient XML of the authorised send is untouched; the refused send left its key file.
  EXPECT_EQ(FDestinatarios.size(), 1u);
  EXPECT_TRUE(fs::exists(KeyFile()));
}

// Every failure on the way raises the send's own class with the engine's message and stores nothing.
TEST_F(qvdNFComEnviar, TransportFailuresRaiseTheSendsOwnClass) {
  const std::string signed_ = Assinado();
  FNFCom->SetTimeOut(1500);
  struct TCase {
    const char* Name;
    TqvdAuthorityFailure Failure;
    bool Authorised; // the authority got as far as authorising it
  } cases[] = {
      {"503", TqvdAuthorityFailure::Status503, false},
      {"connection dropped", TqvdAuthorityFailure::Drop, false},
      {"answer later than the time-out", TqvdAuthorityFailure::Slow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FAuthority->SetFailure(c.Failure, 1, std::chrono::milliseconds(4000));
    const std::string message =
        MessageOf<EqvdNFComEnviarNFComException>([&] { FNFCom->EnviarNFCom(signed_); });
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(fs::exists(RecipientFile()));
    EXPECT_TRUE(fs::exists(KeyFile()));
    EXPECT_EQ(FAuthority->Document(kSampleKey).has_value(), c.Authorised);
  }
  EXPECT_TRUE(FDestinatarios.empty());
  EXPECT_NE(FEnv.ExceptionLog().find("EqvdNFComEnviarNFComException"), std::string::npos);
}

TEST_F(qvdNFComEnviar, AServerTheSystemDoesNotTrustIsNeverTalkedTo) {
  ::qvd::test::TqvdLocalAuthorityOptions options;
  options.Identity = ::qvd::test::TqvdHttpsTestServer::siEvilCa;
  ::qvd::test::TqvdLocalAuthority stranger(options);
  WriteFile(FEnv.App() + "hom.ini", stranger.ServersFile("PR"));
  const std::string signed_ = Assinado();
  EXPECT_FALSE(MessageOf<EqvdNFComEnviarNFComException>([&] { FNFCom->EnviarNFCom(signed_); }).empty());
  EXPECT_TRUE(stranger.Server().Requests().empty());
  EXPECT_FALSE(fs::exists(RecipientFile()));
}

// The engine hands a SOAP fault's text back as the answer: it reaches the host, and is no authorisation.
TEST_F(qvdNFComEnviar, ASoapFaultIsReturnedButNeverStored) {
  const std::string signed_ = Assinado();
  FAuthority->SetFailure(TqvdAuthorityFailure::SoapFault, 1);
  const std::string answer = FNFCom->EnviarNFCom(signed_);
  EXPECT_NE(answer.find("Servidor indisponível no momento"), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(RecipientFile()));
  EXPECT_TRUE(fs::exists(KeyFile()));
}

// The authority authorised the document but its answer never arrived: the key file stays, and the
// situation query's answer later builds the recipient XML from it.
TEST_F(qvdNFComEnviar, ALostAnswerKeepsTheKeyFileForTheSituationQuery) {
  const std::string signed_ = Assinado();
  for (TqvdAuthorityFailure lost :
       {TqvdAuthorityFailure::LostAnswer503, TqvdAuthorityFailure::LostAnswerDrop}) {
    SCOPED_TRACE(static_cast<int>(lost));
    ::qvd::test::TqvdLocalAuthority fresh;
    WriteFile(FEnv.App() + "hom.ini", fresh.ServersFile("PR"));
    fresh.SetFailure(lost, 1);
    EXPECT_FALSE(MessageOf<EqvdNFComEnviarNFComException>([&] { FNFCom->EnviarNFCom(signed_); }).empty());
    EXPECT_TRUE(fresh.Document(kSampleKey).has_value());
    EXPECT_TRUE(fs::exists(KeyFile()));
    EXPECT_FALSE(fs::exists(RecipientFile()));

    const std::string request =
        Format(FNFCom->LoadTemplate("pedido_consultasit.xml"), {"1.00", "2", kSampleKey});
    const std::string envelope = Format(FNFCom->LoadTemplate("pedido_consultasit.soap"), {request});
    const std::string action = "http://www.portalfiscal.inf.br/nfcom/wsdl/NFComConsulta";
    com::TqvdBStr answer;
    com::OleCheck(FNFCom->GetGov()->PostSOAP(com::TqvdBStr(fresh.Url("NFComConsulta")).Get(),
                                             com::TqvdBStr(envelope).Get(), com::TqvdBStr(action).Get(),
                                             com::TqvdBStr("nfcomResultMsg").Get(),
                                             com::TqvdBStr(action).Get(), answer.Out()));
    EXPECT_NE(answer.Utf8().find("<cStat>100</cStat>"), std::string::npos) << answer.Utf8();
    EXPECT_FALSE(FNFCom->GerarXMLDestinatarioNFCom(kSampleKey, toConsultaSituacao, answer.Utf8()).empty());
    EXPECT_TRUE(ValidAgainst(ReadTestFile(RecipientFile()), "procNFCom_v1.00.xsd", FEnv.App() + "check.xml"));
    EXPECT_FALSE(fs::exists(KeyFile()));
    EXPECT_EQ(fresh.AnswerSchemaFailures(), std::vector<std::string>{});
    fs::remove(RecipientFile());
    FDestinatarios.clear();
  }
}

// ---- the checks before anything is sent ----

TEST_F(qvdNFComEnviar, ABatchThatFailsItsChecksNeverLeaves) {
  const std::string signed_ = Assinado();
  const auto replaced = [&](const std::string& aFrom, const std::string& aTo) {
    std::string text = signed_;
    return text.replace(text.find(aFrom), aFrom.size(), aTo);
  };
  std::string unsigned_ = signed_;
  unsigned_.erase(unsigned_.find("<Signature"),
                  unsigned_.find("</Signature>") + 12 - unsigned_.find("<Signature"));
  struct TCase {
    const char* Name;
    std::string Lote;
    std::string Classe, Mensagem;
  } cases[] = {
      {"empty", "", "EqvdNFComCheckParamsException", "Favor preencher o parâmetro aXmlNFCom"},
      {"Id of 43 digits", replaced(kSampleKey, kSampleKey.substr(1)), "EqvdNFComFalhaEsquemaException",
       "ID da nota precisa ter 44 dígitos"},
      {"Id of 44 letters", replaced(kSampleKey, std::string(44, 'A')), "EqvdNFComFalhaEsquemaException",
       "ID da nota precisa ter 44 dígitos"},
      {"Id naming a folder", replaced(kSampleKey, "../../../../../tmp/" + kSampleKey.substr(19)),
       "EqvdNFComFalhaEsquemaException", "ID da nota precisa ter 44 dígitos"},
      {"no signature", unsigned_, "EqvdNFComAssinaturaException", "O NFCom não possui assinatura"},
      {"schema", replaced("<mod>62</mod>", "<mod>63</mod>"), "EqvdNFComFalhaEsquemaException",
       "O arquivo contém 1 ou mais erros"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string classe, mensagem;
    try {
      FNFCom->EnviarNFCom(c.Lote);
    } catch (const ::qvd::Exception& e) {
      classe = e.ClassName();
      mensagem = e.what();
    }
    EXPECT_EQ(classe, c.Classe);
    EXPECT_EQ(mensagem.rfind(c.Mensagem, 0), 0u) << mensagem;
  }
  EXPECT_FALSE(FNFCom->GetErrosValidador().empty());
  // Not XML at all: the engine's own load error, before anything is written.
  EXPECT_THROW(FNFCom->EnviarNFCom("<enviNFCom><NFCom>"), com::EOleException);
  EXPECT_TRUE(Logs("env-lot").empty());
  EXPECT_TRUE(FAuthority->Server().Requests().empty());
  EXPECT_FALSE(fs::exists(KeyFile()));
  EXPECT_FALSE(fs::exists(FEnv.App() + "tmp"));
}

TEST_F(qvdNFComEnviar, TheBatchSizeLimitCountsCharactersAndWritesADecimalComma) {
  const std::string signed_ = Assinado();
  const size_t size = signed_.size(); // ASCII after signing: one character per byte
  FNFCom->SetMaxSizeLoteEnvio(static_cast<int32_t>(size / 1000));
  const std::string message = MessageOf<EqvdNFComTamanhoLoteException>([&] { FNFCom->EnviarNFCom(signed_); });
  EXPECT_EQ(message, "O Lote de NFComs possui " + Milhares(size) + " KB ultrapassando o limite de " +
                         std::to_string(size / 1000) + " KB.");
  // Exactly the limit passes.
  std::string padded = signed_ + std::string(1000 - size % 1000, ' ');
  FNFCom->SetMaxSizeLoteEnvio(static_cast<int32_t>(padded.size() / 1000));
  EXPECT_EQ(CStat(FNFCom->EnviarNFCom(padded)), "100");
}

// The size counts UTF-16 units, as the host counts characters: two, three or four bytes make one unit, a
// character outside the basic plane two, wherever it falls against the ASCII runs around it.
TEST_F(qvdNFComEnviar, TheBatchSizeCountsEachCharacterAsTheHostDoes) {
  const std::string head = "<enviNFCom><NFCom><infNFCom Id=\"NFCom" + kSampleKey + "\"><x>";
  const std::string tail = "</x></infNFCom></NFCom></enviNFCom>";
  const auto times = [](const std::string& aText, size_t aCount) {
    std::string out;
    for (size_t i = 0; i < aCount; ++i)
      out += aText;
    return out;
  };
  const struct {
    const char* Name;
    std::string Text;
    size_t Units;
  } cases[] = {
      {"ASCII", std::string(1500, 'a'), 1500},
      {"two bytes", times("\u00E7", 1500), 1500},
      {"three bytes", times("\u20AC", 1500), 1500},
      {"outside the basic plane", times("\U0001F600", 1500), 3000},
      {"after seven ASCII", times("abcdefg\u00E7", 300), 2400},
      {"after nine ASCII", times("abcdefghi\U0001F600", 200), 2200},
  };
  FNFCom->SetMaxSizeLoteEnvio(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf<EqvdNFComTamanhoLoteException>([&] { FNFCom->EnviarNFCom(head + c.Text + tail); }),
              "O Lote de NFComs possui " + Milhares(head.size() + c.Units + tail.size()) +
                  " KB ultrapassando o limite de 1 KB.");
  }
}

TEST_F(qvdNFComEnviar, AMappingWithoutTheBatchCommandFailsTheSchemaStep) {
  const std::string signed_ = Assinado();
  const std::string folder = FEnv.App() + "Esquemas/1.00/";
  fs::create_directories(folder);
  WriteFile(folder + "Mapping.txt", "[ValidarXML]\nSTATUS=consStatServNFCom_v1.00.xsd\n");
  FNFCom->SetDiretorioEsquemas(FEnv.App() + "Esquemas/");
  EXPECT_EQ(MessageOf<EqvdNFComFalhaEsquemaException>([&] { FNFCom->EnviarNFCom(signed_); }),
            "Não foi encontrado mapeamento de XSD para o comando ENVIO ");
  // Without validation no mapping is needed.
  FNFCom->SetValidarEsquemaAntesEnvio(false);
  EXPECT_EQ(CStat(FNFCom->EnviarNFCom(signed_)), "100");
}

TEST_F(qvdNFComEnviar, AStateWithoutAReceptionAddressFailsAfterTheLogsWereWritten) {
  const std::string signed_ = Assinado();
  WriteFile(FEnv.App() + "hom.ini",
            "[PR]\nNFComConsultaQrCode=https://dfe-portal.svrs.rs.gov.br/NFCom/qrcode\n");
  const std::string message = MessageOf<EqvdNFComEnviarNFComException>([&] { FNFCom->EnviarNFCom(signed_); });
  EXPECT_EQ(message, "Servidor para NFComRecepcao não definido no arquivo: " + FEnv.App() + "hom.ini");
  EXPECT_EQ(Logs("env-lot").size(), 1u);
  EXPECT_EQ(Logs("env-lot-sinc").size(), 1u);
  EXPECT_TRUE(fs::exists(KeyFile()));
}

} // namespace
} // namespace qvd::nfcom
