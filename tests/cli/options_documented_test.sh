#!/usr/bin/env bash
# Every option that --help names is in the man page, and every option the
# man page describes is in --help.
set -euo pipefail
probe=$1
page=$2

help=$("$probe" --help)
# The man page's option names, "\-\-retry" as "--retry".
man_options=$(grep -o '\\-\\-[a-z]\([a-z-]\|\\-\)*' "$page" | sed 's/\\-/-/g' | sort -u)
help_options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)

status=0
for option in $help_options; do
    grep -qx -- "$option" <<<"$man_options" || { echo "not in the man page: $option"; status=1; }
done
for option in $man_options; do
    grep -qx -- "$option" <<<"$help_options" || { echo "not in --help: $option"; status=1; }
done
# Each short letter of --help, with its long name, in the man page.
while read -r letter long; do
    grep -q -- "\\\\$letter \", \" \\\\-\\\\-${long#--}" "$page" ||
        { echo "not in the man page as '$letter, $long'"; status=1; }
done < <(grep -oE -- '^  -[a-zA-Z0-9], --[a-z-]+' <<<"$help" | tr -d ',')
exit $status
