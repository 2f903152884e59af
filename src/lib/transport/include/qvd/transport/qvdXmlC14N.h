// qvd transport: canonical XML (C14N 1.0, inclusive and exclusive, without comments) of one element's
// subtree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <libxml/tree.h>
#include <openssl/evp.h>

#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/transport/qvdXMLSigner.h"

namespace qvd {

/// The canonical form of aApex's subtree as a same-document reference sees it (the apex with every namespace
/// in scope), leaving out every ds:Signature element below it when aExcludeSignatures. Exclusive C14N when
/// aExclusive. Throws EqvdXMLSignerException when the document cannot be canonicalised.
std::string CanonicalXml(xmlDocPtr aDoc, xmlNodePtr aApex, bool aExclusive, bool aExcludeSignatures);

/// The same bytes through libxml2's xmlC14NExecute, the reference the fast inclusive path is held against.
std::string CanonicalXmlLibxml(xmlDocPtr aDoc, xmlNodePtr aApex, bool aExclusive, bool aExcludeSignatures);

/// Whether aNode is an XML-DSig Signature element.
bool IsDsigSignature(const xmlNode* aNode);

/// Digest (aMd) of CanonicalXml's bytes.
std::string CanonicalDigest(xmlDocPtr aDoc, xmlNodePtr aApex, bool aExclusive, bool aExcludeSignatures,
                            const EVP_MD* aMd);

/// What an enveloped signature of one element needs from a document's text, read without its tree: the digest
/// (aMd) of the element's canonical form; a document holding the line of elements from the document element
/// down to the element's parent (the element itself when it is the document element), with their namespaces
/// and attributes and no other content, to add the signature to; and, when that parent is not the document
/// element, where in the text the document element starts, where the parent's end tag starts and where the
/// document element ends: the text is then exactly what libxml2 writes of its tree.
struct TqvdSignableText {
  std::string Digest;
  TqvdXmlDocPtr Chain;
  size_t Start = std::string::npos;
  size_t Close = std::string::npos;
  size_t End = std::string::npos;
};

/// The element aSelector finds (first in document order), read from aText without a tree, when nothing but
/// the signature's own making is left to do: no other element carries its reference, no signature is under
/// its parent yet, no xml:* attribute above it, and the parent is the document element or the text is
/// libxml2's writing of its tree. Nothing otherwise, or when the text does not read (the tree then gives the
/// answer or the refusal).
std::optional<TqvdSignableText> ReadSignableText(std::string_view aText, const TqvdElementSelector& aSelector,
                                                 bool aExcludeSignatures, const EVP_MD* aMd);

} // namespace qvd
