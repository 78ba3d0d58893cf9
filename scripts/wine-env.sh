# Sourced: the Wine environment of the builds and tests. The prefix lives in
# the build tree, never in ~/.wine.
AMBREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${AMBREL_WINEPREFIX:-$AMBREL_ROOT/build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Creates the prefix on first use. The prefix's services outlive the
# command, so every stream goes to /dev/null.
ambrel_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
}

# One wineserver for the whole run, so each Wine process starts quickly. The
# prefix's services start here too, with their streams on /dev/null: started
# by the first test program instead, they would inherit its output pipe and
# keep ctest (or any capture of the output) waiting after the test ends.
ambrel_wine_start() {
  ambrel_wine_prefix
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wineboot </dev/null >/dev/null 2>&1 || true
}

ambrel_wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

# The process number of this prefix's Wine server: the server whose working
# folder is named after the prefix's device and inode ("server-<dev>-<ino>"
# in hexadecimal). Prints nothing when none runs.
ambrel_wine_server_pid() {
  local name pid
  name="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
  for pid in $(pgrep wineserver || true); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      */"$name") echo "$pid"; return ;;
    esac
  done
}
