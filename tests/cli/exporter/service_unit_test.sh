#!/usr/bin/env bash
# Installs the program into a temporary root and checks the exporter's unit
# there: systemd-analyze verify (with ExecStart pointing at the installed
# binary, so that verify finds it) and systemd-analyze security, whose
# exposure must stay at most the README's figure, for the unit alone and with
# the raw-socket drop-in. Usage: service_unit_test.sh BUILD_DIR
set -euo pipefail
build=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found"; exit 77; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component program >/dev/null

installed="$stage/usr/lib/systemd/system/tarnwick-probe.service"
grep -qx 'ExecStart=/usr/bin/tarnwick-probe --listen 127.0.0.1:9376 --quiet --file /etc/tarnwick/hosts.txt' \
    "$installed"
test -x "$stage/usr/bin/tarnwick-probe"
test -f "$stage/usr/share/doc/tarnwick/hosts.txt"

mkdir "$stage/units"
unit="$stage/units/tarnwick-probe.service"
sed "s|^ExecStart=/usr/bin/|ExecStart=$stage/usr/bin/|" "$installed" >"$unit"
raw="$stage/units/tarnwick-probe-raw.service"
{ cat "$unit"; grep -v '^#' "$stage/usr/share/doc/tarnwick/raw-sockets.conf"; } >"$raw"

status=0
# name, unit, the highest exposure allowed (tenths, as --threshold takes it)
for check in "datagram $unit 11" "raw $raw 14"; do
    read -r name file threshold <<<"$check"
    echo "== $name sockets"
    # verify prints its findings and fails on errors; a clean unit prints nothing.
    findings=$(systemd-analyze verify --man=no "$file" 2>&1) || status=1
    [ -z "$findings" ] || { echo "$findings"; status=1; }
    systemd-analyze security --offline=yes --threshold="$threshold" "$file" | tail -n 1 || status=1
done
exit $status
