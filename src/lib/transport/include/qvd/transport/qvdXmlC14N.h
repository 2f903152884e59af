// qvd transport: canonical XML (C14N 1.0, inclusive and exclusive, without comments) of one element's
// subtree.
#pragma once

#include <string>

#include <libxml/tree.h>
#include <openssl/evp.h>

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

} // namespace qvd
