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
    nohup "$server_bin" --dev --listen 127.0.0.1:8787 --data "$data_dir" >>"$data_dir/server.log" 2>&1 &
    for _ in $(seq 50); do
      curl -s -o /dev/null --max-time 1 http://127.0.0.1:8787/auth/providers && break
      sleep 0.1
    done
    # The first start creates a demo account and prints its e-mail and password.
    grep -m1 -A2 'demo account' "$data_dir/server.log" || true
  fi
fi

exec build/default/src/app/sorvel "$@"
