#!/usr/bin/env bash
# Installs what is missing, builds Tallicor and lays out the runnable bundle.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: tools/build.sh COMMAND
  run                      build, then start Tallicor from the bundle
  test                     build, then run every test through ctest
  test-sanitized           the same with AddressSanitizer and UndefinedBehaviorSanitizer, in
                           build-sanitized/
  bundle                   build only (the bundle is build/bundle/)
  install [--prefix DIR]   build, then install Tallicor for this user: the bundle in DIR
                           (default ~/.local/share/tallicor), the menu entry, the icon and
                           the start at log-in
  uninstall [--prefix DIR] remove what install put in place; the call database and the files
                           you changed are kept
EOF
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TALLICOR_BUILD_DIR:-$here/build}
if [ "${1:-}" = test-sanitized ]; then
    build=${TALLICOR_SANITIZED_BUILD_DIR:-$here/build-sanitized}
fi
bundle=$build/bundle
me=tools/build.sh

# The command comes first and is checked before anything is installed or built.
mode=${1:-}
prefix=()
case "$mode" in
    run | test | test-sanitized | bundle)
        [ $# -eq 1 ] || { usage >&2; exit 2; }
        ;;
    install | uninstall)
        if [ $# -eq 3 ] && [ "$2" = --prefix ] && [ -n "$3" ]; then
            prefix=(--prefix "$3")
            case "$3" in
                *%* | *$'\n'*)
                    # Refused before anything is built: no desktop entry can name such a folder.
                    echo "$me $mode: the folder \"$3\" holds a % or a line break, which a desktop entry cannot name; choose another with --prefix." >&2
                    exit 1
                    ;;
            esac
        elif [ $# -ne 1 ]; then
            usage >&2
            exit 2
        fi
        ;;
    -h | --help | help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
esac

if [ "$mode" = uninstall ]; then
    exec "$here/tools/install.sh" uninstall "${prefix[@]}"
fi

if [ "$mode" = run ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "$me run: there is no display (DISPLAY and WAYLAND_DISPLAY are unset); run it in a desktop session, or use '$me bundle' to build only." >&2
    exit 1
fi

# A build folder left by an earlier run as root (sudo) cannot be written by anyone else.
if [ -e "$build" ] && [ "$(id -u)" -ne 0 ]; then
    foreign=$(find "$build" -maxdepth 2 ! -user "$(id -u)" -print -quit 2>/dev/null || true)
    if [ -n "$foreign" ] || [ ! -w "$build" ]; then
        owner=$(stat -c %U "${foreign:-$build}")
        echo "$me: the build folder $build belongs to $owner (left by an earlier run with sudo or as $owner), so this user cannot build in it." >&2
        echo "Give it back to yourself with: sudo chown -R $(id -un): '$build'   (or remove it: sudo rm -rf '$build')" >&2
        exit 1
    fi
fi

# One package a line, so that lists added to from several sides merge cleanly.
packages=(
    cmake
    g++
    make
    pkg-config
    qt6-base-dev
    qt6-base-dev-tools
    qt6-svg-dev
    libqt6sql6-sqlite
    libbenchmark-dev
    sqlite3
    libsqlite3-dev
    libicu-dev
    # The central log opens its PostgreSQL connections through Qt's driver and works them through libpq.
    libqt6sql6-psql
    libpq-dev
    fonts-liberation
    fonts-dejavu-core
)
if [ "$mode" = test ] || [ "$mode" = test-sanitized ]; then
    packages+=(
        # Printing is tested through a real CUPS scheduler with a PDF queue, as root or any user.
        cups
        printer-driver-cups-pdf
        cups-client
        cups-bsd
        cups-ipp-utils
        poppler-utils
        ghostscript
        python3
        # Network interfaces as lines are tested in a private namespace with ip(8).
        iproute2
        # The notification area: a display, a tray, a session bus, the mouse.
        xvfb
        trayer
        dbus
        dbus-x11
        xdotool
        # A desktop as people set one up: a window manager, a notification daemon, a dark
        # theme with a font of its own, and a look at what the window manager allows.
        openbox
        dunst
        qt6ct
        x11-utils
        # The installed launcher is checked and started by the desktop's own tools.
        desktop-file-utils
        libglib2.0-bin
        # As root, an immutable file stands in for a read-only one.
        e2fsprogs
        # The set-up script is tried with a sudo that does not let the user in.
        sudo
        # The desktop's session manager ending a session: the test speaks XSMP through libSM.
        libsm-dev
        # Daylight-saving days are checked in several time zones, read from the zone files.
        tzdata
        # Power cuts are tried on a filesystem of the tests' own, served through FUSE.
        libfuse3-dev
        fuse3
        # A call is logged by the real program at a chosen moment (the tariff's peak and off-peak).
        faketime
        # The central log is tested on a PostgreSQL server of the test's own, over TLS with a
        # certificate authority the test makes, and through a network that drops packets.
        postgresql
        openssl
        nftables
        # The hardening of the built binaries is read from them with readelf.
        binutils
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        # The command the script itself would run, for root to run instead.
        hint="Install them as root (su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'), then run $me $mode again."
        if ! command -v sudo >/dev/null 2>&1; then
            echo "$me: these packages are missing and this user has no sudo to install them: ${missing[*]}" >&2
            echo "$hint" >&2
            exit 1
        fi
        # sudo may be there and still not let this user in; a password is asked for once, on
        # a terminal only.
        if ! sudo -n true 2>/dev/null && { [ ! -t 0 ] || ! sudo -v; }; then
            echo "$me: these packages are missing and sudo does not let this user install them: ${missing[*]}" >&2
            echo "$hint" >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    # apt and dpkg talk a lot; only apt's errors are shown, the rest is kept for when it fails.
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    apt() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq "$@" >>"$log" 2>&1; }
    if ! apt update || ! apt install -y --no-install-recommends "${missing[@]}"; then
        grep -E '^(E|Err):' "$log" >&2 || tail -n 20 "$log" >&2
        echo "$me: the packages could not be installed: ${missing[*]}" >&2
        exit 1
    fi
fi

sanitize=()
[ "$mode" = test-sanitized ] && sanitize=(-DTALLICOR_SANITIZE=ON -DTALLICOR_BUILD_BENCH=OFF)
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${sanitize[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cmake --build "$build" --target bundle

case "$mode" in
    run)
        exec "$bundle/tallicor"
        ;;
    test)
        cd "$build"
        # ctest, then each skipped case with its reason.
        "$here/tools/run-ctest.sh" --output-on-failure --parallel "$(nproc)" --timeout 600
        ;;
    test-sanitized)
        cd "$build"
        # Every finding ends its test; the leaks listed there are other libraries' own (libSM, libICE, libfuse3).
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:verify_asan_link_order=0
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        export LSAN_OPTIONS=suppressions=$here/tools/sanitizers/leaks.supp:print_suppressions=0
        ctest --output-on-failure --parallel "$(nproc)" --timeout 1800
        ;;
    install)
        exec "$here/tools/install.sh" install "${prefix[@]}"
        ;;
    bundle) ;;
esac
