// The control on the main road against the local authority, as a host drives it: configured through its
// properties, the sample signed and sent (authorised, with the progress and recipient-XML events reaching the
// host's sink and the send log's name kept), its DANFE-COM exported to PDF, queried (100), cancelled and
// queried again (101); and the same road for a document that starts as TX2 and becomes the batch through the
// dataset library. Then the certificate a host configures: every change of it (path, password, the file
// behind the path) is the one the next signature and the next request use, and one that cannot be loaded
// stops both with a message naming the file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "TqvdTempDir.h"
#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/com/qvdComVariant.h"
#include "qvd/com/qvdConnectionPoint.h"
#include "qvd/com/qvdRegistry.h"
#include "qvd/foundation/qvdBase64.h"
#include "qvd/nfcom/ocx/qvdFiscoraTlb.h"
#include "qvdDatasetSample.h"
#include "qvdFiscogovFixture.h"
#include "qvdLocalAuthority.h"
#include "qvdTestPki.h"

namespace qvd::nfcom::ocx {

using namespace ::qvd::com;
namespace {

const std::string kSampleKey = "41250311222333000181620010000001231012345679";

class qvdFiscoraRoad : public ::qvd::test::TqvdFiscogovFixture {
protected:
  void SetUp() override {
    TqvdFiscogovFixture::SetUp();
    ::setenv("QVD_SECRET_KEY_FILE", (FApp.Path() + "secret.key").c_str(), 1);
    auto& pki = ::qvd::test::TqvdTestPki::Shared();
    ::setenv("SSL_CERT_FILE", pki.Ca().CertFile.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(RegisterServer(QVD_FISCODATA_PATH));
    ASSERT_NO_FATAL_FAILURE(RegisterServer(QVD_FISCORA_PATH));
    FAuthority = std::make_unique<::qvd::test::TqvdLocalAuthority>();
    std::ofstream(FApp.Path() + "hom.ini") << FAuthority->ServersFile("PR");
    std::ofstream(FApp.Path() + "prod.ini") << "[PR]\n";
    FControl = CreateComObject<IqvdFiscora>("Fiscora.qvdFiscora");
    ASSERT_TRUE(FControl);
    Configure(FControl.Get(), "11222333000181", pki.Issuer().PfxFile);
    ASSERT_EQ(FControl->put_ValidarEsquemaAntesEnvio(VARIANT_TRUE), S_OK);
    FSink = MakeComObject<TqvdEventSink>(
        IqvdFiscoraEvents::Iid, [this](DISPID aId, const std::vector<TqvdVariant>& aArgs) {
          if (aId == IqvdFiscoraEvents::OnProgress)
            FProgress.push_back(FromBStr(aArgs.at(0).bstrVal));
          if (aId == IqvdFiscoraEvents::OnXMLDestinatario)
            FDestinatarios.push_back(
                {FromBStr(aArgs.at(0).bstrVal), FromBStr(aArgs.at(1).bstrVal), aArgs.at(2).lVal});
        });
    FCookie = ConnectEvents(FControl.Get(), IqvdFiscoraEvents::Iid, FSink.Get());
  }
  /// Configures aControl through its properties as the issuer aCnpj with the PFX aPfxFile.
  void Configure(IqvdFiscora* aControl, const std::string& aCnpj, const std::string& aPfxFile) {
    const std::string esquemas = std::filesystem::path(QVD_ESQUEMAS_DIR).parent_path().string() + "/";
    // Every folder is named in full: the control's library resolves relative names against its host program.
    const std::pair<HRESULT (IqvdFiscora::*)(BSTR), std::string> texts[] = {
        {&IqvdFiscora::put_UF, "PR"},
        {&IqvdFiscora::put_CNPJ, aCnpj},
        {&IqvdFiscora::put_ArquivoServidoresHom, FApp.Path() + "hom.ini"},
        {&IqvdFiscora::put_ArquivoServidoresProd, FApp.Path() + "prod.ini"},
        {&IqvdFiscora::put_CaminhoCertificado, aPfxFile},
        {&IqvdFiscora::put_SenhaCertificado, ::qvd::test::TqvdTestPki::PfxPassword()},
        {&IqvdFiscora::put_DiretorioEsquemas, esquemas},
        {&IqvdFiscora::put_DiretorioTemplates, FApp.Path() + "Templates/"},
        {&IqvdFiscora::put_DiretorioLog, FApp.Path() + "Log/"},
        {&IqvdFiscora::put_DiretorioLogErro, FApp.Path() + "LogErro/"},
        {&IqvdFiscora::put_DiretorioTemporario, FApp.Path() + "Temp/"},
        {&IqvdFiscora::put_DiretorioXmlDestinatario, FApp.Path() + "XmlDestinatario/"},
        {&IqvdFiscora::put_ModeloRetrato,
         std::string(QVD_BINARY_DIR) + "/bin/Templates/Vm10/DanfeCom/retrato.rtm"},
    };
    for (const auto& [put, value] : texts)
      ASSERT_EQ((aControl->*put)(TqvdBStr(value).Get()), S_OK) << value;
    ASSERT_EQ(aControl->put_Ambiente(akHomologacao), S_OK);
    ASSERT_EQ(aControl->put_TipoCertificado(ctFile), S_OK);
    ASSERT_EQ(aControl->put_AtualizarArquivoServidores(VARIANT_FALSE), S_OK);
    ASSERT_EQ(aControl->put_DiagnosticMode(VARIANT_FALSE), S_OK);
  }

  void TearDown() override {
    if (FControl)
      DisconnectEvents(FControl.Get(), IqvdFiscoraEvents::Iid, FCookie);
    FControl.Reset();
    FAuthority.reset();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("QVD_SECRET_KEY_FILE");
    TqvdFiscogovFixture::TearDown();
  }

  std::string Text(const std::function<HRESULT(BSTR*)>& aCall) {
    TqvdBStr value;
    const HRESULT hr = aCall(value.Out());
    EXPECT_EQ(hr, S_OK) << TakeErrorDescription();
    return value.Utf8();
  }

  /// Signs and sends aXml, expects it authorised and its events at the sink, then exports its DANFE-COM.
  void Road(const std::string& aXml) {
    const std::string assinado =
        Text([&](BSTR* v) { return FControl->AssinarNFCom(TqvdBStr(aXml).Get(), v); });
    ASSERT_NE(assinado.find("<Signature"), std::string::npos);
    FProgress.clear();
    const std::string resposta =
        Text([&](BSTR* v) { return FControl->EnviarNFCom(TqvdBStr(assinado).Get(), v); });
    EXPECT_NE(resposta.find("<cStat>100</cStat>"), std::string::npos) << resposta;
    EXPECT_FALSE(FProgress.empty());
    EXPECT_EQ(FProgress.front().rfind("EnviarNFCom: ", 0), 0u) << FProgress.front();
    const std::string arquivo = FApp.Path() + "XmlDestinatario/" + kSampleKey + "-NFCom.xml";
    ASSERT_EQ(FDestinatarios.size(), 1u);
    EXPECT_EQ(FDestinatarios[0].FileName, arquivo);
    // The file holds the XML the event carried, with the line end the store adds.
    EXPECT_TRUE(ReadTestFile(arquivo) == FDestinatarios[0].Xml + "\r\n");
    EXPECT_NE(FDestinatarios[0].Xml.find("<cStat>100</cStat>"), std::string::npos);
    EXPECT_EQ(FDestinatarios[0].Tipo, tpEnvio);
    const std::string logEnvio = Text([&](BSTR* v) { return FControl->get_UltimoLogEnvio(v); });
    EXPECT_TRUE(logEnvio.ends_with("-env-lot.xml")) << logEnvio;
    const std::string pdf = FApp.Path() + "danfecom.pdf";
    ASSERT_EQ(FControl->ExportarNFCom(TqvdBStr(ReadTestFile(arquivo)).Get(), TqvdBStr("").Get(), fePDF,
                                      TqvdBStr(pdf).Get()),
              S_OK)
        << TakeErrorDescription();
    EXPECT_EQ(ReadTestFile(pdf).rfind("%PDF", 0), 0u);

    const std::string situacao =
        Text([&](BSTR* v) { return FControl->ConsultarNFCom(TqvdBStr(kSampleKey).Get(), v); });
    EXPECT_NE(situacao.find("<cStat>100</cStat>"), std::string::npos) << situacao;
    EXPECT_TRUE(Text([&](BSTR* v) { return FControl->get_UltimoLogConsRecibo(v); }).ends_with("-sit.xml"));
    const size_t at = resposta.find("<nProt>") + 7;
    const std::string nProt = resposta.substr(at, resposta.find("</nProt>") - at);
    FDestinatarios.clear();
    const std::string cancelamento = Text([&](BSTR* v) {
      return FControl->CancelarNFCom(
          TqvdBStr(kSampleKey).Get(), TqvdBStr(nProt).Get(), TqvdBStr("Cobrança em duplicidade").Get(),
          TqvdBStr("2025-03-07T10:00:00").Get(), TqvdBStr("1").Get(), TqvdBStr("").Get(), v);
    });
    EXPECT_NE(cancelamento.find("<cStat>135</cStat>"), std::string::npos) << cancelamento;
    ASSERT_EQ(FDestinatarios.size(), 1u);
    EXPECT_EQ(FDestinatarios[0].FileName, FApp.Path() + "XmlDestinatario/" + kSampleKey + "-can.xml");
    EXPECT_EQ(FDestinatarios[0].Tipo, tpCancelamento);
    EXPECT_TRUE(
        Text([&](BSTR* v) { return FControl->get_UltimoLogCancelamento(v); }).ends_with("-can-env.xml"));
    const std::string depois =
        Text([&](BSTR* v) { return FControl->ConsultarNFCom(TqvdBStr(kSampleKey).Get(), v); });
    EXPECT_NE(depois.find("<cStat>101</cStat>"), std::string::npos) << depois;
  }

  struct TDestinatario {
    std::string FileName, Xml;
    int32_t Tipo;
  };
  TqvdTempDir FApp;
  std::unique_ptr<::qvd::test::TqvdLocalAuthority> FAuthority;
  TqvdComPtr<IqvdFiscora> FControl;
  TqvdComPtr<TqvdEventSink> FSink;
  uint32_t FCookie = 0;
  std::vector<std::string> FProgress;
  std::vector<TDestinatario> FDestinatarios;
};

TEST_F(qvdFiscoraRoad, TheSampleIsSignedSentAndExported) {
  const std::string sample = ReadTestFile(dataset::test::kSamplePath);
  const size_t start = sample.find("<infNFCom");
  const size_t end = sample.find("</infNFCom>") + std::string("</infNFCom>").size();
  Road(sample.substr(start, end - start));
}

TEST_F(qvdFiscoraRoad, ATx2DocumentTakesTheSameRoadThroughTheDatasetLibrary) {
  const std::string lote = Text([&](BSTR* v) {
    return FControl->ConverterTx2ParaXml(TqvdBStr(dataset::test::TSampleSteps().Tx2("1")).Get(), v);
  });
  ASSERT_NE(lote.find("<enviNFCom"), std::string::npos) << lote;
  Road(lote);
}

TEST_F(qvdFiscoraRoad, AJsonDocumentBecomesTheBatchTheTx2GivesAndTakesTheRoad) {
  // Through the engine's JSON-to-TX2 conversion and the dataset library, from a file and from the text.
  const std::string json = dataset::test::TSampleSteps().Json("7");
  const std::string arquivo = FApp.Path() + "nota.json";
  std::ofstream(arquivo, std::ios::binary) << json;
  const std::string tx2 =
      Text([&](BSTR* v) { return FControl->ConverterJsonParaTx2(TqvdBStr(json).Get(), v); });
  const std::string doTx2 =
      Text([&](BSTR* v) { return FControl->ConverterTx2ParaXml(TqvdBStr(tx2).Get(), v); });
  for (const std::string& entrada : {arquivo, json}) {
    const std::string lote =
        Text([&](BSTR* v) { return FControl->ConverterJsonParaXml(TqvdBStr(entrada).Get(), v); });
    EXPECT_EQ(Canonical(lote), Canonical(doTx2));
    EXPECT_EQ(Canonical(lote), Canonical(dataset::test::ExpectedBatch("7")));
  }
  Road(Text([&](BSTR* v) { return FControl->ConverterJsonParaXml(TqvdBStr(arquivo).Get(), v); }));
}

// The connection to the authority is kept between calls, by every object of the thread, and only for the
// certificate it was opened with: two objects with different certificates never share one, and the
// authority sees on each call the certificate of the object that made it.
TEST_F(qvdFiscoraRoad, AKeptConnectionCarriesOnlyTheCertificateItWasOpenedWith) {
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  const ::qvd::test::TqvdTestIdentity& other = pki.OtherIssuer();
  auto second = CreateComObject<IqvdFiscora>("Fiscora.qvdFiscora");
  Configure(second.Get(), "99888777000166", other.PfxFile);
  struct TCase {
    const char* Name;
    IqvdFiscora* Control;
    const ::qvd::test::TqvdTestIdentity* Identity;
    size_t Connection; // numbered by first use
  } cases[] = {
      {"first call", FControl.Get(), &pki.Issuer(), 0},
      {"again", FControl.Get(), &pki.Issuer(), 0},
      {"the object with the other certificate", second.Get(), &other, 1},
      {"the first object again", FControl.Get(), &pki.Issuer(), 0},
      {"the other again", second.Get(), &other, 1},
  };
  std::vector<int> ports;
  for (const auto& c : cases) {
    const std::string status = Text([&](BSTR* v) { return c.Control->StatusDoServicoNFCom(v); });
    EXPECT_NE(status.find("<cStat>107</cStat>"), std::string::npos) << c.Name << ": " << status;
    const auto seen = FAuthority->Server().LastRequest();
    EXPECT_TRUE(seen.ClientCertDer == c.Identity->CertDer) << c.Name;
    if (c.Connection == ports.size())
      ports.push_back(seen.RemotePort);
    else
      EXPECT_EQ(seen.RemotePort, ports.at(c.Connection)) << c.Name;
  }
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports.front(), ports.back());
}

// A server that answers one byte at a time never lets a wait run out; the send still ends within the
// time-outs, with the engine's time-out error, where it once took as long as the server liked (here ~25 ms a
// byte: some twenty seconds for the answer).
TEST_F(qvdFiscoraRoad, ADripFedAnswerEndsWithinTheTimeOut) {
  const std::string sample = ReadTestFile(dataset::test::kSamplePath);
  const size_t start = sample.find("<infNFCom");
  const size_t end = sample.find("</infNFCom>") + std::string("</infNFCom>").size();
  const std::string assinado = Text(
      [&](BSTR* v) { return FControl->AssinarNFCom(TqvdBStr(sample.substr(start, end - start)).Get(), v); });
  ASSERT_EQ(FControl->put_TimeOut(2000), S_OK);
  FAuthority->SetFailure(::qvd::test::TqvdAuthorityFailure::Drip, 1, std::chrono::milliseconds(25));
  const auto began = std::chrono::steady_clock::now();
  TqvdBStr resposta;
  EXPECT_NE(FControl->EnviarNFCom(TqvdBStr(assinado).Get(), resposta.Out()), S_OK) << resposta.Utf8();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(
      TakeErrorDescription().rfind("The operation timed out - URL:" + FAuthority->Url("NFComRecepcao"), 0),
      0u);
  // Connect, send and receive time-outs together, and some room for a loaded machine.
  EXPECT_LT(took, std::chrono::milliseconds(3 * 2000 + 3000));
  EXPECT_TRUE(FDestinatarios.empty());
}

} // namespace
} // namespace qvd::nfcom::ocx

namespace qvd::nfcom::ocx {
namespace {

using namespace ::qvd::com;

/// The X509Certificate a signature carries.
std::string SignatureCertificate(const std::string& aSigned) {
  const std::string open = "<X509Certificate>";
  const size_t at = aSigned.find(open);
  if (at == std::string::npos)
    return {};
  const size_t start = at + open.size();
  return aSigned.substr(start, aSigned.find("</X509Certificate>") - start);
}

class qvdFiscoraCertificate : public qvdFiscoraRoad {
protected:
  /// The sample's infNFCom.
  static std::string Sample() {
    const std::string sample = ReadTestFile(dataset::test::kSamplePath);
    const size_t start = sample.find("<infNFCom");
    const size_t end = sample.find("</infNFCom>") + std::string("</infNFCom>").size();
    return sample.substr(start, end - start);
  }
  /// Signs the sample: the signed text, or the error's description after "ERRO: ".
  std::string Sign() {
    TqvdBStr value;
    if (FControl->AssinarNFCom(TqvdBStr(Sample()).Get(), value.Out()) != S_OK)
      return "ERRO: " + TakeErrorDescription();
    return value.Utf8();
  }
  /// The status query: the answer, or the error's description after "ERRO: ".
  std::string Status() {
    TqvdBStr value;
    if (FControl->StatusDoServicoNFCom(value.Out()) != S_OK)
      return "ERRO: " + TakeErrorDescription();
    return value.Utf8();
  }
  void Put(HRESULT (IqvdFiscora::*aPut)(BSTR), const std::string& aValue) {
    ASSERT_EQ((FControl.Get()->*aPut)(TqvdBStr(aValue).Get()), S_OK) << aValue;
  }
};

TEST_F(qvdFiscoraCertificate, TheCertificateConfiguredNowSignsAndSendsOrNothingDoes) {
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  ::qvd::test::TqvdTestCertRequest other;
  other.FileStem = "issuer-renewed";
  other.CommonName = pki.Issuer().CommonName;
  other.OrganizationalUnit = "Certificado PJ A1";
  other.Organization = "ICP-Brasil";
  other.State = "SP";
  other.Locality = "SAO PAULO";
  other.ClientAuth = true;
  const ::qvd::test::TqvdTestIdentity b = pki.Issue(other, &pki.Ca());
  const std::string missing = FApp.Path() + "nao-existe/certificado-a1.pfx";
  const std::string password = ::qvd::test::TqvdTestPki::PfxPassword();

  // Signed and sent with the first certificate.
  const std::string first = Sign();
  ASSERT_TRUE(SignatureCertificate(first) == ::qvd::Base64Encode(pki.Issuer().CertDer)) << first;
  const std::string status = Status();
  ASSERT_NE(status.find("<cStat>107</cStat>"), std::string::npos) << status;
  EXPECT_TRUE(FAuthority->Server().LastRequest().ClientCertDer == pki.Issuer().CertDer);

  struct TCase {
    const char* What;
    std::string Path, Password, Says;
  };
  const TCase refused[] = {
      {"a path that does not exist", missing, password, missing},
      {"a wrong password", pki.Issuer().PfxFile, "senha-errada", pki.Issuer().PfxFile},
      {"the password cleared", pki.Issuer().PfxFile, "", pki.Issuer().PfxFile},
      {"a file that is no certificate", FApp.Path() + "hom.ini", password, FApp.Path() + "hom.ini"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.What);
    Put(&IqvdFiscora::put_CaminhoCertificado, c.Path);
    Put(&IqvdFiscora::put_SenhaCertificado, c.Password);
    const size_t requests = FAuthority->Server().Requests().size();
    const std::string signed_ = Sign();
    EXPECT_EQ(signed_.rfind("ERRO: ", 0), 0u) << signed_.substr(0, 300);
    EXPECT_NE(signed_.find(c.Says), std::string::npos) << signed_.substr(0, 300);
    const std::string status = Status();
    EXPECT_EQ(status.rfind("ERRO: ", 0), 0u) << status;
    EXPECT_NE(status.find(c.Says), std::string::npos) << status;
    EXPECT_EQ(FAuthority->Server().Requests().size(), requests) << "nothing reaches the authority";
  }

  // Another certificate: the next signature and the next request are its own.
  Put(&IqvdFiscora::put_CaminhoCertificado, b.PfxFile);
  Put(&IqvdFiscora::put_SenhaCertificado, password);
  EXPECT_TRUE(SignatureCertificate(Sign()) == ::qvd::Base64Encode(b.CertDer))
      << "signed by another certificate";
  EXPECT_NE(Status().find("<cStat>107</cStat>"), std::string::npos);
  EXPECT_TRUE(FAuthority->Server().LastRequest().ClientCertDer == b.CertDer)
      << "the request went out with another certificate";

  // The same name holding another certificate (a renewal copied over the file) is read again.
  const std::string copy = FApp.Path() + "empresa.pfx";
  ::qvd::test::WriteTestFile(copy, pki.Issuer().PfxBytes);
  Put(&IqvdFiscora::put_CaminhoCertificado, copy);
  EXPECT_TRUE(SignatureCertificate(Sign()) == ::qvd::Base64Encode(pki.Issuer().CertDer))
      << "signed by another certificate";
  ::qvd::test::WriteTestFile(copy + ".novo", b.PfxBytes);
  std::filesystem::rename(copy + ".novo", copy);
  EXPECT_TRUE(SignatureCertificate(Sign()) == ::qvd::Base64Encode(b.CertDer))
      << "signed by another certificate";
  EXPECT_NE(Status().find("<cStat>107</cStat>"), std::string::npos);
  EXPECT_TRUE(FAuthority->Server().LastRequest().ClientCertDer == b.CertDer)
      << "the request went out with another certificate";
}

TEST_F(qvdFiscoraCertificate, AMistypedPathOnANewObjectNamesTheFile) {
  const std::string missing = FApp.Path() + "certificado-digitado-errado.pfx";
  Put(&IqvdFiscora::put_CaminhoCertificado, missing);
  const std::string signed_ = Sign();
  EXPECT_EQ(signed_.rfind("ERRO: ", 0), 0u) << signed_.substr(0, 300);
  EXPECT_NE(signed_.find(missing), std::string::npos) << signed_;
  const std::string status = Status();
  EXPECT_NE(status.find(missing), std::string::npos) << status;
}

} // namespace
} // namespace qvd::nfcom::ocx
