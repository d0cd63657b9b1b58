#!/bin/sh
# vltool accounts and archives against a fresh user: the stored layout (AD00001 onward), a
# password that is stored neither in clear nor as its hex or base64 and reads back, and reads as
# empty once the key file is gone; the fetcher's folder joins the archive list last and is never
# saved there; a second entry for a folder is refused; a damaged settings file is refused by name.
set -eu
vltool="$1"
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
export VELSTRAND_REGISTRY_DIR="$d/registry" XDG_CONFIG_HOME="$d/config" XDG_RUNTIME_DIR="$d"
unset DBUS_SESSION_BUS_ADDRESS
fail() { echo "$*"; exit 1; }
defs='Software\Brantel\VelstrandFetcher\FetcherDefs'
pass='Pa55-wörd'

printf '%s\n' "$pass" | "$vltool" accounts add --path "$d/mail/" --protocol 1 --server imap.example.org \
  --port 993 --user doc --enable --pass-stdin >/dev/null
"$vltool" accounts add --path "$d/mail2" --protocol 2 >/dev/null
"$vltool" reg list HKCU "$defs" >"$d/keys"
[ "$(cat "$d/keys")" = "$(printf 'AD00001\\\nAD00002\\')" ] || { cat "$d/keys"; fail "subkeys"; }
"$vltool" reg list HKCU "$defs\\AD00001" >"$d/values"
grep -q "^Protocol	REG_DWORD	1$" "$d/values" || fail "Protocol: $(cat "$d/values")"
grep -q "^Enable	REG_DWORD	1$" "$d/values" || fail "Enable"
grep -q "^Port	REG_SZ	993$" "$d/values" || fail "Port"
stored=$("$vltool" reg query HKCU "$defs\\AD00001" Pass)
[ -n "$stored" ] || fail "no stored password"
hex=$(printf '%s' "$pass" | od -An -tx1 | tr -d ' \n')
b64=$(printf '%s' "$pass" | base64)
for form in "$pass" "$hex" "$(echo "$hex" | tr a-f A-F)" "$b64"; do
  echo "$stored" | grep -qiF "$form" && fail "the stored password shows the form $form"
done
grep -qF "$pass" "$d/registry/HKCU.reg" && fail "the password is in the store file"
[ "$(stat -c %a "$XDG_CONFIG_HOME/Velstrand/fetcher-password.key")" = 600 ] || fail "key file mode"
"$vltool" accounts list >"$d/list" 2>&1
grep -q "^1	AD00001	1	1	imap.example.org	993	doc	set	1	0	$d/mail/$" "$d/list" || { cat "$d/list"; fail "list"; }
grep -qF "$pass" "$d/list" && fail "the list shows the password"

# The station's view: its own archive, then the fetcher's folders; saving keeps them out.
"$vltool" archives add "$d/main" --title Main >/dev/null
"$vltool" archives list >"$d/arch"
[ "$(cut -f2 "$d/arch" | tr '\n' ' ')" = "Main FetcherTitle FetcherTitle " ] || { cat "$d/arch"; fail "archives"; }
if "$vltool" archives add "$d/mail" >"$d/out" 2>&1; then fail "a second entry for the fetcher's folder"; fi
grep -q "listed already" "$d/out" || { cat "$d/out"; fail "no clear refusal"; }
if "$vltool" archives remove 2 >"$d/out" 2>&1; then fail "a fetcher folder was removed"; fi
# Only the station's archive is stored, numbered by its position behind the two fetcher folders.
"$vltool" reg list HKCU 'SOFTWARE\Brantel\Velstrand\ArchDefs' >"$d/arch-keys"
[ "$(cat "$d/arch-keys")" = 'AD00003\' ] || { cat "$d/arch-keys"; fail "station keys"; }
[ "$("$vltool" reg query HKCU 'SOFTWARE\Brantel\Velstrand\ArchDefs\AD00003' Path)" = "$d/main/" ] || fail "path"

# Without the key file the password reads as empty, and the log line names the account only.
rm "$XDG_CONFIG_HOME/Velstrand/fetcher-password.key"
"$vltool" accounts list >"$d/list" 2>"$d/log"
grep -q "^1	AD00001	.*	empty (unreadable)	" "$d/list" || { cat "$d/list"; fail "after removing the key"; }
grep -q "AD00001.*reads as empty" "$d/log" || { cat "$d/log"; fail "no log line"; }
grep -qF "$stored" "$d/log" && fail "the log shows the stored value"
"$vltool" accounts remove 1
[ "$("$vltool" reg list HKCU "$defs")" = 'AD00001\' ] || fail "remove"
# A settings file with one damaged byte: every command of both refuses, naming the file, and the
# file stays as it was (nothing set aside, nothing started anew).
store="$d/registry/HKCU.reg"
sed -i '2s/^key/kez/' "$store"
cp "$store" "$d/damaged"
for args in "accounts list" "archives list" "archives add $d/other" "accounts remove 1"; do
  if "$vltool" $args >"$d/out" 2>&1; then fail "$args: exit 0 over a damaged settings file"; fi
  grep -qF "settings file $store cannot be read" "$d/out" || { cat "$d/out"; fail "$args: the file is not named"; }
done
cmp -s "$store" "$d/damaged" || fail "the damaged file was changed"
[ "$(ls "$d/registry" | grep -c corrupt)" = 0 ] || fail "the damaged file was set aside"
echo "vltool accounts and archives: ok"
