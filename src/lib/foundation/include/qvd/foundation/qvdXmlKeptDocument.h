// qvd foundation: a thread's own trees. A tree handed from the code that built it to the next schema
// validation of the same text on the same thread, so that a document signed and then validated is parsed
// once; and the last text read for questions, so that several questions in a row parse it once.
#pragma once

#include <string>
#include <string_view>

#include "qvd/foundation/qvdLibXmlPtr.h"
#include "qvd/foundation/qvdXMLUtils.h"

namespace qvd {

/// Parses aText as UTF-8 whatever it declares (no network, no DTD or entity loading, nothing reported) with
/// this thread's parser and its name dictionary, the quickest tree to build; the document must be freed on
/// this thread. Null when the text is not one well-formed document.
TqvdXmlDocPtr ParseOnThisThread(std::string_view aText);

/// A document for this thread alone, its tree built by ParseOnThisThread (smaller and quicker than the
/// ordinary one); a text that does not load, or brings a DTD, is loaded the ordinary way, which throws its
/// refusal and message.
TqvdXmlDocumentPtr LoadOnThisThread(std::string_view aText);

/// The tree LoadOnThisThread gives for aText, for questions that only read it: the thread keeps the last one
/// (a large text's excepted), so questions in a row about one text parse it once. With aPlainOnly, null
/// instead for a text that ParseOnThisThread does not turn into a document without a DTD.
TqvdXmlDocumentPtr ReadOnThisThread(const std::string& aText, bool aPlainOnly = false);

/// Leaves aDocument, built on this thread (ParseOnThisThread) and holding exactly what parsing aText gives,
/// to this thread's next schema validation of exactly aText, which then uses it instead of parsing. One per
/// thread: the next one replaces it, and a validation of any text lets it go. The tree of a large text
/// (cqvdLargeText) is not kept: it is freed at once, and so is any document kept before.
void KeepForValidation(std::string aText, TqvdXmlDocPtr aDocument);

/// The document kept for exactly aText on this thread, handed over, else null; the slot is empty afterwards.
TqvdXmlDocPtr TakeKeptForValidation(std::string_view aText);

} // namespace qvd
