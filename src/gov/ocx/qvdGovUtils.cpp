/*
 * Offers a worker object's text, XML, file and log routines as automation members. Most members
 * convert their BSTR arguments, call the worker inside SafeCall, which turns an exception into an
 * error result, and convert the answer back. The object adds some state of its own: the log
 * switch, the errors of the last validation and the list behind ParseString, guarded by FLock
 * together with the worker's node list. Long work such as logging and validating runs outside that
 * lock, which is then taken just to read or store the state. Initialize makes the worker and must
 * come first.
 */
#include "qvdGovUtils.h"

#include "qvd/foundation/qvdException.h"

namespace qvd::gov {

using namespace ::qvd::com;
// The members dereference the worker without a test, so none of them can be called before this.
// The parse list is made once and refilled later, never exchanged, because views already handed
// out refer to it. Saving logs to file starts switched on.
void TqvdGovUtilsX::Initialize() {
  FqvdGovMainUtils = std::make_unique<TqvdGovMainUtils>();
  FParseStringList = TqvdGovMainUtils::NewStringList();
  FSaveLogToFile = VARIANT_TRUE;
}

// ---- log writer ------------------------------------------------------------------------------------------

HRESULT TqvdGovUtilsX::Log(BSTR aContent, BSTR aSufix, BSTR aId, BSTR aFilename, BSTR aLogFolder) {
  return SafeCall([&] {
    // The switch is copied under the lock and the lock released before the worker runs, so a slow
    // write or a client's event handler does not hold up other threads. A change made to the
    // switch during the call counts from the next Log on.
    bool save;
    {
      std::lock_guard<std::recursive_mutex> guard(*FLock);
      save = FSaveLogToFile != VARIANT_FALSE;
    }
    // The worker gets the switch and two callbacks, and decides when to call them; it knows
    // nothing of COM events. Both callbacks capture this, so they are meant for use during the
    // call only.
    FqvdGovMainUtils->Log(
        FromBStr(aContent), FromBStr(aSufix), FromBStr(aId), FromBStr(aFilename), FromBStr(aLogFolder), save,
        [this](const std::string& aName, const std::string& aIdent, const std::string& aFile) {
          // OnLog carries three values, name, identifier and file, in the order the event's
          // parameters expect.
          RaiseEvent(IGovUtilsEvents::OnLog, {TqvdVariant(aName), TqvdVariant(aIdent), TqvdVariant(aFile)});
        },
        [this](const std::string& aName, const std::string& aIdent, const std::string& aFile,
               const std::string& aText) {
          // The content event repeats the three values and adds the text as the fourth.
          RaiseEvent(IGovUtilsEvents::OnLogContent,
                     {TqvdVariant(aName), TqvdVariant(aIdent), TqvdVariant(aFile), TqvdVariant(aText)});
        });
  });
}

HRESULT TqvdGovUtilsX::get_SaveLogToFile(VARIANT_BOOL* Value) {
  // Hands back the stored number itself: after a client has put 1, it reads 1 and not -1, while
  // Log treats both as true.
  return LockedCall(FLock, [&] { *Value = FSaveLogToFile; });
}

HRESULT TqvdGovUtilsX::put_SaveLogToFile(VARIANT_BOOL Value) {
  // Stored as given: any non-zero value counts as true, and reads back unchanged.
  return LockedCall(FLock, [&] { FSaveLogToFile = Value; });
}

// ---- XPath and schema members ----------------------------------------------------------------------------

HRESULT TqvdGovUtilsX::XPathSelectSingleNode(BSTR aXml, BSTR aXpath, BSTR* aValue, BSTR aNamespace,
                                             VARIANT_BOOL aTextContent, VARIANT_BOOL* aResult) {
  // aValue is an out value: whatever the caller left in it is dropped, and it stays empty on failure.
  if (aValue)
    SysFreeString(*aValue);
  return SafeCall(
      [&] {
        // Starts empty, so a search without a match returns an empty text unless the worker sets
        // one. Client values are written only after the worker has returned; if it throws, neither
        // assignment is reached.
        std::string value;
        bool found = FqvdGovMainUtils->XPathSelectSingleNode(
            FromBStr(aXml), FromBStr(aXpath), value, FromBStr(aNamespace), aTextContent != VARIANT_FALSE);
        *aValue = ToBStr(value);
        *aResult = ToVariantBool(found);
      },
      aValue);
}

HRESULT TqvdGovUtilsX::XPathSelectNodes(BSTR aXml, BSTR aXpath, IStrings** aNodesXml, BSTR aNamespace,
                                        VARIANT_BOOL aTextContent, VARIANT_BOOL* aResult) {
  // The worker refills the list its views show, so the whole call holds the lock.
  return LockedCall(FLock, [&] {
    // The nodes stay inside the worker, and the call itself returns only whether there were any.
    // That is why the view is built from XPathNodes() afterwards, under the same lock: another
    // search in between would change the list.
    bool found = FqvdGovMainUtils->XPathSelectNodes(FromBStr(aXml), FromBStr(aXpath), FromBStr(aNamespace),
                                                    aTextContent != VARIANT_FALSE);
    // Nothing found: the caller's collection is left as it was passed.
    if (found && aNodesXml) {
      // The parameter is in and out: the caller's reference to the old collection is given up
      // before the pointer is overwritten, or that collection would leak. The new view shares the
      // worker's list and FLock, so a later successful search also shows through it. With a null
      // aNodesXml the caller still gets the flag.
      if (*aNodesXml)
        (*aNodesXml)->Release();
      *aNodesXml = NewStringsView(FqvdGovMainUtils->XPathNodes(), FLock);
    }
    *aResult = ToVariantBool(found);
  });
}

// The list is replaced whole once the validation is over, never emptied first: a reader on another thread
// sees the list of the last validation that ended, not an empty text while one runs.
void TqvdGovUtilsX::Validate(const std::function<void()>& aValidation) {
  // The errors are fetched from the worker before the lock is taken and then moved in, so the lock
  // is held just for the exchange.
  auto store = [this] {
    std::string errors = FqvdGovMainUtils->ValidatorErrors();
    std::lock_guard<std::recursive_mutex> guard(*FLock);
    FValidatorErrors = std::move(errors);
  };
  // Runs without the lock, which lets other threads read the previous errors meanwhile.
  try {
    aValidation();
  } catch (...) {
    // A failed validation arrives as an exception, and that is when the error list matters most,
    // so it is stored on this path too. The bare throw then passes the same exception on to
    // SafeCall.
    store();
    throw;
  }
  // On success the list is stored as well, which replaces the errors of an earlier failed run.
  store();
}

HRESULT TqvdGovUtilsX::ValidateSchemaByDirectory(BSTR aXml, BSTR aSchemaDirectory, BSTR* aResult) {
  return SafeCall(
      [&] {
        // The returned text carries no findings: it is empty after success, and a failure leaves
        // through the exception. A client learns the outcome from the HRESULT and the details from
        // ValidatorErrors.
        Validate(
            [&] { FqvdGovMainUtils->ValidateSchemaByDirectory(FromBStr(aXml), FromBStr(aSchemaDirectory)); });
        *aResult = ToBStr("");
      },
      aResult);
}

HRESULT TqvdGovUtilsX::ValidateSchema(BSTR aXml, BSTR aURI, BSTR aXsdFileName, BSTR* aResult) {
  return SafeCall(
      [&] {
        // Same course as ValidateSchemaByDirectory, with the schema given by URI and file name;
        // both members share one error list, so the later call's errors replace the earlier ones.
        Validate([&] {
          FqvdGovMainUtils->ValidateSchema(FromBStr(aXml), FromBStr(aURI), FromBStr(aXsdFileName));
        });
        *aResult = ToBStr("");
      },
      aResult);
}

HRESULT TqvdGovUtilsX::get_ValidatorErrors(BSTR* Value) {
  // Reads the stored copy and not the worker's own list, which a validation on another thread may
  // be changing at that moment.
  return LockedCall(
      FLock, [&] { *Value = ToBStr(FValidatorErrors); }, Value);
}

// ---- text members with work of their own
// -------------------------------------------------------------------

HRESULT TqvdGovUtilsX::ParseString(BSTR aDelimitedText, BSTR aDelimiter, IStrings** aResult) {
  return SafeCall(
      [&] {
        // Splitting is done on a local vector before the lock is taken. If it throws, the shared
        // list and the views on it keep their old items.
        std::vector<std::string> items =
            TqvdGovMainUtils::ParseString(FromBStr(aDelimitedText), FromBStr(aDelimiter));
        // Refilled in place: every view handed out earlier shows the new items.
        std::lock_guard<std::recursive_mutex> guard(*FLock);
        *FParseStringList = std::move(items);
        *aResult = NewStringsView(FParseStringList, FLock);
      },
      aResult);
}

// A client must hand this text back to UnGZipString unit for unit; converting it to another
// encoding on the way can destroy the data.
HRESULT TqvdGovUtilsX::GZipString(BSTR aText, BSTR* aResult) {
  // The result is not text: its code units carry the compressed bytes.
  return SafeCall([&] { *aResult = ToBStrUnits(TqvdGovMainUtils::GZipString(FromBStr(aText))); }, aResult);
}

// Takes the view of the BSTR where the other members take FromBStr; the unpacked result is
// ordinary text again and uses ToBStr.
HRESULT TqvdGovUtilsX::UnGZipString(BSTR aText, BSTR* aResult) {
  // Read from the code units themselves: a UTF-8 round trip would change unpaired surrogates.
  return SafeCall([&] { *aResult = ToBStr(TqvdGovMainUtils::UnGZipString(BStrView(aText))); }, aResult);
}

// ---- members that forward without adding anything
// ----------------------------------------------------------

HRESULT TqvdGovUtilsX::GetLogFileName(BSTR aSufix, BSTR aId, BSTR* aResult) {
  // The forwarding members from here on do not take FLock, so a long call in one of them does not
  // block the members that do. Those with a text result pass aResult to SafeCall a second time,
  // which clears it for the failure case.
  return SafeCall(
      [&] { *aResult = ToBStr(FqvdGovMainUtils->GetLogFileName(FromBStr(aSufix), FromBStr(aId))); }, aResult);
}
HRESULT TqvdGovUtilsX::GetValueTag(BSTR aTag, BSTR aXml, BSTR aParentTag, int32_t aIndex, BSTR* aResult) {
  // aIndex reaches the worker unadjusted, so the worker alone defines where counting starts and
  // what an index out of range gives.
  return SafeCall(
      [&] {
        *aResult = ToBStr(
            FqvdGovMainUtils->GetValueTag(FromBStr(aTag), FromBStr(aXml), FromBStr(aParentTag), aIndex));
      },
      aResult);
}
HRESULT TqvdGovUtilsX::IsNumber(BSTR aText, VARIANT_BOOL* aResult) {
  // A flag is no allocated text, so aResult is not passed on for clearing; this holds for the
  // number and date results too. After a failing HRESULT the client should not use the value.
  return SafeCall([&] { *aResult = ToVariantBool(FqvdGovMainUtils->IsNumber(FromBStr(aText))); });
}
HRESULT TqvdGovUtilsX::XsdDateTimeToDateTime(BSTR aXsdDateTime, DATE* aResult) {
  // The worker returns a plain double, and DATE only wraps it for automation; no time zone step is
  // added here.
  return SafeCall([&] { *aResult = DATE{FqvdGovMainUtils->XsdDateTimeToDateTime(FromBStr(aXsdDateTime))}; });
}
HRESULT TqvdGovUtilsX::ExpandPath(BSTR aPath, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->ExpandPath(FromBStr(aPath))); }, aResult);
}
HRESULT TqvdGovUtilsX::GetActualDir(BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->GetActualDir()); }, aResult);
}
HRESULT TqvdGovUtilsX::DynamicRemoveAccents(BSTR aText, BSTR aCharacters, BSTR* aResult) {
  return SafeCall(
      [&] {
        // The text's own copy goes before the result's is made: a large document is held once less.
        const std::string result =
            FqvdGovMainUtils->DynamicRemoveAccents(FromBStr(aText), FromBStr(aCharacters));
        *aResult = ToBStr(result);
      },
      aResult);
}
HRESULT TqvdGovUtilsX::ValidateTimeZone(BSTR aTimeZone, VARIANT_BOOL* aResult) {
  return SafeCall([&] { *aResult = ToVariantBool(FqvdGovMainUtils->ValidateTimeZone(FromBStr(aTimeZone))); });
}
HRESULT TqvdGovUtilsX::LoadLog(BSTR aLog, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->LoadLog(FromBStr(aLog))); }, aResult);
}
HRESULT TqvdGovUtilsX::RemoveBOM(BSTR aXml, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->RemoveBOM(FromBStr(aXml))); }, aResult);
}
HRESULT TqvdGovUtilsX::RemoveAccents(BSTR aText, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->RemoveAccents(FromBStr(aText))); }, aResult);
}
HRESULT TqvdGovUtilsX::CompareDigValLogs(BSTR aXmlEnvio, BSTR aXmlInfProt, VARIANT_BOOL* aResult) {
  return SafeCall([&] {
    *aResult = ToVariantBool(FqvdGovMainUtils->CompareDigValLogs(FromBStr(aXmlEnvio), FromBStr(aXmlInfProt)));
  });
}
HRESULT TqvdGovUtilsX::Czro(BSTR aText, int32_t aLength, BSTR* aResult) {
  // The length is passed on as given, zero and negative values included.
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->Czro(FromBStr(aText), aLength)); }, aResult);
}
HRESULT TqvdGovUtilsX::FormatEventDate(BSTR aDate, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->FormatEventDate(FromBStr(aDate))); }, aResult);
}
HRESULT TqvdGovUtilsX::CleanXml(BSTR aXml, VARIANT_BOOL aIsSigned, BSTR* aResult) {
  // Any non-zero aIsSigned counts as true, so a host that passes 1 gets the same treatment as one
  // that passes -1.
  return SafeCall(
      [&] { *aResult = ToBStr(FqvdGovMainUtils->CleanXml(FromBStr(aXml), aIsSigned != VARIANT_FALSE)); },
      aResult);
}
HRESULT TqvdGovUtilsX::Escape(BSTR aXml, BSTR* aResult) {
  return SafeCall(
      [&] {
        // The named result ends the statement, and with it the temporary made from aXml, before
        // ToBStr allocates. Folding both into one expression would keep the input copy, the result
        // and the BSTR in memory together.
        const std::string result = FqvdGovMainUtils->Escape(FromBStr(aXml));
        *aResult = ToBStr(result);
      },
      aResult);
}
HRESULT TqvdGovUtilsX::Unescape(BSTR aXml, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->Unescape(FromBStr(aXml))); }, aResult);
}
HRESULT TqvdGovUtilsX::CompressXml(BSTR aXml, BSTR* aResult) {
  return SafeCall(
      [&] {
        // Split in two statements for the same reason as in Escape: the converted document is
        // freed before the result is copied.
        const std::string result = FqvdGovMainUtils->CompressXml(FromBStr(aXml));
        *aResult = ToBStr(result);
      },
      aResult);
}
HRESULT TqvdGovUtilsX::IsValidXml(BSTR aXml, VARIANT_BOOL* aResult) {
  return SafeCall([&] { *aResult = ToVariantBool(FqvdGovMainUtils->IsValidXml(FromBStr(aXml))); });
}
HRESULT TqvdGovUtilsX::GetValueParam(BSTR aParams, BSTR aParamName, BSTR* aResult) {
  return SafeCall(
      [&] { *aResult = ToBStr(FqvdGovMainUtils->GetValueParam(FromBStr(aParams), FromBStr(aParamName))); },
      aResult);
}
HRESULT TqvdGovUtilsX::LoadFromFile(BSTR aFilename, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->LoadFromFile(FromBStr(aFilename))); }, aResult);
}
HRESULT TqvdGovUtilsX::SaveToFile(BSTR aContent, BSTR aFilename) {
  // With no out value, the HRESULT is the client's one sign that the write failed.
  return SafeCall([&] { FqvdGovMainUtils->SaveToFile(FromBStr(aContent), FromBStr(aFilename)); });
}
HRESULT TqvdGovUtilsX::ReformatXML(BSTR aXml, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->ReformatXML(FromBStr(aXml))); }, aResult);
}
HRESULT TqvdGovUtilsX::GetNodeBaseName(BSTR aXml, BSTR aNamespace, BSTR* aResult) {
  return SafeCall(
      [&] { *aResult = ToBStr(FqvdGovMainUtils->GetNodeBaseName(FromBStr(aXml), FromBStr(aNamespace))); },
      aResult);
}
HRESULT TqvdGovUtilsX::AppendToFile(BSTR aContent, BSTR aFilename) {
  return SafeCall([&] { FqvdGovMainUtils->AppendToFile(FromBStr(aContent), FromBStr(aFilename)); });
}
HRESULT TqvdGovUtilsX::FixSlash(BSTR aPath, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->FixSlash(FromBStr(aPath))); }, aResult);
}
HRESULT TqvdGovUtilsX::GetNodeNamespaceURI(BSTR aXml, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->GetNodeNamespaceURI(FromBStr(aXml))); }, aResult);
}
HRESULT TqvdGovUtilsX::ValidateCPF(BSTR aCPF, VARIANT_BOOL* aResult) {
  // A number that does not pass is an answer and not an error: the call succeeds with
  // VARIANT_FALSE. The text is passed on as typed, with no punctuation removed here.
  return SafeCall([&] { *aResult = ToVariantBool(FqvdGovMainUtils->ValidateCPF(FromBStr(aCPF))); });
}
HRESULT TqvdGovUtilsX::ValidateCNPJ(BSTR aCNPJ, VARIANT_BOOL* aResult) {
  return SafeCall([&] { *aResult = ToVariantBool(FqvdGovMainUtils->ValidateCNPJ(FromBStr(aCNPJ))); });
}
HRESULT TqvdGovUtilsX::DecompressBase64Gz(BSTR aSource, VARIANT_BOOL aUseBase64, BSTR aSaveAs,
                                          BSTR* aResult) {
  // The flag is normalised from any non-zero value, and aSaveAs is passed on even when it is
  // empty, so the worker decides what an empty name means.
  return SafeCall(
      [&] {
        *aResult = ToBStr(FqvdGovMainUtils->DecompressBase64Gz(FromBStr(aSource), aUseBase64 != VARIANT_FALSE,
                                                               FromBStr(aSaveAs)));
      },
      aResult);
}
HRESULT TqvdGovUtilsX::GetSpecialDirectories(int32_t aFolder, BSTR* aResult) {
  // The folder number goes through unchanged; its meaning and range are the worker's.
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->GetSpecialDirectories(aFolder)); }, aResult);
}
HRESULT TqvdGovUtilsX::GetXMLAttributeByIndex(BSTR aXml, BSTR aNamespace, int32_t aIndex, BSTR* aResult) {
  return SafeCall(
      [&] {
        *aResult =
            ToBStr(FqvdGovMainUtils->GetXMLAttributeByIndex(FromBStr(aXml), FromBStr(aNamespace), aIndex));
      },
      aResult);
}
HRESULT TqvdGovUtilsX::Encrypt(BSTR aValue, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->Encrypt(FromBStr(aValue))); }, aResult);
}
HRESULT TqvdGovUtilsX::Decrypt(BSTR aValue, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->Decrypt(FromBStr(aValue))); }, aResult);
}
HRESULT TqvdGovUtilsX::PosStr(BSTR aSubText, BSTR aText, int32_t* aResult) {
  // The text to look for comes first and the text to search second. The position is returned as
  // the worker gives it, so neither its base nor its value for "not found" is altered here.
  return SafeCall([&] { *aResult = FqvdGovMainUtils->PosStr(FromBStr(aSubText), FromBStr(aText)); });
}
HRESULT TqvdGovUtilsX::GetTempDir(BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->GetTempDir()); }, aResult);
}
HRESULT TqvdGovUtilsX::BrowseDialog(BSTR aTitle, int32_t aFlag, BSTR* aResult) {
  // No lock is held while the worker runs, so even a call that waits for a user would leave the
  // log switch and the error list available to other threads.
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->BrowseDialog(FromBStr(aTitle), aFlag)); },
                  aResult);
}
HRESULT TqvdGovUtilsX::EncodeBase64(BSTR aText, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->EncodeBase64(FromBStr(aText))); }, aResult);
}
HRESULT TqvdGovUtilsX::DecodeBase64(BSTR aText, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->DecodeBase64(FromBStr(aText))); }, aResult);
}
HRESULT TqvdGovUtilsX::HashSha1(BSTR aString, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->HashSha1(FromBStr(aString))); }, aResult);
}
HRESULT TqvdGovUtilsX::GetXMLNamespace(BSTR aXml, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->GetXMLNamespace(FromBStr(aXml))); }, aResult);
}
HRESULT TqvdGovUtilsX::LoadFromFileCached(BSTR aFilename, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->LoadFromFileCached(FromBStr(aFilename))); },
                  aResult);
}
HRESULT TqvdGovUtilsX::isXmlUTF8(BSTR aXml, VARIANT_BOOL* aResult) {
  return SafeCall([&] { *aResult = ToVariantBool(FqvdGovMainUtils->isXmlUTF8(FromBStr(aXml))); });
}
HRESULT TqvdGovUtilsX::PreAddXPathCache(BSTR aXml) {
  // Acts on the same worker that serves XPathSelectSingleNode and XPathSelectNodes, so whatever it
  // keeps belongs to this object and is not shared through this class with other instances.
  return SafeCall([&] { FqvdGovMainUtils->PreAddXPathCache(FromBStr(aXml)); });
}
HRESULT TqvdGovUtilsX::RemovePreAddedXPathCache(BSTR aXml) {
  return SafeCall([&] { FqvdGovMainUtils->RemovePreAddedXPathCache(FromBStr(aXml)); });
}
HRESULT TqvdGovUtilsX::LoadFromFileUTF8(BSTR aFilename, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->LoadFromFileUTF8(FromBStr(aFilename))); },
                  aResult);
}
HRESULT TqvdGovUtilsX::DecodeBase64EmuladorSAT(BSTR aText, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->DecodeBase64EmuladorSAT(FromBStr(aText))); },
                  aResult);
}
HRESULT TqvdGovUtilsX::RegexIsMatch(BSTR aPattern, BSTR aString, VARIANT_BOOL* aResult) {
  // All the regex members take the pattern first and the text second. Both are BSTR, so a swap
  // would compile without a word and just give wrong matches.
  return SafeCall([&] {
    *aResult = ToVariantBool(FqvdGovMainUtils->RegexIsMatch(FromBStr(aPattern), FromBStr(aString)));
  });
}
HRESULT TqvdGovUtilsX::RegexMatch(BSTR aPattern, BSTR aString, BSTR* aResult) {
  // The result is text alone, with no flag beside it; a client that must tell "no match" from an
  // empty match has RegexIsMatch for that.
  return SafeCall(
      [&] { *aResult = ToBStr(FqvdGovMainUtils->RegexMatch(FromBStr(aPattern), FromBStr(aString))); },
      aResult);
}
HRESULT TqvdGovUtilsX::RegexMatchInsensitive(BSTR aPattern, BSTR aString, BSTR* aResult) {
  return SafeCall(
      [&] {
        *aResult = ToBStr(FqvdGovMainUtils->RegexMatchInsensitive(FromBStr(aPattern), FromBStr(aString)));
      },
      aResult);
}
HRESULT TqvdGovUtilsX::RegexMatchInsensitiveMultiline(BSTR aPattern, BSTR aString, BSTR* aResult) {
  return SafeCall(
      [&] {
        *aResult =
            ToBStr(FqvdGovMainUtils->RegexMatchInsensitiveMultiline(FromBStr(aPattern), FromBStr(aString)));
      },
      aResult);
}
HRESULT TqvdGovUtilsX::RegexIsMatchInsensitive(BSTR aPattern, BSTR aString, VARIANT_BOOL* aResult) {
  // Differs from RegexIsMatch only in the worker method it calls; the letter case rule is applied
  // there and neither argument is changed here.
  return SafeCall([&] {
    *aResult =
        ToVariantBool(FqvdGovMainUtils->RegexIsMatchInsensitive(FromBStr(aPattern), FromBStr(aString)));
  });
}
HRESULT TqvdGovUtilsX::SaveToFileUtf8(BSTR aContent, BSTR aFilename) {
  return SafeCall([&] { FqvdGovMainUtils->SaveToFileUtf8(FromBStr(aContent), FromBStr(aFilename)); });
}
HRESULT TqvdGovUtilsX::InstallCertificate(BSTR aFilename, BSTR aPassword) {
  return SafeCall([&] { FqvdGovMainUtils->InstallCertificate(FromBStr(aFilename), FromBStr(aPassword)); });
}
HRESULT TqvdGovUtilsX::DownloadFile(BSTR aUrlResource, BSTR aPathDestiny, VARIANT_BOOL* aResult) {
  // There are two ways to fail: the worker may return false, which gives VARIANT_FALSE with a
  // successful HRESULT, or throw, which gives a failing HRESULT. A client has to look at both.
  return SafeCall([&] {
    *aResult = ToVariantBool(FqvdGovMainUtils->DownloadFile(FromBStr(aUrlResource), FromBStr(aPathDestiny)));
  });
}
HRESULT TqvdGovUtilsX::UnZipFile(BSTR aArchiveName, BSTR aPathDestiny, VARIANT_BOOL* aResult) {
  // Reports like DownloadFile: a false from the worker is a result, an exception is an error.
  return SafeCall([&] {
    *aResult = ToVariantBool(FqvdGovMainUtils->UnZipFile(FromBStr(aArchiveName), FromBStr(aPathDestiny)));
  });
}
HRESULT TqvdGovUtilsX::HashSha1Base64(BSTR aString, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->HashSha1Base64(FromBStr(aString))); }, aResult);
}
HRESULT TqvdGovUtilsX::CompressBase64Gz(BSTR aText, BSTR* aResult) {
  return SafeCall([&] { *aResult = ToBStr(FqvdGovMainUtils->CompressBase64Gz(FromBStr(aText))); }, aResult);
}

} // namespace qvd::gov
