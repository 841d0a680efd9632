# Sourced by scripts/test-env.sh after Xvfb: starts sway on its headless backend (software
# rendering, one 1920x1200 output, no input devices, no Xwayland) for the tests that run the window
# under Wayland, and adds its PID to the caller's `pids`, so the same teardown stops it.
#
# Exports TAVILORNE_TEST_WAYLAND_DISPLAY (the compositor's socket, an absolute path) and
# TAVILORNE_TEST_SWAYSOCK (its IPC socket for swaymsg), never WAYLAND_DISPLAY itself: GTK prefers
# Wayland whenever WAYLAND_DISPLAY is set, and every other test runs under Xvfb.  A Wayland test
# sets WAYLAND_DISPLAY, SWAYSOCK and GDK_BACKEND=wayland for its own programs.
#
# sway refuses to run as root: under root it runs as nobody, in a runtime folder of its own that
# nobody owns (the test root becomes passable for it, not readable); root's clients reach its
# sockets all the same.
# Expects from the caller: root, pids, fail, wait_for.

wayland_root="$root/wayland"
mkdir -p "$wayland_root/runtime"
chmod 0700 "$wayland_root/runtime"
# Every window floats at the size it asks for, without borders, and a window that asks to be
# activated with a valid token gets the focus (sway's default only marks it urgent).
cat >"$wayland_root/config" <<'SWAY'
output HEADLESS-1 mode 1920x1200 position 0 0
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
focus_on_window_activation focus
xwayland disable
SWAY
sway_as=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 0711 "$root"
  chmod 0755 "$wayland_root"
  chown -R nobody:nogroup "$wayland_root/runtime"
  sway_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK HOME="$wayland_root" XDG_RUNTIME_DIR="$wayland_root/runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${sway_as[@]}" sway -c "$wayland_root/config" >"$wayland_root/sway.log" 2>&1 &
pids+=($!)
sway_ready() {
  compgen -G "$wayland_root/runtime/wayland-*.lock" >/dev/null && compgen -G "$wayland_root/runtime/sway-ipc.*.sock" >/dev/null
}
wait_for 10 sway_ready || fail "sway did not start: $(cat "$wayland_root/sway.log")"
wayland_lock=$(compgen -G "$wayland_root/runtime/wayland-*.lock" | head -n 1)
export TAVILORNE_TEST_WAYLAND_DISPLAY="${wayland_lock%.lock}"
TAVILORNE_TEST_SWAYSOCK=$(compgen -G "$wayland_root/runtime/sway-ipc.*.sock" | head -n 1)
export TAVILORNE_TEST_SWAYSOCK
wait_for 10 env SWAYSOCK="$TAVILORNE_TEST_SWAYSOCK" swaymsg -t get_outputs ||
  fail "sway does not answer: $(cat "$wayland_root/sway.log")"
