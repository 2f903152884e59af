// qvd foundation: the report data-source JSON, both directions. The one place this text form is defined:
// an array of table objects {"Name", "Items"}, each record an array of field entries
// {"Name","Value","Size","Type":"string"} followed by the detail table objects of that master row
// ({"Name","Items","Type":"dataset","IndexFieldNames","MasterFields"}).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "qvd/foundation/qvdDataSet.h"

namespace qvd {

/// Writes the tables of aList that are not details of another listed table, each with its details nested in
/// the master rows. A table without rows still gets one record of empty values. Compact JSON; inside strings
/// only NUL, '"', '/' and '\' are escaped, every other character (line breaks, non-ASCII) is written as it
/// is. An empty list gives the empty text, not "[]". Moves the cursor of every table it visits past its end.
std::string DataSourcesToJson(std::span<TqvdDataSource* const> aList);

/// Rebuilds the tables of aJson as string-field datasets, one data source each, masters before their details,
/// details linked through "IndexFieldNames" and "MasterFields". Field structure comes from each table's first
/// record (fields end up in reverse order of the entries); a "Size" of 0 gives a field of unlimited length.
/// Accepts raw control characters inside strings as well as every JSON escape. An empty text gives an empty
/// list. Throws EqvdDataSetException for a text that is not an array of table objects with records, an
/// invalid table or field name, or a record entry naming no field of its table.
std::unique_ptr<TqvdDataSourceList> JsonToDataSources(std::string_view aJson);

} // namespace qvd
