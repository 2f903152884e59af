// qvd transport (private): text and file helpers shared by the certificate holder and the XML signer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qvd/transport/qvdCertificate.h"

namespace qvd::certtext {

/// Outcome of one file-existence attempt reported to WaitForFile's observer.
enum TFileAttempt { faFound, faMissing, faError };

/// True when aPath exists, asked up to three times 1000 ms apart; aObserver hears each attempt (1-based).
bool WaitForFile(const std::string& aPath,
                 const std::function<void(int aAttempt, TFileAttempt aOutcome, const std::string& aError)>&
                     aObserver = {});
/// Reads a whole file; throws std::runtime_error when it cannot.
std::string ReadWholeFile(const std::string& aPath);
/// Replaces every occurrence of aFrom (ignoring ASCII case when aIgnoreCase).
std::string ReplaceAll(std::string aText, const std::string& aFrom, const std::string& aTo, bool aIgnoreCase);
std::string Trim(const std::string& aText);
std::string UpperAscii(std::string aText);
/// Whether aText contains aSub, ignoring ASCII case.
bool ContainsText(const std::string& aText, const std::string& aSub);
bool SameText(const std::string& aLeft, const std::string& aRight);
/// Splits at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string& aText);
/// The value of the first "Name=Value" line for aName (exact name); empty when absent (aFound says which).
std::string PairValue(const std::vector<std::string>& aLines, const std::string& aName,
                      bool* aFound = nullptr);
/// Whether aValue names a certificate whose common name is aCertName: equal, or equal after the name passes
/// through Windows-1252 and back, or (aUtf8Too) after its Windows-1252 bytes are read as UTF-8.
bool CommonNameMatches(const std::string& aValue, const std::string& aCertName, bool aUtf8Too);
/// Valid-to earlier than now.
bool IsExpired(const TqvdCertificate& aCertificate);

} // namespace qvd::certtext
