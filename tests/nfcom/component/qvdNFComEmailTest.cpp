// E-mail of documents through the aiosmtpd peer: what is attached, under which names, in which bytes, and
// that nothing stays in the temporary folder whatever way a send ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvdMailTestPeers.h"
#include "qvdNFComRoadFixture.h"

namespace qvd::nfcom {
namespace {

namespace fs = std::filesystem;
using test::kSampleKey;
using test::MessageOf;
using test::WriteFile;

// Sends documents by e-mail to a local SMTP server and compares the attachments received with what
// was stored and with what lay on disk during the send. The set-up points the mail settings at
// that server and hooks OnProgress, where the attachments are copied the moment their list is
// reported, because the temporary files are gone once the call returns. Autorizado() first takes a
// document through signing and sending, so that a stored recipient XML exists. After a send,
// whether it succeeds or fails, the tests expect the temporary folder to be empty.
class qvdNFComEmail : public test::TqvdNFComRoadFixture {
protected:
  void SetUp() override {
    // Comes first, since everything below configures the component that the base fixture provides.
    test::TqvdNFComRoadFixture::SetUp();
    ::qvd::test::TqvdSmtpServerOptions options;
    options.Mode = "plain";
    options.RequireAuth = false;
    // The server must be running before SetPorta below, which asks it for its port.
    FServer = std::make_unique<::qvd::test::TqvdSmtpTestServer>(options);
    TqvdEmailSettings& mail = *FNFCom->GetEmailSettings();
    mail.SetServidorSmtp("127.0.0.1");
    mail.SetPorta(FServer->Port());
    mail.SetUsuario("usuario");
    mail.SetSenha("senha");
    mail.SetAutenticacao(false);
    mail.SetEmailRemetente("emissor@exemplo.com.br");
    mail.SetEmailDestinatario("cliente@exemplo.com.br");
    mail.SetAssunto("Sua NFCom");
    mail.SetMensagem("Segue a nota.");
    mail.SetTimeOut(5000);
    // On for the whole fixture, so a document goes out with a PDF beside its XML, and an event
    // without one shows that the setting was overruled.
    mail.SetAnexarDANFEComPDF(true);
    FNFCom->GetDANFEComSettings()->SetModeloRetrato(std::string(QVD_BINARY_DIR) +
                                                    "/bin/Templates/Vm10/DanfeCom/retrato.rtm");
    // The attachments as they were handed to the mail: copied when the list is reported.
    FNFCom->OnProgress = [this](const std::string& aLine) {
      FProgress.push_back(aLine);
      const std::string prefix = "Anexos processados = ";
      // rfind with position 0 can match at the start alone, so this lets through just the line
      // that lists the attachments.
      if (aLine.rfind(prefix, 0) != 0)
        return;
      std::stringstream list(aLine.substr(prefix.size()));
      for (std::string file; std::getline(list, file);) {
        // getline splits at the line feed, so a list with CRLF breaks would leave a carriage
        // return at the end of each path and the file would not be found.
        if (!file.empty() && file.back() == '\r')
          file.pop_back();
        FAnexos[fs::path(file).filename().string()] = ReadTestFile(file);
        // One entry per attachment in the order of the list, whereas FAnexos is sorted by name.
        FModos.push_back(fs::status(fs::path(file).parent_path()).permissions());
      }
    };
  }
  void TearDown() override {
    // A test may have stopped the server already; resetting an empty pointer does nothing.
    FServer.reset();
    test::TqvdNFComRoadFixture::TearDown();
  }

  std::string Temporario() { return FNFCom->GetDiretorioTemporario(); }
  bool TemporarioVazio() {
    // A missing folder counts as empty. The test for existence has to come first, because
    // iterating over a path that does not exist throws.
    return !fs::exists(Temporario()) || fs::directory_iterator(Temporario()) == fs::directory_iterator();
  }
  std::string Autorizado() {
    // The send stores the recipient XML that the file and key forms of the e-mail call need. The
    // text returned is the file's, including its final line break.
    FNFCom->EnviarNFCom(FNFCom->AssinarNFCom(test::SampleInfNFCom()));
    return ReadTestFile(RecipientFile());
  }
  // The attachment parts of the one message received, by file name.
  std::map<std::string, std::string> Recebidos() {
    const auto messages = FServer->Messages(1);
    EXPECT_EQ(messages.size(), 1u);
    std::map<std::string, std::string> parts;
    // The expectation above does not end the function, so this guards the access to the first
    // message.
    if (messages.empty())
      return parts;
    for (const auto& part : messages[0]["parts"])
      if (part.contains("filename") && part["filename"].is_string() && part["filename"] != "")
        parts[part["filename"].get<std::string>()] = ::qvd::test::PartBytes(part);
    return parts;
  }

  std::unique_ptr<::qvd::test::TqvdSmtpTestServer> FServer;
  std::vector<std::string> FProgress;
  std::map<std::string, std::string> FAnexos;
  std::vector<fs::perms> FModos;
};

// What an XML looks like as an attachment: a UTF-8 byte order mark, then each line ended by CRLF,
// whatever break it had. Both "a\nb" and "a\r\nb\r\n" give the mark followed by "a\r\nb\r\n"; an
// empty text gives the mark alone.
std::string ComoAnexo(const std::string& aXml) {
  std::string out = "\xEF\xBB\xBF";
  std::stringstream in(aXml);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    out += line + "\r\n";
  }
  return out;
}

TEST_F(qvdNFComEmail, TheRecipientXmlAndItsDanfeGoOutByteForByte) {
  const std::string xml = Autorizado();
  const std::string extra = FEnv.App() + "contrato.txt";
  WriteFile(extra, "termos do contrato\n");
  // The list has a leading space, quotes and a trailing comma. The three parts expected below show
  // that the path is trimmed and unquoted and that the empty entry after the comma is ignored.
  FNFCom->EnviaEmailXMLNFCom(RecipientFile(), " \"" + extra + "\" ,", "");

  const auto parts = Recebidos();
  ASSERT_EQ(parts.size(), 3u);
  // The extra file keeps its bare line feed and gets no byte order mark: the conversion is for the
  // XML alone.
  EXPECT_EQ(parts.at("contrato.txt"), "termos do contrato\n");
  EXPECT_EQ(parts.at(kSampleKey + "-NFCom.xml"), ComoAnexo(xml));
  EXPECT_EQ(parts.at(kSampleKey + "-NFCom.xml"), FAnexos.at(kSampleKey + "-NFCom.xml"));
  // Asserted before at() is used, which would throw on a missing name.
  ASSERT_TRUE(parts.contains(kSampleKey + ".pdf"));
  EXPECT_EQ(parts.at(kSampleKey + ".pdf"), FAnexos.at(kSampleKey + ".pdf"));
  EXPECT_TRUE(parts.at(kSampleKey + ".pdf").starts_with("%PDF-"));
  // The send's own folder is private to the owner.
  ASSERT_EQ(FModos.size(), 3u);
  // The second attachment in list order; equality means that group and others have no permission
  // at all.
  EXPECT_EQ(FModos[1], fs::perms::owner_all);
  EXPECT_TRUE(TemporarioVazio());
}

TEST_F(qvdNFComEmail, TheKeyFormSendsTheStoredDocumentAndAnEventGoesWithoutPdf) {
  const std::string xml = Autorizado();
  // The two empty strings after the operation leave the XML to be found by its key, and the last
  // argument replaces the recipient from the settings.
  FNFCom->EnviaEmailXMLNFCom(kSampleKey, toEnvio, "", "", "", "outro@exemplo.com.br");
  auto parts = Recebidos();
  EXPECT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts.at(kSampleKey + "-NFCom.xml"), ComoAnexo(xml));
  EXPECT_EQ(FServer->Messages(1)[0]["rcpt_tos"], nlohmann::json({"outro@exemplo.com.br"}));
  EXPECT_TRUE(TemporarioVazio());

  // An event: named by the last 44 characters of its Id, no PDF whatever the setting says.
  const std::string evento =
      "<eventoNFCom xmlns=\"http://www.portalfiscal.inf.br/nfcom\"><infEvento Id=\"ID110111" + kSampleKey +
      "001\"><tpEvento>110111</tpEvento></infEvento></eventoNFCom>";
  // The same call that took a path above is given the event's XML as text.
  FNFCom->EnviaEmailXMLNFCom(evento, "", "");
  // The server keeps the first message, so the event's is at index 1. Recebidos() expects a single
  // message and cannot be used here.
  const auto messages = FServer->Messages(2);
  ASSERT_EQ(messages.size(), 2u);
  std::vector<std::string> names;
  for (const auto& part : messages[1]["parts"])
    if (part.contains("filename") && part["filename"].is_string() && part["filename"] != "")
      names.push_back(part["filename"]);
  // The Id ends with the key and "001", so its last 44 characters are the key without its first
  // three digits plus those three. Comparing a vector also proves that nothing else was attached.
  EXPECT_EQ(names, std::vector<std::string>{kSampleKey.substr(3) + "001-can.xml"});
  EXPECT_TRUE(TemporarioVazio());
}

TEST_F(qvdNFComEmail, FailuresLeaveNothingBehind) {
  const std::string xml = Autorizado();
  // The Id with "/../" and the key beginning with "../" both keep the length of 44 (40 + 4 and 3 +
  // 41), so a length check alone would let them through to a file name.
  struct {
    std::function<void()> Call;
    std::string Message;
  } cases[] = {
      {[&] { FNFCom->EnviaEmailXMLNFCom(xml, FEnv.App() + "falta.txt", ""); },
       "O arquivo \"" + FEnv.App() + "falta.txt\" informado nos anexos não foi encontrado"},
      {[&] {
         FNFCom->EnviaEmailXMLNFCom(std::regex_replace(xml, std::regex("Id=\"NFCom" + kSampleKey),
                                                       "Id=\"NFCom" + kSampleKey.substr(0, 40) + "/../"),
                                    "", "");
       },
       "O xml informado é inválido"},
      {[&] { FNFCom->EnviaEmailXMLNFCom("não é xml", "", ""); }, "O xml informado é inválido"},
      {[&] { FNFCom->EnviaEmailXMLNFCom("../" + kSampleKey.substr(3), toEnvio, "", "", "", ""); },
       "Xml da NFCom: ../" + kSampleKey.substr(3) + " na pasta XMLDestinatário não encontrado."},
      {[&] { FNFCom->EnviaEmailXMLNFCom(kSampleKey, toStatus, "<a/>", "<b/>", "", ""); },
       "Operação não suportada para este método. Operações suportadas: (toEnvio, toCancelamento, "
       "toEncerramento)"},
  };
  for (const auto& c : cases) {
    // The server is still running during this loop, so these messages come from the component's
    // own checks and can be compared in full.
    EXPECT_EQ(MessageOf([&] { c.Call(); }), c.Message);
    EXPECT_TRUE(TemporarioVazio());
  }
  // The server goes away: the mail fails after the PDF was written, which goes too.
  FServer.reset();
  // The text depends on the failed connection, so the test asks just that there is one.
  EXPECT_FALSE(MessageOf([&] { FNFCom->EnviaEmailXMLNFCom(xml, "", ""); }).empty());
  EXPECT_TRUE(TemporarioVazio());
}

TEST_F(qvdNFComEmail, TestarEmailConfigReportsAndChangesNothing) {
  // An empty string means success; failures come back as text too, not as exceptions.
  EXPECT_EQ(FNFCom->TestarEmailConfig(), "");
  const auto messages = FServer->Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["headers"]["Subject"], "Teste de configuração de e-mail do Componente NFCom");

  TqvdEmailSettings& mail = *FNFCom->GetEmailSettings();
  mail.SetPorta(1); // nothing listens there
  const std::string error = FNFCom->TestarEmailConfig();
  EXPECT_TRUE(error.starts_with("Erro ao testar configurações de email: ")) << error;
  // Something must follow the fixed prefix, so the host also learns the cause.
  EXPECT_GT(error.size(), std::string("Erro ao testar configurações de email: ").size());
  // The port is still the unusable one, yet the message names the empty field: the settings are
  // checked before a connection is tried.
  mail.SetServidorSmtp("");
  EXPECT_EQ(
      FNFCom->TestarEmailConfig(),
      "Erro ao testar configurações de email: O campo ServidorSmtp da configuração de e-mail está vazio.");
  // The test mail went out with its own subject, so this shows that the host's subject and text
  // are still in place after one success and two failures.
  EXPECT_EQ(mail.GetAssunto(), "Sua NFCom");
  EXPECT_EQ(mail.GetMensagem(), "Segue a nota.");
  // The two failed attempts must not have delivered anything.
  EXPECT_EQ(FServer->Messages(0, 300).size(), 1u);
}

} // namespace
} // namespace qvd::nfcom
