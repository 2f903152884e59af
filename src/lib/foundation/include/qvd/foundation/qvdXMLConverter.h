// qvd foundation: a product as XML text and back. The writer builds the text directly (no declaration,
// namespaces, attributes or indentation; every line ends with CR LF); the reader parses with libxml2 and
// fills a product whose elements already exist.
#pragma once

#include <string>
#include <string_view>

namespace qvd {

class TvrProduct;

/// The XML text of aProduct: "<Name>" CRLF, one "<name>value</name>" CRLF per element that is neither
/// ignored nor empty (nested products and lists in place, a list with its items after its own elements, a
/// list without items left out), "</Name>" CRLF. An object or stream part holding a value throws from its
/// AsString. A component that is no product gives the empty text.
std::string ProductToXml(const TvrProduct* aProduct);
/// Fills aProduct's elements from aXml, starting at the document element (its name is not compared).
/// Elements the text does not mention keep their values; a list takes its item schema from the root
/// product's schema and grows as needed. Throws EqvdException "Xml do produto Inválido: %s." when the text
/// does not parse (or carries a DOCTYPE), EvrItemNotFoundException "Item [%s] não foi encontrado" for a
/// tag, comment or text the product has no element for; conversion errors of the parts pass through.
/// Values set before an error stay.
void XmlToProduct(const std::string& aXml, TvrProduct* aProduct);

/// The writer's character rule: " & ' < > become &quot; &amp; &apos; &lt; &gt;. A CDATA text (trimmed,
/// "<![CDATA[" ... "]]>") is returned unchanged.
std::string XmlEscapeText(std::string_view aText);
/// The five entities back to their characters, each decoded once ("&amp;lt;" gives "&lt;"); a CDATA text
/// and numeric references are left as they are.
std::string XmlUnescapeText(std::string_view aText);

} // namespace qvd
