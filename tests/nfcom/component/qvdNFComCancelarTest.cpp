// Cancellation end to end through the real engine against the local authority: the event built, signed,
// verified and registered, stored as the recipient's procEventoNFCom and seen by the situation query; and the
// ways it ends otherwise.
#include <gtest/gtest.h>

#include <filesystem>

#include "qvd/foundation/qvdXMLUtils.h"
#include "qvdNFComRoadFixture.h"
#include "qvdTestXmlsec.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::kSampleKey;
using test::MessageOf;
using test::ValidAgainst;
using test::WriteFile;

// The text of the first element named aLocalName, as a reader of the XML sees it.
std::string ValueOf(const std::string& aXml, const std::string& aLocalName) {
  auto document = std::make_shared<TqvdXmlDocument>();
  // Parsing undoes the escapes, so a stored &lt;teste&gt; is returned as <teste> and can be
  // compared with the text the caller passed in.
  document->Load(aXml);
  TqvdXPath xpath(document);
  // Matching on local-name() ignores namespaces and prefixes. An element that is absent gives an
  // empty string, the same as one without text.
  if (!xpath.SelectNodes("//*[local-name()=\"" + aLocalName + "\"]"))
    return {};
  return xpath.GetSelectedNodes().front().Text();
}

std::string EventCStat(const std::string& aAnswer) {
  return ValueOf(aAnswer, "cStat");
}

class qvdNFComCancelar : public test::TqvdNFComRoadFixture {
protected:
  // The recipient's copy of a cancellation is expected under the document's key with the ending
  // -can.xml.
  std::string CanFile() const { return Destinatarios() + kSampleKey + "-can.xml"; }
  /// Sends the sample to aAuthority and returns its protocol number.
  std::string Autorizado(::qvd::test::TqvdLocalAuthority& aAuthority) {
    // Pointing the servers file at aAuthority sends this document there, and also the cancellation
    // and the query that the test makes afterwards.
    WriteFile(FEnv.App() + "hom.ini", aAuthority.ServersFile("PR"));
    FNFCom->EnviarNFCom(FNFCom->AssinarNFCom(test::SampleInfNFCom()));
    // An authority that did not keep the document gives an empty protocol, which the caller can
    // assert on.
    const auto kept = aAuthority.Document(kSampleKey);
    return kept ? kept->NProt : std::string();
  }
};

TEST_F(qvdNFComCancelar, ARegisteredCancellationIsStoredAndTheQueryThenAnswers101) {
  // Holds an accented letter and all five characters that XML escapes, so a wrong or doubled
  // escape between building, signing and storing shows up in the comparison.
  const std::string justificativa = "Cobrança em duplicidade <teste> & 'ajuste' \"final\"";
  // The two rows cover the event's time and number. A time without an offset and an empty Fuso
  // gets -03:00; a time that brings its own -02:00 keeps it although Fuso says -03:00. IdFinal is
  // the sequence filled to three digits: 1 gives 001 and 10 gives 010.
  struct TCase {
    const char* Name;
    std::string Acentos, Chegada;
    const char *DHEvento, *Fuso, *Sequencia;
    std::string DhEsperado, IdFinal;
  } cases[] = {
      {"accents replaced", TqvdNFCom::cCaracteresRemoverAcentos,
       "Cobranca em duplicidade <teste> & 'ajuste' \"final\"", "2025-03-07T10:00:00", "", "1",
       "2025-03-07T10:00:00-03:00", "001"},
      {"no accent set", "", justificativa, "2025-03-07T10:00:00-02:00", "-03:00", "10",
       "2025-03-07T10:00:00-02:00", "010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::qvd::test::TqvdLocalAuthority fresh;
    // Each row needs an authority of its own, because both cancel the same key and the first one
    // ends up cancelled.
    const std::string nProt = Autorizado(fresh);
    ASSERT_FALSE(nProt.empty());
    // Cleared after the authorization, so that the single entry counted later is the
    // cancellation's own.
    FDestinatarios.clear();
    // An empty set switches the replacement off, and the justification then has to arrive with its
    // accents.
    FNFCom->SetCaracteresRemoverAcentos(c.Acentos);
    std::vector<std::string> progress;
    // Lines of other steps are left out, so the exact list compared below holds the cancellation's
    // own steps.
    FNFCom->OnProgress = [&](const std::string& aLine) {
      if (aLine.starts_with("CancelarNFCom:"))
        progress.push_back(aLine);
    };

    const std::string answer =
        FNFCom->CancelarNFCom(kSampleKey, nProt, justificativa, c.DHEvento, c.Sequencia, c.Fuso);
    // The callback refers to this round's progress vector, so it is detached before the query runs
    // and before the vector goes out of scope.
    FNFCom->OnProgress = nullptr;
    EXPECT_EQ(EventCStat(answer), "135") << answer;
    const auto kept = fresh.Document(kSampleKey);
    ASSERT_TRUE(kept->Cancelled);
    EXPECT_EQ(ValueOf(kept->ProcEvento, "xJust"), c.Chegada);
    EXPECT_EQ(ValueOf(kept->ProcEvento, "nProt"), nProt);
    EXPECT_EQ(ValueOf(kept->ProcEvento, "dhEvento"), c.DhEsperado);
    EXPECT_EQ(ValueOf(kept->ProcEvento, "nSeqEvento"), c.Sequencia);
    // The Id joins the event type, the key and the three-digit sequence, whereas nSeqEvento above
    // keeps the plain number.
    EXPECT_NE(kept->ProcEvento.find("Id=\"ID110111" + kSampleKey + c.IdFinal + "\""), std::string::npos);

    // The stored event: the signed event first, the answer second, valid, its signature sound.
    ASSERT_TRUE(fs::exists(CanFile()));
    const std::string stored = ReadTestFile(CanFile());
    EXPECT_TRUE(
        stored.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><procEventoNFCom versao=\"1.00\""));
    EXPECT_TRUE(ValidAgainst(stored, "procEventoNFCom_v1.00.xsd", FEnv.App() + "check.xml")) << stored;
    // The leading < and the small e keep <eventoNFCom from matching inside procEventoNFCom or
    // retEventoNFCom.
    EXPECT_LT(stored.find("<eventoNFCom"), stored.find("<retEventoNFCom"));
    EXPECT_EQ(ValueOf(stored, "xJust"), c.Chegada);
    EXPECT_TRUE(::qvd::test::VerifiedByTestCa(stored, "infEvento"));
    ASSERT_EQ(FDestinatarios.size(), 1u);
    EXPECT_EQ(FDestinatarios[0].FileName, CanFile());
    EXPECT_EQ(FDestinatarios[0].Tipo, tpCancelamento);
    EXPECT_EQ(Logs("can-env").size(), 1u);
    EXPECT_EQ(Logs("can-ret").size(), 1u);
    const std::vector<std::string> expected = {
        "CancelarNFCom: Iniciando cancelamento por evento.", "CancelarNFCom: Criando XML de cancelamento.",
        "CancelarNFCom: XML de cancelamento criado. ID=ID110111" + kSampleKey + c.IdFinal,
        "CancelarNFCom: Status de retorno: 135.",
        "CancelarNFCom: Terminando o envio do cancelamento. Chave=" + kSampleKey};
    EXPECT_EQ(progress, expected);

    // The query now sees the cancellation; the recipient XML of the document is not built again.
    const std::string situation = FNFCom->ConsultarNFCom(kSampleKey);
    // ValueOf takes the first cStat, which is the status of the query itself and not the one
    // inside the event it carries.
    EXPECT_EQ(ValueOf(situation, "cStat"), "101") << situation;
    EXPECT_EQ(FDestinatarios.size(), 1u);
    // The authority records its own answers that break the schema; an empty list means that the
    // component was tested against valid ones.
    EXPECT_EQ(fresh.AnswerSchemaFailures(), std::vector<std::string>{});
    // The answer, as returned and as logged, carries the event as it was signed: a host verifies it there.
    const auto sitLogs = Logs("sit");
    ASSERT_EQ(sitLogs.size(), 1u);
    // A prefix added to the signed elements when the answer is written out again would change
    // their canonical form, and the signature would no longer verify.
    for (const std::string& text : {situation, ReadTestFile(sitLogs[0])}) {
      EXPECT_EQ(text.find("default:"), std::string::npos) << text;
      EXPECT_TRUE(::qvd::test::VerifiedByTestCa(text, "infEvento")) << text;
    }
    // The next row counts logs and looks for the same file names, so leftovers from this one would
    // falsify both checks.
    for (const char* suffix : {"can-env", "can-ret", "sit"})
      for (const std::string& log : Logs(suffix))
        fs::remove(log);
    fs::remove(CanFile());
  }
}

// The authority's refusal is an answer like any other: returned, nothing stored.
TEST_F(qvdNFComCancelar, ACancellationPastItsDeadlineIsReturnedAndStoresNothing) {
  const std::string nProt = Autorizado(*FAuthority);
  FDestinatarios.clear();
  // With a deadline of zero seconds the authorization is already too old when the cancellation
  // arrives.
  FAuthority->SetCancellationDeadline(std::chrono::seconds(0));
  std::string answer;
  // A refusal by the authority must come back as a normal answer; exceptions are for calls that
  // could not be carried out.
  ASSERT_NO_THROW(answer = FNFCom->CancelarNFCom(kSampleKey, nProt, "Justificativa com quinze",
                                                 "2025-03-07T10:00:00", "1", ""));
  EXPECT_EQ(EventCStat(answer), "220") << answer;
  EXPECT_FALSE(fs::exists(CanFile()));
  EXPECT_TRUE(FDestinatarios.empty());
  // The answer is logged although no recipient file is written and no recipient callback made.
  EXPECT_EQ(Logs("can-ret").size(), 1u);
  EXPECT_FALSE(FAuthority->Document(kSampleKey)->Cancelled);
  EXPECT_EQ(ValueOf(FNFCom->ConsultarNFCom(kSampleKey), "cStat"), "100");
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

// Without schema validation before sending the event needs no mapping file; a justification of exactly
// 15 characters is enough.
TEST_F(qvdNFComCancelar, WithoutValidationTheEventNeedsNoMappingFile) {
  // Authorized first, while the schemas are still in place; the folder is swapped afterwards, so
  // the event alone has to manage without them.
  const std::string nProt = Autorizado(*FAuthority);
  // The folder exists but is empty, so a lookup of a mapping file in it would fail.
  fs::create_directories(FEnv.App() + "SemEsquemas");
  FNFCom->SetDiretorioEsquemas(FEnv.App() + "SemEsquemas/");
  FNFCom->SetValidarEsquemaAntesEnvio(false);
  std::vector<std::string> progress;
  FNFCom->OnProgress = [&](const std::string& aLine) { progress.push_back(aLine); };
  EXPECT_EQ(
      EventCStat(FNFCom->CancelarNFCom(kSampleKey, nProt, "Quinze letras!!", "2025-03-07T10:00:00", "1", "")),
      "135");
  // This line is expected with validation switched off too: it marks that the step was passed, not
  // that a schema was read.
  EXPECT_NE(std::find(progress.begin(), progress.end(),
                      "ValidarEventoParaEnvio: Validado o esquema de evento para envio."),
            progress.end());
}

TEST_F(qvdNFComCancelar, WrongParametersAreRefusedBeforeAnythingIsSent) {
  const std::string dh = "2025-03-07T10:00:00";
  const std::string just = "Justificativa valida";
  // Each row spoils one parameter and keeps the others valid, so the message can be traced to that
  // parameter. The path-like key shows why the digits are checked after the length: ../../ is 6
  // characters and the remaining 38 digits bring it to 44.
  struct TCase {
    std::string Chave, Protocolo, Justificativa, DH, Sequencia, Fuso;
    std::string Classe, Mensagem;
  } cases[] = {
      {kSampleKey, "341", "Catorze letras", dh, "1", "", "EqvdNFComCancelarEventoException",
       "A justificativa de cancelamento deve conter mais que 15 caracteres."},
      {kSampleKey, "", just, dh, "1", "", "EqvdNFComEventosException",
       "O Número do Protocolo precisa ser preenchido."},
      {kSampleKey, "341", just, dh, "1", "-03:30", "EqvdNFComEventoCheckParamsException",
       "Fuso Horário do evento inválido, o valor deve ser no formato -HH:MM"},
      {kSampleKey, "341", just, dh, "1", "+01:00", "EqvdNFComEventoCheckParamsException",
       "Formato da data e hora do evento está incorreto. yyyy-mm-ddThh:mm:ss"},
      {kSampleKey, "341", just, "07/03/2025 10:00:00", "1", "", "EqvdNFComEventoCheckParamsException",
       "Formato da data e hora do evento está incorreto. yyyy-mm-ddThh:mm:ss"},
      {" ", "341", just, dh, "1", "", "EqvdNFComEventoCheckParamsException",
       "A chave da NFCom não pode estar vazio"},
      {kSampleKey.substr(1), "341", just, dh, "1", "", "EqvdNFComEventoCheckParamsException",
       "A chave da NFCom deve conter exatamente 44 dígitos."},
      {"../../" + kSampleKey.substr(6), "341", just, dh, "1", "", "EqvdNFComEventoCheckParamsException",
       "A chave da NFCom deve conter apenas números."},
      // 44 characters in 45 bytes: the length holds, the digits do not.
      {kSampleKey.substr(1) + "é", "341", just, dh, "1", "", "EqvdNFComEventoCheckParamsException",
       "A chave da NFCom deve conter apenas números."},
      {kSampleKey, "341", just, dh, "", "", "EqvdNFComEventoCheckParamsException",
       "A sequencia do evento não pode ser vazio."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mensagem);
    // A call that throws nothing leaves both texts empty, and both comparisons then fail.
    std::string classe, mensagem;
    try {
      FNFCom->CancelarNFCom(c.Chave, c.Protocolo, c.Justificativa, c.DH, c.Sequencia, c.Fuso);
    } catch (const ::qvd::Exception& e) {
      classe = e.ClassName();
      mensagem = e.what();
    }
    EXPECT_EQ(classe, c.Classe);
    EXPECT_EQ(mensagem, c.Mensagem);
  }
  // Checked once for the whole table: no row may have reached the authority or left a request log.
  EXPECT_TRUE(FAuthority->Server().Requests().empty());
  EXPECT_TRUE(Logs("can-env").empty());
}

} // namespace
} // namespace qvd::nfcom
