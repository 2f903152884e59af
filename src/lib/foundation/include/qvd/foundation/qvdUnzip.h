// qvd foundation: extracting a ZIP archive.
#pragma once

#include <string>

namespace qvd {

/// Extracts every entry of aArchiveName under aPathDestiny, keeping the archive's relative paths (backslashes
/// read as separators) and creating sub-folders as needed; existing files are overwritten. An entry whose
/// name is absolute or climbs out with ".." makes the whole archive refused before anything is written.
/// True when everything succeeded, False on any error (never throws).
bool UnZipFile(const std::string& aArchiveName, const std::string& aPathDestiny);

} // namespace qvd
