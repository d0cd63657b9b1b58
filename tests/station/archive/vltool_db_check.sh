#!/bin/sh
# vltool db against a fresh data folder: the file holds the five tables (as the sqlite3 shell
# sees them), is private, and lists, restricts and searches demo studies.
set -eu
vltool="$1"
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT

"$vltool" db --data "$d" init
schema=$(sqlite3 "$d/VlArchive.sqlite" .schema)
for t in Doctor Patient Inv Record MessageRec; do
  echo "$schema" | grep -q "\"$t\" (ID INTEGER PRIMARY KEY AUTOINCREMENT" || { echo "table $t missing"; echo "$schema"; exit 1; }
done
mode=$(stat -c %a "$d/VlArchive.sqlite")
[ "$mode" = 600 ] || { echo "file mode $mode"; exit 1; }

# A count that is not a whole number is refused with a message naming it.
if "$vltool" db --data "$d" demo-fill 12abc >"$d/out" 2>&1; then echo "demo-fill took 12abc"; exit 1; fi
grep -q '12abc' "$d/out" || { echo "no clear error:"; cat "$d/out"; exit 1; }
"$vltool" db --data "$d" demo-fill 300 | grep -q "added 300 records"
[ "$("$vltool" db --data "$d" list | wc -l)" = 300 ] || { echo "list is not complete"; exit 1; }
# "%" in the folder name is the character itself: every listed file lies in that folder.
folder="$d/demo/Mail%box/"
in=$("$vltool" db --data "$d" list --path "$folder" | wc -l)
out=$("$vltool" db --data "$d" list --path "$folder" | grep -Fvc "$folder" || true)
[ "$in" -gt 0 ] && [ "$out" = 0 ] || { echo "folder restriction: $in rows, $out outside"; exit 1; }
# A lower-case Cyrillic search finds upper-case names.
"$vltool" db --data "$d" list --filter "иванов" | grep -q "ИВАНОВ" || { echo "search failed"; exit 1; }

# A data folder the user may not write: the error names the file and the real reason. Root writes
# regardless of permission bits, so as root the command runs as "nobody" (skipped when it cannot).
ro="$d/ro"
mkdir "$ro"
chmod 555 "$ro"
chmod 755 "$d"
as=""
[ "$(id -u)" = 0 ] && as="setpriv --reuid=65534 --regid=65534 --clear-groups"
if [ -z "$as" ] || $as true 2>/dev/null; then
  if $as "$vltool" db --data "$ro" init >"$d/out" 2>&1; then echo "init in a read-only folder succeeded"; exit 1; fi
  grep -q "$ro/VlArchive.sqlite.*Permission denied" "$d/out" || { echo "unclear error:"; cat "$d/out"; exit 1; }
fi
echo "vltool db: ok"
