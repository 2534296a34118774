#!/usr/bin/env bash
# Installs the program into a temporary root and checks the exporter's unit
# there: systemd-analyze verify (with ExecStart pointing at the installed
# binary, so that verify finds it) and systemd-analyze security, whose
# exposure must stay at most the README's figure, for the unit alone and with
# the raw-socket drop-in; then, as root, that the system calls, socket
# families and mappings of a real run pass the unit's filters, which would
# otherwise stop the service. Usage: service_unit_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found"; exit 77; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component probe >/dev/null

installed="$stage/usr/lib/systemd/system/tarnwick-probe.service"
grep -qx 'ExecStart=/usr/bin/tarnwick-probe --listen 127.0.0.1:9376 --quiet --file /etc/tarnwick/hosts.txt' \
    "$installed"
test -x "$stage/usr/bin/tarnwick-probe"
test -f "$stage/etc/tarnwick/hosts.txt"

mkdir "$stage/units"
unit="$stage/units/tarnwick-probe.service"
sed "s|^ExecStart=/usr/bin/|ExecStart=$stage/usr/bin/|" "$installed" >"$unit"
raw="$stage/units/tarnwick-probe-raw.service"
{ cat "$unit"; grep -v '^#' "$stage/usr/share/doc/tarnwick-probe/raw-sockets.conf"; } >"$raw"

status=0
# name, unit, the highest exposure allowed (tenths, as --threshold takes it)
for check in "datagram $unit 12" "raw $raw 15"; do
    read -r name file threshold <<<"$check"
    echo "== $name sockets"
    # verify prints its findings and fails on errors; a clean unit prints nothing.
    findings=$(systemd-analyze verify --man=no "$file" 2>&1) || status=1
    [ -z "$findings" ] || { echo "$findings"; status=1; }
    systemd-analyze security --offline=yes --threshold="$threshold" "$file" | tail -n 1 || status=1
done

echo "== a run against the unit's filters"
if [ "$(id -u)" -ne 0 ] || ! command -v strace >/dev/null || ! command -v curl >/dev/null; then
    echo "skipped: needs root, strace and curl"
    exit $status
fi
printf '127.0.0.1\n::1\n' >"$stage/hosts.txt"
# In a network namespace of its own: its loopback, its port, its ICMP.
unshare --net bash -c '
    ip link set lo up
    sysctl -qw net.ipv4.ping_group_range="0 2147483647"
    # LeakSanitizer cannot run under a tracer; the sanitizer build leaves it out here.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -f -qq -o "$1" "$2" --listen 127.0.0.1:9376 --quiet --file "$3" >/dev/null &
    tracer=$!
    for _ in $(seq 100); do
        curl -sf -o /dev/null http://127.0.0.1:9376/-/healthy && break
        sleep 0.1
    done
    curl -sf -o /dev/null http://127.0.0.1:9376/metrics
    curl -sf -o /dev/null http://127.0.0.1:9376/
    probe=$(pgrep -P "$tracer")
    kill -HUP "$probe"
    sleep 0.5
    curl -sf -o /dev/null http://127.0.0.1:9376/metrics
    kill -TERM "$probe"
    wait "$tracer"
' run "$stage/trace" "$stage/usr/bin/tarnwick-probe" "$stage/hosts.txt"

# The names in a system call set, its nested sets expanded.
expand() {
    systemd-analyze syscall-filter "$1" | awk 'NR > 1 && $1 !~ /^#/ { print $1 }' |
        while read -r name; do
            if [[ $name == @* ]]; then expand "$name"; else echo "$name"; fi
        done
}
# What the unit's SystemCallFilter= lines allow: their lists, less what the
# lines beginning with ~ deny.
allowed=""
denied=""
while IFS='=' read -r key value; do
    [ "$key" = SystemCallFilter ] || continue
    if [[ $value == ~* ]]; then
        for set in ${value#\~}; do denied+=$(expand "$set")$'\n'; done
    else
        for set in $value; do allowed+=$(expand "$set")$'\n'; done
    fi
done <"$unit"
allowed=$(comm -23 <(echo "$allowed" | sort -u) <(echo "$denied" | sort -u))
used=$(sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$stage/trace" | sort -u)
denied=$(comm -23 <(echo "$used") <(echo "$allowed"))
[ -z "$denied" ] || { echo "system calls the unit denies:" $denied; status=1; }
families=$(grep -oE 'socket\((AF_[A-Z0-9]+)' "$stage/trace" | sed 's/socket(//' | sort -u)
for family in $families; do
    case $family in
    AF_INET | AF_INET6 | AF_UNIX) ;;
    *) echo "socket family the unit denies: $family"; status=1 ;;
    esac
done
if grep -E 'mmap\(.*PROT_WRITE\|PROT_EXEC|mprotect\(.*PROT_EXEC' "$stage/trace"; then
    echo "a mapping MemoryDenyWriteExecute refuses"
    status=1
fi
echo "$(echo "$used" | wc -l) system calls, families $(echo $families), all allowed: $([ $status = 0 ] && echo yes || echo no)"
exit $status
