// qvd NFCom model: the PostgreSQL text with which a host loads a dataset tree from tables (one table per
// dataset, named like it) and stores it back. Only text is produced: nothing is run, no connection is made.
//
// Values of the current record are written as literals that read back unchanged under both settings of
// standard_conforming_strings: each quote is doubled and each backslash leaves the plain literal for an
// escape-string literal holding it ('a'||E'\\'||'b'). Table names are written in double quotes (an inner
// double quote doubled); column names are the field names, unquoted.
//
// Trust: the select lists (Fields, Relationships), the condition (Filter) and the order (Order) are raw SQL
// written into the statements exactly as the host gives them. They must come from the host's own code, never
// from outside input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvd/nfcom/qvdNFComApi.h"
#include "qvd/foundation/qvdTextFiles.h"
#include "qvd/nfcom/qvdXsdNFComUtils_DataSets.h"

namespace qvd::nfcom {

class TqvdNFComCustomXsdDataset;

enum TqvdNFComSQLOperation : int32_t { soSelect = 0, soInsert = 1, soUpdate = 2, soDelete = 3 };

/// What the load statements read. Owns its two lists, including lists handed to SetFields and
/// SetRelationships (the list it held before is freed).
class TqvdNFComConvertSQLOptions {
public:
  TqvdNFComConvertSQLOptions();
  virtual ~TqvdNFComConvertSQLOptions();
  TqvdNFComConvertSQLOptions(const TqvdNFComConvertSQLOptions&) = delete;
  TqvdNFComConvertSQLOptions& operator=(const TqvdNFComConvertSQLOptions&) = delete;

  /// Select list of the main query, one item per line (raw SQL); empty: every field of the starting dataset.
  ::qvd::TqvdStringList& Fields() const { return *FFields; }
  void SetFields(std::unique_ptr<::qvd::TqvdStringList> aValue);
  /// One detail sub-query per line: a dataset name, or name=select list (raw SQL).
  ::qvd::TqvdStringList& Relationships() const { return *FRelationships; }
  void SetRelationships(std::unique_ptr<::qvd::TqvdStringList> aValue);

  /// Row limit; 0 or less: none.
  int32_t Limit = 0;
  /// Row offset, written only with a limit.
  int32_t Start = 0;
  /// Condition of the main query (raw SQL), or the argument list in function mode.
  std::string Filter;
  /// Order-by list (raw SQL).
  std::string Order;
  /// The main query calls a function named like the starting table instead of reading the table.
  bool IsFunction = false;

private:
  std::unique_ptr<::qvd::TqvdStringList> FFields;
  std::unique_ptr<::qvd::TqvdStringList> FRelationships;
};

class QVD_NFCOM_API TqvdNFComSQLFactory {
public:
  TqvdNFComSQLFactory();
  virtual ~TqvdNFComSQLFactory();
  TqvdNFComSQLFactory(const TqvdNFComSQLFactory&) = delete;
  TqvdNFComSQLFactory& operator=(const TqvdNFComSQLFactory&) = delete;

  /// The options (not owned); EqvdXSDNFComException "Opções de conversão de SQL estão vazias" when none.
  TqvdNFComConvertSQLOptions& GetOptions() const;
  void SetOptions(TqvdNFComConvertSQLOptions* aValue) { FOptions = aValue; }
  /// The main query of the last GetLoadQueries.
  const std::string& GetMainQuery() const { return FMainQuery; }
  /// The sub-queries of the last GetLoadQueries, one "dataset=statement" line each.
  const ::qvd::TqvdStringList& GetSubQueries() const { return FSubQueries; }

  /// Empties MainQuery and SubQueries, then writes the load statements of aXsdDS: the main query on its
  /// second dataset (the first after the principal one) and, in function mode, no sub-queries.
  /// EqvdXSDNFComException "Não foi encontrado o dataset para geração de SQL" for fewer than two datasets.
  virtual void GetLoadQueries(TqvdNFComCustomXsdDataset& aXsdDS);
  /// The INSERT (no HANDLE, or HANDLE 0) or UPDATE (WHERE HANDLE = n) of the current record of aDataset,
  /// followed by CR LF; for an associative dataset an INSERT of the pair unless it exists. A non-associative
  /// dataset without a field named HANDLE fails with the dataset's field-not-found error.
  virtual std::string GetSaveQuery(TQvdXSDNFComClientDataSet& aDataset);
  /// The DELETE of the current record of aDataset followed by CR LF; empty when its handle is not above 0.
  virtual std::string GetDeleteQuery(TQvdXSDNFComClientDataSet& aDataset, const std::string& aMainTable);

  /// The literal that stores aField's text (see the file comment); NULL for an empty dateTime or integer
  /// field of the schema.
  static std::string ValueLiteral(::qvd::TqvdField& aField);

  /// "LEFT JOIN d ON d.HANDLE=aTable.HANDLE" for every generated dataset d after the main one that is not
  /// bidirectional, blank-separated. aTable is SQL the host hands in: it and every dataset name must be a
  /// plain name ([A-Za-z_][A-Za-z0-9_.]*), else EqvdNFComCheckParamsException.
  static std::string LoadJoins(const std::string& aTable, const TqvdNFComCustomXsdDataset& aTree);

protected:
  static std::string LoadTable(const TQvdXSDNFComClientDataSet& aDataset) { return aDataset.Name(); }
  /// Every "XSDDS_ID" (in any case) becomes "HANDLE".
  static std::string ProcessaFieldName(const std::string& aFieldName);
  static bool IsBidirecional(const TQvdXSDNFComClientDataSet& aDataset,
                             const TqvdNFComCustomXsdDataset& aTree);
  /// The items of the operation joined with ","; aValues (when given) receives the value of each item.
  static std::string LoadQueryFields(TQvdXSDNFComClientDataSet& aDataset, TqvdNFComSQLOperation aOperation,
                                     std::vector<std::string>* aValues = nullptr);
  static std::string LoadAllFields(TQvdXSDNFComClientDataSet& aDataset,
                                   const TqvdNFComCustomXsdDataset& aTree);
  static TQvdXSDNFComClientDataSet& GetStartingDS(const TqvdNFComCustomXsdDataset& aTree);

private:
  static std::vector<std::string> QueryItems(TQvdXSDNFComClientDataSet& aDataset,
                                             TqvdNFComSQLOperation aOperation,
                                             std::vector<std::string>* aValues);

  TqvdNFComConvertSQLOptions* FOptions = nullptr;
  std::string FMainQuery;
  ::qvd::TqvdStringList FSubQueries;
};

} // namespace qvd::nfcom
