# A private Wine world for the Windows test run (sourced): a fresh prefix,
# a virtual display (Wine creates no window without one), torn down again
# by stop_wine, which the caller runs on every way out (trap ... EXIT).
wine_xvfb_pid=""
wine_notepad_pid=""
wine_prefix=""

# Whether this session's own desktop process runs: another session's on the
# same machine has the same command line but another WINEPREFIX.
own_wine_desktop() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

start_wine() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d /tmp/quenby-wine-XXXXXX)
  wine_prefix=$WINEPREFIX
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko prompts
  # Xvfb picks a free display itself and names it once it listens, so that
  # two sessions starting at once cannot take the same one.
  local display_file display=""
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  wine_xvfb_pid=$!
  for _ in $(seq 1 100); do
    display=$(head -n 1 "$display_file")
    [ -n "$display" ] && break
    kill -0 "$wine_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$display_file"
  [ -n "$display" ] || { echo "FAILED: the virtual display did not start"; return 1; }
  export DISPLAY=":$display"
  /usr/lib/wine/wineserver64 -p   # stays up between the many short test processes
  quietly /usr/lib/wine/wine64 wineboot -i
  # Wine's desktop process quits when no program has a window left and
  # starts again for the next one; a broadcast sent meanwhile waits on it for
  # seconds. A window that lives as long as the session keeps it up.
  /usr/lib/wine/wine64 notepad >/dev/null 2>&1 &
  wine_notepad_pid=$!
  for _ in $(seq 1 100); do own_wine_desktop && break; sleep 0.1; done
  own_wine_desktop || { echo "FAILED: the Wine desktop of $WINEPREFIX did not start"; return 1; }
}

# Stops whatever start_wine started, however far it got.
stop_wine() {
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX=$wine_prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    WINEPREFIX=$wine_prefix timeout 30 /usr/lib/wine/wineserver64 -w 2>/dev/null || true
  fi
  if [ -n "$wine_notepad_pid" ]; then
    kill "$wine_notepad_pid" 2>/dev/null || true
    wait "$wine_notepad_pid" 2>/dev/null || true
  fi
  if [ -n "$wine_xvfb_pid" ]; then
    kill "$wine_xvfb_pid" 2>/dev/null || true
    wait "$wine_xvfb_pid" 2>/dev/null || true
  fi
  case "$wine_prefix" in /tmp/quenby-wine-*) rm -rf "$wine_prefix" ;; esac
  wine_xvfb_pid=""
  wine_notepad_pid=""
  wine_prefix=""
}
