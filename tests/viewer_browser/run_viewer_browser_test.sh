#!/usr/bin/env bash
# Browser test of the table viewer against the viewer-protocol server.
#   run_viewer_browser_test.sh <viewer_test_server> <source folder> <npm cache folder> <output folder>
# Installs the viewer's npm packages into the cache folder once (later runs reuse them) and
# runs headless Chromium through playwright-core. Exits 77 (skipped) when node, the npm
# packages or Chromium cannot be had; then it says why.
set -uo pipefail
server_bin=$1 src=$2 cache=$3 out=$4
skip() { echo "SKIPPED: $*"; exit 77; }

chromium=${LM_CHROMIUM:-/usr/bin/chromium}
command -v node >/dev/null && command -v npm >/dev/null || skip "node and npm are not installed"
[ -x "$chromium" ] || skip "Chromium is not installed at $chromium (run scripts/setup)"

packages=(@finos/perspective@1.9.4 @finos/perspective-viewer@1.9.4 @finos/perspective-viewer-datagrid@1.9.4
          playwright-core@1.66.0)
mkdir -p "$cache" "$out"
(
  flock 9
  if [ "$(cat "$cache/installed" 2>/dev/null)" != "${packages[*]}" ]; then
    echo "installing ${packages[*]} into $cache"
    rm -f "$cache/installed"
    timeout 300 npm install --prefix "$cache" --save-exact --no-audit --no-fund --loglevel=error "${packages[@]}" \
      && echo "${packages[*]}" > "$cache/installed"
  fi
) 9>"$cache/.lock"
[ "$(cat "$cache/installed" 2>/dev/null)" = "${packages[*]}" ] || skip "npm packages could not be installed (no registry?)"

log=$out/server.log
"$server_bin" "$src/page.html" "$cache/node_modules" >"$log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null' EXIT
ports=""
for _ in $(seq 100); do
  ports=$(grep -m1 '^ports ' "$log" 2>/dev/null) && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ports" ] || { echo "FAIL: test server did not start"; cat "$log"; exit 1; }
read -r _ http_port _ <<<"$ports"

NODE_PATH=$cache/node_modules timeout 120 node "$src/drive_viewer.js" "http://127.0.0.1:$http_port/" "$chromium" "$out"
rc=$?
# The server must also end cleanly (sanitizer reports make it fail).
kill "$server_pid" 2>/dev/null
wait "$server_pid"
server_rc=$?
trap - EXIT
if [ $rc -eq 0 ] && [ $server_rc -ne 0 ]; then
  echo "FAIL: test server exited with $server_rc"
  rc=1
fi
[ $rc -eq 0 ] || { echo "test server output:"; cat "$log"; }
exit $rc
