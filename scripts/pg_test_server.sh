#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests of the shared ledger.
#
#   pg_test_server.sh start STATE_DIR    initdb into a new temporary folder and start it
#   pg_test_server.sh stop STATE_DIR     stop it and remove its folder
#   pg_test_server.sh kill STATE_DIR     stop it at once, as a crash would (-m immediate)
#   pg_test_server.sh restart STATE_DIR  start it again after a kill, same port and data
#
# The server listens on 127.0.0.1 and on a Unix socket inside its folder, on a free
# port, and never anywhere else. PostgreSQL refuses to run as root, so as root (CI) the
# server runs as the unprivileged user "nobody". STATE_DIR/server.env tells the tests
# where it is: its folder, port, the superuser (trusted on the Unix socket only) and a
# role "station" that must log in over TCP with its password (scram-sha-256), which
# the tests hand to libpq through a password file, as a factory would. The roles are
# those README.md's setup makes: "korvane_owner" owns the ledger's databases, and
# "station" gets its rights only as a member of "korvane_station", so the tests prove
# that those grants suffice.
set -euo pipefail

cmd=${1:-}
state=${2:-}
if [ -z "$cmd" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop|kill|restart STATE_DIR" >&2
  exit 2
fi

PG_BIN=${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}
if [ -z "$PG_BIN" ] || [ ! -x "$PG_BIN/initdb" ]; then
  echo "PostgreSQL server programs not found (install the Debian package postgresql)" >&2
  exit 1
fi

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

load_state() {
  if [ ! -f "$state/server.env" ]; then
    echo "no server recorded in $state" >&2
    exit 1
  fi
  # shellcheck disable=SC1091
  . "$state/server.env"
}

start_server() {
  as_server_user "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 30 start >/dev/null
}

case "$cmd" in
start)
  mkdir -p "$state"
  if [ -f "$state/server.env" ]; then
    # A server left behind by an earlier run that could not clean up.
    "$0" stop "$state" || true
  fi
  PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/korvane-pg.XXXXXX")
  if [ "$(id -u)" -eq 0 ]; then chown nobody "$PG_DIR"; fi
  as_server_user "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres -E UTF8 --no-locale \
    --auth-local=trust --auth-host=scram-sha-256 >"$PG_DIR/initdb.log" 2>&1
  password=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  for attempt in $(seq 1 20); do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    as_server_user tee -a "$PG_DIR/data/postgresql.conf" >/dev/null <<CONF
port = $port
listen_addresses = '127.0.0.1'
unix_socket_directories = '$PG_DIR'
fsync = off
shared_buffers = 16MB
max_connections = 60
CONF
    PG_PORT=$port
    if start_server; then
      break
    fi
    if [ "$attempt" -eq 20 ]; then
      cat "$PG_DIR/server.log" >&2
      exit 1
    fi
  done
  "$PG_BIN/psql" -X -q -h "$PG_DIR" -p "$PG_PORT" -U postgres -d postgres -v ON_ERROR_STOP=1 \
    -c "SET password_encryption = 'scram-sha-256'" \
    -c "CREATE ROLE korvane_owner NOLOGIN" \
    -c "CREATE ROLE korvane_station NOLOGIN" \
    -c "CREATE ROLE station LOGIN PASSWORD '$password' IN ROLE korvane_station" >/dev/null
  cat >"$state/server.env" <<ENV
PG_DIR=$PG_DIR
PG_PORT=$PG_PORT
PG_SUPERUSER=postgres
PG_STATION_USER=station
PG_STATION_PASSWORD=$password
ENV
  echo "PostgreSQL test server on 127.0.0.1:$PG_PORT and $PG_DIR (state in $state)"
  ;;
stop)
  load_state
  as_server_user "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$PG_DIR"
  rm -f "$state/server.env"
  echo "PostgreSQL test server stopped"
  ;;
kill)
  load_state
  as_server_user "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null
  ;;
restart)
  load_state
  start_server
  ;;
*)
  echo "unknown command: $cmd" >&2
  exit 2
  ;;
esac
