#!/usr/bin/env bash
# One wine configuration folder for every test that runs Windows
# executables, made once before them and its server ended after them: each
# such folder takes about 700 MB and seconds to make, and several made side
# by side can fill a small disk. A test that finds no "ready" mark in it
# probes wine itself and says why it cannot run.
#
# usage: wine_prefix.sh start|stop FOLDER
set -u
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || { echo "wine is not installed: the tests that need it say so"; exit 0; }
case $action in
  start)
    rm -f "$WINEPREFIX/ready"
    mkdir -p "$WINEPREFIX"
    # One server for every run of every test, kept until `stop`: a server
    # that left between two runs could be leaving while the next connects.
    wineserver -p >/dev/null 2>&1 || true
    # wine ends with 1 before the program starts, about once in eight
    # thousand runs, when the system's C heap covers the page every Windows
    # process shares with the system: such a start is tried again.
    for tries in 1 2 3 4; do
      timeout 300 "$wine" cmd /c exit 7 </dev/null >/dev/null 2>"$WINEPREFIX/probe.err"
      probed=$?
      [ $probed = 1 ] && grep -q 'failed to map the shared user data' "$WINEPREFIX/probe.err" || break
    done
    if [ $probed = 7 ]; then
      touch "$WINEPREFIX/ready"
    else
      echo "wine cannot start here (cmd /c exit 7 gave $probed): the tests that need it say so"
    fi
    ;;
  stop)
    [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1
    ;;
esac
exit 0
