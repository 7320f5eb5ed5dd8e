#!/usr/bin/env bash
# scripts/make_keys on the sample configuration: the secret_key is made once (16 bytes,
# owner-only), written into a configuration that has none and kept across runs; a key of the
# configuration's own stays; and lm_server initialises its database with the result.
set -euo pipefail
root=$1
server=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

config=$tmp/config.json
sed "s|@ROOT@/run|$tmp|g; s|@ROOT@|$root|g" "$root/config/config.json" > "$config"
grep -q '"secret_key": ""' "$config" || fail "the sample has a secret_key of its own"

"$root/scripts/make_keys" "$tmp" "$config" >/dev/null
key=$(cat "$tmp/secret_key")
[[ "$key" =~ ^[A-Za-z0-9_-]{16}$ ]] || fail "secret_key is not 16 plain characters: '$key'"
[ "$(stat -c %a "$tmp/secret_key")" = 600 ] || fail "secret_key is not owner-only"
[ "$(stat -c %a "$tmp/admin_token_key.pem")" = 600 ] || fail "the token key is not owner-only"
grep -q "\"secret_key\": \"$key\"" "$config" || fail "the configuration did not get the key"

# Kept: a second run changes nothing, and a fresh copy of the sample gets the same key.
"$root/scripts/make_keys" "$tmp" "$config" >/dev/null
[ "$(cat "$tmp/secret_key")" = "$key" ] || fail "the key changed on the second run"
sed "s|@ROOT@/run|$tmp|g; s|@ROOT@|$root|g" "$root/config/config.json" > "$tmp/again.json"
"$root/scripts/make_keys" "$tmp" "$tmp/again.json" >/dev/null
grep -q "\"secret_key\": \"$key\"" "$tmp/again.json" || fail "a new configuration did not get the kept key"

# A configuration's own key stays.
sed 's|"secret_key": "[^"]*"|"secret_key": "0123456789abcdef"|' "$config" > "$tmp/own.json"
"$root/scripts/make_keys" "$tmp" "$tmp/own.json" >/dev/null
grep -q '"secret_key": "0123456789abcdef"' "$tmp/own.json" || fail "the configuration's own key was replaced"

# lm_server takes the configuration (a secret_key of another length is refused at load).
out=$(cd "$tmp" && LM_ADMIN_PASSWORD=Adm1n-secret-pw "$server" --config "$config" --init --yes --adminid admin \
  </dev/null 2>&1) || fail "lm_server --init failed: $out"
grep -q "初始化数据库成功完成" <<<"$out" || fail "lm_server --init did not finish: $out"
echo "make_keys: ok"
