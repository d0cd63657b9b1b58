#pragma once
// Reading and inserting whole rows of the model. The statements and the order of their values
// come from each row class's Columns() list; the row id is always the first column read.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "station/archive/ArchiveModel.h"
#include "station/archive/ArchiveStatement.h"

namespace vl {

// The quoted names of T's columns in stored order, without ID, separated by ", ".
template <class T>
std::string ColumnList() {
  std::string out;
  const T row{};
  T::Columns(row, [&](const char* aName, const auto&) {
    if (!out.empty()) out += ", ";
    out += QuoteId(aName);
  });
  return out;
}

// "SELECT ID, <columns> FROM <table>", to which a caller adds its conditions.
template <class T>
const std::string& SelectSql() {
  static const std::string sql = "SELECT ID, " + ColumnList<T>() + " FROM " + QuoteId(T::TableName);
  return sql;
}

template <class T>
const std::string& InsertSql() {
  static const std::string sql = [] {
    std::string values;
    const T row{};
    T::Columns(row, [&](const char*, const auto&) { values += values.empty() ? "?" : ", ?"; });
    return "INSERT INTO " + QuoteId(T::TableName) + " (" + ColumnList<T>() + ") VALUES (" + values + ")";
  }();
  return sql;
}

// The current row of a statement made from SelectSql<T>().
template <class T>
T ReadRow(const TStatement& aStmt) {
  T row;
  row.ID = aStmt.Int64(0);
  int col = 1;
  T::Columns(row, [&](const char*, auto& aValue) { aStmt.Read(col++, aValue); });
  return row;
}

template <class T>
std::vector<T> ReadRows(TStatement& aStmt) {
  std::vector<T> rows;
  while (aStmt.Step()) rows.push_back(ReadRow<T>(aStmt));
  return rows;
}

template <class T>
std::optional<T> ReadFirst(TStatement& aStmt) {
  if (!aStmt.Step()) return std::nullopt;
  return ReadRow<T>(aStmt);
}

// The rows of T that aCondition (the statement's text after the column list) keeps, with aValues
// bound to its parameters in order.
template <class T, class... V>
std::vector<T> SelectRows(TArchiveConnection& aDb, const std::string& aCondition, const V&... aValues) {
  TStatement st(aDb, SelectSql<T>() + aCondition);
  st.BindAll(aValues...);
  return ReadRows<T>(st);
}

template <class T, class... V>
std::optional<T> SelectFirst(TArchiveConnection& aDb, const std::string& aCondition, const V&... aValues) {
  TStatement st(aDb, SelectSql<T>() + aCondition);
  st.BindAll(aValues...);
  return ReadFirst<T>(st);
}

// Inserts every column of aRow and sets aRow.ID to the new id, which it also returns.
template <class T>
TID InsertRow(TArchiveConnection& aDb, T& aRow) {
  TStatement st(aDb, InsertSql<T>());
  int index = 1;
  T::Columns(std::as_const(aRow), [&](const char*, const auto& aValue) { st.Bind(index++, aValue); });
  st.Run();
  aRow.ID = st.LastInsertId();
  return aRow.ID;
}

}  // namespace vl
