// The SQL emitter: load statements of a tree, save and delete statements of one record.
#include "qvd/nfcom/qvdXsdNFComCustomDataset_Sql.h"

#include <algorithm>

#include "qvd/foundation/qvdStrUtils.h"
#include "qvd/nfcom/qvdXsdNFComCustomDataset.h"
#include "qvd/nfcom/qvdXsdNFComUtils.h"
#include "qvdXsdNFComCustomDataset_Internal.h"

namespace qvd::nfcom {

namespace {

// The separator goes before each item except the first, so an empty list gives an empty text and a
// single item stands alone.
std::string Join(const std::vector<std::string>& aItems, const std::string& aSeparator) {
  std::string text;
  for (size_t i = 0; i < aItems.size(); ++i)
    text += (i ? aSeparator : std::string()) + aItems[i];
  return text;
}

std::string Table(const TQvdXSDNFComClientDataSet& aDataset) {
  return PG_Quote(aDataset.Name(), "\"");
}

} // namespace

// ---- options

TqvdNFComConvertSQLOptions::TqvdNFComConvertSQLOptions()
    : FFields(std::make_unique<::qvd::TqvdStringList>()),
      FRelationships(std::make_unique<::qvd::TqvdStringList>()) {}

TqvdNFComConvertSQLOptions::~TqvdNFComConvertSQLOptions() = default;

// Takes ownership of the list. A null argument installs an empty list, which keeps the pointer
// non-null just as the constructor does.
void TqvdNFComConvertSQLOptions::SetFields(std::unique_ptr<::qvd::TqvdStringList> aValue) {
  FFields = aValue ? std::move(aValue) : std::make_unique<::qvd::TqvdStringList>();
}

void TqvdNFComConvertSQLOptions::SetRelationships(std::unique_ptr<::qvd::TqvdStringList> aValue) {
  FRelationships = aValue ? std::move(aValue) : std::make_unique<::qvd::TqvdStringList>();
}

// ---- factory

TqvdNFComSQLFactory::TqvdNFComSQLFactory() = default;
TqvdNFComSQLFactory::~TqvdNFComSQLFactory() = default;

// The options must be assigned before queries are generated; GetLoadQueries reaches them through
// here and fails with this exception otherwise.
TqvdNFComConvertSQLOptions& TqvdNFComSQLFactory::GetOptions() const {
  if (!FOptions)
    throw EqvdXSDNFComException("Opções de conversão de SQL estão vazias");
  return *FOptions;
}

// Replaces each occurrence of the tree's key name, in whatever case, with the column name used in
// the database: "xsdds_id" becomes "HANDLE" and "XSDDS_ID_item" becomes "HANDLE_item".
std::string TqvdNFComSQLFactory::ProcessaFieldName(const std::string& aFieldName) {
  static const std::string handleId = "XSDDS_ID";
  std::string name = aFieldName;
  // The bound is written as a sum because the sizes are unsigned: name.size() - handleId.size()
  // would wrap around for names shorter than eight characters.
  for (size_t at = 0; at + handleId.size() <= name.size();) {
    if (Win1252SameText(std::string_view(name).substr(at, handleId.size()), handleId)) {
      name.replace(at, handleId.size(), "HANDLE");
      // Six is the length of "HANDLE", so the scan resumes right after the inserted text.
      at += 6;
    } else {
      ++at;
    }
  }
  return name;
}

std::string TqvdNFComSQLFactory::ValueLiteral(::qvd::TqvdField& aField) {
  const std::string text = aField.AsString();
  // Only fields that carry an XSD type can become NULL here. Blank text under "xs:integer" or
  // "xs:dateTime" gives NULL, since an empty literal is no valid number or timestamp, while blank
  // text under "xs:string" stays a quoted literal.
  if (auto* xml = dynamic_cast<IqvdXSDNFComField*>(&aField)) {
    const std::string type = xml->GetXsdType();
    if ((type.find(":dateTime") != std::string::npos || type.find(":integer") != std::string::npos) &&
        Trim(text).empty())
      return "NULL";
  }
  // Backslashes move into escape-string literals, so no plain literal ever holds one: the text reads back the
  // same whether the server treats backslashes in plain literals as escapes or not.
  std::string literal = "'";
  // Each backslash closes the current literal and opens an escape string that starts with the
  // doubled backslash. The text a\b'c comes out as 'a'||E'\\b''c'; the doubled quote is valid in
  // both kinds of literal.
  for (char c : text) {
    if (c == '\'')
      literal += "''";
    else if (c == '\\')
      literal += "'||E'\\\\";
    else
      literal += c;
  }
  return literal + "'";
}

bool TqvdNFComSQLFactory::IsBidirecional(const TQvdXSDNFComClientDataSet& aDataset,
                                         const TqvdNFComCustomXsdDataset& aTree) {
  if (aDataset.Associativo())
    return true;
  const TQvdXSDNFComClientDataSet* principal = aTree.GetDsPrincipal();
  if (!principal)
    return false;
  // The link field is looked up by the principal dataset's name. When there is no such field the
  // cast yields null and the answer is false.
  auto* link = dynamic_cast<TQvdNFComFieldLink*>(aDataset.FindField(principal->Name()));
  return link && link->Bidirecional();
}

std::string TqvdNFComSQLFactory::LoadQueryFields(TQvdXSDNFComClientDataSet& aDataset,
                                                 TqvdNFComSQLOperation aOperation,
                                                 std::vector<std::string>* aValues) {
  return Join(QueryItems(aDataset, aOperation, aValues), ",");
}

std::vector<std::string> TqvdNFComSQLFactory::QueryItems(TQvdXSDNFComClientDataSet& aDataset,
                                                         TqvdNFComSQLOperation aOperation,
                                                         std::vector<std::string>* aValues) {
  // Items and values stay parallel: every skip happens before either push, so position i in one
  // list belongs to position i in the other. GetSaveQuery relies on this when it removes a column
  // together with its value.
  if (aValues)
    aValues->clear();
  std::vector<std::string> items;
  for (size_t i = 0; i < aDataset.FieldCount(); ++i) {
    ::qvd::TqvdField& field = aDataset.Fields(i);
    if (dynamic_cast<TQvdNFComFieldLink*>(&field))
      continue;
    // A handle field yields a column only when it is linked to an associative dataset; handle
    // fields with no link or with another kind of link are left out of every statement.
    if (auto* handle = dynamic_cast<TQvdNFComHandleField*>(&field))
      if (!handle->DataSetLink() || !handle->DataSetLink()->Associativo())
        continue;
    std::string item;
    std::string value;
    switch (aOperation) {
    case soSelect:
      item = Table(aDataset) + "." + field.FieldName();
      value = item;
      break;
    case soInsert:
      item = ProcessaFieldName(field.FieldName());
      // The test runs on the converted name. A column that is exactly HANDLE gets DEFAULT so that
      // the server assigns the key. In an associative dataset, a column such as HANDLE_item gets
      // the parameter :HANDLE_item, to be bound by whoever runs the statement. Other columns get
      // the field's own value as a literal.
      if (Win1252ContainsText(item, "HANDLE") && (aDataset.Associativo() || Win1252SameText(item, "HANDLE")))
        value = Win1252SameText(item, "HANDLE") ? "DEFAULT" : ":" + item;
      else
        value = ValueLiteral(field);
      break;
    case soUpdate:
      // The key selects the row in the WHERE clause of GetSaveQuery, so it is kept out of the SET
      // list.
      if (Win1252SameText(field.FieldName(), "HANDLE"))
        continue;
      value = ValueLiteral(field);
      item = field.FieldName() + "=" + value;
      break;
    case soDelete:
      continue;
    }
    items.push_back(item);
    if (aValues)
      aValues->push_back(value);
  }
  return items;
}

std::string TqvdNFComSQLFactory::LoadAllFields(TQvdXSDNFComClientDataSet& aDataset,
                                               const TqvdNFComCustomXsdDataset& aTree) {
  if (IsBidirecional(aDataset, aTree))
    return {};
  std::string fields = LoadQueryFields(aDataset, soSelect);
  if (!fields.empty() && fields.back() == ',')
    fields.pop_back();
  return fields;
}

TQvdXSDNFComClientDataSet& TqvdNFComSQLFactory::GetStartingDS(const TqvdNFComCustomXsdDataset& aTree) {
  const TqvdXsdNFComDatasetList& list = aTree.GetDataSetList();
  // The starting dataset is the one at position 1, so the list needs at least two entries;
  // position 0 is never used as the source of the main query.
  if (list.Count() <= 1)
    throw EqvdXSDNFComException("Não foi encontrado o dataset para geração de SQL");
  return list.GetItems(1);
}

void TqvdNFComSQLFactory::GetLoadQueries(TqvdNFComCustomXsdDataset& aXsdDS) {
  // Both results are emptied before anything below can throw, so a failed call does not leave the
  // queries of an earlier one behind.
  FMainQuery.clear();
  FSubQueries.Lines.clear();
  TqvdNFComConvertSQLOptions& options = GetOptions();
  TQvdXSDNFComClientDataSet& starting = GetStartingDS(aXsdDS);

  // An explicit field list in the options takes precedence; the columns are gathered from the
  // starting dataset only when that list is empty.
  std::string fields = options.Fields().Text();
  if (fields.empty())
    fields = LoadAllFields(starting, aXsdDS);
  const std::string table = LoadTable(starting);
  std::string condition;
  // For a function the filter is its argument list and goes between the parentheses as it stands;
  // for a table it becomes the WHERE clause.
  if (options.IsFunction)
    condition = options.Filter;
  else if (!options.Filter.empty())
    condition = "WHERE " + options.Filter;
  // Start counts only together with a positive limit: Start 20 and Limit 10 give "OFFSET 20 LIMIT
  // 10", while Limit 0 drops the offset as well and returns all rows.
  const std::string paging = options.Limit > 0 ? "OFFSET " + std::to_string(options.Start) + " LIMIT " +
                                                     std::to_string(options.Limit)
                                               : std::string();
  const std::string order = options.Order.empty() ? std::string() : "ORDER BY " + options.Order;

  if (options.IsFunction) {
    FMainQuery = Trim("SELECT " + table + "(" + condition + ") as " + fields + " " + order + " " + paging);
    // A function call has no detail queries, so the sub-query list stays empty as cleared above.
    return;
  }
  FMainQuery = Trim("SELECT " + fields + " FROM " + PG_Quote(table, "\"") + " " + condition + " " + order +
                    " " + paging);

  // Each line is a dataset name with an optional column list after the first "=": "item=a,b"
  // selects a,b and plain "item" selects *. Names that match no dataset are skipped.
  for (const std::string& line : options.Relationships().Lines) {
    const size_t equals = line.find('=');
    const std::string name = equals == std::string::npos ? line : line.substr(0, equals);
    const std::string select = equals == std::string::npos ? "*" : line.substr(equals + 1);
    TQvdXSDNFComClientDataSet* detail = aXsdDS.GetDataSetByName(name);
    if (!detail)
      continue;
    std::string query;
    if (!detail->AssociationName().empty()) {
      // An association that names no dataset of the tree has nothing to join through: no sub-query.
      TQvdXSDNFComClientDataSet* association = aXsdDS.GetDataSetByName(detail->AssociationName());
      if (!association)
        continue;
      query = "SELECT * FROM " + Table(*detail) + " WHERE handle IN (SELECT handle_" + detail->Name() +
              " FROM " + PG_Quote(association->AssociationName(), "\"") + " WHERE handle_" +
              association->MasterName() + " = :MASTER_HANDLE)";
    } else if (!detail->MasterName().empty()) {
      // The detail's index field is compared with the master's key, so this form works only when
      // IndexFieldNames holds a single column.
      query = "SELECT " + select + " FROM " + Table(*detail) + " WHERE " + detail->IndexFieldNames() +
              " = :MASTER_HANDLE";
    } else {
      continue;
    }
    // The query text itself contains "=", so a reader of these lines must split at the first one
    // only.
    FSubQueries.Lines.push_back(detail->Name() + "=" + query);
  }
}

std::string TqvdNFComSQLFactory::GetSaveQuery(TQvdXSDNFComClientDataSet& aDataset) {
  std::vector<std::string> values;
  std::vector<std::string> columns = QueryItems(aDataset, soInsert, &values);
  const std::string table = Table(aDataset);
  std::string statement;
  if (aDataset.Associativo()) {
    // DEFAULT is accepted in a VALUES list but not in a SELECT list or a comparison, which is
    // where the associative form puts its values. The key column and its value are therefore
    // removed, the value first, because erasing the column invalidates the iterator that gives the
    // offset.
    auto handle = std::find_if(columns.begin(), columns.end(),
                               [](const std::string& aColumn) { return Win1252SameText(aColumn, "HANDLE"); });
    if (handle != columns.end()) {
      values.erase(values.begin() + (handle - columns.begin()));
      columns.erase(handle);
    }
    std::vector<std::string> conditions;
    for (size_t i = 0; i < columns.size(); ++i)
      conditions.push_back(columns[i] + "=" + values[i]);
    // The row is inserted only when no row with the same column values exists, so saving the same
    // pair twice does not duplicate it. In that case nothing is inserted and RETURNING yields no
    // row.
    statement = "INSERT INTO " + table + " (" + Join(columns, ",") + ") SELECT " + Join(values, ",") +
                " WHERE NOT EXISTS (SELECT handle FROM " + table + " WHERE " + Join(conditions, " AND ") +
                ") RETURNING HANDLE;";
  } else {
    ::qvd::TqvdField& handle = aDataset.FieldByName("HANDLE");
    // A null or zero handle marks a record not yet stored: 0 leads to an INSERT that returns the
    // new key, 15 to an UPDATE ending in "WHERE HANDLE = 15;". The update builds its own column
    // list because the one gathered above is shaped for inserting.
    if (!handle.IsNull() && handle.AsInteger() != 0)
      statement = "UPDATE " + table + " SET " + LoadQueryFields(aDataset, soUpdate) +
                  " WHERE HANDLE = " + std::to_string(handle.AsInteger()) + ";";
    else
      statement = "INSERT INTO " + table + " (" + Join(columns, ",") + ") VALUES (" + Join(values, ",") +
                  ") RETURNING HANDLE;";
  }
  return statement + "\r\n";
}

std::string TqvdNFComSQLFactory::GetDeleteQuery(TQvdXSDNFComClientDataSet& aDataset,
                                                const std::string& aMainTable) {
  std::string condition;
  if (aDataset.Associativo()) {
    // An associative dataset is cleared by its master, not record by record: main table "nota"
    // gives "HANDLE_nota = :HANDLE_nota", which removes all links of that master.
    condition = "HANDLE_" + aMainTable + " = :HANDLE_" + aMainTable;
  } else {
    const int32_t handle = aDataset.FieldByName("handle").AsInteger();
    // A record without a positive key has no stored row to remove, so the result is empty and
    // callers must be ready for that.
    if (handle <= 0)
      return {};
    condition = "HANDLE = " + std::to_string(handle);
  }
  return "DELETE FROM " + Table(aDataset) + " WHERE " + condition + ";\r\n";
}

} // namespace qvd::nfcom

namespace qvd::nfcom {

namespace {

// The joins are written unquoted, as every other statement of the emitter, so a name must not be able to
// change what the statement does.
std::string NomeSql(const std::string& aNome) {
  const auto inicial = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto seguinte = [&](char c) { return inicial(c) || c == '.' || (c >= '0' && c <= '9'); };
  // The empty test comes first because the next two read the first character and step past it.
  // "public.item" and "_a1" pass; "1item", "a b" and names with accented letters throw.
  if (aNome.empty() || !inicial(aNome[0]) || !std::all_of(aNome.begin() + 1, aNome.end(), seguinte))
    throw EqvdXSDNFComException("Nome inválido para SQL: \"" + aNome + "\".");
  return aNome;
}

} // namespace

std::string TqvdNFComSQLFactory::LoadJoins(const std::string& aTable,
                                           const TqvdNFComCustomXsdDataset& aTree) {
  // Called only for its check: the name is repeated in every ON clause below, so an unacceptable
  // one stops the work before any join is built.
  NomeSql(aTable);
  const TqvdXsdNFComDatasetList& lista = aTree.GetDataSetList();
  std::vector<std::string> joins;
  // Position 0 is left out, as in GetStartingDS. Datasets that IsBidirecional accepts get no join
  // either.
  for (int32_t i = 1; i < lista.Count(); ++i) {
    const TQvdXSDNFComClientDataSet& ds = lista.GetItems(i);
    if (IsBidirecional(ds, aTree))
      continue;
    const std::string nome = NomeSql(LoadTable(ds));
    // With aTable "nota" and a dataset table "item" this gives "LEFT JOIN item ON
    // item.HANDLE=nota.HANDLE"; the left join keeps rows of nota that have no match.
    joins.push_back("LEFT JOIN " + nome + " ON " + nome + ".HANDLE=" + aTable + ".HANDLE");
  }
  return PG_DelimitedText(joins, " ", "");
}

} // namespace qvd::nfcom
