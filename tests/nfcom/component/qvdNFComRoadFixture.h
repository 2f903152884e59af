// A component set up for the main road against the local authority: the real engine, the issuer's
// certificate of the test PKI, the assembled schema folder, a servers file naming the local services for PR,
// and the test CA trusted the way an administrator trusts the authority's roots (SSL_CERT_FILE).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdLocalAuthority.h"
#include "qvdNFComFixture.h"
#include "qvdTestPki.h"

namespace qvd::nfcom::test {

/// The authority's unsigned sample document (an NFCom of PR in homologation).
inline std::string Sample() {
  return ReadTestFile(std::string(QVD_SHARED_DIR) + "/samples/nfcom/nfcom-unsigned-rich-homolog.xml");
}
/// Its infNFCom: what a host hands to the signing to have the batch structure built around it.
inline std::string SampleInfNFCom() {
  return GetValueTagCompleta("infNFCom", Sample());
}
inline const std::string kSampleKey = "41250311222333000181620010000001231012345679";

/// xmllint's verdict on aXml against a schema of the authority's package.
inline bool ValidAgainst(const std::string& aXml, const std::string& aXsd, const std::string& aScratch) {
  WriteFile(aScratch, aXml);
  return ::qvd::test::RunTestProgram({"xmllint", "--noout", "--schema",
                                      std::string(QVD_SHARED_DIR) + "/schemas/nfcom/" + aXsd, aScratch},
                                     aScratch + ".out") == 0;
}

inline size_t Count(const std::string& aText, const std::string& aPart) {
  size_t count = 0;
  for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
    ++count;
  return count;
}

class TqvdNFComRoadFixture : public TqvdNFComFixture {
protected:
  struct TDestinatario {
    std::string FileName, Xml;
    TTipoXMLDestinatario Tipo;
  };

  void SetUp() override {
    TqvdNFComFixture::SetUp();
    auto& pki = ::qvd::test::TqvdTestPki::Shared();
    ::setenv("SSL_CERT_FILE", pki.Ca().CertFile.c_str(), 1);
    FAuthority = std::make_unique<::qvd::test::TqvdLocalAuthority>();
    WriteFile(FEnv.App() + "hom.ini", FAuthority->ServersFile("PR"));
    WriteFile(FEnv.App() + "prod.ini", "[PR]\n");
    FNFCom->SetUF("PR");
    FNFCom->SetCNPJ("11222333000181");
    FNFCom->SetArquivoServidoresHom("hom.ini");
    FNFCom->SetArquivoServidoresProd("prod.ini");
    FNFCom->SetTipoCertificado(ckFile);
    FNFCom->SetCaminhoCertificado(pki.Issuer().PfxFile);
    FNFCom->SetSenhaCertificado(::qvd::test::TqvdTestPki::PfxPassword());
    FNFCom->SetDiretorioEsquemas(std::string(QVD_BINARY_DIR) + "/bin/Esquemas/");
    FNFCom->SetAtualizarArquivoServidores(false);
    FNFCom->SetDiagnosticMode(false);
    FNFCom->SetValidarEsquemaAntesEnvio(true);
    FNFCom->OnXmlDestinatario = [this](const std::string& aFileName, const std::string& aXml,
                                       TTipoXMLDestinatario aTipo) {
      FDestinatarios.push_back({aFileName, aXml, aTipo});
    };
  }
  void TearDown() override {
    FNFCom.reset();
    FAuthority.reset();
    ::unsetenv("SSL_CERT_FILE");
    TqvdNFComFixture::TearDown();
  }

  std::string Destinatarios() const { return FEnv.App() + "XmlDestinatario/"; }
  std::string KeyFile(const std::string& aKey = kSampleKey) const { return Destinatarios() + aKey; }
  std::string RecipientFile(const std::string& aKey = kSampleKey) const {
    return Destinatarios() + aKey + "-NFCom.xml";
  }
  /// The logs of the sample's key with that suffix.
  std::vector<std::string> Logs(const std::string& aSuffix) const {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(FEnv.App() + "Log", ignored))
      if (entry.path().filename().string().ends_with("-" + kSampleKey + "-" + aSuffix + ".xml"))
        found.push_back(entry.path().string());
    return found;
  }

  std::unique_ptr<::qvd::test::TqvdLocalAuthority> FAuthority;
  std::vector<TDestinatario> FDestinatarios;
};

} // namespace qvd::nfcom::test
