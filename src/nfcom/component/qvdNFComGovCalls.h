// qvd NFCom component, private: the utilities object's and the engine object's members that the fiscal
// operations call, as plain C++ calls (UTF-8 texts in and out, a failure raised with the engine's message).
// The settings objects' properties are not here: the component pushes and reads them where it keeps them.
#pragma once

#include <string>
#include <vector>

#include "qvd/com/qvdComError.h"
#include "qvd/com/qvdStrings.h"
#include "qvd/gov/qvdFiscogovTlb.h"

namespace qvd::nfcom::govcall {

using com::BSTR;
using com::OleCheck;
using com::TqvdBStr;

/// The text content (aTextContent) or the XML of the first node of aXPath; empty when there is none.
/// aNamespaces declares the prefixes the XPath uses ("xmlns:p=\"uri\""), empty for none.
inline std::string XPathSelectSingleNode(gov::IqvdGovUtils* aUtils, const std::string& aXml,
                                         const std::string& aXPath, bool aTextContent, bool* aFound = nullptr,
                                         const std::string& aNamespaces = {}) {
  // An empty node and a missing node both come back as empty text. The separate found flag is what
  // tells them apart, so callers that care must pass aFound.
  TqvdBStr value;
  com::VARIANT_BOOL found = com::VARIANT_FALSE;
  // The namespaces go after the output argument here, unlike in this wrapper's own parameter list.
  // The temporary TqvdBStr objects live until the end of the full expression, so the pointers from
  // Get stay valid for the whole call.
  OleCheck(aUtils->XPathSelectSingleNode(TqvdBStr(aXml).Get(), TqvdBStr(aXPath).Get(), value.Out(),
                                         TqvdBStr(aNamespaces).Get(), com::ToVariantBool(aTextContent),
                                         &found));
  // Written only once OleCheck has let the call through. When a failure is raised, the caller's
  // flag keeps its earlier value, so it must not be read after an exception.
  if (aFound)
    *aFound = found != com::VARIANT_FALSE;
  // COM's true is -1, not 1, which is why the flags in this header are tested against
  // VARIANT_FALSE instead of being compared with a C++ true.
  return value.Utf8();
}

/// The values of every node of aXPath in document order; empty when nothing was selected.
inline std::vector<std::string> XPathSelectNodes(gov::IqvdGovUtils* aUtils, const std::string& aXml,
                                                 const std::string& aXPath, bool aTextContent) {
  // The engine hands back a string list object, which is held here only until its lines have been
  // copied into the vector.
  com::TqvdComPtr<com::IStrings> nodes;
  com::VARIANT_BOOL found = com::VARIANT_FALSE;
  // The blank text fills the namespaces argument. This wrapper has no parameter for prefix
  // declarations, unlike XPathSelectSingleNode.
  OleCheck(aUtils->XPathSelectNodes(TqvdBStr(aXml).Get(), TqvdBStr(aXPath).Get(), nodes.Out(),
                                    TqvdBStr().Get(), com::ToVariantBool(aTextContent), &found));
  // The flag is tested before the list is touched, so the empty result does not depend on whether
  // the engine filled in a list object when nothing matched.
  if (found == com::VARIANT_FALSE)
    return {};
  return com::StringsToVector(nodes.Get());
}

/// aText cut at every aDelimiter.
inline std::vector<std::string> ParseString(gov::IqvdGovUtils* aUtils, const std::string& aText,
                                            const std::string& aDelimiter) {
  // There is no found flag here, unlike in XPathSelectNodes. The list is converted whatever it
  // holds, so the engine decides what an empty text or a trailing delimiter yields.
  com::TqvdComPtr<com::IStrings> parts;
  OleCheck(aUtils->ParseString(TqvdBStr(aText).Get(), TqvdBStr(aDelimiter).Get(), parts.Out()));
  return com::StringsToVector(parts.Get());
}

// Builds a wrapper for a member that takes one text and returns one text. Name serves both as the
// free function and as the member called on aUtils, so the two must be spelled alike. For example,
// Escape expands to Escape(aUtils, aArg), which calls aUtils->Escape. A member with any further
// argument needs a handwritten wrapper like those below.
#define QVD_GOVCALL_TEXT1(Name)                                                                              \
  inline std::string Name(gov::IqvdGovUtils* aUtils, const std::string& aArg) {                              \
    TqvdBStr result;                                                                                         \
    OleCheck(aUtils->Name(TqvdBStr(aArg).Get(), result.Out()));                                              \
    return result.Utf8();                                                                                    \
  }
QVD_GOVCALL_TEXT1(Escape)
QVD_GOVCALL_TEXT1(CompressXml)
QVD_GOVCALL_TEXT1(CompressBase64Gz)
QVD_GOVCALL_TEXT1(LoadLog)
QVD_GOVCALL_TEXT1(LoadFromFile)
QVD_GOVCALL_TEXT1(ReformatXML)
QVD_GOVCALL_TEXT1(GetXMLNamespace)
QVD_GOVCALL_TEXT1(LoadFromFileUTF8)
QVD_GOVCALL_TEXT1(Decrypt)
#undef QVD_GOVCALL_TEXT1

inline std::string DynamicRemoveAccents(gov::IqvdGovUtils* aUtils, const std::string& aText,
                                        const std::string& aCharacters) {
  TqvdBStr result;
  // Both inputs are plain strings, so swapping the text and the character list would still
  // compile.
  OleCheck(aUtils->DynamicRemoveAccents(TqvdBStr(aText).Get(), TqvdBStr(aCharacters).Get(), result.Out()));
  return result.Utf8();
}

// The XML is taken by const reference and stays as it was. The cleaned text exists only in the
// return value.
inline std::string CleanXml(gov::IqvdGovUtils* aUtils, const std::string& aXml, bool aIsSigned) {
  TqvdBStr result;
  OleCheck(aUtils->CleanXml(TqvdBStr(aXml).Get(), com::ToVariantBool(aIsSigned), result.Out()));
  return result.Utf8();
}

// The result carries no found flag, so an absent tag and an empty one cannot be told apart here.
// XPathSelectSingleNode can report that difference. aIndex is passed on unchanged, without a range
// check.
inline std::string GetValueTag(gov::IqvdGovUtils* aUtils, const std::string& aTag, const std::string& aXml,
                               const std::string& aParentTag, int32_t aIndex) {
  TqvdBStr result;
  OleCheck(aUtils->GetValueTag(TqvdBStr(aTag).Get(), TqvdBStr(aXml).Get(), TqvdBStr(aParentTag).Get(), aIndex,
                               result.Out()));
  return result.Utf8();
}

// The suffix comes before the id, the same relative order as in Log.
inline std::string GetLogFileName(gov::IqvdGovUtils* aUtils, const std::string& aSufix,
                                  const std::string& aId) {
  TqvdBStr result;
  OleCheck(aUtils->GetLogFileName(TqvdBStr(aSufix).Get(), TqvdBStr(aId).Get(), result.Out()));
  return result.Utf8();
}

// Five texts of the same type follow each other, so the compiler cannot catch a swapped pair. The
// order is content, suffix, id, file name, folder, exactly as the engine's member takes them.
inline void Log(gov::IqvdGovUtils* aUtils, const std::string& aContent, const std::string& aSufix,
                const std::string& aId, const std::string& aFilename, const std::string& aLogFolder) {
  OleCheck(aUtils->Log(TqvdBStr(aContent).Get(), TqvdBStr(aSufix).Get(), TqvdBStr(aId).Get(),
                       TqvdBStr(aFilename).Get(), TqvdBStr(aLogFolder).Get()));
}

// False is an ordinary answer about the text. A call that could not be carried out raises instead,
// so the two never mix.
inline bool IsNumber(gov::IqvdGovUtils* aUtils, const std::string& aText) {
  com::VARIANT_BOOL result = com::VARIANT_FALSE;
  OleCheck(aUtils->IsNumber(TqvdBStr(aText).Get(), &result));
  return result != com::VARIANT_FALSE;
}

inline bool ValidateTimeZone(gov::IqvdGovUtils* aUtils, const std::string& aTimeZone) {
  com::VARIANT_BOOL result = com::VARIANT_FALSE;
  OleCheck(aUtils->ValidateTimeZone(TqvdBStr(aTimeZone).Get(), &result));
  return result != com::VARIANT_FALSE;
}

// aLength reaches the engine as given. Zero, negative or too small lengths are not filtered here.
inline std::string Czro(gov::IqvdGovUtils* aUtils, const std::string& aText, int32_t aLength) {
  TqvdBStr result;
  OleCheck(aUtils->Czro(TqvdBStr(aText).Get(), aLength, result.Out()));
  return result.Utf8();
}

// The sent XML comes first and the protocol XML second, and both are passed as text, not as file
// names.
inline bool CompareDigValLogs(gov::IqvdGovUtils* aUtils, const std::string& aXmlEnvio,
                              const std::string& aXmlInfProt) {
  com::VARIANT_BOOL result = com::VARIANT_FALSE;
  OleCheck(aUtils->CompareDigValLogs(TqvdBStr(aXmlEnvio).Get(), TqvdBStr(aXmlInfProt).Get(), &result));
  return result != com::VARIANT_FALSE;
}

// Nothing is returned, so an exception is the only sign that the file was not written. The same
// holds for AppendToFile.
inline void SaveToFileUtf8(gov::IqvdGovUtils* aUtils, const std::string& aContent, const std::string& aFile) {
  OleCheck(aUtils->SaveToFileUtf8(TqvdBStr(aContent).Get(), TqvdBStr(aFile).Get()));
}

inline void AppendToFile(gov::IqvdGovUtils* aUtils, const std::string& aContent, const std::string& aFile) {
  OleCheck(aUtils->AppendToFile(TqvdBStr(aContent).Get(), TqvdBStr(aFile).Get()));
}

// ---- engine object

/// Sends the engine's e-mail to aTo with the attachment list aAttachments (empty for none).
inline void SendEmail(gov::IqvdGovX* aGov, const std::string& aTo, const std::string& aAttachments) {
  OleCheck(aGov->SendEmail(TqvdBStr(aTo).Get(), TqvdBStr(aAttachments).Get()));
}

/// The names of the certificates the engine can use.
inline std::vector<std::string> ListCertificates(gov::IqvdGovX* aGov) {
  // Follows the same pattern as ParseString: the engine supplies a list object and the caller gets
  // an independent vector.
  com::TqvdComPtr<com::IStrings> names;
  OleCheck(aGov->ListCertificates(names.Out()));
  return com::StringsToVector(names.Get());
}

// The engine's output is the return value and aXml is left unchanged, so the caller must go on
// with the returned text.
inline std::string SignXmlById(gov::IqvdGovX* aGov, const std::string& aXml, const std::string& aId) {
  TqvdBStr result;
  OleCheck(aGov->SignXmlById(TqvdBStr(aXml).Get(), TqvdBStr(aId).Get(), result.Out()));
  return result.Utf8();
}

inline std::string SignMessageRsaSha1Base64(gov::IqvdGovX* aGov, const std::string& aMessage) {
  TqvdBStr result;
  OleCheck(aGov->SignMessageRsaSha1Base64(TqvdBStr(aMessage).Get(), result.Out()));
  return result.Utf8();
}

// The address, the content and three SOAP details are all strings, so their order must match the
// engine's member. Only the engine's result text comes back, and a failed call raises through
// OleCheck instead of returning an empty answer.
inline std::string PostSOAP(gov::IqvdGovX* aGov, const std::string& aUrl, const std::string& aContent,
                            const std::string& aSoapAction, const std::string& aResultTag,
                            const std::string& aTargetNamespace) {
  TqvdBStr result;
  OleCheck(aGov->PostSOAP(TqvdBStr(aUrl).Get(), TqvdBStr(aContent).Get(), TqvdBStr(aSoapAction).Get(),
                          TqvdBStr(aResultTag).Get(), TqvdBStr(aTargetNamespace).Get(), result.Out()));
  return result.Utf8();
}

/// The engine's answer to aValue for the setting aPropertyName.
inline std::string Configure(gov::IqvdGovX* aGov, const std::string& aPropertyName,
                             const std::string& aValue) {
  TqvdBStr result;
  OleCheck(aGov->Configure(TqvdBStr(aPropertyName).Get(), TqvdBStr(aValue).Get(), result.Out()));
  return result.Utf8();
}

// There is no result to inspect: a normal return means the check passed, and a failed check
// arrives as an exception.
inline void CheckCertificate(gov::IqvdGovX* aGov) {
  OleCheck(aGov->CheckCertificate());
}

/// The expiry of the engine's certificate as a date-time number.
inline double CertificateExpiration(gov::IqvdGovX* aGov) {
  // DATE is a structure around a double, zeroed first and unwrapped on return. COM counts days
  // from 30 December 1899 with the time of day as the fraction, so 45292.5 is noon on 1 January
  // 2024.
  com::DATE expiry{};
  OleCheck(aGov->CertificateExpiration(&expiry));
  return expiry.Value;
}

// The engine's own yes or no is returned apart from a failed call, which raises. Callers need to
// handle both.
inline bool RemoveCertificate(gov::IqvdGovX* aGov, const std::string& aName) {
  com::VARIANT_BOOL result = com::VARIANT_FALSE;
  OleCheck(aGov->RemoveCertificate(TqvdBStr(aName).Get(), &result));
  return result != com::VARIANT_FALSE;
}

inline void UpdateResource(gov::IqvdGovX* aGov, const std::string& aUrl, const std::string& aFile) {
  OleCheck(aGov->UpdateResource(TqvdBStr(aUrl).Get(), TqvdBStr(aFile).Get()));
}

inline std::string GerarJsonParaTx2(gov::IqvdGovX* aGov, const std::string& aJson) {
  TqvdBStr result;
  OleCheck(aGov->GerarJsonParaTx2(TqvdBStr(aJson).Get(), result.Out()));
  return result.Utf8();
}

// aTimeout and aPid are neighbouring integers of the same type, so a swap would go unnoticed by
// the compiler. Both are passed on without conversion or limits.
inline std::string RequestAutoUpdaterLocal(gov::IqvdGovX* aGov, const std::string& aVersao,
                                           const std::string& aDocumento, const std::string& aContent,
                                           const std::string& aMethod, const std::string& aUrl,
                                           int32_t aTimeout, int32_t aPid) {
  TqvdBStr result;
  OleCheck(aGov->RequestAutoUpdaterLocal(TqvdBStr(aVersao).Get(), TqvdBStr(aDocumento).Get(),
                                         TqvdBStr(aContent).Get(), TqvdBStr(aMethod).Get(),
                                         TqvdBStr(aUrl).Get(), aTimeout, aPid, result.Out()));
  return result.Utf8();
}

inline std::string OAuth2AuthorizationRequest(gov::IqvdGovX* aGov, const std::string& aRedirectionEndpoint) {
  TqvdBStr result;
  OleCheck(aGov->OAuth2AuthorizationRequest(TqvdBStr(aRedirectionEndpoint).Get(), result.Out()));
  return result.Utf8();
}

// In OAuth 2 the code results from the user's answer to an authorization request, so
// OAuth2AuthorizationRequest comes first. No token text is returned to the caller, and a refused
// code shows up only as an exception.
inline void OAuth2AuthCodeToTokens(gov::IqvdGovX* aGov, const std::string& aAuthCode) {
  OleCheck(aGov->OAuth2AuthCodeToTokens(TqvdBStr(aAuthCode).Get()));
}

} // namespace qvd::nfcom::govcall
