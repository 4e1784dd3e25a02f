#!/usr/bin/env bash
# Runs a command in a small world of its own that has the Ostrevane service in it:
#
#   client namespace                         service namespace
#   uplink 198.51.100.2/24  ── veth ──  198.51.100.1 (DNS: the service host → 192.0.2.80)
#   default via 198.51.100.1                 192.0.2.80:443 (service_fixture.py, HTTPS)
#
# The command runs in the client network namespace and in a mount namespace of its own in which
# /etc/ssl/certs holds only the test CA (as ca-certificates.crt), /etc/resolv.conf names the
# service namespace's DNS server, and /run/dbus is empty (no systemd-resolved or NetworkManager to
# ask). Everything is removed when the command ends; the command's exit code is returned.
#
# Usage: with_service.sh [--dir DIR] [--host NAME] [--endpoint HOST:PORT]... [--awg KEY=VALUE]... [--no-ping-group]
#                        [--] command [args...]
#   --dir DIR        where the certificates, control.json, presence.jsonl, update.json (the update
#                    manifest, served while it exists) and downloads/ live; made and removed
#                    when not given
#   --host NAME      the service host (default: the build's, api.ostrevane.example)
#   --endpoint H:P   the server the two locations' profiles point at (once or twice)
#   --awg KEY=VALUE  an AmneziaWG line of the profiles (once per key; without any: plain WireGuard)
#   --no-ping-group  keep net.ipv4.ping_group_range closed in the client namespace (latency then
#                    takes the raw-socket path)
# The command sees OSTREVANE_SERVICE_DIR and OSTREVANE_SERVICE_ADDRESS in its environment.
# Root only.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir=""
host="api.ostrevane.example"
endpoints=()
ping_group=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --endpoint) endpoints+=("--endpoint" "$2"); shift 2 ;;
    --awg) endpoints+=("--awg" "$2"); shift 2 ;;
    --no-ping-group) ping_group=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [options] [--] command [args...]" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "with_service.sh needs root" >&2; exit 2; }

made_dir=0
if [[ -z "$dir" ]]; then dir="$(mktemp -d /tmp/ostrevane-service-XXXXXX)"; made_dir=1; fi
mkdir -p "$dir/certs" "$dir/downloads"
[[ -f "$dir/control.json" ]] || echo '{}' > "$dir/control.json"
touch "$dir/presence.jsonl"

id="$$$RANDOM"
id="${id:0:9}"
client="osvc-c$id"
service="osvc-s$id"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$service" 2>/dev/null || true
  if [[ $made_dir -eq 1 ]]; then rm -rf "$dir"; fi
}
trap cleanup EXIT

# A CA made now and a server certificate for the service host.
"$here/make_ca.sh" "$dir" "$host"
echo "nameserver 198.51.100.1" > "$dir/resolv.conf"

ip netns add "$client"
ip netns add "$service"
ip link add "oc$id" type veth peer name "os$id"
ip link set "oc$id" netns "$client"
ip link set "os$id" netns "$service"
in_client() { ip netns exec "$client" "$@"; }
in_service() { ip netns exec "$service" "$@"; }
in_client ip link set lo up
in_client ip link set "oc$id" name uplink0
in_client ip addr add 198.51.100.2/24 dev uplink0
in_client ip link set uplink0 up
in_client ip route add default via 198.51.100.1
in_service ip link set lo up
in_service ip link set "os$id" name downlink0
in_service ip addr add 198.51.100.1/24 dev downlink0
in_service ip link set downlink0 up
in_service ip addr add 192.0.2.80/32 dev lo
if [[ $ping_group -eq 1 ]]; then
  in_client sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
else
  in_client sysctl -q -w net.ipv4.ping_group_range="1 0"
fi

# nsenter runs the program in place (ip netns exec would leave it behind a process of its own).
in_service_bg() { exec nsenter --net="/run/netns/$service" "$@"; }
in_service_bg dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces --pid-file= \
  --listen-address=198.51.100.1 --address="/$host/192.0.2.80" 2>/dev/null &
pids+=($!)
in_service_bg python3 "$here/service_fixture.py" --bind 192.0.2.80 --port 443 \
  --cert "$dir/server.pem" --key "$dir/server.key" --record "$dir/presence.jsonl" \
  --control "$dir/control.json" --downloads "$dir/downloads" --update-manifest "$dir/update.json" \
  "${endpoints[@]}" &
pids+=($!)
for _ in $(seq 1 400); do
  if in_client bash -c 'exec 3<>/dev/tcp/192.0.2.80/443' 2>/dev/null; then break; fi
  sleep 0.05
done

set +e
OSTREVANE_SERVICE_DIR="$dir" OSTREVANE_SERVICE_ADDRESS=192.0.2.80 \
  ip netns exec "$client" unshare --mount --propagation private sh -c '
    mount --bind "$0/certs" /etc/ssl/certs &&
    mount --bind "$0/resolv.conf" /etc/resolv.conf &&
    { [ ! -d /run/dbus ] || mount -t tmpfs none /run/dbus; } &&
    exec "$@"' "$dir" "$@"
code=$?
exit $code
