#!/usr/bin/env bash
# The README's Prometheus configuration and alert rule, as a reader would
# copy them, must pass promtool. Usage: readme_examples_test.sh README.md
set -euo pipefail
readme=$1
command -v promtool >/dev/null || { echo "promtool not found (Debian's prometheus)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Each ```yaml block whose first line is "# FILE" goes to FILE.
awk -v dir="$dir" '
    /^```yaml$/ { inside = 1; file = ""; next }
    /^```$/ { inside = 0; next }
    inside && file == "" && /^# / { file = dir "/" $2; next }
    inside && file != "" { print > file }
' "$readme"
test -f "$dir/prometheus.yml" && test -f "$dir/tarnwick.rules.yml" && test -f "$dir/probe-targets.yml"
cd "$dir"
for config in prometheus*.yml; do
    promtool check config "$config"
done
