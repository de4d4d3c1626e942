# Starts and stops the services the tests need; sourced by scripts/test and scripts/run.
# A service whose program is not installed is skipped; tests that need it say so and skip.
lm_pids=()
start_services() {
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
    # The server picks a free display number itself: a number taken at random may be another
    # shell's, whose display then goes away under these tests. Wider than the widest skin's window
    # (1280 pixels) with the window manager's frame around it, so that the display tests see all
    # of it.
    local numberFile
    numberFile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1400x1050x24 -nolisten tcp -noreset 3>"$numberFile" >/dev/null 2>&1 &
    lm_pids+=($!)
    # Benches that weigh the display server's own cost find it by this.
    export LM_DISPLAY_PID=$!
    local tries=0
    while [ ! -s "$numberFile" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    export DISPLAY=":$(head -n1 "$numberFile")"
    rm -f "$numberFile"
    # JUCE's X11 windows need a window manager (a bare server refuses their atoms).
    if command -v openbox >/dev/null 2>&1; then
      openbox --sm-disable >/dev/null 2>&1 &
      lm_pids+=($!)
      sleep 1
    fi
  fi
  if command -v jackd >/dev/null 2>&1 && [ -z "${LM_NO_JACK:-}" ]; then
    # Servers killed outright leave their slots in JACK's shared registry; once it is full, every
    # new server refuses to start and the JACK tests skip. With no server running, nothing
    # in it is alive.
    if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
      rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* 2>/dev/null || true
    fi
    export JACK_NO_AUDIO_RESERVATION=1
    export JACK_DEFAULT_SERVER="lutemill-test-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >/tmp/lm-jackd-$$.log 2>&1 &
    lm_pids+=($!)
    export LM_JACK_SERVER="$JACK_DEFAULT_SERVER"
    sleep 1
  fi
}
# Starts $1 more displays, each with its own window manager, for the window tests to use side by
# side, and writes ctest's resource file naming them to $2.
start_display_pool() {
  local count=$1 spec=$2 i fd ids=() dir
  command -v Xvfb >/dev/null 2>&1 || count=0
  dir=$(mktemp -d)
  for ((i = 0; i < count; i++)); do
    # The server picks a free display number and writes it to the file.
    Xvfb -displayfd 3 -screen 0 1400x1050x24 -nolisten tcp -noreset 3>"$dir/$i" >/dev/null 2>&1 &
    lm_pids+=($!)
  done
  for ((i = 0; i < count; i++)); do
    for _ in $(seq 100); do [ -s "$dir/$i" ] && break; sleep 0.1; done
    fd=$(tr -dc 0-9 <"$dir/$i")
    [ -n "$fd" ] || continue
    ids+=("$fd")
    if command -v openbox >/dev/null 2>&1; then
      DISPLAY=":$fd" openbox --sm-disable >/dev/null 2>&1 &
      lm_pids+=($!)
    fi
  done
  rm -rf "$dir"
  sleep 1
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
    local sep=""
    for fd in "${ids[@]}"; do printf '%s{"id": "%s", "slots": 1}' "$sep" "$fd"; sep=", "; done
    printf ']}]}\n'
  } >"$spec"
  echo "test: ${#ids[@]} displays for the window tests (${ids[*]})"
}
stop_services() {
  for p in "${lm_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
