// qvd NFCom model: access key and check digit, state codes, texts of the enumerations, plain-text extraction
// of tags and documents, batch size, masks and versions, and paths against the host program's folder.
// Texts are UTF-8; lengths and positions count characters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvd/foundation/qvdDataSet.h"
#include "qvd/foundation/qvdPaths.h"
#include "qvd/foundation/qvdPicture.h"
#include "qvd/foundation/qvdXMLUtils.h"
#include "qvd/nfcom/qvdNFComTypes.h"
#include "qvd/foundation/qvdStrUtils.h"

namespace qvd::nfcom {

// ---- XML text helpers (plain text search, no parsing)

/// The text between the first "<aTag>" (written without attributes) and the first "</aTag>"; empty when
/// either is missing or the closing tag comes first.
using ::qvd::GetValueTag;

/// The whole first element aTag, tags included: from the first "<" + aTag (attributes allowed; a longer name
/// that begins with aTag matches too) through the first "</aTag>". Empty when either is missing or the
/// closing tag comes first.
QVD_NFCOM_API std::string GetValueTagCompleta(std::string_view aTag, std::string_view aXml);
/// GetValueTag(aTag, GetValueTag(aParentTag, aXml)).
QVD_NFCOM_API std::string GetValueTagFilho(std::string_view aParentTag, std::string_view aTag,
                                           std::string_view aXml);

/// The XML (no namespace declaration) of the infNFCom that is the aIndex-th (from 0) child of its parent, as
/// the engine's XPath selects it; empty when none. With one infNFCom per NFCom only index 0 selects one.
/// Throws ::qvd::com::EOleException when the engine library is not registered.
QVD_NFCOM_API std::string GetNota(int32_t aIndex, const std::string& aXml);
/// Decodes the JPEG file into aGraphic; False (aGraphic unchanged) on any failure, never an exception.
QVD_NFCOM_API bool JPGToBMP(const std::string& aFileName, ::qvd::TqvdPicture& aGraphic);
/// True when every character is "0".."9" (an empty text included).
QVD_NFCOM_API bool SomenteNumero(std::string_view aText);

/// The aIndex-th (from 0) document: from its start tag "<infNFCom" (followed by a blank or ">", so the
/// supplement infNFComSupl is no hit) through the first "</infNFCom>" after it, or the first "</protNFCom>"
/// when aProtocolo, as a view into aXml. Empty when there are fewer documents or no closing tag.
std::string_view GetNFCom(int32_t aIndex, std::string_view aXml, bool aProtocolo);

/// "<CPF>" + document + "</CPF>" for a document of exactly 11 characters, else the same with CNPJ. The
/// version is not consulted.
std::string GetTagCnpjCpf(TVersaoManualNFCom aVersao, std::string_view aDocumento);

/// Undoes doubled escaping: "&amp;apos;", "&amp;quot;", "&amp;lt;", "&amp;gt;", "&amp;amp;" and "&amp;#39;"
/// (in this order, case-sensitive, every occurrence) lose their extra "amp;" ("&amp;#39;" becomes "&apos;").
std::string NFCom_FixEscape(std::string_view aTexto);

// ---- batch size (through a utilities object of the engine made for the call)

/// The number of elements whose local name is infNFCom anywhere in the document. The engine's errors (a text
/// that is not XML) pass unchanged.
int32_t GetNumNotas(const std::string& aXml);
/// GetNumNotas, when it is 1 to C_MAX_NOTAS (counted without the node list: at most C_MAX_NOTAS + 1
/// questions by position). More raise EqvdNFComTamanhoMaximoException "O Lote não pode possuir mais de 1
/// nota.", none EqvdNFComTamanhoMinimoException.
int32_t ValidaNumNotas(const std::string& aXml);

// ---- access key

/// The parts of an access key, in the key's order: one value for both directions. DecodeChave fills each
/// part with the key's characters at its positions and leaves dhEmi empty; CalculaChave builds a key from the
/// parts, taking the year and month from dhEmi and computing the check digit (it reads neither AAMM nor cDV).
struct TqvdChaveNFCom {
  std::string cUF{};          // 1-2
  std::string AAMM{};         // 3-6
  std::string CNPJ{};         // 7-20
  std::string Modelo{};       // 21-22
  std::string Serie{};        // 23-25
  std::string nNFCom{};       // 26-34
  std::string tpEmis{};       // 35
  std::string nSiteAutoriz{}; // 36
  std::string cNF{};          // 37-43
  std::string cDV{};          // 44
  std::string dhEmi{};        // the issue date and time (xsd:dateTime or date) AAMM comes from
};
/// The name the decoding side gives the parts.
using TqvdDecodeChaveNFCom = TqvdChaveNFCom;

/// The 44-digit access key of aPartes: cUF (2), year (2) and month (2) of dhEmi, CNPJ, model, series (3),
/// number (9), issue type, authoriser site, cNF (7), check digit. The checks raise
/// EqvdNFComCheckParamsException with the system's messages; a result other than 44 digits (a CPF issuer, a
/// wrong-width model or site, a signed number) raises it too. dhEmi is read by the engine, whose errors pass
/// unchanged.
QVD_NFCOM_API std::string CalculaChave(const TqvdChaveNFCom& aPartes);
/// The same key, read with the engine's utilities object aUtils the caller already holds (a new one costs a
/// look at the runtime's registry).
QVD_NFCOM_API std::string CalculaChave(const TqvdChaveNFCom& aPartes,
                                       const ::qvd::gov::IqvdGovUtilsClient& aUtils);

/// The characters of an access key.
inline constexpr size_t cTamanhoChave = 44;
/// An access key in the only form the authority takes and a file can be named by: exactly 44 ASCII decimal
/// digits (the check digit is not verified).
bool ChaveDeArquivo(std::string_view aChave);

/// Modulo-11 check digit of decimal digits, weights 2..aBase from the right. aResto: the remainder itself
/// (0 to 10); otherwise 0 for remainders 0 and 1, else 11 minus the remainder. Any other character raises
/// ::qvd::EqvdCheckParams.
QVD_NFCOM_API std::string DigVerificador(std::string_view aValor, int32_t aBase, bool aResto);

// ---- state codes

/// The state table: abbreviations and their IBGE codes, row by row. The order is the system's and matters:
/// the local list keeps it, and "AN" (the national environment, no state) is last so that the first
/// cEstadosUF rows are the states alone.
inline constexpr std::array<const char*, 28> cUFSiglas = {
    "AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
    "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO", "AN"};
inline constexpr std::array<const char*, 28> cUFCodigos = {
    "12", "27", "16", "13", "29", "23", "53", "32", "52", "21", "51", "50", "31", "15",
    "25", "41", "26", "22", "33", "24", "43", "11", "14", "42", "35", "28", "17", "91"};
/// The rows of the states, "AN" left out.
inline constexpr size_t cEstadosUF = cUFSiglas.size() - 1;
static_assert(std::string_view(cUFSiglas[cEstadosUF]) == "AN");

/// The table as the local list holds it: "AC=12" ... "AN=91", in the table's order.
std::vector<std::string> ListaUF();

/// The code of a state abbreviation in any case, looked up in the table's first aLinhas rows (cEstadosUF: the
/// states alone); empty for one not there.
QVD_NFCOM_API std::string GetCodeUF(std::string_view aUF, size_t aLinhas = cUFSiglas.size());

/// The code of a state abbreviation (any case); EqvdNFComCheckParamsException "Sigla %s é inválida" with the
/// text as given when it is not in the table.
std::string SiglaUFToCodigo(std::string_view aSigla);
/// True when the text is one of the 28 codes; abbreviations are not codes.
bool UFValida(std::string_view aUF);

// ---- access-key decoding

/// Splits a key of exactly 44 characters (EqvdNFComCheckParamsException "A Chave da NFCom %s deve possuir
/// exatamente 44 dígitos." otherwise) for version vm10 (EqvdNFComChaveException "Versão de Manual não
/// suportada para decodificação." otherwise). The characters are not examined and the check digit is not
/// verified.
QVD_NFCOM_API TqvdDecodeChaveNFCom DecodeChave(std::string_view aChave, TVersaoManualNFCom aVersaoManual);

// ---- length and trimming

/// The number of characters (code points) of a UTF-8 text.
size_t CharLength(std::string_view aText);
/// The text without the blanks and control characters (up to U+0020) at both ends: the foundation's Trim.
using ::qvd::Trim;

// ---- integers from text (decimal, optional sign, no blanks, no hex)

/// ::qvd::EqvdCheckParams "'%s' is not a valid integer value" for a text that is no such integer.
int32_t StrToInt(std::string_view aText);
int64_t StrToInt64(std::string_view aText);
/// The value, or nothing for a text that is no such integer.
std::optional<int32_t> TryStrToInt(std::string_view aText);

// ---- texts of the enumerations (empty for values without a text; texts compare in any case)

std::string VersaoManualToStr(TVersaoManualNFCom aVersao);
/// Exactly "1.00"; anything else raises EqvdNFComVersaoManualException.
TVersaoManualNFCom StrToVersaoManual(std::string_view aVersao);
std::string ModoOperacaoNFComToString(TModoOperacaoNFCom aModo);
TModoOperacaoNFCom StrToModoOperacaoNFCom(std::string_view aModo);
std::string TipoCertificadoToString(TCertificadoKind aKind);
TCertificadoKind StrToTipoCertificado(std::string_view aKind);
std::string TipoOperacaoToStr(TTipoOperacaoNFCom aTipo);
std::string ModeloImpressaoToStr(TModeloImpressao aModelo);
TModeloImpressao StrToModeloImpressaoNFCom(std::string_view aModelo);
std::string UseTLSToStr(TUseTLS aUseTLS);
/// Raises EqvdException (no log line) for a text that names no mode; aPadrao is not consulted.
TUseTLS StrToUseTLS(std::string_view aUseTLS, std::string_view aPadrao);

// ---- checks and splitting

/// Same length and every position matching its mask character: "#" a digit, "&" a lower-case and "@" an
/// upper-case ASCII letter, anything else itself.
bool SeguePadrao(std::string_view aTexto, std::string_view aPadrao);
/// Pieces between the characters of aDelimitadores (empty pieces kept); no pieces for an empty text.
std::vector<std::string> SplitString(std::string_view aTexto, std::string_view aDelimitadores);
/// Four pieces at ".", each a 32-bit decimal integer not below 0.
bool ValidarVersao(std::string_view aVersao);

// ---- dataset field sizes

/// Before the dataset is opened: the fields infAdProd, infAdFisco, infCpl, urlQRCodePIX and qrCodNFCom, where
/// the dataset has them, get the sizes 500, 2000, 3000, 2000 and 1000; other fields are left alone.
void RedimensionarCamposGrandesNFCom(::qvd::TqvdDataSet& aDataSet);

// ---- SOAP answers

/// The XML of the first element child of the first element aNo in namespace aNamespace; else the first SOAP
/// 1.1 Fault's faultstring element; else aXml unchanged. Any failure (a text that is not XML) raises
/// EqvdException (no log line) "Não foi limpar o soap do XML: " + aXml.
std::string LimpaEnvelopeSoapRetorno(const std::string& aXml, const std::string& aNamespace,
                                     const std::string& aNo);

// ---- paths (the application folder is the host program's folder)

/// The host program's folder with its trailing "/"; raises EqvdNFComDirNotFoundException "Não foi possível
/// encontrar o Diretório Atual: " + folder when it does not exist.
std::string GetActualDir();
/// While one lives on this thread, GetActualDir looks for the program's folder once: an operation expands
/// many names against it, and each look walks the disk. The next operation looks again.
class TqvdPastaDoProgramaNaChamada {
public:
  TqvdPastaDoProgramaNaChamada();
  ~TqvdPastaDoProgramaNaChamada();
  TqvdPastaDoProgramaNaChamada(const TqvdPastaDoProgramaNaChamada&) = delete;
  TqvdPastaDoProgramaNaChamada& operator=(const TqvdPastaDoProgramaNaChamada&) = delete;
};
using ::qvd::FixSlash;
using ::qvd::qvdDirectoryExists;
/// Empty stays empty; a relative path is put after GetActualDir, then ExpandPathFull.
std::string ExpandPath(std::string_view aPath);
/// GetActualDir + aPath when that names a file or folder, else aPath; an existing folder ends in "/".
std::string ExpandPathFull(std::string_view aPath);
/// 0 the user's documents, 1 the common application data, 2 the user's local application data, 3 the
/// programs folder, 4 the common documents; empty when the system has none. Any other number raises
/// EqvdNFComException "Valor inesperado %s. Utilize: %s".
std::string GetDiretoriosEspeciais(int32_t aTipo);

} // namespace qvd::nfcom
