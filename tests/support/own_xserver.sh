#!/usr/bin/env bash
# Runs a command on an X server of its own. Xvfb picks a free display number itself (-displayfd), so
# no other test or program can take it. The command takes this script's place, and the server's
# death signal ends the server with the command, however it ends; the server's output goes to a
# file, so that it holds no pipe of the caller's. The server never resets: it would refuse the
# connections made while it resets after its last client left.
#
#   own_xserver.sh command [arguments...]
set -euo pipefail
dir="$(mktemp -d "${TMPDIR:-/tmp}/own_xserver.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
setpriv --pdeathsig KILL -- Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 </dev/null &
xvfb=$!
for _ in $(seq 600); do
  [ "$(wc -l <"$dir/display")" -ge 1 ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
number="$(head -n 1 "$dir/display")"
if [ -z "$number" ]; then
  echo "own_xserver.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  kill -KILL "$xvfb" 2>/dev/null || true
  exit 1
fi
rm -rf "$dir"
trap - EXIT
DISPLAY=":$number" exec "$@"
