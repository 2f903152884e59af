// qvd transport (private): certificate-name and file helpers shared by the certificate holder and the XML
// signer (the general text helpers are the foundation's, qvdStrUtils.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qvd/foundation/qvdStrUtils.h"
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
/// The value of the first "Name=Value" line for aName (exact name); empty when absent (aFound says which).
std::string PairValue(const std::vector<std::string>& aLines, const std::string& aName,
                      bool* aFound = nullptr);
/// Whether aValue names a certificate whose common name is aCertName: equal, or equal after the name passes
/// through Windows-1252 and back, or (aUtf8Too) after its Windows-1252 bytes are read as UTF-8.
bool CommonNameMatches(const std::string& aValue, const std::string& aCertName, bool aUtf8Too);
/// The certificates of aAll that a selection names. By hash when aUseHash and aHash is not all zero: the
/// first certificate with that MD5 hash. When that finds none, by name: with aCn, every certificate whose
/// common name without its quotes matches *aCn (CommonNameMatches with aUtf8Too); without, every one whose
/// common name matches aName (CommonNameMatches without the UTF-8 reading).
std::vector<TqvdCertificate> SelectByHashOrName(const std::vector<TqvdCertificate>& aAll, bool aUseHash,
                                                const TqvdCertificateHash& aHash, const std::string* aCn,
                                                const std::string& aName, bool aUtf8Too);
/// What a certificate load read, as one comparable text. A loaded certificate is used again only while the
/// configuration gives the same text: a PFX file by its path, its password and the file now at the path
/// (device, inode, size and times, so a renewed certificate copied over the old one is read again); a PFX
/// stream by its bytes and password; a store certificate by the configured name, the store and the hash
/// selection.
std::string FileSourceKey(const std::string& aPath, const std::string& aPassword);
std::string StreamSourceKey(const std::string& aBytes, const std::string& aPassword);
std::string StoreSourceKey(const std::string& aName, uint16_t aStore, bool aUseHash,
                           const TqvdCertificateHash& aHash);
/// Valid-to earlier than now.
bool IsExpired(const TqvdCertificate& aCertificate);

} // namespace qvd::certtext
