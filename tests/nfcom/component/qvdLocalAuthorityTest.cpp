// The local authority's other services, driven through the real engine with the component's own templates
// and event signing: status, situation query and cancellation, each answer valid against its schema.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/foundation/qvdBase64.h"
#include "qvd/foundation/qvdUtilsGZip.h"
#include "qvd/transport/qvdClientCertificate.h"
#include "qvd/transport/qvdCurlTransfer.h"
#include "qvdNFComRoadFixture.h"

namespace qvd::nfcom {
namespace {

using test::kSampleKey;

// The event signing, reached as the cancellation reaches it.
struct TProbe : TqvdNFCom {
  using TqvdNFCom::AssinarEventoNFCom;
};

class qvdLocalAuthority : public test::TqvdNFComRoadFixture {
protected:
  std::string Post(const std::string& aService, const std::string& aTemplate, const std::string& aContent,
                   const ::qvd::test::TqvdLocalAuthority* aAt = nullptr) {
    const std::string action = "http://www.portalfiscal.inf.br/nfcom/wsdl/" + aService;
    const std::string envelope = Format(FNFCom->LoadTemplate(aTemplate), {aContent});
    com::TqvdBStr answer;
    com::OleCheck(FNFCom->GetGov()->PostSOAP(
        com::TqvdBStr((aAt ? aAt : FAuthority.get())->Url(aService)).Get(), com::TqvdBStr(envelope).Get(),
        com::TqvdBStr(action).Get(), com::TqvdBStr("nfcomResultMsg").Get(), com::TqvdBStr(action).Get(),
        answer.Out()));
    return answer.Utf8();
  }
  // aNFCom as the reception receives it, posted to aAt; the cStat of the answer's protocol.
  std::string Recepcao(const ::qvd::test::TqvdLocalAuthority& aAt, const std::string& aNFCom) {
    const std::string answer =
        Post("NFComRecepcao", "envioSinc.soap", Base64Encode(GZipBytes(aNFCom, 9)), &aAt);
    const size_t at = answer.find("cStat>", answer.find("infProt"));
    return at == std::string::npos ? answer : answer.substr(at + 6, 3);
  }
  // The sample signed with aSigner's certificate and authorised by the fixture's authority, as it received
  // it.
  std::string Authorised(const ::qvd::test::TqvdTestIdentity& aSigner) {
    FNFCom->SetCaminhoCertificado(aSigner.PfxFile);
    const std::string signed_ = FNFCom->AssinarNFCom(test::SampleInfNFCom());
    FNFCom->SetCaminhoCertificado(::qvd::test::TqvdTestPki::Shared().Issuer().PfxFile);
    FNFCom->EnviarNFCom(signed_);
    EXPECT_TRUE(FAuthority->Document(kSampleKey).has_value());
    return FAuthority->ReceivedDocuments().back();
  }
  std::string Situacao(const std::string& aKey) {
    return Post("NFComConsulta", "pedido_consultasit.soap",
                Format(FNFCom->LoadTemplate("pedido_consultasit.xml"), {"1.00", "2", aKey}));
  }
  std::string Cancelamento(const std::string& aNProt) {
    const std::string event =
        Format(FNFCom->LoadTemplate("evento_cancelar.xml"),
               {"ID110111" + kSampleKey + "001", "41", "2", "<CNPJ>11222333000181</CNPJ>", kSampleKey,
                "2025-03-07T10:00:00-03:00", "110111", "1", "1.00", aNProt,
                "Cancelamento de teste na autoridade local"});
    const std::string signed_ = (FNFCom.get()->*&TProbe::AssinarEventoNFCom)(event);
    return Post("NFComRecepcaoEvento", "evento_envio.soap", signed_);
  }
};

TEST_F(qvdLocalAuthority, StatusQueryAndCancellationFollowTheDocumentsLife) {
  EXPECT_NE(Post("NFComStatusServico", "pedido_status.soap",
                 Format(FNFCom->LoadTemplate("pedido_status.xml"), {"1.00", "2"}))
                .find("<cStat>107</cStat>"),
            std::string::npos);
  EXPECT_NE(Situacao(kSampleKey).find("<cStat>217</cStat>"), std::string::npos);
  // Cancelling what was never authorised.
  EXPECT_NE(Cancelamento("3412500000000001").find("<cStat>494</cStat>"), std::string::npos);

  FNFCom->EnviarNFCom(FNFCom->AssinarNFCom(test::SampleInfNFCom()));
  const auto kept = FAuthority->Document(kSampleKey);
  ASSERT_TRUE(kept.has_value());
  const std::string authorised = Situacao(kSampleKey);
  EXPECT_NE(authorised.find("<cStat>100</cStat>"), std::string::npos) << authorised;
  EXPECT_NE(authorised.find("<nProt>" + kept->NProt + "</nProt>"), std::string::npos);

  EXPECT_NE(Cancelamento("3412500000000999").find("<cStat>222</cStat>"), std::string::npos);
  const std::string cancelled = Cancelamento(kept->NProt);
  EXPECT_NE(cancelled.find("<cStat>135</cStat>"), std::string::npos) << cancelled;
  EXPECT_NE(Cancelamento(kept->NProt).find("<cStat>573</cStat>"), std::string::npos);
  const std::string situation = Situacao(kSampleKey);
  EXPECT_NE(situation.find("<cStat>101</cStat>"), std::string::npos) << situation;
  EXPECT_NE(situation.find("<eventoNFCom"), std::string::npos);
  const auto after = FAuthority->Document(kSampleKey);
  EXPECT_TRUE(after->Cancelled);
  EXPECT_TRUE(test::ValidAgainst(after->ProcEvento, "procEventoNFCom_v1.00.xsd", FEnv.App() + "check.xml"))
      << after->ProcEvento;
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

// A chain one authority found good says nothing to another that trusts other roots: the signature's checks
// come before the duplicate check, so a good document sent again shows its chain judged again.
TEST_F(qvdLocalAuthority, EachAuthorityJudgesTheSignersChainByItsOwnTrust) {
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  const std::string received = Authorised(pki.Issuer());
  ::qvd::test::TqvdLocalAuthorityOptions options;
  options.TrustedCaFile = pki.EvilCa().CertFile;
  const ::qvd::test::TqvdLocalAuthority distrustful(options);
  EXPECT_EQ(Recepcao(distrustful, received), "283");
  EXPECT_EQ(Recepcao(*FAuthority, received), "539");
  EXPECT_EQ(Recepcao(distrustful, received), "283");
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

// The serving threads share the signers they decoded and the chains they judged: senders at once, on
// connections of their own, each get the verdict a lone sender gets.
TEST_F(qvdLocalAuthority, SendersAtOnceGetTheVerdictsOfALoneSender) {
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  const std::string received = Authorised(pki.Issuer());
  std::string tampered = received;
  tampered.replace(tampered.find("<xNome>"), 7, "<xNome>X");
  http::TqvdCurlRequest request;
  request.Url = FAuthority->Url("NFComRecepcao");
  request.Headers = {"Content-Type: application/soap+xml; charset=\"utf-8\""};
  request.Trust.CaFile = pki.Ca().CertFile;
  request.ClientCertificate =
      TqvdClientCertificate::FromPemFiles(pki.Issuer().CertFile, pki.Issuer().KeyFile);
  const auto envelope = [&](const std::string& aNFCom) {
    return Format(FNFCom->LoadTemplate("envioSinc.soap"), {Base64Encode(GZipBytes(aNFCom, 9))});
  };
  const std::string bodies[] = {envelope(received), envelope(tampered)};
  constexpr int cSenders = 8, cEach = 4;
  std::vector<std::string> verdicts(cSenders * cEach);
  std::vector<std::thread> senders;
  for (int s = 0; s < cSenders; ++s)
    senders.emplace_back([&, s] {
      http::TqvdCurlRequest mine = request;
      for (int i = 0; i < cEach; ++i) {
        mine.Body = bodies[(s + i) % 2];
        const std::string answer = http::Perform(mine).Body;
        const size_t at = answer.find("cStat>", answer.find("infProt"));
        verdicts[s * cEach + i] = at == std::string::npos ? answer : answer.substr(at + 6, 3);
      }
    });
  for (std::thread& sender : senders)
    sender.join();
  for (int s = 0; s < cSenders; ++s)
    for (int i = 0; i < cEach; ++i)
      EXPECT_EQ(verdicts[s * cEach + i], (s + i) % 2 ? "297" : "539") << s << " " << i;
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

// A certificate whose time ran out after its chain was found good is refused from then on.
TEST_F(qvdLocalAuthority, ASignerWhoseCertificateRanOutIsRefused) {
  auto& pki = ::qvd::test::TqvdTestPki::Shared();
  ::qvd::test::TqvdTestCertRequest wanted;
  wanted.FileStem = "empresa-vencendo";
  wanted.CommonName = "EMPRESA TESTE LTDA:11222333000181";
  wanted.Organization = "ICP-Brasil";
  wanted.ClientAuth = true;
  wanted.ValidToDays = 0;
  wanted.ValidToSeconds = 4;
  const ::qvd::test::TqvdTestIdentity running = pki.Issue(wanted, &pki.Ca());
  const std::string received = Authorised(running);
  EXPECT_EQ(Recepcao(*FAuthority, received), "539");
  std::tm notAfter{};
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(running.Cert.get()), &notAfter), 1);
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(timegm(&notAfter)) +
                                std::chrono::milliseconds(1100));
  EXPECT_EQ(Recepcao(*FAuthority, received), "283");
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

TEST_F(qvdLocalAuthority, AnUnreadableRequestGetsARejectionOrAFault) {
  // Not Base64 of a gzip member, and a message for another service.
  EXPECT_NE(Post("NFComRecepcao", "envioSinc.soap", "isto-nao-e-base64").find("<cStat>244</cStat>"),
            std::string::npos);
  const std::string fault = Post("NFComConsulta", "envioSinc.soap", "x");
  EXPECT_NE(fault.find("Requisição SOAP inválida"), std::string::npos) << fault;
  EXPECT_EQ(FAuthority->AnswerSchemaFailures(), std::vector<std::string>{});
}

} // namespace
} // namespace qvd::nfcom
