// Signs an NFCom and sends it to the authority with TqvdNFCom, linked from the SDK.
//   qvd-sdk-example SETTINGS_FILE NFCOM_XML CERTIFICATE_PASSWORD
// The settings file names the state, the certificate file, the servers files and the schema folder; the
// certificate's password comes separately, as a program would read it from its own secret store. Prints the
// authority's status code and exits 0 when the document was authorised.
#include <fstream>
#include <iostream>
#include <sstream>

#include "qvd/nfcom/qvdNFCom.h"
#include "qvd/nfcom/qvdNFComUtils.h"
#include "qvd/package/qvdFiscopack.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qvd-sdk-example SETTINGS_FILE NFCOM_XML CERTIFICATE_PASSWORD\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream xml;
  xml << in.rdbuf();

  try {
    qvd::package::Register();
    auto nfcom = qvd::package::RegisteredComponents().front().Factory();
    nfcom->OnProgress = [](const std::string& aLine) { std::cout << aLine << "\n"; };
    nfcom->LoadConfig(argv[1]);
    nfcom->SetSenhaCertificado(argv[3]);

    const std::string assinado = nfcom->AssinarNFCom(qvd::nfcom::GetValueTagCompleta("infNFCom", xml.str()));
    const std::string resposta = nfcom->EnviarNFCom(assinado);
    // The protocol's status, not the batch's: the document itself is what must be authorised.
    const std::string cStat =
        qvd::nfcom::GetValueTagCompleta("cStat", qvd::nfcom::GetValueTagCompleta("infProt", resposta));
    std::cout << cStat << "\n";
    return cStat == "<cStat>100</cStat>" ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
