#!/bin/sh
# Runs a command on a fresh Xvfb display with its own runtime folder, for screenshots.
set -e
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
unset QT_QPA_PLATFORM
status=0
xvfb-run -a -s "-screen 0 1024x768x24" "$@" || status=$?
rm -rf "$XDG_RUNTIME_DIR"
exit $status
