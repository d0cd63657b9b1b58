#pragma once
// The tables of the archive file, derived from the row classes' Columns() lists, and the upgrade
// of a file made by an older version.

namespace vl {

class TArchiveConnection;

// In one transaction: creates every missing table, adds every missing column (existing rows take
// its default), rebuilds a table made without never-reused ids (keeping every row, id and column,
// also columns it does not know), creates the lookup indexes and lifts each id sequence above every
// id that a row still refers to. Errors raise EArchiveDbError; nothing of a failed run remains.
void EnsureArchiveSchema(TArchiveConnection& aDb);

}  // namespace vl
