# Sourced by scripts/run.sh and scripts/test-env.sh: start_xvfb LOG starts Xvfb on a display it
# picks itself (-displayfd), with its output in LOG, adds it to the caller's `pids` and exports
# DISPLAY.  Returns non-zero when no display came within ten seconds.
start_xvfb() {
  local log=$1 display_file
  display_file=$(mktemp)
  exec 3>"$display_file"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset >"$log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
  [ "$DISPLAY" != : ] || return 1
  export DISPLAY
}
