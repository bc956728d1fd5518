#!/usr/bin/env bash
# A fabric of three switches on this machine: a three-member etcd cluster with TLS (a CA
# and certificates made by openssl in a temporary folder), three olkd-sim daemons on it,
# the sample configuration applied on one with distribution on and committed, shown on
# the others, `olkd-role fabric`, a change on one while another is refused, its commit
# reaching every switch. Everything runs on loopback, on free ports, in the temporary
# folder, and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in etcd etcdctl openssl; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is needed (Debian: etcd-server, etcd-client, openssl;" \
             "scripts/test.sh --packages-only installs them)" >&2
        exit 1
    fi
done

# olkd-role and olkd-sim built (the default build, or the folder OLKD_BUILD_DIR names).
source scripts/demo-build.sh

tmp=$(mktemp -d "${TMPDIR:-/tmp}/olkd-fabric-demo.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT

# A port nothing listens on, and that this script has not handed out yet.
taken=" "
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        if [[ $taken != *" $port "* ]] && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            taken+="$port "
            echo "$port"
            return
        fi
    done
}

echo "== certificates: a CA, the members' (127.0.0.1), the switches' client certificate"
(
    cd "$tmp"
    umask 077
    ec=ec_paramgen_curve:prime256v1
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth,clientAuth\n' >server.ext
    printf 'extendedKeyUsage=clientAuth\n' >client.ext
    openssl req -x509 -newkey ec -pkeyopt "$ec" -nodes -keyout ca.key -out ca.crt -days 1 \
        -subj "/CN=olkd fabric demo CA" 2>/dev/null
    for name in server client; do
        openssl req -newkey ec -pkeyopt "$ec" -nodes -keyout "$name.key" -out "$name.csr" \
            -subj "/CN=olkd fabric demo $name" 2>/dev/null
        openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 \
            -extfile "$name.ext" -out "$name.crt" 2>/dev/null
    done
)

echo "== starting three etcd members"
clients=() initial=""
peers=()
for m in 0 1 2; do
    clients[m]=https://127.0.0.1:$(free_port)
    peers[m]=http://127.0.0.1:$(free_port)
    initial+="${initial:+,}m$m=${peers[m]}"
done
for m in 0 1 2; do
    etcd --name "m$m" --data-dir "$tmp/m$m" \
        --listen-client-urls "${clients[m]}" --advertise-client-urls "${clients[m]}" \
        --listen-peer-urls "${peers[m]}" --initial-advertise-peer-urls "${peers[m]}" \
        --initial-cluster "$initial" --initial-cluster-state new \
        --initial-cluster-token "olkd-fabric-demo-$$" \
        --cert-file "$tmp/server.crt" --key-file "$tmp/server.key" \
        --trusted-ca-file "$tmp/ca.crt" --client-cert-auth \
        --logger zap --log-outputs stderr --log-level warn 2>"$tmp/m$m.log" &
    pids+=($!)
done
endpoints=$(IFS=,; echo "${clients[*]}")
for _ in $(seq 100); do
    if etcdctl --endpoints "$endpoints" --cacert "$tmp/ca.crt" --cert "$tmp/client.crt" \
        --key "$tmp/client.key" endpoint health >/dev/null 2>&1; then
        break
    fi
    sleep 0.2
done

echo "== starting switches s1, s2 and s3"
for n in 1 2 3; do
    mkfifo "$tmp/ready-s$n"
    "$olkd_sim" --socket "$tmp/s$n.sock" --state "$tmp/s$n.db" --ready-fd 3 \
        --switch "s$n" --fabric "$endpoints" --fabric-prefix /olkd-demo/ \
        --fabric-ca "$tmp/ca.crt" --fabric-cert "$tmp/client.crt" --fabric-key "$tmp/client.key" \
        3>"$tmp/ready-s$n" 2>"$tmp/s$n.log" &
    pids+=($!)
    if ! read -r ready <"$tmp/ready-s$n" || [[ $ready != READY=1 ]]; then
        cat "$tmp/s$n.log" >&2
        echo "switch s$n did not start" >&2
        exit 1
    fi
done

# Shows a command on a switch, then runs it; a refusal shows its exit status.
on() {
    local switch=$1
    shift
    echo
    echo "[$switch] \$ olkd-role $*"
    OLKD_SOCKET=$tmp/$switch.sock OLKD_SESSION=demo-$switch "$olkd_role" "$@" ||
        echo "(exit status $?)"
}
# Waits until `olkd-role show` on switch $1 has a line $2 (its watch applies what another
# switch committed).
await_line() {
    for _ in $(seq 100); do
        OLKD_SOCKET=$tmp/$1.sock "$olkd_role" show | grep -qxF -- "$2" && return
        sleep 0.05
    done
}

on s1 distribution on
on s1 -f examples/roles.conf
on s1 commit
await_line s2 "role netops"
await_line s3 "role netops"
on s2 show
on s3 show netops
on s3 fabric
on s1 rule add netops 60 permit command-group show interface
on s2 role create ops-readonly
on s1 commit
await_line s3 "  rule 60: permit command-group show interface"
on s3 show netops
on s2 fabric

echo
echo "== stopping the switches and the cluster"
