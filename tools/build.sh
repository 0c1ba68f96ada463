#!/usr/bin/env bash
# Installs what is missing, builds Tallicor and lays out the runnable bundle.
#   tools/build.sh run    build, then start Tallicor from the bundle
#   tools/build.sh test   build, then run every test through ctest
#   tools/build.sh bundle build only
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-bundle}
build=${TALLICOR_BUILD_DIR:-$here/build}
bundle=$build/bundle

packages=(cmake g++ make pkg-config
          qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev
          libbenchmark-dev sqlite3 libsqlite3-dev libicu-dev fonts-liberation fonts-dejavu-core)
if [ "$mode" = test ]; then
    # Printing is tested through a real CUPS scheduler with a PDF queue.
    packages+=(cups printer-driver-cups-pdf cups-client cups-bsd cups-ipp-utils poppler-utils python3)
    # Network interfaces as lines are tested in a private namespace with ip(8).
    packages+=(iproute2)
    # Writes refused by the file system, and the session manager's end of a session on Xvfb.
    packages+=(e2fsprogs xvfb libsm-dev)
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cmake --build "$build" --target bundle

case "$mode" in
    run)
        exec "$bundle/tallicor"
        ;;
    test)
        cd "$build"
        ctest --output-on-failure --parallel "$(nproc)" --timeout 600
        ;;
    bundle) ;;
    *)
        echo "usage: tools/build.sh run|test|bundle" >&2
        exit 2
        ;;
esac
