# A private Wine world for the Windows test run (sourced): a fresh prefix,
# a virtual display (Wine creates no window without one), torn down again.
wine_xvfb_pid=""

start_wine() {
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d /tmp/quenby-wine-XXXXXX)
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko prompts
  local display
  for display in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
  done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  wine_xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  /usr/lib/wine/wineserver64 -p   # stays up between the many short test processes
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  # Wine's desktop process quits when no program has a window left and
  # starts again for the next one; a broadcast sent meanwhile waits on it for
  # seconds. A window that lives as long as the session keeps it up.
  /usr/lib/wine/wine64 notepad >/dev/null 2>&1 &
  for _ in $(seq 1 50); do pgrep -f 'explorer.exe /desktop' >/dev/null && break; sleep 0.1; done
  trap stop_wine EXIT
}

stop_wine() {
  [ -n "${WINEPREFIX:-}" ] && WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  [ -n "$wine_xvfb_pid" ] && kill "$wine_xvfb_pid" 2>/dev/null || true
  case "${WINEPREFIX:-}" in /tmp/quenby-wine-*) rm -rf "$WINEPREFIX" ;; esac
  wine_xvfb_pid=""
  trap - EXIT
}
