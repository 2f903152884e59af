// qvd foundation: owners of libxml2 handles.
#pragma once

#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>

#include "qvd/foundation/qvdFreeWith.h"

namespace qvd {

using TqvdXmlDocPtr = std::unique_ptr<xmlDoc, TqvdFreeWith<xmlFreeDoc>>;
using TqvdXmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, TqvdFreeWith<xmlFreeParserCtxt>>;
using TqvdXmlOutputBufferPtr = std::unique_ptr<xmlOutputBuffer, TqvdFreeWith<xmlOutputBufferClose>>;
using TqvdXmlBufferPtr = std::unique_ptr<xmlBuffer, TqvdFreeWith<xmlBufferFree>>;
using TqvdXPathContextPtr = std::unique_ptr<xmlXPathContext, TqvdFreeWith<xmlXPathFreeContext>>;
using TqvdXPathObjectPtr = std::unique_ptr<xmlXPathObject, TqvdFreeWith<xmlXPathFreeObject>>;
using TqvdXmlSchemaPtr = std::unique_ptr<xmlSchema, TqvdFreeWith<xmlSchemaFree>>;
using TqvdXmlSchemaParserCtxtPtr =
    std::unique_ptr<xmlSchemaParserCtxt, TqvdFreeWith<xmlSchemaFreeParserCtxt>>;
using TqvdXmlSchemaValidCtxtPtr = std::unique_ptr<xmlSchemaValidCtxt, TqvdFreeWith<xmlSchemaFreeValidCtxt>>;
using TqvdXmlTextReaderPtr = std::unique_ptr<xmlTextReader, TqvdFreeWith<xmlFreeTextReader>>;

} // namespace qvd
