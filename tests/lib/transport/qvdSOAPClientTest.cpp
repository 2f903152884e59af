/*
 * Runs the SOAP client against a scripted HTTPS server and compares three things: the text a post
 * returns, the message of the exception it raises, and the request the server recorded. Answers
 * are queued before the post that consumes them; a test that queues none gets the server's
 * default. The fixture's hook supplies the client certificate and the CA file at request time. The
 * later tests, apart from the one on trust, need no server and call URL parsing, result extraction
 * and failure classification directly.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "qvd/foundation/qvdException.h"
#include "qvdPlatformErrors.h"
#include "qvdSOAPClient.h"
#include "qvdHttpsTestServer.h"
#include "qvdTestPki.h"
#include "qvdTestHelpers.h"

namespace qvd {
namespace {

using test::TqvdHttpsTestServer;
using test::TqvdScriptedAnswer;
using test::TqvdTestPki;

// Used both for the element the server sends and for the client's target namespace; the two must
// agree for the result element to be found.
constexpr const char* cNs = "http://www.portalfiscal.inf.br/nfcom/wsdl/NFComRecepcao";

// The namespace is bound to a prefix and not declared as default. With a default declaration the
// payload would inherit it and come back with an xmlns attribute that the expected strings do not
// have.
std::string ResultEnvelope(const std::string& aInner) {
  return TqvdHttpsTestServer::Soap12Envelope(std::string("<r:nfcomResultMsg xmlns:r=\"") + cNs + "\">" +
                                             aInner + "</r:nfcomResultMsg>");
}

// A client wired the way the HTTP layer wires it: the hook hands over the certificate and the CA file.
class SOAPClientTest : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so queued answers, options and the last
  // response never carry over from one test to the next.
  void SetUp() override {
    const auto& pki = TqvdTestPki::Shared();
    FCert = TqvdClientCertificate::FromPemFiles(pki.Issuer().CertFile, pki.Issuer().KeyFile);
    // The request arrives as an untyped pointer, so the cast must name the exact type the client
    // passes. The certificate is read through the fixture when the hook runs, while the CA path is
    // copied into the lambda. A test that installs its own hook replaces both settings and must
    // give the CA file again.
    FClient.SetOnGetCertificate([this, ca = pki.Ca().CertFile](void*, void* aData) {
      auto* req = static_cast<TqvdWinInetRequest*>(aData);
      req->ClientCertificate = FCert;
      req->Trust.CaFile = ca;
    });
    FClient.SetURL(FServer.Url());
    // Tests that are not about extraction set this to empty, which makes a post return the whole
    // reply.
    FClient.SetResultTag("nfcomResultMsg");
    FClient.SetTargetNamespace(cNs);
  }
  // Declared before the client, so it exists before the client and is destroyed after it.
  TqvdHttpsTestServer FServer;
  TqvdSOAPClient FClient;
  TqvdClientCertificatePtr FCert;
};

TEST_F(SOAPClientTest, PostsWithClientCertificateAndReturnsResultElement) {
  // The expected result is the child of the result element, without the envelope or the result
  // element itself.
  FServer.Enqueue({200, "application/soap+xml; charset=utf-8",
                   ResultEnvelope("<retNFCom><xMotivo>Autorizado o uso "
                                  "da NFCom – ação</xMotivo></retNFCom>")});
  // Set without quotes; the header checked below carries them, so the client adds them.
  FClient.SetSoapAction("urn:NFComRecepcao");
  std::string result = FClient.Post("<envio>Ação ç</envio>", "NFCOM");
  EXPECT_EQ(result, "<retNFCom><xMotivo>Autorizado o uso da NFCom – ação</xMotivo></retNFCom>");
  auto req = FServer.LastRequest();
  // The subject is the one the server saw on the connection, which shows that the certificate
  // given by the hook was really presented.
  EXPECT_NE(req.ClientSubject.find("EMPRESA TESTE LTDA:11222333000181"), std::string::npos);
  EXPECT_EQ(req.Header("soapaction"), "\"urn:NFComRecepcao\"");
  EXPECT_EQ(req.Header("content-type"), "application/soap+xml; charset=\"utf-8\"");
  EXPECT_EQ(req.Body, "<envio>Ação ç</envio>"); // announced as UTF-8, sent as UTF-8
  EXPECT_NE(FClient.LastResponse().find("ação"), std::string::npos);
}

TEST_F(SOAPClientTest, ReplyDecodedByItsDeclaredCharset) {
  // The bytes E7 and E3 are ç and ã in ISO-8859-1 and would be invalid as UTF-8 here. The caller
  // gets UTF-8, C3 A7 and C3 A3, so the charset of the content type decides the decoding.
  FServer.Enqueue({200, "text/xml; charset=ISO-8859-1", "<a>a\xE7\xE3o</a>"});
  FClient.SetResultTag("");
  EXPECT_EQ(FClient.Post("<x/>", ""), "<a>ação</a>");
}

// An empty action still sends a quoted empty value by default. One option sends the header name
// with no value, and the other drops the line even when an action is set.
TEST_F(SOAPClientTest, SoapActionHeaderForms) {
  struct {
    std::string Action;
    TSOAPInvokeOptions Options;
    bool Present;
    std::string Expected;
  } cases[] = {
      {"", 0, true, "\"\""},
      // The test server drops header lines with an empty value; the line itself is checked below.
      {"", soNoValueForEmptySOAPAction, false, ""},
      {"urn:a", soNoSOAPActionHeader, false, ""},
      {"urn:a", 0, true, "\"urn:a\""},
  };
  FClient.SetResultTag("");
  // One client serves all the cases, so each must set both the action and the options, or it would
  // run with those of the case before.
  for (const auto& c : cases) {
    FClient.SetSoapAction(c.Action);
    FClient.SetInvokeOptions(c.Options);
    FClient.Post("<x/>", "");
    auto req = FServer.LastRequest();
    EXPECT_EQ(req.HasHeader("soapaction"), c.Present) << c.Action << "/" << c.Options;
    EXPECT_EQ(req.Header("soapaction"), c.Expected) << c.Action << "/" << c.Options;
  }
  // On the server's side a line without a value and a missing line look the same. Only the built
  // header text tells them apart.
  FClient.SetInvokeOptions(soNoValueForEmptySOAPAction);
  FClient.SetSoapAction("");
  EXPECT_EQ(FClient.BuildSoapActionHeader(), "SOAPAction:");
}

TEST_F(SOAPClientTest, BodiesAroundThePieceSizeArriveWhole) {
  FClient.SetResultTag("");
  // With pieces of 32768 bytes these are one exact piece, one piece plus a single byte, and three
  // pieces (98304) plus a rest of 1696. They catch an extra empty piece, a lost last byte and a
  // wrong offset.
  for (size_t size : {size_t(32768), size_t(32769), size_t(100000)}) {
    std::string body(size, 'a');
    FClient.Post(body, "");
    EXPECT_EQ(FServer.LastRequest().Body.size(), size);
  }
}

// The charset announced in the content type governs the bytes sent. Without UTF-8 in it, ç and ã
// go out as the single bytes E7 and E3.
TEST_F(SOAPClientTest, BodyInAnsiWhenContentTypeIsNotUtf8) {
  FClient.SetResultTag("");
  FClient.SetContentTypeUTF8("text/xml");
  FClient.Post("<a>ção</a>", "");
  EXPECT_EQ(FServer.LastRequest().Body, "<a>\xE7\xE3o</a>");
  // The content type is still the plain one from above, so the explicit encoding alone brings the
  // body back to UTF-8.
  FClient.SetEncoding("utf8");
  FClient.Post("<a>ção</a>", "");
  EXPECT_EQ(FServer.LastRequest().Body, "<a>ção</a>");
}

// For an error status the message is built from the reason, the code and the URL, and the body of
// the answer is not part of it. A reply with status 200 still fails when its content type is not
// an XML one.
TEST_F(SOAPClientTest, StatusAndContentTypeFailures) {
  FServer.Enqueue({404, "text/html", "nope"});
  EXPECT_EQ(MessageOf([&] { FClient.Post("<x/>", ""); }), "Not Found (404) - '" + FServer.Url() + "'");
  FServer.Enqueue({503, "text/html", "busy"});
  EXPECT_EQ(MessageOf([&] { FClient.Post("<x/>", ""); }),
            "Service Unavailable (503) - '" + FServer.Url() + "'");
  FServer.Enqueue({200, "text/plain", "hello"});
  EXPECT_EQ(MessageOf([&] { FClient.Post("<x/>", ""); }), "SInvalidContentType");
}

// A status of 500 does not raise when the body is a SOAP fault: the fault's text element is
// returned as if it were the result. In the SOAP 1.2 case the prefix is declared on an outer
// element, so the declaration is written onto the returned piece to let it stand alone.
TEST_F(SOAPClientTest, FaultsOfBothSoapVersionsReturnTheirText) {
  FServer.Enqueue({500, "application/soap+xml", TqvdHttpsTestServer::Soap11Fault("Falha no servidor")});
  EXPECT_EQ(FClient.Post("<x/>", ""), "<faultstring>Falha no servidor</faultstring>");
  FServer.Enqueue({500, "application/soap+xml", TqvdHttpsTestServer::Soap12Fault("Rejeição: schema")});
  EXPECT_EQ(FClient.Post("<x/>", ""),
            "<env:Text xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xml:lang=\"pt-BR\">Rejeição: "
            "schema</env:Text>");
}

TEST_F(SOAPClientTest, NonXmlReply) {
  // Set as the default and not queued, because both posts below must get the same reply.
  FServer.SetDefault({200, "application/xml", "isto não é xml"});
  EXPECT_EQ(MessageOf([&] { FClient.Post("<x/>", ""); }), "Não foi possível carregar o XML: isto não é xml");
  // Without a result tag nothing has to be selected, so the reply is handed back even though it is
  // not XML. With one, the same text is a load error that quotes it.
  FClient.SetResultTag("");
  EXPECT_EQ(FClient.Post("<x/>", ""), "isto não é xml");
}

// The flag after the body turns on a second attempt. Here the first connection is dropped and the
// second attempt's answer is returned as if nothing had failed.
TEST_F(SOAPClientTest, RetryOnceAfterAFailure) {
  FClient.SetResultTag("");
  TqvdScriptedAnswer drop;
  drop.CloseConnection = true;
  FServer.Enqueue(drop);
  FServer.Enqueue({200, "application/xml", "<ok/>"});
  EXPECT_EQ(FClient.Post("<x/>", true, ""), "<ok/>");

  // When both attempts fail, the caller sees the failure of the second: the 404, not the dropped
  // connection.
  FServer.Enqueue(drop);
  FServer.Enqueue({404, "application/xml", ""});
  EXPECT_EQ(MessageOf([&] { FClient.Post("<x/>", true, ""); }), "Not Found (404) - '" + FServer.Url() + "'");

  // Without the flag the drop is reported at once. Transport failures carry the URL and the action
  // after their text, unlike the status failures, which have a form of their own.
  FServer.Enqueue(drop);
  std::string msg = MessageOf([&] { FClient.Post("<x/>", false, ""); });
  EXPECT_NE(msg.find(" - URL:" + FServer.Url() + " - SOAPAction:\"\""), std::string::npos) << msg;
}

TEST_F(SOAPClientTest, ReceiveTimeoutIsShortAndReported) {
  TqvdScriptedAnswer slow{200, "application/xml", "<late/>"};
  // The answer comes after 5000 ms, the client gives up after 300 ms, and the limit checked below
  // is 3500 ms. As the limit is below the delay, passing it proves that the client did not wait
  // for the answer, with room left for a slow machine.
  slow.Delay = std::chrono::milliseconds(5000);
  FServer.Enqueue(slow);
  FClient.SetReceiveTimeout(300);
  auto start = std::chrono::steady_clock::now();
  std::string msg = MessageOf([&] { FClient.Post("<x/>", ""); });
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(msg, "The operation timed out - URL:" + FServer.Url() + " - SOAPAction:\"\"");
  EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
}

TEST_F(SOAPClientTest, MissingClientCertificateIsASecureChannelFailure) {
  // Replaces the fixture's hook with one that gives only the CA file. The server is thus still
  // trusted, and the missing client certificate is the one thing left to fail.
  FClient.SetOnGetCertificate([ca = TqvdTestPki::Shared().Ca().CertFile](void*, void* aData) {
    static_cast<TqvdWinInetRequest*>(aData)->Trust.CaFile = ca;
  });
  std::string msg = MessageOf([&] { FClient.Post("<x/>", ""); });
  // Only the family of the error is checked: a refused client certificate may surface during the
  // handshake or, with TLS 1.3, at the first read after it.
  EXPECT_TRUE(HasSecureChannelText(msg)) << msg;
}

TEST(SOAPClientTrust, ServerFromAnotherCaIsRefusedUnlessIgnored) {
  TqvdHttpsTestServer evil(TqvdHttpsTestServer::siEvilCa, false);
  evil.SetDefault({200, "application/xml", "<ok/>"});
  TqvdSOAPClient client;
  client.SetURL(evil.Url());
  client.SetResultTag("");
  // Trusts the usual test CA, which did not issue this server's certificate. No client certificate
  // is set, and the last post succeeds without one, so the refusal can only concern the server's
  // side.
  client.SetOnGetCertificate([](void*, void* aData) {
    static_cast<TqvdWinInetRequest*>(aData)->Trust.CaFile = TqvdTestPki::Shared().Ca().CertFile;
  });
  EXPECT_EQ(MessageOf([&] { client.Post("<x/>", ""); }),
            "The certificate authority is invalid or incorrect - URL:" + evil.Url() + " - SOAPAction:\"\"");
  // The option applies to the next post of the same client, and the refusal before it leaves
  // nothing behind that blocks the connection.
  client.SetInvokeOptions(soIgnoreInvalidCerts);
  EXPECT_EQ(client.Post("<x/>", ""), "<ok/>");
}

TEST(SOAPClientUrl, ParsesHttpAndHttpsOnly) {
  TqvdSOAPClient client;
  client.SetURL("https://nfcom.svrs.rs.gov.br:8443/WS/Recepcao.asmx?wsdl");
  EXPECT_EQ(client.URLScheme(), TqvdSOAPClient::cSchemeHttps);
  EXPECT_EQ(client.URLHost(), "nfcom.svrs.rs.gov.br");
  EXPECT_EQ(client.URLPort(), 8443);
  // The site keeps the query, since it is part of what must be requested.
  EXPECT_EQ(client.URLSite(), "/WS/Recepcao.asmx?wsdl");
  client.SetURL("http://example.test/a");
  // No port is written in the URL, so the scheme's default is used and the 8443 of the URL before
  // does not linger.
  EXPECT_EQ(client.URLPort(), 80);
  EXPECT_EQ(client.URLScheme(), TqvdSOAPClient::cSchemeHttp);
  for (const char* bad : {"ftp://example.test/a", "not a url at all"}) {
    EXPECT_EQ(MessageOf([&] { client.SetURL(bad); }), "SInvalidURL") << bad;
    // A refused URL leaves the previous one in place, so parsing must succeed before anything is
    // stored.
    EXPECT_EQ(client.URL(), "http://example.test/a");
  }
  // Empty is not an error: it clears the parsed parts, leaving port and scheme at 0.
  client.SetURL("");
  EXPECT_EQ(client.URLPort(), 0);
  EXPECT_EQ(client.URLScheme(), 0);
}

TEST(SoapResultExtraction, Cases) {
  const std::string ns = "urn:t";
  struct {
    const char* Name;
    // Bytes are written as escapes where the encoding matters. For example ç is C3 A7; taking each
    // byte for a character and encoding it again gives C3 83 C2 A7, the double-encoded form in the
    // NFSE cases.
    std::string Reply;
    // Chooses the repairs made before parsing: the same lone ampersand is mended for NFSE and is a
    // load error for NFCOM.
    std::string Componente;
    // The UTF-8 mark EF BB BF, read as ANSI and encoded again, becomes C3 AF C2 BB C2 BF. Left in
    // front of the root element, it makes the reply unparsable.
    bool RemoveBOM;
    std::string Expected; // empty: expect the failure text in Error
    // The load error quotes the reply after its repairs. Some NFSE cases therefore end in an
    // unclosed end tag: parsing fails on purpose, and the message shows the cleaned text, which a
    // successful extraction would hide.
    std::string Error;
  } cases[] = {
      {"first child of the result element", "<e xmlns:t=\"urn:t\"><t:R><a>1</a><b/></t:R></e>", "", false,
       "<a>1</a>", ""},
      {"namespaces made self-contained", "<e xmlns:t=\"urn:t\" xmlns:p=\"urn:p\"><t:R><p:a>1</p:a></t:R></e>",
       "", false, "<p:a xmlns:p=\"urn:p\">1</p:a>", ""},
      // A signed event inside an answer: any prefix invented for the inner default namespace changes what
      // the signature covers.
      {"inner default namespace kept as declared",
       "<e xmlns:t=\"urn:t\"><t:R><r xmlns=\"urn:a\"><x/><S xmlns=\"urn:s\"><y/></S></r></t:R></e>", "",
       false, "<r xmlns=\"urn:a\"><x/><S xmlns=\"urn:s\"><y/></S></r>", ""},
      {"default namespace of an ancestor declared on the result",
       "<e xmlns=\"urn:a\" xmlns:t=\"urn:t\"><t:R><r><x/><S xmlns=\"urn:s\"><y/></S></r></t:R></e>", "",
       false, "<r xmlns=\"urn:a\"><x/><S xmlns=\"urn:s\"><y/></S></r>", ""},
      {"escapes of the cut-out markup",
       "<e xmlns:t=\"urn:t\"><t:R><a q=\"\xC3\xA7&quot;&lt;&#9;'\">&lt;\xC3\xA7&gt;&#13;'\"</a></t:R></e>",
       "", false, "<a q=\"&#xE7;&quot;&lt;&#9;'\">&lt;\xC3\xA7&gt;&#13;'\"</a>", ""},
      {"no result and no fault: the reply itself", "  <e><x/></e>\n", "", false, "<e><x/></e>", ""},
      {"lone ampersand repaired for NFSE", "<t:R xmlns:t=\"urn:t\"><a>x & y</a></t:R>", "NFSE", false,
       "<a>x &amp; y</a>", ""},
      {"entity left alone for NFSE", "<t:R xmlns:t=\"urn:t\"><a>x &amp;y</a></t:R>", "nfse", false,
       "<a>x &amp;y</a>", ""},
      {"lone ampersand is an error elsewhere", "<t:R xmlns:t=\"urn:t\"><a>x & y</a></t:R>", "NFCOM", false,
       "", "Não foi possível carregar o XML: <t:R xmlns:t=\"urn:t\"><a>x & y</a></t:R>"},
      {"empty NFSE reply", "  ", "NFSE", false, "", "Não foi possível carregar o XML: O XML está vazio."},
      {"NFSE answer cleaned once: line breaks and escaped declaration",
       "<t:R xmlns:t=\"urn:t\"><a>1<br>2</a>&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;"
       "<b/></t:R",
       "NFSE", false, "", "Não foi possível carregar o XML: <t:R xmlns:t=\"urn:t\"><a>12</a><b/></t:R"},
      {"NFSE double-encoded answer decoded once more", "<t:R xmlns:t=\"urn:t\"><a>\xC3\x83\xC2\xA7</a></t:R",
       "NFSE", false, "", "Não foi possível carregar o XML: <t:R xmlns:t=\"urn:t\"><a>\xC3\xA7</a></t:R"},
      {"NFSE answer repaired into XML",
       "&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;<t:R xmlns:t=\"urn:t\">\r\n"
       "<a>\xC3\x83\xC2\xA7</a></t:R>",
       "NFSE", false, "<a>\xC3\xA7</a>", ""},
      {"ANSI-read BOM removed", "\xC3\xAF\xC2\xBB\xC2\xBF<t:R xmlns:t=\"urn:t\"><a/></t:R>", "", true, "<a/>",
       ""},
      {"ANSI-read BOM kept without RemoveBOM", "\xC3\xAF\xC2\xBB\xC2\xBF<t:R xmlns:t=\"urn:t\"><a/></t:R>",
       "", false, "",
       "Não foi possível carregar o XML: \xC3\xAF\xC2\xBB\xC2\xBF<t:R xmlns:t=\"urn:t\"><a/></t:R>"},
      // The result cut from the reply's text where the tree would write exactly that, and written by the tree
      // wherever the text says it otherwise.
      {"answer of the authority as it comes",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope "
       "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\" "
       "xmlns:t=\"urn:t\"><soap12:Body><t:R><retNFCom "
       "xmlns=\"urn:n\" versao=\"1.00\"><tpAmb>2</tpAmb><xMotivo>Autorizado o uso &amp; &lt;ok&gt; "
       "\xC3\xA7</xMotivo><protNFCom versao=\"1.00\"><infProt Id=\"ID1\"/></protNFCom></retNFCom></t:R>"
       "</soap12:Body></soap12:Envelope>",
       "", false,
       "<retNFCom xmlns=\"urn:n\" versao=\"1.00\"><tpAmb>2</tpAmb><xMotivo>Autorizado o uso &amp; &lt;ok&gt; "
       "\xC3\xA7</xMotivo><protNFCom versao=\"1.00\"><infProt Id=\"ID1\"/></protNFCom></retNFCom>",
       ""},
      {"text the tree writes otherwise",
       "<e xmlns:t=\"urn:t\"><t:R><a  x='1' y=\"&#65;\" "
       ">b>c&#10;<![CDATA[d]]>&apos;<i></i><!--c--></a></t:R></e>",
       "", false, "<a x=\"1\" y=\"A\">b&gt;c\n<![CDATA[d]]>'<i/><!--c--></a>", ""},
      {"a result without an element inside is passed over",
       "<e><R xmlns=\"urn:t\">only text</R><R xmlns=\"urn:t\">x<R><b/></R><c/></R></e>", "", false,
       "<R xmlns=\"urn:t\"><b/></R>", ""},
      {"attribute in a namespace from outside",
       "<e xmlns:t=\"urn:t\" xmlns:p=\"urn:p\"><t:R><a p:q=\"1\" xml:lang=\"pt\"/></t:R></e>", "", false,
       "<a xmlns:p=\"urn:p\" p:q=\"1\" xml:lang=\"pt\"/>", ""},
      {"namespace declared inside the result",
       "<e xmlns:t=\"urn:t\"><t:R><p:a xmlns:p=\"urn:p\"><p:b xml:lang=\"pt\">1</p:b></p:a></t:R></e>", "",
       false, "<p:a xmlns:p=\"urn:p\"><p:b xml:lang=\"pt\">1</p:b></p:a>", ""},
      {"processing instruction inside", "<e xmlns:t=\"urn:t\"><t:R><a><?p  d?></a></t:R></e>", "", false,
       "<a><?p d?></a>", ""},
      {"carriage return in the text", "<e xmlns:t=\"urn:t\"><t:R><a>1&#13;2</a></t:R></e>", "", false,
       "<a>1&#13;2</a>", ""},
      {"not well-formed after the result", "<e xmlns:t=\"urn:t\"><t:R><a/></t:R></e><f/>", "", false, "",
       "Não foi possível carregar o XML: <e xmlns:t=\"urn:t\"><t:R><a/></t:R></e><f/>"},
      {"declared encoding does not re-decode text",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t:R "
       "xmlns:t=\"urn:t\"><a>ção</a></t:R>",
       "", false, "<a>ção</a>", ""},
  };
  for (const auto& c : cases) {
    // The name is streamed into each check because all the cases share these few lines, and a
    // failure would not otherwise say which one it was.
    if (c.Error.empty()) {
      EXPECT_EQ(ExtractSoapResult(c.Reply, c.Componente, c.RemoveBOM, "R", ns), c.Expected) << c.Name;
    } else {
      EXPECT_EQ(MessageOf([&] { ExtractSoapResult(c.Reply, c.Componente, c.RemoveBOM, "R", ns); }), c.Error)
          << c.Name;
    }
  }
  // The default result tag is a path, not a name: the selection fails as the original's expression did.
  TqvdSOAPClient client;
  // The reply is well-formed, so it is the selection that throws and not the load.
  EXPECT_THROW(client.ExtractSoapResult("<a/>", ""), EqvdException);
}

// The code alone does not decide. Code 56 appears with both outcomes: true when the detail names a
// TLS read, false for a plain connection reset. A refused server certificate, code 60, must not
// count, or another back end would be tried after a trust decision.
TEST(SecureChannelRule, WhichFailuresMoveToTheNextBackEnd) {
  struct {
    int Code;
    const char* Detail;
    bool Expected;
  } cases[] = {
      {35, "OpenSSL SSL_connect: sslv3 alert handshake failure", true},
      {59, "failed setting cipher list", true},
      {56, "OpenSSL SSL_read: tlsv13 alert certificate required, errno 0", true},
      {55, "OpenSSL SSL_write: SSL_ERROR_SYSCALL, errno 32", true},
      {56, "Recv failure: Connection reset by peer", false},
      {60, "SSL certificate problem: self-signed certificate in certificate chain", false},
      {28, "Operation timed out after 1001 milliseconds", false},
      {7, "Failed to connect to 127.0.0.1 port 1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsSecureChannelFailure(c.Code, c.Detail), c.Expected) << c.Code << " " << c.Detail;
  // The text is recognised in Portuguese and in English, anywhere in the message. The comparison
  // is case-sensitive, as the last line shows.
  EXPECT_TRUE(HasSecureChannelText("x - Erro no suporte a canais seguros - y"));
  EXPECT_TRUE(HasSecureChannelText("An error occurred in the secure channel support - URL:u"));
  EXPECT_FALSE(HasSecureChannelText("an error occurred in the SECURE channel support"));
}

} // namespace
} // namespace qvd
