#!/bin/sh
# Builds the .deb (scripts/package.sh), installs it with apt-get as a user would, uses what it
# installed (the command-line tool on the sample card, the desktop program on a display, the
# man pages, the completion, the metainfo), then purges it and checks that nothing it brought
# is left. Whatever happens, the package, the packages its install pulled in, the loop device
# and the temporary files go again. Runs as root (apt-get, losetup, unshare), through sudo
# when started by another user.
set -eu
[ "$(id -u)" = 0 ] || exec sudo --preserve-env "$0" "$@"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${SNW_BUILD_DIR:-$ROOT/build}
PKG_BUILD=${SNW_PACKAGE_BUILD_DIR:-$ROOT/build-package}
export SNW_PACKAGE_BUILD_DIR="$PKG_BUILD"
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
APT="apt-get -y -q -o DPkg::Lock::Timeout=600"

# One run at a time on this machine: two would install and purge the same package.
exec 9>/run/lock/snapwell-package-test.lock
flock 9
"$ROOT/scripts/setup.sh" bash-completion man-db x11-utils appstream xvfb xauth
if dpkg-query -W -f='${Status}\n' snapwell 2>/dev/null | grep -q "ok installed"; then
  echo "package-test: the snapwell package is installed on this machine already; leaving it alone"
  exit 1
fi
"$ROOT/scripts/package.sh"
cmake --build "$BUILD" --target snapwell-recover sample_card >/dev/null
DEB=$(ls "$PKG_BUILD"/snapwell_*.deb)
CARD=$BUILD/sample/sample_card.img

WORK=$(mktemp -d)
installed=0
loop=""
failed=0
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | awk '$1 == "ii" { print $2 }' | sort
}
# Purges the package and what its install pulled in (and apt marked as pulled in).
uninstall() {
  installed=0
  $APT purge snapwell >/dev/null || return 1
  installed_packages >"$WORK/after"
  apt-mark showauto | sort >"$WORK/auto"
  pulled=$(comm -13 "$WORK/before" "$WORK/after" | sed 's/:.*//' | sort | comm -12 - "$WORK/auto" | tr '\n' ' ')
  if [ -n "$pulled" ]; then
    echo "package-test: purging what the install pulled in: $pulled"
    # shellcheck disable=SC2086
    $APT purge $pulled >/dev/null || return 1
  fi
}
cleanup() {
  status=$?
  set +e
  trap - EXIT INT TERM
  [ -n "$loop" ] && losetup -d "$loop"
  if [ "$installed" = 1 ]; then
    uninstall || status=1
  fi
  rm -rf "$WORK"
  if [ "$status" = 0 ]; then echo "package-test: passed"; else echo "package-test: FAILED"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "package-test: FAIL: $*"
  failed=1
}

# What is on the machine before: the packages, and which of the package's paths exist.
installed_packages >"$WORK/before"
dpkg-deb --fsys-tarfile "$DEB" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' >"$WORK/paths"
while read -r p; do [ -e "$p" ] || echo "$p"; done <"$WORK/paths" >"$WORK/new-paths"

echo "package-test: apt-get install ./$(basename "$DEB")"
installed=1
(cd "$PKG_BUILD" && $APT install "./$(basename "$DEB")" >"$WORK/apt.log") || {
  cat "$WORK/apt.log"
  exit 1
}
dpkg -L snapwell >"$WORK/files"

# Depends covers every library the programs load: each one's package is named there.
depends=$(dpkg-query -W -f='${Depends}' snapwell)
echo "package-test: Depends: $depends"
for bin in /usr/bin/snapwell /usr/bin/snapwell-recover; do
  if ldd "$bin" | grep -q "not found"; then fail "$bin: a library is missing: $(ldd "$bin" | grep 'not found')"; fi
  for lib in $(objdump -p "$bin" | awk '$1 == "NEEDED" { print $2 }'); do
    # "lib => /path (address)", or "/path (address)" for the dynamic loader.
    path=$(ldd "$bin" | awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 } $1 ~ "/" l "$" { print $1 }')
    real=$(readlink -f "$path" || true)
    owner=""
    # dpkg knows a library by the path its package ships it at, /lib or /usr/lib.
    for p in "$path" "$real" "${real#/usr}" "/usr$real"; do
      owner=$(dpkg -S "$p" 2>/dev/null | head -1 | sed 's/[:,].*//')
      if [ -n "$owner" ]; then break; fi
    done
    case ", $depends" in
      *", $owner "* | *", $owner,"* | *", $owner") ;;
      *) fail "$bin needs $lib ($owner), which Depends does not name" ;;
    esac
  done
done

# The installed command-line tool recovers the sample card as the build tree's does.
status_installed=0 status_built=0
/usr/bin/snapwell-recover -q "$CARD" "$WORK/installed" || status_installed=$?
"$BUILD/cli/snapwell-recover" -q "$CARD" "$WORK/built" || status_built=$?
# The images; the run's report files name their own program path and times.
(cd "$WORK/installed" && sha256sum -- img*) >"$WORK/installed.sums" || true
(cd "$WORK/built" && sha256sum -- img*) >"$WORK/built.sums" || true
[ "$status_installed" = 0 ] || fail "installed snapwell-recover exited with $status_installed"
[ "$status_installed" = "$status_built" ] || fail "exit code $status_installed, the build tree's $status_built"
[ -s "$WORK/built.sums" ] || fail "the build tree's snapwell-recover found nothing on the sample card"
diff -u "$WORK/built.sums" "$WORK/installed.sums" || fail "the installed snapwell-recover's files differ from the build tree's"
echo "package-test: sample card: $(wc -l <"$WORK/installed.sums") images, the same as the build tree's"

# The installed desktop program opens its window on a display. Its own network namespace
# keeps its single-instance socket apart from any copy another run has open.
cat >"$WORK/gui.sh" <<'EOF'
SNW_INSTANCE_TRACE=1 /usr/bin/snapwell >"$1/gui.out" 2>&1 &
pid=$!
i=0
while [ $i -lt 150 ] && ! grep -q '^ready' "$1/gui.out"; do sleep 0.2; i=$((i + 1)); done
win=$(xwininfo -root -tree | awk '/\("snapwell" "snapwell"\)/ { print $1; exit }')
state=""
[ -n "$win" ] && state=$(xwininfo -id "$win" | awk '/Map State:/ { print $3 }')
kill $pid 2>/dev/null
wait $pid 2>/dev/null
[ "$state" = IsViewable ] && echo "window $win" && exit 0
echo "no viewable snapwell window (window '$win', state '$state'); program said:"
cat "$1/gui.out"
exit 1
EOF
if out=$(unshare --net sh "$ROOT/scripts/with-display.sh" sh "$WORK/gui.sh" "$WORK" 2>&1); then
  echo "package-test: snapwell shows its $out"
else
  fail "snapwell: $out"
fi

# Man pages: found by man, rendered by man -l without a warning.
for page in snapwell snapwell-recover; do
  file=/usr/share/man/man1/$page.1.gz
  [ "$(man -w "$page" 2>/dev/null)" = "$file" ] || fail "man -w $page does not find $file"
  if ! MANWIDTH=80 man --warnings -l "$file" >"$WORK/$page.txt" 2>"$WORK/$page.err" || [ -s "$WORK/$page.err" ]; then
    fail "man -l $file: $(cat "$WORK/$page.err")"
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" "$WORK/$page.txt" || fail "man -l $file shows no $section section"
  done
done
echo "package-test: man pages render"

# Completion, as bash-completion loads it for the installed program. A loop device of the
# sample card gives a block device and a drive letter to complete.
loop=$(losetup --find --show --read-only "$CARD")
letter=$(/usr/bin/snapwell-recover --list | awk -v d="$loop" '$NF == d { print $1 }')
[ -n "$letter" ] || fail "snapwell-recover --list does not show $loop"
# On a machine with more drives than letters the card is listed without one ("-").
if [ "$letter" = "-" ]; then
  echo "package-test: every drive letter is taken on this machine: drive-letter completion not checked"
  letter=""
fi
mkdir -p "$WORK/comp/outdir"
: >"$WORK/comp/card.img"
cat >"$WORK/complete.bash" <<'EOF'
. /usr/share/bash-completion/bash_completion
_completion_loader snapwell-recover
complete -p snapwell-recover | grep -q _snapwell_recover || { echo "no completion loaded"; exit 1; }
# The line after the program's name is split into words as bash splits it ("--size=4" is
# "--size" "=" "4"); its last word is completed.
comp() {
  local line="snapwell-recover $1" w
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  set -f
  for w in $line; do
    while [[ $w =~ ^([^=:]*)([=:])(.*)$ ]]; do
      [[ -n ${BASH_REMATCH[1]} ]] && COMP_WORDS+=("${BASH_REMATCH[1]}")
      COMP_WORDS+=("${BASH_REMATCH[2]}")
      w=${BASH_REMATCH[3]}
    done
    [[ -n $w ]] && COMP_WORDS+=("$w")
  done
  set +f
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _snapwell_recover snapwell-recover "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
status=0
expect() {  # expect WANT LINE: the sorted completions of LINE are WANT
  local got
  got=$(comp "$2")
  if [ "$got" != "$1" ]; then
    echo "completing '$2': got '$got', want '$1'"
    status=1
  fi
}
contains() {  # contains WANT LINE: WANT is among the completions of LINE
  local got
  got=" $(comp "$2") "
  if [[ $got != *" $1 "* ]]; then
    echo "completing '$2': '$1' is not among '$got'"
    status=1
  fi
}
expect "--quiet" "--q"
expect "--size" "--si"
expect "--all" "--list --a"
expect "" "--list "
expect "4.7GB 4GB" "--size 4"
expect "128MB 16MB 1GB" "--size=1"
expect "card.img" "c"
expect "outdir" "card.img "
expect "outdir" "--size 8GB -q card.img o"
contains "$LOOP" "$LOOP"
if [ -n "$LETTER" ]; then
  contains "$LETTER" ""
  contains "$LETTER" "${LETTER%:}"
fi
exit $status
EOF
if out=$(cd "$WORK/comp" && LOOP=$loop LETTER=$letter bash --norc --noprofile "$WORK/complete.bash" 2>&1); then
  echo "package-test: completion of options, sizes, drive letters, devices and files works"
else
  fail "completion: $out"
fi
losetup -d "$loop"
loop=""

# The metainfo.
if out=$(appstreamcli validate --no-net /usr/share/metainfo/io.github.snapwell.Snapwell.metainfo.xml 2>&1); then
  echo "package-test: metainfo valid"
else
  fail "appstreamcli validate: $out"
fi

# Purge: none of the package's files is left, nor any folder it made.
uninstall
while read -r p; do
  if [ -d "$p" ] && [ ! -L "$p" ]; then continue; fi
  if [ -e "$p" ] || [ -L "$p" ]; then fail "$p is left after the purge"; fi
done <"$WORK/files"
while read -r p; do
  if [ -e "$p" ]; then fail "$p, made by the package, is left after the purge"; fi
done <"$WORK/new-paths"
case $(dpkg-query -W -f='${db:Status-Abbrev}' snapwell 2>/dev/null || true) in
  "" | un*) ;;
  *) fail "dpkg still knows snapwell: $(dpkg-query -W -f='${Status}' snapwell)" ;;
esac
echo "package-test: purged, nothing left behind"
[ "$failed" = 0 ]
