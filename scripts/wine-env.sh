# Sourced by the test and demo scripts: the wine environment of one build tree.
#   sfx_wine_prefix_for BUILD_DIR   prints the tree's prefix
#   sfx_wine_ensure_prefix PREFIX   makes the prefix on first use (locked; ~12 s)
#   sfx_wine_start PREFIX / sfx_wine_stop PREFIX   persistent wineserver of that prefix only,
#                                   and its desktop held up while it runs
#   sfx_xvfb_start / sfx_xvfb_stop  a virtual screen on a free display, DISPLAY exported

SFX_WINE_LOADER=${SFX_WINE_LOADER:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
SFX_WINESERVER=${SFX_WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver64)}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine's loaders run without address-space randomisation (the setting is
# inherited by every process they start). Linked at a fixed address below
# 2 GB, a loader whose heap the kernel placed at random now and then finds it
# where wine maps the shared user data (0x7ffe0000); the process then ends at
# once with exit code 1, saying only with WINEDEBUG=err+all "failed to map the
# shared user data: c0000018". About one start in 7,000 did so here, in any test.
SFX_NO_ASLR=(setarch "$(uname -m)" -R)

# The loader for one program: wine64's for x86-64 images, the 32-bit loader
# (Debian's wine32) for i386 images.
sfx_wine_loader_for() {
  local machine
  machine=$(od -An -tx1 -j"$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')" -N6 "$1" 2>/dev/null | tr -d ' \n')
  if [[ $machine == 504500004c01 && -x /usr/lib/wine/wine ]]; then
    echo /usr/lib/wine/wine
  else
    echo "$SFX_WINE_LOADER"
  fi
}

sfx_wine_prefix_for() { echo "$(cd "$1" && pwd)/wineprefix"; }

sfx_wine_ensure_prefix() {
  local prefix=$1
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f $prefix/system.reg ]]; then
      echo "wine: making prefix $prefix" >&2
      WINEPREFIX=$prefix "${SFX_NO_ASLR[@]}" "$SFX_WINE_LOADER" wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX=$prefix "$SFX_WINESERVER" -w
      touch "$prefix/.sfx-ready"
    fi
  ) 9>"$prefix.lock"
}

sfx_wine_start() {
  sfx_wine_ensure_prefix "$1"
  WINEPREFIX=$1 "$SFX_WINESERVER" -p
  # The first process after a cold start is slow; make it here, not inside a test.
  WINEPREFIX=$1 "${SFX_NO_ASLR[@]}" "$SFX_WINE_LOADER" 'C:\windows\system32\cmd.exe' /c exit >/dev/null 2>&1 || true
  sfx_wine_hold_desktop "$1"
}

# Wine's desktop shell comes and goes with the programs that make windows, and
# one that comes up late on a busy machine leaves a program with no windows at
# all; wininspect's `desktop` holds it up from here until sfx_wine_stop ends
# the prefix's processes. Needs the tree's tools built and a screen (DISPLAY).
sfx_wine_hold_desktop() {
  local prefix=$1 tool out attempt holder polls
  tool=$(dirname "$prefix")/tests/win/tools/wininspect.exe
  if [[ ! -f $tool || -z ${DISPLAY:-} ]]; then
    return 0
  fi
  out=$prefix.desktop
  for attempt in 1 2 3; do
    rm -f "$out"
    WINEPREFIX=$prefix "${SFX_NO_ASLR[@]}" "$(sfx_wine_loader_for "$tool")" "$tool" desktop >"$out" 2>/dev/null &
    holder=$!
    polls=0
    while kill -0 "$holder" 2>/dev/null && ! grep -qs ready "$out" && ((polls++ < 1500)); do
      sleep 0.2
    done
    grep -qs ready "$out" && return 0
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  done
  echo "wine: the desktop of $prefix could not be held; windows may fail under load" >&2
}

sfx_wine_stop() { WINEPREFIX=$1 "$SFX_WINESERVER" -k 2>/dev/null || true; }

sfx_xvfb_start() {
  [[ -n ${SFX_XVFB_PID:-} ]] && return 0
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  SFX_XVFB_PID=$!
  local n
  read -r n <"$fifo"
  rm -f "$fifo"
  export DISPLAY=:$n SFX_XVFB_PID
}

sfx_xvfb_stop() {
  [[ -n ${SFX_XVFB_PID:-} ]] && kill "$SFX_XVFB_PID" 2>/dev/null || true
  unset SFX_XVFB_PID
}
