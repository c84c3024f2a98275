#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests of the shared ledger.
#
#   pg_test_server.sh start STATE_DIR [--tls]
#                                        initdb into a new temporary folder and start it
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
# those docs/shared-ledger.md's setup makes: "korvane_owner" owns the ledger's databases, and
# "station" gets its rights only as a member of "korvane_station", so the tests prove
# that those grants suffice.
#
# With --tls the server takes TLS connections (ssl = on) with a certificate for 127.0.0.1
# from a certificate authority made for this server alone, with the openssl command. The
# CA's certificate is STATE_DIR/tls/root.crt (what a station names in sslrootcert=);
# STATE_DIR/tls/other-root.crt is another CA's, one the server's certificate does not come
# from; STATE_DIR/tls/client.crt and client.key a client certificate for the station role
# from the first CA, which the server checks when a client sends it. Their paths are in
# server.env as PG_TLS_ROOT_CERT, PG_TLS_OTHER_ROOT_CERT, PG_TLS_CLIENT_CERT and PG_TLS_CLIENT_KEY.
set -euo pipefail

cmd=${1:-}
state=${2:-}
tls=""
if [ "${3:-}" = --tls ]; then tls=yes; fi
if [ -z "$cmd" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop|kill|restart STATE_DIR [--tls]" >&2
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

# A CA, a server certificate it signed for 127.0.0.1 (by address: the tests connect with
# host=127.0.0.1) and a client certificate for the role "station", plus an unrelated CA,
# in $1. Short-lived: they serve one test run.
make_certificates() {
  local dir=$1
  mkdir -p "$dir"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  local name
  for name in root other-root; do
    openssl req -x509 "${ec[@]}" -keyout "$dir/$name.key" -out "$dir/$name.crt" -days 7 \
      -subj "/CN=Korvane test $name CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  done
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1" >"$dir/server.ext"
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=clientAuth" >"$dir/client.ext"
  local cn
  for name in server client; do
    cn=127.0.0.1
    if [ "$name" = client ]; then cn=station; fi
    openssl req -new "${ec[@]}" -keyout "$dir/$name.key" -out "$dir/$name.csr" -subj "/CN=$cn" 2>/dev/null
    openssl x509 -req -in "$dir/$name.csr" -CA "$dir/root.crt" -CAkey "$dir/root.key" -CAcreateserial \
      -out "$dir/$name.crt" -days 7 -extfile "$dir/$name.ext" 2>/dev/null
    rm -f "$dir/$name.csr" "$dir/$name.ext"
  done
  rm -f "$dir/root.srl"
  # libpq refuses a client key that others may read.
  chmod 600 "$dir/client.key"
}

# The server's certificate and key into its data folder, readable by the server's user
# alone (PostgreSQL refuses a key others may read), the CA it checks client certificates
# against, and TLS switched on.
enable_tls() {
  local certs=$1 data=$PG_DIR/data
  cp "$certs/server.crt" "$certs/server.key" "$certs/root.crt" "$data/"
  chmod 600 "$data/server.key"
  if [ "$(id -u)" -eq 0 ]; then chown nobody "$data/server.crt" "$data/server.key" "$data/root.crt"; fi
  as_server_user tee -a "$data/postgresql.conf" >/dev/null <<CONF
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
ssl_ca_file = 'root.crt'
CONF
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
  if [ -n "$tls" ]; then
    rm -rf "$state/tls"
    make_certificates "$state/tls"
    enable_tls "$state/tls"
  fi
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
  if [ -n "$tls" ]; then
    printf '%s\n' "PG_TLS_ROOT_CERT=$state/tls/root.crt" "PG_TLS_OTHER_ROOT_CERT=$state/tls/other-root.crt" \
      "PG_TLS_CLIENT_CERT=$state/tls/client.crt" "PG_TLS_CLIENT_KEY=$state/tls/client.key" >>"$state/server.env"
  fi
  echo "PostgreSQL test server on 127.0.0.1:$PG_PORT and $PG_DIR (state in $state)"
  ;;
stop)
  load_state
  as_server_user "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$PG_DIR"
  rm -f "$state/server.env"
  rm -rf "$state/tls"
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
