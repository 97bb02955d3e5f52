#!/usr/bin/env bash
# Installs what is missing, builds Sorvel and starts it. A local sorvel-server (the app's
# default server) is started first when one is not already listening on its default address.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/build-env.sh
cmake --preset default >/dev/null
cmake --build --preset default --target sorvel $( [ -f server/CMakeLists.txt ] && echo sorvel-server )

server_bin=build/default/server/sorvel-server
if [ -x "$server_bin" ]; then
  data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/sorvel-server"
  mkdir -p "$data_dir"
  if ! curl -s -o /dev/null --max-time 2 http://127.0.0.1:8787/auth/providers; then
    echo "Starting sorvel-server on 127.0.0.1:8787 (data in $data_dir, log in $data_dir/server.log)"
    # A first start (no database yet) creates a demo account and writes its e-mail and password
    # to the log before it answers; only this start's part of the log is searched.
    first_start=$([ -f "$data_dir/sorvel.db" ] && echo no || echo yes)
    log_start=$(( $(stat -c %s "$data_dir/server.log" 2>/dev/null || echo 0) + 1 ))
    nohup "$server_bin" --dev --listen 127.0.0.1:8787 --data "$data_dir" >>"$data_dir/server.log" 2>&1 &
    server_pid=$!
    demo_lines() { tail -c +"$log_start" "$data_dir/server.log" | grep -m1 -A2 'demo account' || true; }
    for _ in $(seq 100); do
      if curl -s -o /dev/null --max-time 1 http://127.0.0.1:8787/auth/providers &&
        { [ "$first_start" = no ] || [ -n "$(demo_lines)" ]; }; then
        break
      fi
      kill -0 "$server_pid" 2>/dev/null || { echo "sorvel-server stopped; see $data_dir/server.log"; break; }
      sleep 0.1
    done
    [ "$first_start" = no ] || demo_lines
  fi
fi

exec build/default/src/app/sorvel "$@"
