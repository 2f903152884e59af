// qvd foundation: one XSD complexType into the elements of a product. Each member of the type's sequence
// becomes a typed part, a nested product or a product list, created through the product's factory. The
// schema must write the XML Schema namespace with the prefix xs. Schema documents are parsed once and kept
// by the process-wide XPath cache (qvdCache.h).
#pragma once

#include <string>

#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {

class TvrElement;
class TvrProduct;

/// Loads the elements of aProduct (named like the complexType) from the schema text aXsd.
void LoadProductFromXsd(const std::string& aXsd, TvrProduct* aProduct, const std::string& aComplexTypeName);
/// The recursive step: fills aElement from the complexType found for aName, or, with no aElement, creates
/// in aParent a nested product (a product list when the type's text says "unbounded") under aName. Throws
/// EqvdException "ComplexType name %s not found" (with aTypeName, or aName when that is empty) and "Invalid
/// xsd type: %s"; factory and dictionary errors pass through. Elements created before an error stay.
void LoadComplexType(const std::string& aXsd, const std::string& aName, const std::string& aTypeName,
                     TvrProduct* aElement, TvrProduct* aParent);
/// The component type of a simple XSD type ("xs:string" gives "PT_String"); exact match, else EqvdException
/// "Invalid xsd type: %s".
std::string XsdTypeToPartType(const std::string& aType);
/// The complexType named aName, else the anonymous complexType of the element named aName; empty when none.
TqvdXmlNode FindComplexType(const std::string& aXsd, const std::string& aName);

} // namespace qvd
