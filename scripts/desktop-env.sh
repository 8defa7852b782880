# Sourced, not run: gives the tests (and a display-less run) an X display with
# a window manager, a D-Bus session bus and a PulseAudio server with a fake
# microphone. Starts only what is missing; qbk_desktop_stop ends what it started.
#   QBK_FAKE_MIC_SINK: the sink whose monitor is the fake microphone; play into
#   it with `paplay --device=$QBK_FAKE_MIC_SINK file.wav`.

qbk_started_pids=()

qbk_desktop_start() {
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/qbk-runtime-$(id -u)}"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

  if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display itself and writes its number: two runs
    # starting at once never share a display (a shared one lets the other
    # run's app hold the test's hotkey grab).
    local numfile n=""
    numfile=$(mktemp)
    Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$numfile" 2>/dev/null &
    qbk_started_pids+=($!)
    for _ in $(seq 1 100); do n=$(head -n 1 "$numfile" 2>/dev/null); [ -n "$n" ] && break; sleep 0.1; done
    rm -f "$numfile"
    export DISPLAY=":$n"
    for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    openbox >/dev/null 2>&1 &
    qbk_started_pids+=($!)
  fi

  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    eval "$(dbus-launch --sh-syntax)"
    qbk_started_pids+=("$DBUS_SESSION_BUS_PID")
  fi

  export QBK_FAKE_MIC_SINK=qbk_mic_feed
  export QBK_FAKE_MIC_SOURCE=qbk_fake_mic
  if ! pactl info >/dev/null 2>&1; then
    pulseaudio --daemonize=no --exit-idle-time=-1 -n \
      --load="module-native-protocol-unix" \
      --load="module-null-sink sink_name=qbk_speakers" \
      --load="module-null-sink sink_name=$QBK_FAKE_MIC_SINK" \
      --load="module-remap-source master=$QBK_FAKE_MIC_SINK.monitor source_name=$QBK_FAKE_MIC_SOURCE" \
      >/dev/null 2>&1 &
    qbk_started_pids+=($!)
    for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl set-default-sink qbk_speakers >/dev/null 2>&1 || true
    pactl set-default-source "$QBK_FAKE_MIC_SOURCE" >/dev/null 2>&1 || true
  fi
}

qbk_desktop_stop() {
  local pid
  for pid in "${qbk_started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Wait for them to end (up to 5 s each): the sound server still writes into
  # the runtime directory while it shuts down, so removing that directory
  # right after the kill can race with it.
  for pid in "${qbk_started_pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  qbk_started_pids=()
  return 0
}
