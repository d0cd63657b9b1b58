#include "station/archive/ArchiveSchema.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station/archive/ArchiveModel.h"
#include "station/archive/ArchiveStatement.h"

namespace vl {

namespace {

const char* ColumnDecl(const char* aTable, const char* aColumn, const QString*) {
  // File names compare exactly: Linux file systems tell letter cases apart.
  if (std::strcmp(aTable, "Record") == 0 && std::strcmp(aColumn, "FileName") == 0)
    return "TEXT COLLATE BINARY DEFAULT ''";
  // Other texts compare without regard to the case of ASCII letters.
  return "TEXT COLLATE NOCASE DEFAULT ''";
}
const char* ColumnDecl(const char*, const char*, const std::int32_t*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const std::int64_t*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const std::uint64_t*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const bool*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const QDate*) { return "TEXT DEFAULT ''"; }
const char* ColumnDecl(const char*, const char*, const QDateTime*) { return "TEXT DEFAULT ''"; }

struct TColumnDef {
  std::string Name;
  std::string Decl;
};

template <class T>
std::vector<TColumnDef> ModelColumns() {
  std::vector<TColumnDef> out;
  const T row{};
  T::Columns(row, [&](const char* aName, const auto& aValue) {
    out.push_back({aName, ColumnDecl(T::TableName, aName, &aValue)});
  });
  return out;
}

// Every reference column of the model, by the table it points to. A table's id sequence must
// stay above every id that a row still refers to, so that a new row never inherits the messages,
// studies or patients of a deleted one.
struct TReference {
  const char* Target;
  const char* Table;
  const char* Column;
};
constexpr TReference cReferences[] = {
    {"Doctor", "Patient", "Doctor"}, {"Doctor", "Inv", "Doctor"}, {"Patient", "Inv", "Patient"},
    {"Inv", "Record", "Inv"},        {"Record", "MessageRec", "Rec"},
};

// Indexes for the lookups and joins of the operations. The file-name index has an explicit
// collation so exact comparisons use it even in a file whose column was made without one.
constexpr const char* cIndexes[] = {
    "CREATE INDEX IF NOT EXISTS \"Patient_Doctor\" ON \"Patient\" (\"Doctor\")",
    "CREATE INDEX IF NOT EXISTS \"Patient_Name\" ON \"Patient\" (\"Name\")",
    "CREATE INDEX IF NOT EXISTS \"Doctor_DoctorName\" ON \"Doctor\" (\"DoctorName\")",
    "CREATE INDEX IF NOT EXISTS \"Inv_Patient\" ON \"Inv\" (\"Patient\")",
    "CREATE INDEX IF NOT EXISTS \"Inv_Doctor\" ON \"Inv\" (\"Doctor\")",
    "CREATE INDEX IF NOT EXISTS \"Record_Inv\" ON \"Record\" (\"Inv\")",
    "CREATE INDEX IF NOT EXISTS \"Record_FileName\" ON \"Record\" (\"FileName\" COLLATE BINARY)",
    "CREATE INDEX IF NOT EXISTS \"Record_RecN\" ON \"Record\" (\"RecN\")",
    "CREATE INDEX IF NOT EXISTS \"Record_Registration\" ON \"Record\" (\"Registration\")",
    "CREATE INDEX IF NOT EXISTS \"MessageRec_Rec\" ON \"MessageRec\" (\"Rec\", \"Draft\")",
    "CREATE INDEX IF NOT EXISTS \"MessageRec_RecN\" ON \"MessageRec\" (\"RecN\")",
};

// SQL names compare without regard to the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first column of the statement's first row, or none.
std::optional<std::int64_t> FirstInt(TArchiveConnection& aDb, const std::string& aSql, const char* aValue = nullptr) {
  TStatement st(aDb, aSql);
  if (aValue) st.BindUtf8(1, aValue);
  if (!st.Step()) return std::nullopt;
  return st.Int64(0);
}

template <class T>
void EnsureTable(TArchiveConnection& aDb) {
  const std::string table = T::TableName;
  const std::vector<TColumnDef> model = ModelColumns<T>();
  auto createSql = [&](const std::string& aName, const std::vector<std::string>& aExtra) {
    std::string sql = "CREATE TABLE " + QuoteId(aName) + " (ID INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& c : model) sql += ", " + QuoteId(c.Name) + " " + c.Decl;
    for (const auto& e : aExtra) sql += ", " + QuoteId(e);  // kept as they are, without a type
    return sql + ")";
  };

  std::optional<std::string> existing;
  {
    TStatement st(aDb, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    st.BindUtf8(1, table);
    if (st.Step()) existing = st.Text(0).toStdString();
  }
  if (!existing) {
    aDb.Exec(createSql(table, {}));
    return;
  }

  std::vector<std::string> names;
  {
    TStatement st(aDb, "SELECT name FROM pragma_table_info(?)");
    st.BindUtf8(1, table);
    while (st.Step()) names.push_back(st.Text(0).toStdString());
  }
  auto has = [&](std::string_view aName) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, aName); });
  };
  // A file of an older version: add what it lacks; existing rows take the column's default.
  for (const auto& c : model)
    if (!has(c.Name)) {
      aDb.Exec("ALTER TABLE " + QuoteId(table) + " ADD COLUMN " + QuoteId(c.Name) + " " + c.Decl);
      names.push_back(c.Name);
    }

  std::string upper = *existing;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper.find("AUTOINCREMENT") != std::string::npos) return;

  // A table made without AUTOINCREMENT hands the id of a deleted newest row to the next insert.
  // Rebuild it with never-reused ids, keeping every row, id and column (also unknown ones).
  std::vector<std::string> extra;
  for (const auto& n : names) {
    const bool known = SameName(n, "ID") || std::any_of(model.begin(), model.end(), [&](const TColumnDef& c) {
                         return SameName(c.Name, n);
                       });
    if (!known) extra.push_back(n);
  }
  const std::string temp = table + "__upgrade";
  aDb.Exec("DROP TABLE IF EXISTS " + QuoteId(temp));
  aDb.Exec(createSql(temp, extra));
  std::string cols;
  for (const auto& c : model) cols += ", " + QuoteId(c.Name);
  for (const auto& e : extra) cols += ", " + QuoteId(e);
  const std::string sourceId = has("ID") ? "\"ID\"" : "rowid";
  aDb.Exec("INSERT INTO " + QuoteId(temp) + " (ID" + cols + ") SELECT " + sourceId + cols + " FROM " +
           QuoteId(table));
  aDb.Exec("DROP TABLE " + QuoteId(table));
  aDb.Exec("ALTER TABLE " + QuoteId(temp) + " RENAME TO " + QuoteId(table));
}

void SeedSequence(TArchiveConnection& aDb, const char* aTarget) {
  std::int64_t highest = FirstInt(aDb, "SELECT MAX(ID) FROM " + QuoteId(aTarget)).value_or(0);
  for (const auto& ref : cReferences)
    if (std::strcmp(ref.Target, aTarget) == 0)
      highest = std::max(
          highest, FirstInt(aDb, "SELECT MAX(" + QuoteId(ref.Column) + ") FROM " + QuoteId(ref.Table)).value_or(0));
  const std::optional<std::int64_t> seq = FirstInt(aDb, "SELECT seq FROM sqlite_sequence WHERE name = ?", aTarget);
  if (seq && *seq >= highest) return;
  TStatement st(aDb, seq ? "UPDATE sqlite_sequence SET seq = ?1 WHERE name = ?2"
                         : "INSERT INTO sqlite_sequence (name, seq) VALUES (?2, ?1)");
  st.Bind(1, highest);
  st.BindUtf8(2, aTarget);
  st.Run();
}

template <class... T>
void EnsureTables(TArchiveConnection& aDb) {
  (EnsureTable<T>(aDb), ...);
  for (const char* sql : cIndexes) aDb.Exec(sql);
  (SeedSequence(aDb, T::TableName), ...);
}

}  // namespace

void EnsureArchiveSchema(TArchiveConnection& aDb) {
  aDb.Exec("BEGIN IMMEDIATE");
  try {
    EnsureTables<TDoctor, TPatient, TInv, TRecord, TMessageRec>(aDb);
    aDb.Exec("COMMIT");
  } catch (...) {
    aDb.ExecQuietly("ROLLBACK");
    throw;
  }
}

}  // namespace vl
