#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the tests: a temporary initdb folder, reachable only
# through a Unix socket in that folder, run by the unprivileged "postgres" user when this runs
# as root (PostgreSQL refuses to run as root).
#
#   scripts/pg-cluster.sh start STATE   starts one; STATE is a file that then holds the
#                                       connection's parameters (host=…&port=…&user=…)
#   scripts/pg-cluster.sh restart STATE stops it (fast: sessions are ended) and starts it again
#   scripts/pg-cluster.sh stop STATE    stops it and removes its folder and STATE
set -euo pipefail

command=${1:-}
state=${2:-}
if [[ -z "$command" || -z "$state" ]]; then
  echo "usage: $0 start|restart|stop STATE-FILE" >&2
  exit 2
fi

bin=${SORVEL_PG_BIN:-/usr/lib/postgresql/15/bin}
port=5432
user=sorvel

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(runuser -u postgres --)
fi

stop_cluster() {
  local dir=$1
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

start_server() {
  local dir=$1
  # Durability is not what the tests look at; fsync off keeps creating databases quick.
  "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
    -o "-k $dir -p $port -c listen_addresses= -c max_connections=400 -c fsync=off \
        -c synchronous_commit=off -c full_page_writes=off" >/dev/null
}

case "$command" in
start)
  # A cluster a crashed run left behind goes first.
  if [ -f "$state" ]; then
    old=$(sed -n 's/^host=\([^&]*\)&.*/\1/p' "$state")
    [ -n "$old" ] && stop_cluster "$old"
    rm -f "$state"
  fi
  dir=$(mktemp -d /tmp/sorvel-pg.XXXXXX)
  if ((${#as_owner[@]})); then
    chown postgres: "$dir"
  fi
  "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U "$user" -A trust -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
  start_server "$dir" || { cat "$dir/server.log" >&2; stop_cluster "$dir"; exit 1; }
  mkdir -p "$(dirname "$state")"
  echo "host=$dir&port=$port&user=$user" >"$state"
  echo "PostgreSQL test cluster in $dir"
  ;;
restart)
  dir=$(sed -n 's/^host=\([^&]*\)&.*/\1/p' "$state")
  "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  start_server "$dir" || { cat "$dir/server.log" >&2; exit 1; }
  ;;
stop)
  if [ -f "$state" ]; then
    dir=$(sed -n 's/^host=\([^&]*\)&.*/\1/p' "$state")
    [ -n "$dir" ] && stop_cluster "$dir"
    rm -f "$state"
  fi
  ;;
*)
  echo "usage: $0 start|restart|stop STATE-FILE" >&2
  exit 2
  ;;
esac
