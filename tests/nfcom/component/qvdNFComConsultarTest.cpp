// The queries end to end through the real engine against the local authority: the situation of a document
// (and the recipient XML it recovers after a lost answer), the status of the services in both environments,
// and the taxpayer register.
#include <gtest/gtest.h>

#include <filesystem>

#include "qvdNFComRoadFixture.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using ::qvd::test::TqvdAuthorityFailure;
using test::kSampleKey;
using test::MessageOf;
using test::ValidAgainst;
using test::WriteFile;

// Takes the three characters after the first "cStat>", which is the end of the opening tag:
// "<cStat>100</cStat>" gives "100". An answer without the tag gives an empty string, so the
// caller's comparison fails with the answer printed instead of substr throwing.
std::string CStat(const std::string& aAnswer) {
  const size_t at = aAnswer.find("cStat>");
  return at == std::string::npos ? std::string() : aAnswer.substr(at + 6, 3);
}

class qvdNFComConsultar : public test::TqvdNFComRoadFixture {
protected:
  /// The names of the log files that end with "-" + aSuffix + ".xml".
  std::vector<std::string> LogNames(const std::string& aSuffix) const {
    std::vector<std::string> found;
    // With an error code given, a Log folder that does not exist yields an end iterator, so the
    // result is empty rather than an exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(FEnv.App() + "Log", ignored)) {
      const std::string name = entry.path().filename().string();
      // A request's name also ends with its answer's suffix: "-ped-sta.xml" ends with "-sta.xml".
      // The second test keeps requests out when the answers are asked for, while
      // LogNames("ped-sta") still finds them.
      if (name.ends_with("-" + aSuffix + ".xml") && !name.ends_with("-ped-" + aSuffix + ".xml"))
        found.push_back(name);
    }
    return found;
  }
  bool ValidRegisterAnswer(const std::string& aXml) {
    const std::string scratch = FEnv.App() + "cad-check.xml";
    // The answer goes to a file because xmllint reads it from disk; each call overwrites the same
    // one. xmllint exits with 0 only when the document is well formed and fits the schema.
    WriteFile(scratch, aXml);
    return ::qvd::test::RunTestProgram(
               {"xmllint", "--noout", "--schema",
                std::string(QVD_SHARED_DIR) + "/schemas/nfe-conscad/retConsCad_v2.00.xsd", scratch},
               scratch + ".out") == 0;
  }
};

TEST_F(qvdNFComConsultar, AQueryAfterAnAuthorisedSendAnswers100AndBuildsNothing) {
  ASSERT_EQ(CStat(FNFCom->EnviarNFCom(FNFCom->AssinarNFCom(test::SampleInfNFCom()))), "100");
  ASSERT_TRUE(fs::exists(RecipientFile()));
  // Kept to compare byte for byte after the query, which must leave an existing recipient XML as
  // the send wrote it.
  const std::string stored = ReadTestFile(RecipientFile());
  ASSERT_EQ(FDestinatarios.size(), 1u);
  std::vector<std::string> progress;
  // Set only after the send, so the send's own lines are not collected; the prefix test then keeps
  // just those of the query.
  FNFCom->OnProgress = [&](const std::string& aLine) {
    if (aLine.starts_with("ConsultarNFCom:"))
      progress.push_back(aLine);
  };

  const std::string answer = FNFCom->ConsultarNFCom(kSampleKey);
  EXPECT_EQ(CStat(answer), "100") << answer;
  // The protocol number is read from the authority's record, which ties the answer to this very
  // authorisation and not merely to a status of 100.
  EXPECT_NE(answer.find("<nProt>" + FAuthority->Document(kSampleKey)->NProt + "</nProt>"), std::string::npos);
  EXPECT_EQ(ReadTestFile(RecipientFile()), stored);
  EXPECT_EQ(FDestinatarios.size(), 1u);
  EXPECT_EQ(Logs("ped-sit").size(), 1u);
  EXPECT_EQ(Logs("sit").size(), 1u);
  // Only the first answer.size() bytes are compared, so anything the log holds after the answer
  // does not matter.
  EXPECT_EQ(ReadTestFile(Logs("sit").front()).substr(0, answer.size()), answer);
  const std::vector<std::string> expected = {
      "ConsultarNFCom: aChaveNFCom = " + kSampleKey, "ConsultarNFCom: Iniciando validação do esquema",
      "ConsultarNFCom: Iniciando comunicação", "ConsultarNFCom: Comunicação realizada",
      "ConsultarNFCom: Iniciando geração do XML Destinatário"};
  // The whole list is compared, so order counts too. The step that generates the recipient XML is
  // announced even here, where nothing new gets built.
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

// The authority authorised the document but its answer never arrived: the query's answer builds the
// recipient XML from the key file. When the authority never saw it, the query finds nothing to build from.
TEST_F(qvdNFComConsultar, TheQueryRecoversALostAnswerButNotAnUnsentDocument) {
  // Signed once and sent again in each case, so all three work on the same key and the same file
  // names.
  const std::string signed_ = FNFCom->AssinarNFCom(test::SampleInfNFCom());
  // Built drives three checks at once: the recipient XML exists, the key file is gone, and one
  // entry was added to FDestinatarios. When it is false, all three are reversed.
  struct TCase {
    const char* Name;
    TqvdAuthorityFailure Failure;
    const char* CStat;
    bool Built;
  } cases[] = {
      {"authorised, then 503", TqvdAuthorityFailure::LostAnswer503, "100", true},
      {"authorised, then dropped", TqvdAuthorityFailure::LostAnswerDrop, "100", true},
      {"plain 503", TqvdAuthorityFailure::Status503, "217", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::qvd::test::TqvdLocalAuthority fresh;
    // Each case has its own authority, and rewriting hom.ini points the component at it. With a
    // shared one, the document authorised in the first case would still be known in the last, and
    // the query there would not answer 217.
    WriteFile(FEnv.App() + "hom.ini", fresh.ServersFile("PR"));
    // The failure is set for one request: the send uses it up and the query that follows gets a
    // real answer.
    fresh.SetFailure(c.Failure, 1);
    EXPECT_FALSE(MessageOf<EqvdNFComEnviarNFComException>([&] { FNFCom->EnviarNFCom(signed_); }).empty());
    // The key file has to survive the failed send, because the query has no other source for the
    // document it puts into the recipient XML.
    ASSERT_TRUE(fs::exists(KeyFile()));

    const std::string answer = FNFCom->ConsultarNFCom(kSampleKey);
    EXPECT_EQ(CStat(answer), c.CStat) << answer;
    EXPECT_EQ(fs::exists(RecipientFile()), c.Built);
    // Building the recipient XML consumes the key file. A query that builds nothing leaves it in
    // place, so a later attempt still has it.
    EXPECT_EQ(fs::exists(KeyFile()), !c.Built);
    EXPECT_EQ(FDestinatarios.size(), c.Built ? 1u : 0u);
    if (c.Built) {
      const std::string stored = ReadTestFile(RecipientFile());
      EXPECT_TRUE(ValidAgainst(stored, "procNFCom_v1.00.xsd", FEnv.App() + "check.xml")) << stored;
      // Compares the document inside the recipient XML with the one the authority received, in
      // canonical form, so differences of mere notation do not count.
      EXPECT_EQ(::qvd::test::TqvdLocalAuthority::Canonical(stored, "NFCom"),
                ::qvd::test::TqvdLocalAuthority::Canonical(fresh.Document(kSampleKey)->NFCom, "NFCom"));
      EXPECT_EQ(FDestinatarios[0].Tipo, tpEnvio);
    }
    EXPECT_EQ(fresh.AnswerSchemaFailures(), std::vector<std::string>{});
    // Clears what this case left so the next starts empty. One of the two files is already missing
    // each time, which fs::remove reports by returning false, not by throwing.
    fs::remove(RecipientFile());
    fs::remove(KeyFile());
    FDestinatarios.clear();
  }
}

TEST_F(qvdNFComConsultar, AKeyThatIsNot44DigitsIsRefusedBeforeAnythingIsSent) {
  // The digit check comes before the length check: "ABC" is also too short, yet gets the message
  // about digits. The key ending in "A" and the one starting with "../../" have the right length
  // of 44, so only their characters can refuse them.
  struct TCase {
    std::string Key, Message;
  } cases[] = {
      {kSampleKey.substr(1), "ID da NFCom deve conter exatamente 44 dígitos: " + kSampleKey.substr(1)},
      {kSampleKey + "1", "ID da NFCom deve conter exatamente 44 dígitos: " + kSampleKey + "1"},
      {"4125031122233300018162001000000123101234567A", "Chave da NFCom deve ter somente números: "
                                                       "4125031122233300018162001000000123101234567A"},
      {"ABC", "Chave da NFCom deve ter somente números: ABC"},
      {kSampleKey.substr(1) + "é", "Chave da NFCom deve ter somente números: " + kSampleKey.substr(1) + "é"},
      {"../../" + kSampleKey.substr(6),
       "Chave da NFCom deve ter somente números: ../../" + kSampleKey.substr(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { FNFCom->ConsultarNFCom(c.Key); }), c.Message);
  }
  // A refused key must leave no trace: no request at the authority and no request file in the log.
  EXPECT_TRUE(FAuthority->Server().Requests().empty());
  EXPECT_TRUE(Logs("ped-sit").empty());
}

TEST_F(qvdNFComConsultar, TheStatusServiceAnswers107InBothEnvironments) {
  ::qvd::test::TqvdLocalAuthorityOptions options;
  // The second authority answers as environment 1, next to the fixture's own, which answers as 2.
  options.TpAmb = "1";
  ::qvd::test::TqvdLocalAuthority production(options);
  WriteFile(FEnv.App() + "prod.ini", production.ServersFile("PR"));
  struct TCase {
    TAmbienteKind Ambiente;
    ::qvd::test::TqvdLocalAuthority* Authority;
    const char* TpAmb;
  } cases[] = {{akHomologacao, FAuthority.get(), "2"}, {akProducao, &production, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.TpAmb);
    // Selects the servers file for the next call: hom.ini leads to the fixture's authority,
    // prod.ini to the one made above.
    FNFCom->SetAmbiente(c.Ambiente);
    const std::string answer = FNFCom->StatusDoServicoNFCom();
    EXPECT_EQ(CStat(answer), "107") << answer;
    EXPECT_NE(answer.find(std::string("<tpAmb>") + c.TpAmb + "</tpAmb>"), std::string::npos);
    // One request at each authority shows that the second call went to production and not to
    // homologation again.
    EXPECT_EQ(c.Authority->Server().Requests().size(), 1u);
    EXPECT_EQ(c.Authority->AnswerSchemaFailures(), std::vector<std::string>{});
  }
  // Two requests and two answers, none with a key in its name.
  size_t requests = 0;
  for (const auto& entry : fs::directory_iterator(FEnv.App() + "Log")) {
    const std::string name = entry.path().filename().string();
    // Ten digits are enough to recognise the key, even if a name held only part of it.
    EXPECT_EQ(name.find(kSampleKey.substr(0, 10)), std::string::npos) << name;
    // The comparison adds 1 when true and 0 when false.
    requests += name.ends_with("-ped-sta.xml");
  }
  EXPECT_EQ(requests, 2u);
  EXPECT_EQ(LogNames("sta").size(), 2u);
}

TEST_F(qvdNFComConsultar, TheRegisterAnswersForTheIssuersStateInBothEnvelopeForms) {
  // The untouched text is kept so that each turn edits the original and not the result of the turn
  // before.
  const std::string servers = ReadTestFile(FEnv.App() + "hom.ini");
  struct TCase {
    const char* Form;
    const char* Body; // how the request's body begins
  } cases[] = {
      {"2",
       "<soap12:Body><nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/CadConsultaCadastro4\">"},
      {"1", "<soap12:Body><consultaCadastro "
            "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/CadConsultaCadastro4\">"
            "<nfeDadosMsg>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Form);
    std::string text = servers;
    // "CadConsulta4Soap=2" is 18 characters long, so the entry is replaced whole. The text must
    // contain it, or replace would throw.
    text.replace(text.find("CadConsulta4Soap=2"), 18, std::string("CadConsulta4Soap=") + c.Form);
    WriteFile(FEnv.App() + "hom.ini", text);
    const std::string answer = FNFCom->ConsultarCadastro("11222333000181", "CNPJ", "");
    EXPECT_TRUE(answer.starts_with("<retConsCad")) << answer;
    EXPECT_EQ(CStat(answer), "111") << answer;
    EXPECT_NE(answer.find("<xNome>EMPRESA TESTE LTDA</xNome>"), std::string::npos);
    EXPECT_TRUE(ValidRegisterAnswer(answer)) << answer;
    const auto request = FAuthority->Server().LastRequest();
    // Form 2 puts nfeDadosMsg straight into the body; form 1 wraps it in consultaCadastro, which
    // then carries the namespace. The SOAP action is the same for both.
    EXPECT_NE(request.Body.find(c.Body), std::string::npos) << request.Body;
    EXPECT_EQ(request.Header("soapaction"),
              "\"http://www.portalfiscal.inf.br/nfe/wsdl/CadConsultaCadastro4/consultaCadastro\"");
  }
  // The other search arguments: the state registration, and a CPF the register does not hold.
  EXPECT_EQ(CStat(FNFCom->ConsultarCadastro("9012345678", "IE", "PR")), "111");
  EXPECT_EQ(CStat(FNFCom->ConsultarCadastro("12345678901", "CPF", "PR")), "259");
  // Two queries in the loop and two after it make four requests and four answers.
  EXPECT_EQ(LogNames("ped-cad").size(), 4u);
  EXPECT_EQ(LogNames("cad").size(), 4u);
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

TEST_F(qvdNFComConsultar, TheRegisterQueryChecksItsArgumentsAndAddresses) {
  const std::string file = FEnv.App() + "hom.ini";
  const std::string servers = ReadTestFile(file);
  const std::string cad3 =
      "CadConsulta3=" + FAuthority->Url(::qvd::test::TqvdLocalAuthority::cRegisterService);
  // SP names only the version-3 address and no envelope form; RJ names no register at all.
  WriteFile(file, servers + "[SP]\n" + cad3 + "\nCadConsulta4Soap=1\n[RJ]\nNFComConsulta=x\n");
  // The first four cases fail on the arguments, the last on the address. The type is compared with
  // its case, so "cnpj" is refused although its number has 14 digits.
  struct TCase {
    const char* Documento;
    const char* Tipo;
    const char* UF;
    std::string Classe, Mensagem;
  } cases[] = {
      {"1122233300018", "CNPJ", "", "EqvdNFComCheckParamsException",
       "O CNPJ 1122233300018 deve conter exatamente 14 dígitos."},
      {"123456789012", "CPF", "", "EqvdNFComCheckParamsException",
       "O CPF 123456789012 deve conter exatamente 11 dígitos."},
      {"12", "IE", "", "EqvdNFComCheckParamsException",
       "A Inscrição Estadual 12 deve conter pelo menos 3 dígitos."},
      {"11222333000181", "cnpj", "", "EqvdNFComCheckParamsException",
       "Tipo de Documento: cnpj inválido. Informe: [CNPJ, CPF ou IE]"},
      {"11222333000181", "CNPJ", "RJ", "EqvdNFComEnderecoNaoEncontradoException",
       "Servidor Consulta Cadastro para RJ não definido no arquivo: " + file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mensagem);
    std::string classe, mensagem;
    // The classes differ by row, so the base class is caught and the name read from the object. If
    // nothing is thrown, both strings stay empty and the comparisons fail.
    try {
      FNFCom->ConsultarCadastro(c.Documento, c.Tipo, c.UF);
    } catch (const ::qvd::Exception& e) {
      classe = e.ClassName();
      mensagem = e.what();
    }
    EXPECT_EQ(classe, c.Classe);
    EXPECT_EQ(mensagem, c.Mensagem);
  }
  EXPECT_TRUE(FAuthority->Server().Requests().empty());

  // Another state's address, with the envelope form of the component's own state (PR: form 2).
  const std::string answer = FNFCom->ConsultarCadastro("11222333000181", "CNPJ", "SP");
  EXPECT_EQ(CStat(answer), "259") << answer;
  // The SP section gives form 1, yet the body has nfeDadosMsg directly under it, as form 2 does:
  // the address comes from the state asked for, the form from the component's own.
  EXPECT_NE(FAuthority->Server().LastRequest().Body.find("<soap12:Body><nfeDadosMsg"), std::string::npos);

  // Without an envelope form for the component's own state the communication step fails as a whole.
  std::string withoutForm = servers;
  // The 18 characters of the entry and its line break. The lookup of the form fails inside the
  // communication step, so its message arrives behind the operation's prefix, unlike that of a
  // missing address.
  withoutForm.erase(withoutForm.find("CadConsulta4Soap=2\n"), 19);
  WriteFile(file, withoutForm);
  EXPECT_EQ(MessageOf<EqvdNFComException>([&] { FNFCom->ConsultarCadastro("11222333000181", "CNPJ", ""); }),
            "Erro ao consultar cadastro: Servidor para CadConsulta4Soap não definido no arquivo: " + file);
}

TEST_F(qvdNFComConsultar, ARegisterAnswerWithoutRetConsCadIsReturnedAsPosted) {
  // A SOAP fault has no retConsCad to extract. The query raises nothing and hands back the answer
  // with the fault's text in it.
  FAuthority->SetFailure(TqvdAuthorityFailure::SoapFault, 1);
  const std::string answer = FNFCom->ConsultarCadastro("11222333000181", "CNPJ", "");
  EXPECT_NE(answer.find("Servidor indisponível no momento"), std::string::npos) << answer;
  // Fatal because the next line calls front(), which is undefined on an empty vector.
  ASSERT_EQ(LogNames("cad").size(), 1u);
  EXPECT_EQ(ReadTestFile(FEnv.App() + "Log/" + LogNames("cad").front()).substr(0, answer.size()), answer);
  // A transport failure takes the operation's prefix.
  FAuthority->SetFailure(TqvdAuthorityFailure::Status503, 1);
  const std::string message =
      MessageOf<EqvdNFComException>([&] { FNFCom->ConsultarCadastro("11222333000181", "CNPJ", ""); });
  EXPECT_TRUE(message.starts_with("Erro ao consultar cadastro: ")) << message;
}

} // namespace
} // namespace qvd::nfcom
