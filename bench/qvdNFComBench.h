// The component as the benchmarks of its local work meet it: the engine library registered, a program folder
// of its own, the sample's issuer with the test PKI's certificate, and a servers file that gives PR only its
// QR-code address (nothing is sent). Shared by the benchmarks that sign the sample through the component.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "qvd/foundation/qvdPaths.h"
#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvdFiscogovBench.h"
#include "qvdTestPki.h"

namespace qvd::bench {

/// A component of class T (the component, or a class that opens its inner steps) set up as the sample's
/// issuer, with aAppDir (ending in a separator) as the program folder.
template <class T = nfcom::TqvdNFCom> std::unique_ptr<T> MakeIssuer(const std::string& aAppDir) {
  RegisterFiscogov();
  SetAppDirForTesting(aAppDir);
  std::ofstream(aAppDir + "hom.ini") << "[PR]\nNFComConsultaQrCode=https://dfe-portal.svrs.rs.gov.br/NFCom/"
                                        "qrcode\n";
  auto& pki = test::TqvdTestPki::Shared();
  auto component = std::make_unique<T>();
  component->SetUF("PR");
  component->SetCNPJ("11222333000181");
  component->SetArquivoServidoresHom("hom.ini");
  component->SetArquivoServidoresProd("hom.ini");
  component->SetTipoCertificado(nfcom::ckFile);
  component->SetCaminhoCertificado(pki.Issuer().PfxFile);
  component->SetSenhaCertificado(test::TqvdTestPki::PfxPassword());
  component->SetDiretorioEsquemas(std::string(QVD_BINARY_DIR) + "/bin/Esquemas/");
  component->SetDiagnosticMode(false);
  component->SetAtualizarArquivoServidores(false);
  return component;
}

/// The sample's infNFCom, its item repeated until it holds aItems items: what a host hands to the signing.
inline std::string SampleInfNFCom(int aItems) {
  return RepeatItem(nfcom::GetValueTagCompleta("infNFCom", Sample()), aItems);
}

} // namespace qvd::bench
