# Shared by the project's scripts: where things live and how Wine is set up.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/tools/deps.conf"
deps_cache=${LAUNCHER_DEPS_CACHE:-/var/cache/launcher-deps}
deps_prefix="$deps_cache/prefix-$(printf '%s\n' "$SOURCES" "$DEPS_BUILD_REV" | sha256sum | cut -c1-16)"
build_dir=${BUILD_DIR:-$root/build}
# The benchmarks' reference libraries (tools/bench-refs), used when present.
. "$root/tools/bench-refs.conf"
bench_refs_prefix="$deps_cache/bench-refs-$(printf '%s\n' "$BENCH_SOURCES" "$BENCH_BUILD_REV" | sha256sum | cut -c1-16)"

configure_and_build() {
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DLAUNCHER_DEPS_PREFIX="$deps_prefix" \
    -DLAUNCHER_BENCH_REFS_PREFIX="$bench_refs_prefix" "$@" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)"
}

# A Wine prefix per build folder, a persistent server, no proxies, sound into a file.
wine_env() {
  export WINEPREFIX="$build_dir/wineprefix" WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
  export HOME="$build_dir/home"
  unset http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY all_proxy ALL_PROXY
  mkdir -p "$HOME"
  cat >"$HOME/.asoundrc" <<ASOUND
pcm.!default { type file slave.pcm "null" file "$build_dir/sound-out.raw" format "raw" }
ASOUND
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "[wine] creating prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # A persistent server, and Wine's own background processes started now with no pipes
  # attached: started later, they would inherit (and hold open) a test's output pipe.
  (wineserver -p </dev/null >/dev/null 2>&1 &)
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  # Xvfb runs no window manager: unmanaged windows spare Wine's 2 s wait on every DestroyWindow.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
}

wine_stop() { wineserver -k 2>/dev/null || true; }

# Starts Xvfb on a free display unless one is given; sets DISPLAY.
xvfb_start() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${LAUNCHER_FORCE_XVFB:-}" ]; then return; fi
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=":$n"; return; fi
  done
  echo "could not start Xvfb" >&2; return 1
}
xvfb_stop() { [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true; }
