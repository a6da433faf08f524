#!/bin/sh
# Checks a man page source against its program's --help: every option the help names must be
# a tagged entry of the page's OPTIONS section, and every exit code under the help's
# "Exit codes:" a tagged entry of its EXIT STATUS section. Says which one is missing.
# Usage: check-manpage.sh PAGE.1.in PROGRAM [ARGS...]
set -u
page=$1
shift
name=$(basename "$page" .in)
if ! help=$("$@" --help 2>&1); then
  echo "$name: '$* --help' failed:"
  echo "$help"
  exit 1
fi

# The page as plain text: no font changes, \- as -, quotes and leading macros off the tags.
plain=$(sed -e 's/\\f[BIRP]//g' -e 's/\\f(..//g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\ / /g' "$page")

# The tag lines (the line after each .TP) of section $1.
tags() {
  printf '%s\n' "$plain" | awk -v want="$1" '
    /^\.SH/ { sub(/^\.SH[ \t]*/, ""); gsub(/"/, ""); inside = ($0 == want); next }
    inside && /^\.TP/ { tag = 1; next }
    inside && tag { sub(/^\.[A-Z]+[ \t]*/, ""); gsub(/"/, ""); print; tag = 0 }'
}

option_tags=$(tags OPTIONS)
status_tags=$(tags "EXIT STATUS")
missing=0

# Options: every --long one in the help, and every short one that starts an option line.
longs=$(printf '%s\n' "$help" | grep -o -- '--[a-zA-Z0-9][a-zA-Z0-9-]*' | sort -u)
shorts=$(printf '%s\n' "$help" | sed -n 's/^[ \t]*\(-[a-zA-Z0-9]\)\([ ,].*\)\{0,1\}$/\1/p' | sort -u)
for opt in $longs $shorts; do
  if ! printf '%s\n' "$option_tags" | grep -Eq -- "(^|[^a-zA-Z0-9-])$opt([^a-zA-Z0-9-]|\$)"; then
    echo "$name: option $opt (in '$(basename "$1") --help') is missing from the OPTIONS section"
    missing=1
  fi
done

# Exit codes: the lines " N  text" after "Exit codes:" up to the first blank line.
codes=$(printf '%s\n' "$help" | awk '/^Exit codes:/ { on = 1; next } on && /^[ \t]*$/ { on = 0 } on && $1 ~ /^[0-9]+$/ { print $1 }')
for code in $codes; do
  if ! printf '%s\n' "$status_tags" | grep -qx "$code"; then
    echo "$name: exit code $code (in '$(basename "$1") --help') is missing from the EXIT STATUS section"
    missing=1
  fi
done

[ "$missing" = 0 ] && echo "$name: $(echo $longs $shorts | wc -w) options and $(echo $codes | wc -w) exit codes of --help documented"
exit $missing
