// The fiscal record through the road: a recipient XML or a cancellation file exists only for what the
// authority granted to that very document, a decision the authority made is never lost by a local failure
// after it, and the files the road writes are whole and stay in their folders.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "TqvdTempDir.h"
#include "qvdNFComRoadFixture.h"
#include "qvdTestXmlsec.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using ::qvd::test::TqvdAuthorityFailure;
using ::qvd::test::TqvdForgedAnswer;
using ::qvd::test::TqvdLocalAuthority;
using test::kSampleKey;
using test::MessageOf;
using test::ValidAgainst;
using test::WriteFile;

const std::string kJustificativa = "Cobrança emitida em duplicidade";
const std::string kDhEvento = "2025-03-07T10:00:00";

// The files of a folder, by name, with "->" for a link; empty when there is no folder.
std::vector<std::string> Listing(const std::string& aFolder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(aFolder, ignored))
    names.push_back(entry.path().filename().string() + (entry.is_symlink() ? "->" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

class qvdNFComRegistro : public test::TqvdNFComRoadFixture {
protected:
  std::string CanFile() const { return Destinatarios() + kSampleKey + "-can.xml"; }
  std::string Assinado(const std::string& aInfNFCom = test::SampleInfNFCom()) {
    return FNFCom->AssinarNFCom(aInfNFCom);
  }
  // A fresh authority for one case: the sample's key can be authorised once per authority.
  TqvdLocalAuthority& Nova() {
    FAuthority = std::make_unique<TqvdLocalAuthority>();
    WriteFile(FEnv.App() + "hom.ini", FAuthority->ServersFile("PR"));
    std::error_code ignored;
    fs::remove_all(Destinatarios(), ignored);
    fs::remove_all(FEnv.App() + "Log", ignored);
    FDestinatarios.clear();
    return *FAuthority;
  }
  std::string Cancelar(const std::string& aNProt) {
    return FNFCom->CancelarNFCom(kSampleKey, aNProt, kJustificativa, kDhEvento, "1", "");
  }
  // The stored cancellation: the registered event, valid, its signature sound.
  void ExpectCancellationStored() {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(CanFile())));
    const std::string stored = ReadTestFile(CanFile());
    EXPECT_TRUE(ValidAgainst(stored, "procEventoNFCom_v1.00.xsd", FEnv.App() + "check.xml")) << stored;
    EXPECT_TRUE(::qvd::test::VerifiedByTestCa(stored, "infEvento"));
    EXPECT_NE(stored.find("<cStat>135</cStat>"), std::string::npos);
  }
  void ExpectRecipientStored() {
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(RecipientFile())));
    const std::string stored = ReadTestFile(RecipientFile());
    EXPECT_TRUE(ValidAgainst(stored, "procNFCom_v1.00.xsd", FEnv.App() + "check.xml")) << stored;
    const auto kept = FAuthority->Document(kSampleKey);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(TqvdLocalAuthority::Canonical(stored, "NFCom"),
              TqvdLocalAuthority::Canonical(kept->NFCom, "NFCom"));
    EXPECT_NE(stored.find("<nProt>" + kept->NProt + "</nProt>"), std::string::npos);
  }
  std::string NProt() const { return FAuthority->Document(kSampleKey)->NProt; }
};

// A hostile stand-in of the authority forges the proof of its decision; none of it becomes a file. The host
// gets the answer as it came, the key file keeps waiting for a true protocol, nothing else is written.
TEST_F(qvdNFComRegistro, AForgedAnswerNeverBecomesTheRecord) {
  enum TOperacao { opEnvio, opConsulta, opCancelamento };
  struct TCase {
    const char* Name;
    TOperacao Operacao;
    TqvdForgedAnswer Forged;
  } cases[] = {
      {"send: protocol of another key", opEnvio, TqvdForgedAnswer::OtherKey},
      {"send: protocol without nProt", opEnvio, TqvdForgedAnswer::NoNProt},
      {"send: our key refused after another key's authorisation", opEnvio, TqvdForgedAnswer::Rejected},
      {"send: protocol in a foreign namespace", opEnvio, TqvdForgedAnswer::ForeignNamespace},
      {"query: protocol of another key", opConsulta, TqvdForgedAnswer::OtherKey},
      {"query: protocol without nProt", opConsulta, TqvdForgedAnswer::NoNProt},
      {"query: our key refused after another key's authorisation", opConsulta, TqvdForgedAnswer::Rejected},
      {"query: protocol in a foreign namespace", opConsulta, TqvdForgedAnswer::ForeignNamespace},
      {"cancellation: event of another key", opCancelamento, TqvdForgedAnswer::OtherKey},
      {"cancellation: event without nProt", opCancelamento, TqvdForgedAnswer::NoNProt},
      {"cancellation: event in a foreign namespace", opCancelamento, TqvdForgedAnswer::ForeignNamespace},
      {"cancellation: another event type", opCancelamento, TqvdForgedAnswer::OtherEvent},
  };
  TqvdTempDir outside;
  WriteFile(outside.File("registro.xml"), "intocado");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TqvdLocalAuthority& authority = Nova();
    const std::string signed_ = Assinado();
    std::vector<std::string> expected;
    std::string answer;
    if (c.Operacao == opEnvio) {
      authority.SetForgedAnswers(c.Forged);
      EXPECT_NO_THROW(answer = FNFCom->EnviarNFCom(signed_));
      expected = {kSampleKey};
    } else if (c.Operacao == opConsulta) {
      // The send's answer was lost: the key file waits for the query.
      authority.SetFailure(TqvdAuthorityFailure::LostAnswer503, 1);
      EXPECT_THROW(FNFCom->EnviarNFCom(signed_), EqvdNFComEnviarNFComException);
      authority.SetForgedAnswers(c.Forged);
      EXPECT_NO_THROW(answer = FNFCom->ConsultarNFCom(kSampleKey));
      expected = {kSampleKey};
    } else {
      FNFCom->EnviarNFCom(signed_);
      FDestinatarios.clear();
      authority.SetForgedAnswers(c.Forged);
      EXPECT_NO_THROW(answer = Cancelar(NProt()));
      ASSERT_TRUE(authority.Document(kSampleKey)->Cancelled);
      expected = {kSampleKey + "-NFCom.xml"};
    }
    ASSERT_TRUE(authority.Document(kSampleKey).has_value());
    EXPECT_NE(answer.find("cStat"), std::string::npos) << answer;
    EXPECT_EQ(Listing(Destinatarios()), expected);
    EXPECT_TRUE(FDestinatarios.empty());
    EXPECT_EQ(Listing(outside.Path()), std::vector<std::string>{"registro.xml"});
    EXPECT_EQ(ReadTestFile(outside.File("registro.xml")), "intocado");
  }
}

// A batch of two documents was answered for the first while the second was never sent.
TEST_F(qvdNFComRegistro, ABatchOfTwoDocumentsIsRefusedBeforeAnythingIsSent) {
  FNFCom->SetValidarEsquemaAntesEnvio(false);
  std::string batch = Assinado();
  const std::string document = GetValueTagCompleta("NFCom", batch);
  batch.insert(batch.find("</enviNFCom>"), document);
  EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] { FNFCom->EnviarNFCom(batch); }),
            "O lote possui 2 NFCom: o envio síncrono aceita uma única NFCom por lote.");
  EXPECT_TRUE(FAuthority->ReceivedDocuments().empty());
  EXPECT_EQ(Listing(Destinatarios()), std::vector<std::string>{});
  EXPECT_TRUE(Logs("env-lot").empty());
}

// A document changed and sent again under its key is refused as a duplicate; the query still finds the send
// the authority authorised, and says what the authority holds when that send is gone.
TEST_F(qvdNFComRegistro, AfterASameKeyResendTheQueryBuildsFromTheAuthorisedSend) {
  FAuthority->SetFailure(TqvdAuthorityFailure::LostAnswer503, 1);
  EXPECT_THROW(FNFCom->EnviarNFCom(Assinado()), EqvdNFComEnviarNFComException);
  const auto authorised = Logs("env-lot");
  ASSERT_EQ(authorised.size(), 1u);
  std::string changed = test::SampleInfNFCom();
  changed.replace(changed.find("<xNome>Cliente Teste</xNome>"), 28, "<xNome>Cliente Novo</xNome>");
  const std::string answer = FNFCom->EnviarNFCom(Assinado(changed));
  EXPECT_NE(answer.find("<cStat>539</cStat>"), std::string::npos) << answer;
  ASSERT_EQ(Logs("env-lot").size(), 2u);

  const auto kept = FAuthority->Document(kSampleKey);
  fs::rename(authorised[0], FEnv.App() + "guardado.xml");
  const std::string message = MessageOf<EqvdNFComException>([&] { FNFCom->ConsultarNFCom(kSampleKey); });
  for (const std::string& part :
       std::vector<std::string>{"cStat 100", "nProt " + kept->NProt, "digVal " + kept->DigVal, kSampleKey})
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  EXPECT_TRUE(fs::exists(KeyFile()));
  EXPECT_FALSE(fs::exists(RecipientFile()));

  fs::rename(FEnv.App() + "guardado.xml", authorised[0]);
  EXPECT_NE(FNFCom->ConsultarNFCom(kSampleKey).find("<cStat>100</cStat>"), std::string::npos);
  ExpectRecipientStored();
  EXPECT_EQ(ReadTestFile(RecipientFile()).find("Cliente Novo"), std::string::npos);
  EXPECT_FALSE(fs::exists(KeyFile()));
}

// The event recipient XML replaces a stored cancellation only with a registered cancellation of that key.
TEST_F(qvdNFComRegistro, AStoredCancellationIsReplacedOnlyByARegisteredOne) {
  FNFCom->EnviarNFCom(Assinado());
  Cancelar(NProt());
  ExpectCancellationStored();
  const std::string stored = ReadTestFile(CanFile());
  const std::string evento = GetValueTagCompleta("eventoNFCom", stored);
  const std::string retorno = GetValueTagCompleta("retEventoNFCom", stored);
  std::string otherKey = retorno;
  otherKey.replace(otherKey.find(kSampleKey), 44, kSampleKey.substr(0, 43) + "0");
  struct TCase {
    const char* Name;
    std::string Evento, Retorno, Mensagem;
  } cases[] = {
      {"no XML of the event", "<a/>", "<b/>",
       "O evento informado não é o cancelamento da NFCom " + kSampleKey + "."},
      {"an answer for another key", evento, otherKey,
       "O retorno informado não registra o cancelamento da NFCom " + kSampleKey +
           " (retEventoNFCom com tpEvento 110111, cStat 135 e nProt)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf<EqvdNFComCheckParamsException>([&] {
                FNFCom->GerarXMLEventoDestinatarioNFCom(kSampleKey, toCancelamento, c.Evento, c.Retorno);
              }),
              c.Mensagem);
    EXPECT_EQ(ReadTestFile(CanFile()), stored);
  }
  EXPECT_FALSE(FNFCom->GerarXMLEventoDestinatarioNFCom(kSampleKey, toCancelamento, evento, retorno).empty());
  ExpectCancellationStored();
}

// The folders removed while the answer was awaited: made again, the record stored.
TEST_F(qvdNFComRegistro, FoldersRemovedDuringTheCallAreMadeAgain) {
  FNFCom->OnProgress = [&](const std::string& aLine) {
    if (aLine.ends_with("Iniciando comunicação")) {
      fs::remove_all(FEnv.App() + "Log");
      fs::remove_all(Destinatarios());
    }
  };
  const std::string answer = FNFCom->EnviarNFCom(Assinado());
  EXPECT_NE(answer.find("<cStat>100</cStat>"), std::string::npos) << answer;
  ExpectRecipientStored();
  EXPECT_FALSE(fs::exists(KeyFile()));
  EXPECT_EQ(Logs("env-lot").size(), 1u);
  EXPECT_EQ(Logs("ret-env-lot-sinc").size(), 1u);
}

// The query stores the recipient XML whose key file went with its folder, from the key's own send log.
TEST_F(qvdNFComRegistro, TheQueryStoresAMissingRecipientXmlFromTheKeysSendLog) {
  FAuthority->SetFailure(TqvdAuthorityFailure::LostAnswer503, 1);
  EXPECT_THROW(FNFCom->EnviarNFCom(Assinado()), EqvdNFComEnviarNFComException);
  fs::remove_all(Destinatarios());
  EXPECT_NE(FNFCom->ConsultarNFCom(kSampleKey).find("<cStat>100</cStat>"), std::string::npos);
  ExpectRecipientStored();
  EXPECT_EQ(Listing(Destinatarios()), std::vector<std::string>{kSampleKey + "-NFCom.xml"});
}

// A granted decision whose file cannot be written (a folder stands at its name): the error names it, a second
// request is refused as a duplicate, and the query stores the file once it can be written.
TEST_F(qvdNFComRegistro, ADecisionWhoseFileCannotBeWrittenIsNamedAndStoredByTheQuery) {
  fs::create_directories(RecipientFile() + "/bloqueio");
  std::string message = MessageOf<EqvdNFComEnviarNFComException>([&] { FNFCom->EnviarNFCom(Assinado()); });
  const std::string nProt = NProt();
  for (const std::string& part : std::vector<std::string>{"cStat 100", "nProt " + nProt, kSampleKey})
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  EXPECT_NE(FNFCom->EnviarNFCom(Assinado()).find("<cStat>539</cStat>"), std::string::npos);
  fs::remove_all(RecipientFile());
  FNFCom->ConsultarNFCom(kSampleKey);
  ExpectRecipientStored();

  fs::create_directories(CanFile() + "/bloqueio");
  message = MessageOf<EqvdRIDudAMLEventoDestinatarioException>([&] { Cancelar(nProt); });
  for (const std::string& part : std::vector<std::string>{"cStat 135", "nProt ", kSampleKey})
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  EXPECT_NE(Cancelar(nProt).find("<cStat>573</cStat>"), std::string::npos);
  fs::remove_all(CanFile());
  EXPECT_NE(FNFCom->ConsultarNFCom(kSampleKey).find("<cStat>101</cStat>"), std::string::npos);
  ExpectCancellationStored();
}

// A folder of a few kilobytes on its own file system, where the disk can be filled at will.
class TqvdDiscoPequeno {
public:
  explicit TqvdDiscoPequeno(const std::string& aFolder) : FFolder(aFolder) {
    fs::create_directories(aFolder);
    if (::mount("tmpfs", aFolder.c_str(), "tmpfs", 0, "size=512k") != 0)
      FErro = std::strerror(errno);
  }
  ~TqvdDiscoPequeno() {
    if (FErro.empty())
      ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  const std::string& Erro() const { return FErro; }
  void Encher() {
    std::ofstream filler(FFolder + "enchimento", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  void Esvaziar() { fs::remove(FFolder + "enchimento"); }

private:
  std::string FFolder, FErro;
};

// The disk fills while the authority answers: the host learns the decision from the error, and the query
// stores what the call could not.
TEST_F(qvdNFComRegistro, ADecisionArrivingOnAFullDiskIsNamedAndStoredByTheQuery) {
  TqvdDiscoPequeno disco(FEnv.App() + "disco/");
  if (!disco.Erro().empty())
    GTEST_SKIP() << "a size-limited folder needs a tmpfs mount, which this process may not make: "
                 << disco.Erro();
  FNFCom->SetDiretorioLog(FEnv.App() + "disco/Log/");
  FNFCom->SetDiretorioXmlDestinatario(FEnv.App() + "disco/XmlDestinatario/");
  const std::string destinatarios = FEnv.App() + "disco/XmlDestinatario/";
  const auto encherEm = [&](const std::string& aLinha) {
    FNFCom->OnProgress = [&, aLinha](const std::string& aLine) {
      if (aLine.starts_with(aLinha))
        disco.Encher();
    };
  };

  encherEm("EnviarNFCom: Iniciando comunicação");
  std::string message = MessageOf<EqvdNFComEnviarNFComException>([&] { FNFCom->EnviarNFCom(Assinado()); });
  const auto kept = FAuthority->Document(kSampleKey);
  ASSERT_TRUE(kept.has_value());
  for (const std::string& part : std::vector<std::string>{"cStat 100", "nProt " + kept->NProt, kSampleKey})
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  EXPECT_EQ(Listing(destinatarios), std::vector<std::string>{kSampleKey});
  FNFCom->OnProgress = nullptr;
  disco.Esvaziar();
  FNFCom->ConsultarNFCom(kSampleKey);
  EXPECT_EQ(Listing(destinatarios), std::vector<std::string>{kSampleKey + "-NFCom.xml"});

  encherEm("EnviarEvento: Enviando evento");
  message = MessageOf<EqvdRIDudAMLEventoDestinatarioException>([&] { Cancelar(kept->NProt); });
  ASSERT_TRUE(FAuthority->Document(kSampleKey)->Cancelled);
  for (const std::string& part : std::vector<std::string>{"cStat 135", kSampleKey})
    EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
  EXPECT_EQ(Listing(destinatarios), std::vector<std::string>{kSampleKey + "-NFCom.xml"});
  FNFCom->OnProgress = nullptr;
  disco.Esvaziar();
  // A second cancellation is refused as a duplicate (573): only the query can still bring the proof.
  EXPECT_NE(FNFCom->ConsultarNFCom(kSampleKey).find("<cStat>101</cStat>"), std::string::npos);
  EXPECT_EQ(Listing(destinatarios),
            (std::vector<std::string>{kSampleKey + "-NFCom.xml", kSampleKey + "-can.xml"}));
  const std::string stored = ReadTestFile(destinatarios + kSampleKey + "-can.xml");
  EXPECT_TRUE(ValidAgainst(stored, "procEventoNFCom_v1.00.xsd", FEnv.App() + "check.xml")) << stored;
  EXPECT_TRUE(::qvd::test::VerifiedByTestCa(stored, "infEvento"));
}

// Links planted at the names the road writes are replaced, never written through; a folder the operator made
// a link is used as the folder it stands for.
TEST_F(qvdNFComRegistro, TheRoadNeverWritesThroughALinkPlantedAtItsFiles) {
  TqvdTempDir outside;
  struct TCase {
    const char* Name;
    std::string Plantado; // the name in the recipient-XML folder
  } cases[] = {
      {"key file", kSampleKey},
      {"recipient XML", kSampleKey + "-NFCom.xml"},
      {"cancellation file", kSampleKey + "-can.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Nova();
    WriteFile(outside.File("alvo.xml"), "intocado");
    fs::create_directories(Destinatarios());
    fs::create_symlink(outside.File("alvo.xml"), Destinatarios() + c.Plantado);
    FNFCom->EnviarNFCom(Assinado());
    Cancelar(NProt());
    EXPECT_EQ(ReadTestFile(outside.File("alvo.xml")), "intocado");
    ExpectRecipientStored();
    ExpectCancellationStored();
    EXPECT_EQ(Listing(Destinatarios()),
              (std::vector<std::string>{kSampleKey + "-NFCom.xml", kSampleKey + "-can.xml"}));
    EXPECT_EQ(Listing(outside.Path()), std::vector<std::string>{"alvo.xml"});
  }

  Nova();
  TqvdTempDir real;
  fs::create_symlink(real.Path(), FEnv.App() + "destinatarios");
  FNFCom->SetDiretorioXmlDestinatario(FEnv.App() + "destinatarios/");
  FNFCom->EnviarNFCom(Assinado());
  EXPECT_TRUE(fs::is_symlink(FEnv.App() + "destinatarios"));
  EXPECT_EQ(Listing(real.Path()), std::vector<std::string>{kSampleKey + "-NFCom.xml"});
}

} // namespace
} // namespace qvd::nfcom
