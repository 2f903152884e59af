// A loopback stand-in of the tax authority's four NFCom services (reception, situation query, service status,
// event reception), served over HTTPS by TqvdHttpsTestServer with a client certificate demanded from the test
// CA. It checks what it receives as the authority does (schema, XML signature, the signer's CNPJ, the access
// key) and answers with messages that validate against the authority's answer schemas. Authorised documents
// and their cancellation events are kept per access key for the query. Beside them it answers the taxpayer
// register query of the NF-e services (CadConsultaCadastro4) from a small register. Used by the component's
// tests and, as the program qvd-local-authority, as the peer of the README's main job.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qvdHttpsTestServer.h"

namespace qvd::test {

/// What the authority does to the next requests: the failures a host meets on the way.
enum class TqvdAuthorityFailure {
  None,
  Status503,      // HTTP 503 without processing
  Slow,           // processed, answered after the delay
  Drop,           // the connection dropped without processing or answer
  SoapFault,      // a SOAP 1.2 fault (HTTP 500) without processing
  LostAnswer503,  // processed (a document authorised and stored), then HTTP 503
  LostAnswerDrop, // processed, then the connection dropped
  Drip,           // processed, the answer sent one byte at a time with the delay between bytes
};

/// The answers of a hostile stand-in: each request is processed as always (a document authorised, a
/// cancellation registered), then the protocol or event of the answer is forged.
enum class TqvdForgedAnswer {
  None,
  OtherKey,         // the protocol or event names another key
  NoNProt,          // every nProt left out
  Rejected,         // the key's protocol refused (302), after an authorisation of another key
  ForeignNamespace, // the answer in the NF-e namespace instead of the NFCom one
  OtherEvent,       // the event registered under another event type (110112)
};

/// One entry of the taxpayer register: a CNPJ or a CPF (the other one empty) with its state registration.
struct TqvdTaxpayer {
  std::string UF, CNPJ, CPF, IE, XNome;
};

struct TqvdLocalAuthorityOptions {
  /// siEvilCa: the server presents a certificate no client trusts.
  TqvdHttpsTestServer::TServerIdentity Identity = TqvdHttpsTestServer::siTestCa;
  std::string TpAmb = "2";       // the environment served; documents of the other one are refused (252)
  std::string CUF = "41";        // the state code of the status answer
  std::string SchemaDir;         // the authority's schemas; empty: <shared>/schemas/nfcom/
  std::string RegisterSchemaDir; // the register query's schemas; empty: <shared>/schemas/nfe-conscad/
  std::string TrustedCaFile;     // the signer certificates' CA (PEM); empty: the test PKI's CA
  /// A cancellation later than this after the authorisation is refused (220).
  std::chrono::seconds CancellationDeadline = std::chrono::hours(120);
  /// The register the register query answers from: by default the test PKI's issuer in PR.
  std::vector<TqvdTaxpayer> Register = {{"PR", "11222333000181", "", "9012345678", "EMPRESA TESTE LTDA"}};
};

/// One document the authority authorised, as it keeps it.
struct TqvdAuthorisedDocument {
  std::string Key;
  std::string NFCom; // the document exactly as received (after Base64 and gzip were undone)
  std::string NProt, DhRecbto, DigVal;
  std::chrono::system_clock::time_point Authorised;
  bool Cancelled = false;
  std::string ProcEvento; // procEventoNFCom of the cancellation, when cancelled
};

class TqvdLocalAuthority {
public:
  static constexpr const char* cNamespace = "http://www.portalfiscal.inf.br/nfcom";
  static constexpr const char* cNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";
  static constexpr const char* cServices[] = {"NFComRecepcao", "NFComConsulta", "NFComStatusServico",
                                              "NFComRecepcaoEvento"};
  /// The register query's service (NF-e namespace), served beside the four.
  static constexpr const char* cRegisterService = "CadConsultaCadastro4";

  explicit TqvdLocalAuthority(TqvdLocalAuthorityOptions aOptions = {});
  ~TqvdLocalAuthority();
  TqvdLocalAuthority(const TqvdLocalAuthority&) = delete;
  TqvdLocalAuthority& operator=(const TqvdLocalAuthority&) = delete;

  /// "https://127.0.0.1:<port>/WS/<service>/<service>.asmx".
  std::string Url(const std::string& aService) const;
  /// A servers file (INI) whose section aUF names the four services and the register query here (the
  /// register in its version-4 form, "CadConsulta4Soap=2"), and a QR-code query address.
  std::string ServersFile(const std::string& aUF) const;

  /// The next aCount requests (every request when negative) meet aFailure; Slow waits aDelay, Drip waits it
  /// before each byte.
  void SetFailure(TqvdAuthorityFailure aFailure, int aCount = -1,
                  std::chrono::milliseconds aDelay = std::chrono::milliseconds(3000));
  /// Answers written with a prefix on the authority's namespace (ns2:retNFCom) instead of a default one.
  void SetPrefixedAnswers(bool aPrefixed);
  /// Answers forged as aForged says from now on (None: the authority's own again).
  void SetForgedAnswers(TqvdForgedAnswer aForged);
  /// Cancellations later than aDeadline after the authorisation are refused from now on (0: every one).
  void SetCancellationDeadline(std::chrono::seconds aDeadline);

  std::optional<TqvdAuthorisedDocument> Document(const std::string& aKey) const;
  /// Every NFCom document the reception service decoded, in order (also the refused ones).
  std::vector<std::string> ReceivedDocuments() const;
  /// Answers of its own that failed their schema: a fault of the stand-in, never of the client.
  std::vector<std::string> AnswerSchemaFailures() const;
  TqvdHttpsTestServer& Server() { return *FServer; }

  /// Inclusive C14N 1.0 of the first element named aLocalName (in the authority's namespace) of aXml, as the
  /// authority computes it; empty when aXml has no such element.
  static std::string Canonical(const std::string& aXml, const std::string& aLocalName);
  /// The check digit of the first 43 digits of an access key (modulo 11, weights 2..9 from the right).
  static char CheckDigit(const std::string& aFirst43);

private:
  struct TImpl;
  TqvdScriptedAnswer Respond(const TqvdRecordedRequest& aRequest);

  std::unique_ptr<TImpl> FImpl;
  std::unique_ptr<TqvdHttpsTestServer> FServer;
};

} // namespace qvd::test
