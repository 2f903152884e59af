/*
 * Gathers the helpers of the NFCom document: cutting elements out of XML text, counting the
 * documents of a batch, building and splitting the 44-digit access key, and turning codes and
 * enumerations into text and back. A key goes through CheckChaveParams, then ChaveDasPartes, which
 * ends it with DigVerificador; DecodeChave cuts the same layout apart. XPath queries and the key's
 * date and padding need the COM engine from CreateGovUtils, while the tag searches work on the
 * text alone. GetActualDir remembers the folder it checked per thread, for as long as a
 * TqvdPastaDoProgramaNaChamada lives there.
 */
#include "qvd/nfcom/qvdNFComUtils.h"

#include <charconv>
#include <limits>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdComString.h"
#include "qvd/foundation/qvdClock.h"
#include "qvd/foundation/qvdEncoding.h"
#include "qvd/foundation/qvdTextUtils.h"
#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdNFComConsts.h"
#include "qvd/nfcom/qvdNFComException.h"
#include "qvd/nfcom/qvdNFComGovUtils.h"
#include "qvd/nfcom/qvdRIDudAPath.h"

namespace qvd::nfcom {

using ::qvd::com::TqvdBStr;

// Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are left out,
// so "São", 4 bytes long, gives 3.
size_t CharLength(std::string_view aText) {
  size_t n = 0;
  for (unsigned char c : aText)
    n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

std::u32string Characters(std::string_view aText) {
  std::u32string out;
  size_t pos = 0;
  while (pos < aText.size()) {
    const int32_t c = ::qvd::DecodeUtf8Char(aText, pos);
    // A sequence that does not decode becomes U+FFFD, so it still takes a place in lengths and
    // positions.
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  }
  return out;
}

/// Decimal integer text as the platform reads it: optional sign, digits only, within T's range (the sign
/// taken for its magnitude when T is unsigned).
template <class T> bool IsIntegerText(std::string_view aText, T* aValue = nullptr) {
  std::string_view digits = aText;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Refuses empty text, a sign alone and a doubled sign such as "+-5".
  if (digits.empty() || digits[0] == '+' || digits[0] == '-')
    return false;
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // from_chars stops at the first character that is not a digit, so the end test is what refuses
  // "12a" or a trailing blank; a number beyond 64 bits comes back as an error.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return false;
  if constexpr (std::is_signed_v<T>) {
    // The negative side reaches one further: for int32_t "-2147483648" passes, its limit being
    // 2147483648, while "2147483648" exceeds 2147483647.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
      return false;
    if (aValue)
      *aValue = negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
  } else if (aValue) {
    *aValue = static_cast<T>(magnitude);
  }
  return true;
}

// Missing parts are looked for before malformed ones, because empty text would also fail the
// integer test and get the less helpful message. The emission date is not in that first list and
// is tested last.
void CheckChaveParams(const TqvdChaveNFCom& aPartes) {
  if (aPartes.cUF.empty() || aPartes.CNPJ.empty() || aPartes.Modelo.empty() || aPartes.Serie.empty() ||
      aPartes.nNFCom.empty() || aPartes.tpEmis.empty() || aPartes.nSiteAutoriz.empty() || aPartes.cNF.empty())
    throw EqvdNFComCheckParamsException::CreateFmt(
        "Os campos abaixo são obrigatórios para o cálculo do dígito verificador: \rCódigo da UF Emitente = "
        "%s "
        "\rCNPJ/CPF do Emitente = %s \rCódigo do Modelo do Documento Fiscal = %s \rSérie do Documento Fiscal "
        "= %s \rNúmero do NFCom = %s \rTipo de Emissão = %s \rSite do Autorizador = %s \rCódigo (cNF) = %s ",
        {aPartes.cUF, aPartes.CNPJ, aPartes.Modelo, aPartes.Serie, aPartes.nNFCom, aPartes.tpEmis,
         aPartes.nSiteAutoriz, aPartes.cNF});
  const std::pair<const std::string*, const char*> integers[] = {
      {&aPartes.cUF, "O Código da UF Emitente \"%s\" deve ser um número Inteiro."},
      {&aPartes.CNPJ, "O CNPJ/CPF do Emitente \"%s\" deve ser um número Inteiro."},
      {&aPartes.Modelo, "O Código do Modelo do Documento Fiscal \"%s\" deve ser um número Inteiro."},
      {&aPartes.Serie, "A Série do Documento Fiscal \"%s\" deve ser um número Inteiro."},
      {&aPartes.nNFCom, "O Número do NFCom \"%s\" deve ser um número Inteiro."},
      {&aPartes.cNF, "O Código (cNF) \"%s\" deve ser um número Inteiro."},
      {&aPartes.tpEmis, "O Tipo de Emissão \"%s\" deve ser um número Inteiro."},
      {&aPartes.nSiteAutoriz, "O Site do Autorizador \"%s\" deve ser um número Inteiro."},
  };
  // A leading sign passes here, since uint64_t takes the sign for its magnitude; the digits test
  // in ChaveDasPartes is what stops it.
  for (const auto& [value, message] : integers)
    if (!IsIntegerText<uint64_t>(*value))
      throw EqvdNFComCheckParamsException::CreateFmt(message, {*value});
  if (CharLength(aPartes.cNF) > 7)
    throw EqvdNFComCheckParamsException::CreateFmt("O Código (cNF) \"%s\" excede o máximo de 7 dígitos.",
                                                   {aPartes.cNF});
  // The length is tested, not the value, so "0012" is refused as well.
  if (CharLength(aPartes.Serie) > 3)
    throw EqvdNFComCheckParamsException("A série não pode ser maior que 999");
  if (aPartes.dhEmi.empty())
    throw EqvdNFComCheckParamsException(
        "A Data de Emissão não foi informada. Utilizar o formato YYYY-MM-DDTHH:mm:ssTZD");
  const size_t dhEmiLength = CharLength(aPartes.dhEmi);
  // A date and time of 19 characters plus a zone such as -03:00 makes 25; a bare date makes 10.
  // Only the length is checked here, the content being left to XsdDateTimeToDateTime.
  if (dhEmiLength != 25 && dhEmiLength != 10)
    throw EqvdNFComCheckParamsException::CreateFmt(
        "\"%s\": Data de Emissão no Formato inválido. Utilizar o formato YYYY-MM-DDTHH:mm:ssTZD",
        {aPartes.dhEmi});
}

} // namespace

// ---- XML text helpers

std::string GetValueTagCompleta(std::string_view aTag, std::string_view aXml) {
  // Sought without its ">", so that a start tag carrying attributes is found too.
  const size_t start = aXml.find("<" + std::string(aTag));
  const std::string closing = "</" + std::string(aTag) + ">";
  const size_t close = aXml.find(closing);
  // Both positions are the first in the whole text; when the closing tag comes before the opening
  // one the answer is empty, as the length below would wrap around.
  if (start == std::string_view::npos || close == std::string_view::npos || close < start)
    return {};
  return std::string(aXml.substr(start, close + closing.size() - start));
}

// The result is a view into aXml, which must outlive it. aIndex counts from 0: with 1 the loop
// passes the first start tag (found becomes 0) and stops at the second (found becomes 1). A
// negative index, too few documents or a missing closing tag gives an empty view.
std::string_view GetNFCom(int32_t aIndex, std::string_view aXml, bool aProtocolo) {
  if (aIndex < 0)
    return {};
  constexpr std::string_view kStart = "<infNFCom";
  size_t from = 0;
  size_t hit = std::string_view::npos;
  for (int32_t found = -1; found < aIndex;) {
    hit = FindBytes(aXml, kStart, from);
    if (hit == std::string_view::npos)
      return {};
    from = hit + kStart.size();
    // The start tag's name ends at a blank or ">"; "<infNFComSupl" is another element. XML allows any of
    // its blanks there, so each counts, as the XPath count of the same documents does.
    if (from < aXml.size() && std::string_view(" \t\r\n>").find(aXml[from]) != std::string_view::npos)
      ++found;
  }
  const std::string_view closing = aProtocolo ? "</protNFCom>" : "</infNFCom>";
  // Searched from the start tag onwards, so the closing tag of an earlier document is not taken.
  // With aProtocolo the slice runs on past the document to the end of the protocol that follows
  // it.
  const size_t end = FindBytes(aXml, closing, hit);
  if (end == std::string_view::npos)
    return {};
  return aXml.substr(hit, end + closing.size() - hit);
}

std::string GetTagCnpjCpf(TVersaoManualNFCom /*aVersao*/, std::string_view aDocumento) {
  const std::string document(aDocumento);
  // Length alone decides: 11 characters make a CPF, and anything else, even empty text, goes out
  // as a CNPJ.
  if (CharLength(aDocumento) == 11)
    return "<CPF>" + document + "</CPF>";
  return "<CNPJ>" + document + "</CNPJ>";
}

std::string NFCom_FixEscape(std::string_view aTexto) {
  static constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"&amp;apos;", "&apos;"}, {"&amp;quot;", "&quot;"}, {"&amp;lt;", "&lt;"},
      {"&amp;gt;", "&gt;"},     {"&amp;amp;", "&amp;"},   {"&amp;#39;", "&apos;"},
  };
  std::string text(aTexto);
  // Each pair is applied to the whole text in turn, so the order matters. The doubled ampersand
  // comes after the named entities: "&amp;amp;lt;" becomes "&amp;lt;" and loses one level, whereas
  // with the ampersand first the later pair would reduce it to "&lt;".
  for (const auto& [from, to] : kReplacements) {
    if (text.find(from) == std::string::npos)
      continue;
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // The search goes on after the match in the old text, so what was just written is not matched
    // again in the same pass.
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
      out.append(text, pos, hit - pos).append(to);
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

// ---- batch size

int32_t GetNumNotas(const std::string& aXml) {
  std::vector<std::string> nodes;
  if (!CreateGovUtils().XPathSelectNodes(aXml, "//*[local-name()=\"infNFCom\"]", nodes, TqvdBStr(), false))
    return 0;
  return static_cast<int32_t>(nodes.size());
}

int32_t ValidaNumNotas(const std::string& aXml) {
  // Counted up to one past the limit, each document asked for by its position: GetNumNotas's list would
  // write every document out only to be counted.
  const ::qvd::gov::IqvdGovUtilsClient utils = CreateGovUtils();
  // Converted once, before the loop, and handed to each query.
  const TqvdBStr xml(aXml);
  int32_t count = 0;
  for (bool found = true; found && count <= C_MAX_NOTAS;) {
    std::string text;
    // XPath positions start at 1, hence count + 1. The parentheses number the matches over the
    // whole document; without them the position would be counted within each parent.
    const std::string xpath = "(//*[local-name()=\"infNFCom\"])[" + std::to_string(count + 1) + "]";
    found = utils.XPathSelectSingleNode(xml, xpath, text, TqvdBStr(), true);
    count += found;
  }
  if (count > C_MAX_NOTAS)
    throw EqvdNFComTamanhoMaximoException("O Lote não pode possuir mais de 1 nota.");
  if (count == 0)
    throw EqvdNFComTamanhoMinimoException("O Lote não possui nenhuma nota.");
  return count;
}

// ---- access key

namespace {

// The key of parts already checked.
std::string ChaveDasPartes(const TqvdChaveNFCom& aPartes, const ::qvd::gov::IqvdGovUtilsClient& aUtils) {
  const ::qvd::TqvdDateTimeParts parts = ::qvd::DecodeDateTime(aUtils.XsdDateTimeToDateTime(aPartes.dhEmi));
  std::string year = std::to_string(parts.Year);
  // Padded to four digits so that substr(2, 2) always takes the last two: 812 becomes "0812" and
  // gives "12".
  year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');

  // The widths add up to 43: state 2, year 2, month 2, CNPJ 14, model 2, series 3, number 9,
  // emission type 1, authorizer site 1, code 7. CNPJ, Modelo, tpEmis and nSiteAutoriz go in as
  // given, so a CPF of 11 digits must arrive already filled to 14 or the length test refuses the
  // key.
  const std::string body = aUtils.Czro(aPartes.cUF, 2) + year.substr(2, 2) +
                           aUtils.Czro(std::to_string(parts.Month), 2) + aPartes.CNPJ + aPartes.Modelo +
                           aUtils.Czro(aPartes.Serie, 3) + aUtils.Czro(aPartes.nNFCom, 9) + aPartes.tpEmis +
                           aPartes.nSiteAutoriz + aUtils.Czro(aPartes.cNF, 7);
  // A short or signed part would give a key that no authority accepts: refuse it here, with its text.
  if (body.size() != cTamanhoChave - 1 || !::qvd::IsNumber(body))
    throw EqvdNFComCheckParamsException::CreateFmt(
        "A chave de acesso \"%s\" não tem 44 dígitos: confira a largura do CNPJ, do modelo, do tipo de "
        "emissão e do site do autorizador.",
        {body});
  return body + DigVerificador(body, 9, false);
}

} // namespace

std::string CalculaChave(const TqvdChaveNFCom& aPartes) {
  // The parts are checked before the engine is reached, so that its absence does not hide their faults.
  CheckChaveParams(aPartes);
  return ChaveDasPartes(aPartes, CreateGovUtils());
}

// For a caller that already holds the engine, so that a run of keys does not create one for each.
std::string CalculaChave(const TqvdChaveNFCom& aPartes, const ::qvd::gov::IqvdGovUtilsClient& aUtils) {
  CheckChaveParams(aPartes);
  return ChaveDasPartes(aPartes, aUtils);
}

// Checks the form only, 44 digits; the check digit is not recomputed, so a mistyped key can pass.
bool ChaveDeArquivo(std::string_view aChave) {
  return aChave.size() == cTamanhoChave && ::qvd::IsNumber(aChave);
}

// Modulo 11, read from right to left with weights 2 up to aBase and then 2 again. "261" with base
// 9 gives 1*2 + 6*3 + 2*4 = 28; 28 % 11 is 6, so the digit is 11 - 6 = 5, or "6" when aResto asks
// for the bare remainder. Empty text gives "0".
std::string DigVerificador(std::string_view aValor, int32_t aBase, bool aResto) {
  int64_t sum = 0;
  int32_t weight = 2;
  for (size_t i = aValor.size(); i-- > 0;) {
    const char c = aValor[i];
    if (c < '0' || c > '9')
      throw ::qvd::EqvdCheckParams::CreateFmt("'%s' is not a valid integer value", {std::string(1, c)});
    sum += (c - '0') * weight;
    // With base 9 the eighth digit from the right has weight 9 and the ninth starts again at 2.
    weight = weight >= aBase ? 2 : weight + 1;
  }
  const int64_t remainder = sum % 11;
  if (aResto)
    return std::to_string(remainder);
  // Remainders 0 and 1 would give 11 and 10, which do not fit one digit, so both give 0.
  return std::to_string(remainder <= 1 ? 0 : 11 - remainder);
}

// ---- state codes

namespace {

// The one walk of the state table: the row of aTexto (any case) in one of its two columns.
std::optional<size_t> LinhaUF(const std::array<const char*, 28>& aColuna, std::string_view aTexto,
                              size_t aLinhas = cUFSiglas.size()) {
  // aLinhas limits the search to the first rows, and a match beyond them counts as unknown; the
  // second bound keeps a larger number from reading past the table.
  for (size_t i = 0; i < aLinhas && i < aColuna.size(); ++i)
    if (Win1252SameText(aTexto, aColuna[i]))
      return i;
  return std::nullopt;
}

} // namespace

std::vector<std::string> ListaUF() {
  std::vector<std::string> lines;
  for (size_t i = 0; i < cUFSiglas.size(); ++i)
    lines.push_back(std::string(cUFSiglas[i]) + "=" + cUFCodigos[i]);
  return lines;
}

std::string GetCodeUF(std::string_view aUF, size_t aLinhas) {
  const std::optional<size_t> row = LinhaUF(cUFSiglas, aUF, aLinhas);
  // The two columns run in parallel, so the row found among the letters picks the code. Unknown
  // letters give empty text, which SiglaUFToCodigo relies on to throw.
  return row ? cUFCodigos[*row] : std::string();
}

std::string SiglaUFToCodigo(std::string_view aSigla) {
  std::string code = GetCodeUF(aSigla);
  if (code.empty())
    throw EqvdNFComCheckParamsException::CreateFmt("Sigla %s é inválida", {std::string(aSigla)});
  return code;
}

// Searches the column of codes, so the letters of a state are not what it expects.
bool UFValida(std::string_view aUF) {
  return LinhaUF(cUFCodigos, aUF).has_value();
}

// ---- access-key decoding

TqvdDecodeChaveNFCom DecodeChave(std::string_view aChave, TVersaoManualNFCom aVersaoManual) {
  // Turned into characters first, so that the length test and the cuts below cannot split a
  // multi-byte sequence. Whether they are digits is not checked.
  const std::u32string key = Characters(aChave);
  if (key.size() != cTamanhoChave)
    throw EqvdNFComCheckParamsException::CreateFmt("A Chave da NFCom %s deve possuir exatamente 44 dígitos.",
                                                   {std::string(aChave)});
  if (aVersaoManual != vm10)
    throw EqvdNFComChaveException("Versão de Manual não suportada para decodificação.");
  // aFrom counts from 1: piece(7, 14) takes characters 7 to 20.
  auto piece = [&](size_t aFrom, size_t aLength) {
    std::string out;
    for (char32_t c : key.substr(aFrom - 1, aLength))
      ::qvd::AppendUtf8(out, c);
    return out;
  };
  // The pieces follow one another without a gap, 2 + 4 + 14 + 2 + 3 + 9 + 1 + 1 + 7 + 1 = 44, with
  // year and month left together in the second. They fill the result by position, so their order
  // must match its fields.
  return {piece(1, 2),  piece(3, 4),  piece(7, 14), piece(21, 2), piece(23, 3),
          piece(26, 9), piece(35, 1), piece(36, 1), piece(37, 7), piece(44, 1)};
}

// ---- integers from text

std::optional<int32_t> TryStrToInt(std::string_view aText) {
  int32_t value = 0;
  if (!IsIntegerText<int32_t>(aText, &value))
    return std::nullopt;
  return value;
}

// Surrounding blanks, empty text and numbers outside int32_t raise the same error as letters;
// TryStrToInt is the form that does not throw.
int32_t StrToInt(std::string_view aText) {
  if (auto value = TryStrToInt(aText))
    return *value;
  throw ::qvd::EqvdCheckParams::CreateFmt("'%s' is not a valid integer value", {std::string(aText)});
}

int64_t StrToInt64(std::string_view aText) {
  int64_t value = 0;
  if (!IsIntegerText<int64_t>(aText, &value))
    throw ::qvd::EqvdCheckParams::CreateFmt("'%s' is not a valid integer value", {std::string(aText)});
  return value;
}

// ---- texts of the enumerations

std::string VersaoManualToStr(TVersaoManualNFCom aVersao) {
  // Another version gives empty text, which StrToVersaoManual refuses, so only vm10 survives the
  // way there and back.
  return aVersao == vm10 ? "1.00" : "";
}

TVersaoManualNFCom StrToVersaoManual(std::string_view aVersao) {
  if (aVersao == "1.00")
    return vm10;
  throw EqvdNFComVersaoManualException::CreateFmt(
      "Versão do Manual informada: %s não é suportada. \rUtilize: 1.00", {aVersao});
}

std::string ModoOperacaoNFComToString(TModoOperacaoNFCom aModo) {
  return aModo == moContingencia ? "CONTINGENCIA" : "NORMAL";
}

// Any other text, even empty or misspelt, means normal operation and raises no error.
TModoOperacaoNFCom StrToModoOperacaoNFCom(std::string_view aModo) {
  return Win1252SameText(aModo, "CONTINGENCIA") ? moContingencia : moNormal;
}

std::string TipoCertificadoToString(TCertificadoKind aKind) {
  switch (aKind) {
  case ckMemory:
    return "MEMORY";
  case ckLocalMachine:
    return "LOCALMACHINE";
  case ckActiveDiretory:
    return "ACTIVEDIRECTORY";
  case ckSmartCard:
    return "SMARTCARD";
  default:
    return "FILE";
  }
}

// Unknown text is read as ckFile, matching TipoCertificadoToString, which writes a kind it does
// not list as "FILE".
TCertificadoKind StrToTipoCertificado(std::string_view aKind) {
  static constexpr std::pair<const char*, TCertificadoKind> kKinds[] = {
      {"MEMORY", ckMemory},
      {"LOCALMACHINE", ckLocalMachine},
      {"ACTIVEDIRECTORY", ckActiveDiretory},
      {"SMARTCARD", ckSmartCard},
  };
  for (const auto& [text, kind] : kKinds)
    if (Win1252SameText(aKind, text))
      return kind;
  return ckFile;
}

// An operation without a name here gives empty text, so a caller has to allow for that.
std::string TipoOperacaoToStr(TTipoOperacaoNFCom aTipo) {
  switch (aTipo) {
  case toConsultaRecibo:
    return "ConsultarReciboNFCom";
  case toConsultaSituacao:
    return "ConsultarNFCom";
  case toCancelamento:
    return "CancelamentoNFCom";
  case toStatus:
    return "StatusDoServicoNFCom";
  case toConsultaCadastro:
    return "ConsultaCadastroNFCom";
  default:
    return {};
  }
}

std::string ModeloImpressaoToStr(TModeloImpressao aModelo) {
  switch (aModelo) {
  case miRetrato:
    return "Retrato";
  case miPaisagem:
    return "Paisagem";
  default:
    return {};
  }
}

// Anything but "PAISAGEM" is read as portrait, including the empty text that ModeloImpressaoToStr
// gives for an unlisted model.
TModeloImpressao StrToModeloImpressaoNFCom(std::string_view aModelo) {
  return Win1252SameText(aModelo, "PAISAGEM") ? miPaisagem : miRetrato;
}

std::string UseTLSToStr(TUseTLS aUseTLS) {
  switch (aUseTLS) {
  case utUseImplicitTLS:
    return "UseImplicitTLS";
  case utUseRequireTLS:
    return "UseRequireTLS";
  case utUseExplicitTLS:
    return "UseExplicitTLS";
  default:
    return "NoTLSSupport";
  }
}

TUseTLS StrToUseTLS(std::string_view aUseTLS, std::string_view /*aPadrao*/) {
  static constexpr std::pair<const char*, TUseTLS> kModes[] = {
      {"NOTLSSUPPORT", utNoTLSSupport},
      {"USEIMPLICITTLS", utUseImplicitTLS},
      {"USEREQUIRETLS", utUseRequireTLS},
      {"USEEXPLICITTLS", utUseExplicitTLS},
  };
  for (const auto& [text, mode] : kModes)
    if (Win1252SameText(aUseTLS, text))
      return mode;
  // Unlike the other conversions with a default, this one refuses unknown text, so a misspelt mode
  // cannot quietly mean no TLS.
  throw EqvdException::CreateFmt(
      "UseTLS informado: %s não é suportado. \rUtilize: NoTLSSupport, UseImplicitTLS, "
      "UseRequireTLS ou UseExplicitTLS",
      {aUseTLS});
}

// ---- checks and splitting

bool SeguePadrao(std::string_view aTexto, std::string_view aPadrao) {
  const std::u32string text = Characters(aTexto);
  const std::u32string mask = Characters(aPadrao);
  if (text.size() != mask.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // "#" stands for a digit, "&" for a to z, "@" for A to Z, and any other character for itself.
    // The mask "@@-##" accepts "SP-35" and refuses "Sp-35"; accented letters match neither letter
    // sign.
    switch (mask[i]) {
    case U'#':
      if (c < U'0' || c > U'9')
        return false;
      break;
    case U'&':
      if (c < U'a' || c > U'z')
        return false;
      break;
    case U'@':
      if (c < U'A' || c > U'Z')
        return false;
      break;
    default:
      if (c != mask[i])
        return false;
    }
  }
  return true;
}

std::vector<std::string> SplitString(std::string_view aTexto, std::string_view aDelimitadores) {
  std::vector<std::string> pieces;
  // Empty text gives no piece at all, not one empty piece.
  if (aTexto.empty())
    return pieces;
  const std::u32string delimiters = Characters(aDelimitadores);
  std::string piece;
  size_t pos = 0;
  while (pos < aTexto.size()) {
    const size_t start = pos;
    const int32_t c = ::qvd::DecodeUtf8Char(aTexto, pos);
    // Each delimiter closes a piece, so empty ones are kept: "a;;b" split at ";" gives "a", "" and
    // "b". Bytes that do not decode cannot match a delimiter and stay in the piece.
    if (c >= 0 && delimiters.find(static_cast<char32_t>(c)) != std::u32string::npos)
      pieces.push_back(std::exchange(piece, {}));
    else
      piece.append(aTexto.substr(start, pos - start));
  }
  // The last piece has no delimiter after it; "a;" therefore ends with an empty one.
  pieces.push_back(std::move(piece));
  return pieces;
}

bool ValidarVersao(std::string_view aVersao) {
  const std::vector<std::string> pieces = SplitString(aVersao, ".");
  // SplitString keeps empty pieces, so "1..2.3" counts as four and fails below on the empty one.
  if (pieces.size() != 4)
    return false;
  for (const auto& piece : pieces) {
    int32_t value = 0;
    // IsIntegerText accepts a minus sign, hence the separate test for negative numbers.
    if (!IsIntegerText<int32_t>(piece, &value) || value < 0)
      return false;
  }
  return true;
}

// ---- dataset field sizes

void RedimensionarCamposGrandesNFCom(::qvd::TqvdDataSet& aDataSet) {
  static constexpr std::pair<const char*, int> kSizes[] = {
      {"infAdProd", 500},     {"infAdFisco", 2000}, {"infCpl", 3000},
      {"urlQRCodePIX", 2000}, {"qrCodNFCom", 1000},
  };
  // A field the dataset lacks is passed over, so one list serves datasets with different columns.
  for (const auto& [name, size] : kSizes)
    if (::qvd::TqvdField* field = aDataSet.FindField(name))
      field->SetSize(size);
}

// ---- SOAP answers

std::string LimpaEnvelopeSoapRetorno(const std::string& aXml, const std::string& aNamespace,
                                     const std::string& aNo) {
  // Tries the first child of aNo in the service's namespace, then the text element of a SOAP
  // fault, and otherwise hands the answer back unchanged. An answer that cannot be parsed ends in
  // the exception below, which carries the whole text.
  try {
    TqvdRIDudAPath document;
    document.SetXml(aXml);
    document.AddNameSpace("xmlns:tns=\"" + aNamespace + "\"");
    if (document.SelectSingleNode(".//tns:" + aNo + "/*"))
      return document.GetSelectedNode().Xml();
    document.AddNameSpace("xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"");
    // In SOAP 1.1 the children of Fault have no namespace, so faultstring takes no prefix.
    if (document.SelectSingleNode(".//soap:Fault/faultstring"))
      return document.GetSelectedNode().Xml();
    return aXml;
  } catch (const std::exception&) {
    throw EqvdException("Não foi limpar o soap do XML: " + aXml);
  }
}

// ---- paths

namespace {

// The operations under way on this thread that look for the program's folder once, and the folder found.
thread_local int GChamadas = 0;
thread_local std::string GPastaVista;

} // namespace

// These objects may be nested: only the outermost one clears the folder, so inner operations reuse
// what was found. The count is per thread, so each object must end on the thread that made it.
TqvdPastaDoProgramaNaChamada::TqvdPastaDoProgramaNaChamada() {
  if (GChamadas++ == 0)
    GPastaVista.clear();
}

TqvdPastaDoProgramaNaChamada::~TqvdPastaDoProgramaNaChamada() {
  if (--GChamadas == 0)
    GPastaVista.clear();
}

std::string GetActualDir() {
  const std::string dir = ::qvd::AppDir();
  // The check is skipped only within such an operation and for the same folder; otherwise the disk
  // is asked at every call.
  if (GChamadas > 0 && dir == GPastaVista)
    return dir;
  if (!qvdDirectoryExists(dir))
    throw EqvdNFComDirNotFoundException("Não foi possível encontrar o Diretório Atual: " + dir);
  // Remembered only after the check has passed, so a missing folder throws each time.
  if (GChamadas > 0)
    GPastaVista = dir;
  return dir;
}

std::string ExpandPath(std::string_view aPath) {
  if (aPath.empty())
    return {};
  // Called for its check alone: it throws when the program's folder is missing, before a path is
  // expanded.
  GetActualDir();
  return ::qvd::ExpandPath(aPath);
}

std::string ExpandPathFull(std::string_view aPath) {
  // Here the check comes first for empty text too, which ExpandPath returns without it.
  GetActualDir();
  return ::qvd::ExpandPathFull(aPath);
}

std::string GetDiretoriosEspeciais(int32_t aTipo) {
  if (aTipo < 0 || aTipo > 4)
    throw EqvdNFComException::CreateFmt("Valor inesperado %s. Utilize: %s",
                                        {std::to_string(aTipo), "0,1,2,3 ou 4"});
  return ::qvd::GetDiretoriosEspeciais(aTipo);
}

} // namespace qvd::nfcom

namespace qvd::nfcom {

std::string GetValueTagFilho(std::string_view aParentTag, std::string_view aTag, std::string_view aXml) {
  return ::qvd::GetValueTagFilho(aParentTag, aTag, aXml);
}

std::string GetNota(int32_t aIndex, const std::string& aXml) {
  // Widened before the addition, so the largest int32_t does not overflow; XPath counts from 1 and
  // aIndex from 0.
  const std::string xpath = "//*[local-name()=\"infNFCom\"][" + std::to_string(int64_t{aIndex} + 1) + "]";
  std::string value;
  return CreateGovUtils().XPathSelectSingleNode(aXml, xpath, value, ::qvd::com::TqvdBStr(), false)
             ? value
             : std::string();
}

bool JPGToBMP(const std::string& aFileName, ::qvd::TqvdPicture& aGraphic) {
  try {
    return ::qvd::LoadJpegIntoBitmap(aFileName, aGraphic);
  } catch (...) {
    // Any exception becomes false, so a caller needs only to test the result.
    return false;
  }
}

bool SomenteNumero(std::string_view aText) {
  // Empty text is accepted, so a caller that needs a number must test for it separately.
  return aText.empty() || ::qvd::IsNumber(aText);
}

} // namespace qvd::nfcom
