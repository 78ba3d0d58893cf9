# Sourced: the Wine environment of the builds and tests. The prefix lives in
# the build tree, never in ~/.wine: build/wine-prefix, or the one that
# AMBREL_WINEPREFIX names (each ctest test of the win32 build has its own,
# cmake/TestIsolation.cmake).
AMBREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
AMBREL_WINE_TEMPLATE="$AMBREL_ROOT/build/wine-prefix"
export WINEPREFIX="${AMBREL_WINEPREFIX:-$AMBREL_WINE_TEMPLATE}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Creates the prefix on first use: build/wine-prefix with wineboot (a
# minute), any other as a copy of it (hard links for the files Wine does not
# rewrite in place, real copies of the registry files, which it does). The
# prefix's services outlive the command, so every stream goes to /dev/null.
# Several processes may ask at once: a lock beside the prefix makes one of
# them do it. The servers started under the lock must not inherit it (9>&-):
# they outlive the command, and would hold the others waiting until they end.
ambrel_wine_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] && exit 0
    if [ "$WINEPREFIX" != "$AMBREL_WINE_TEMPLATE" ]; then
      WINEPREFIX="$AMBREL_WINE_TEMPLATE" ambrel_wine_prefix
      rm -rf "$WINEPREFIX.new"
      cp -al "$AMBREL_WINE_TEMPLATE" "$WINEPREFIX.new"
      for reg in "$WINEPREFIX.new"/*.reg; do
        cp --remove-destination "$AMBREL_WINE_TEMPLATE/$(basename "$reg")" "$reg"
      done
      mv "$WINEPREFIX.new" "$WINEPREFIX"
    else
      mkdir -p "$WINEPREFIX"
      wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
      wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
    fi
  ) 9>"$WINEPREFIX.lock"
}

# Starts the prefix's wineserver and services unless they run, so each Wine
# process starts quickly. Their streams go to /dev/null: started by a test
# program instead, they would inherit its output pipe and keep ctest (or any
# capture of the output) waiting after the test ends. PERSIST is the
# server's -p argument: empty to stay until ambrel_wine_stop, or the seconds
# it stays after its last program.
ambrel_wine_serve() {
  local persist="${1-}"
  [ -n "$(ambrel_wine_server_pid)" ] && return 0
  (
    flock 9
    [ -n "$(ambrel_wine_server_pid)" ] && exit 0
    wineserver "-p$persist" </dev/null >/dev/null 2>&1 9>&- || true
    wineboot </dev/null >/dev/null 2>&1 9>&- || true
  ) 9>"$WINEPREFIX.lock"
}

# One wineserver for the whole run of build/wine-prefix (or AMBREL_WINEPREFIX).
ambrel_wine_start() {
  ambrel_wine_prefix
  ambrel_wine_serve ""
}

ambrel_wine_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

# Ends the servers of the build's prefix and of every test's prefix.
ambrel_wine_stop_all() {
  local prefix
  for prefix in "$AMBREL_WINE_TEMPLATE" "$AMBREL_ROOT"/build/*/wine-prefixes/*/; do
    [ -f "$prefix/system.reg" ] || continue
    WINEPREFIX="${prefix%/}" wineserver -k </dev/null >/dev/null 2>&1 || true
  done
}

# The process number of this prefix's Wine server: the server whose working
# folder is named after the prefix's device and inode ("server-<dev>-<ino>"
# in hexadecimal). Prints nothing when none runs.
ambrel_wine_server_pid() {
  local name pid
  [ -d "$WINEPREFIX" ] || return 0
  name="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
  for pid in $(pgrep wineserver || true); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in
      */"$name") echo "$pid"; return ;;
    esac
  done
}
