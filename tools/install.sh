#!/usr/bin/env bash
# Installs the built Tallicor for the current user, or removes it again; no root needed.
#   tools/install.sh install [--prefix DIR]     (tools/build.sh install builds first)
#   tools/install.sh uninstall [--prefix DIR]
# The bundle goes into a folder of its own (default: the XDG data home's tallicor/), the menu
# entry into the XDG applications folder, the icon into the hicolor theme and the start at
# log-in into the XDG autostart folder. The call database is never replaced nor removed, and
# neither is a settings file or template the user changed: a list of what was installed, with
# each file's checksum, tells the two apart.
set -euo pipefail
# "&" in a replacement is the text replaced, from bash 5.2 on; here it is always itself.
shopt -u patsub_replacement 2>/dev/null || true

me=tools/build.sh
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TALLICOR_BUILD_DIR:-$here/build}

mode=${1:-}
prefix=
if [ $# -eq 3 ] && [ "$2" = --prefix ] && [ -n "$3" ]; then
    prefix=$3
elif [ $# -ne 1 ] || { [ "$mode" != install ] && [ "$mode" != uninstall ]; }; then
    echo "usage: tools/install.sh install|uninstall [--prefix DIR]" >&2
    exit 2
fi

home=${HOME:?HOME is not set}
data_home=${XDG_DATA_HOME:-$home/.local/share}
config_home=${XDG_CONFIG_HOME:-$home/.config}
launcher=$data_home/applications/tallicor.desktop
autostart=$config_home/autostart/tallicor.desktop
icons=$data_home/icons/hicolor
database="Modem Calls.mdb"
manifest_name=.tallicor-installed

# Settings and templates shipped in data/bundle are the user's to change; the built programs
# and libraries are always replaced.
is_users() { [ -e "$here/data/bundle/$1" ]; }
sum() { sha256sum "$1" | cut -d' ' -f1; }

# A value of the desktop entry's Exec key: the path quoted, with the characters that quoting
# and the entry's own escapes reserve written as the format asks.
exec_value() {
    local v=$1
    v=${v//\\/\\\\}
    v=${v//\"/\\\"}
    v=${v//\`/\\\`}
    v=${v//\$/\\\$}
    v=${v//%/%%}
    v=${v//\\/\\\\}
    printf '"%s"' "$v"
}

if [ -z "$prefix" ] && [ "$mode" = uninstall ] && [ -f "$launcher" ]; then
    # Installed with --prefix: the launcher knows where.
    prefix=$(sed -n 's/^Path=//p' "$launcher" | head -n 1)
    prefix=${prefix//\\\\/\\}
fi
prefix=${prefix:-$data_home/tallicor}
case "$prefix" in
    /*) ;;
    *) prefix=$PWD/$prefix ;;
esac
manifest=$prefix/$manifest_name
case "$prefix" in
    *%* | *$'\n'*)
        # The desktop's launchers (GLib's among them) do not find a program whose path holds
        # a "%", though the entry escapes it as the format asks.
        echo "$me $mode: the folder \"$prefix\" holds a % or a line break, which a desktop entry cannot name; choose another with --prefix." >&2
        exit 1
        ;;
esac

# The checksum a file had when it was installed, from the list of an earlier installation.
installed_sum() {
    [ -f "$manifest" ] || return 0
    awk -v f="$1" -F'\t' '$2 == f { print $1; exit }' "$manifest"
}

install_bundle() {
    local bundle=$build/bundle mkdb=$build/bundle/tallicor-mkdb icon_dir=$build/desktop/icons
    if [ ! -x "$bundle/tallicor" ] || [ ! -x "$mkdb" ] || [ ! -f "$icon_dir/tallicor.svg" ]; then
        echo "$me install: Tallicor is not built in $build; run tools/build.sh install." >&2
        exit 1
    fi
    if [ "$(id -u)" -eq 0 ]; then
        echo "Note: this installs Tallicor for root; run it as the user who is to have Tallicor, without sudo."
    fi
    mkdir -p "$prefix"
    # The folder holds the call log, which is the user's alone; a stricter mode stays.
    if [ -O "$prefix" ]; then
        chmod go-rwx "$prefix"
    else
        echo "Note: $prefix belongs to another user, so it was left open as it is."
    fi
    local new_manifest kept=()
    new_manifest=$(mktemp)
    trap 'rm -f "$new_manifest"' EXIT

    local f name
    # The shipped settings and templates: replaced unless the user changed them.
    while IFS= read -r -d '' f; do
        name=${f#"$here/data/bundle/"}
        local target=$prefix/$name was
        was=$(installed_sum "$name")
        if [ -e "$target" ] && ! cmp -s "$f" "$target" && [ "$(sum "$target")" != "$was" ]; then
            kept+=("$name")
            # Still the user's at the next installation and at uninstall.
            printf '%s\t%s\n' "${was:-user}" "$name" >>"$new_manifest"
            continue
        fi
        mkdir -p "$(dirname "$target")"
        cp -f "$f" "$target.new" && mv -f "$target.new" "$target"
        printf '%s\t%s\n' "$(sum "$target")" "$name" >>"$new_manifest"
    done < <(find "$here/data/bundle" -type f -print0)

    # The programs and libraries of the bundle.
    while IFS= read -r -d '' f; do
        name=${f#"$bundle/"}
        is_users "$name" && continue
        mkdir -p "$(dirname "$prefix/$name")"
        # A new file moved into place, so that a running copy keeps the one it runs.
        cp -f "$f" "$prefix/$name.new" && mv -f "$prefix/$name.new" "$prefix/$name"
        printf '%s\t%s\n' "$(sum "$prefix/$name")" "$name" >>"$new_manifest"
    done < <(find "$bundle" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print0)

    if [ ! -e "$prefix/$database" ]; then
        "$mkdb" "$prefix/$database" >/dev/null
        echo "Made a new call database: $prefix/$database"
    fi

    # The desktop's entries and the icon.
    local exec
    exec=$(exec_value "$prefix/tallicor")
    mkdir -p "$(dirname "$launcher")" "$(dirname "$autostart")"
    local template entry
    template=$(<"$here/data/desktop/tallicor.desktop")
    template=${template//@PATH@/${prefix//\\/\\\\}}
    # Started from the menu the program shows itself; at log-in it waits in the notification area.
    entry=${template//@EXEC@/$exec --show}
    printf '%s\n' "$entry" >"$launcher"
    entry=${template//@EXEC@/$exec}
    printf '%s\n' "$entry" >"$autostart"
    local size
    for size in 16 22 24 32 48 64 128 256; do
        mkdir -p "$icons/${size}x$size/apps"
        cp -f "$icon_dir/tallicor-$size.png" "$icons/${size}x$size/apps/tallicor.png"
        printf 'desktop\t%s\n' "$icons/${size}x$size/apps/tallicor.png" >>"$new_manifest"
    done
    mkdir -p "$icons/scalable/apps"
    cp -f "$icon_dir/tallicor.svg" "$icons/scalable/apps/tallicor.svg"
    # Icon caches look at their folder's time.
    touch "$icons"
    printf 'desktop\t%s\n' "$icons/scalable/apps/tallicor.svg" "$launcher" "$autostart" >>"$new_manifest"

    mv -f "$new_manifest" "$manifest"
    trap - EXIT
    echo "Installed Tallicor in $prefix"
    echo "  menu entry: $launcher"
    echo "  started at log-in by: $autostart"
    local k
    for k in "${kept[@]}"; do
        echo "  kept your changed $k (the shipped one was not installed)"
    done
}

uninstall_bundle() {
    if [ ! -f "$manifest" ]; then
        echo "Tallicor is not installed in $prefix; nothing was removed."
        return 0
    fi
    local check name
    while IFS=$'\t' read -r check name; do
        if [ "$check" = desktop ]; then
            rm -f "$name"
        elif [ -e "$prefix/$name" ] && { ! is_users "$name" || [ "$(sum "$prefix/$name")" = "$check" ]; }; then
            rm -f "$prefix/$name"
        fi
    done <"$manifest"
    # The simulated line's state goes with the program.
    rm -f "$prefix/PellwickMon.line" "$manifest"
    rmdir "$icons/scalable/apps" "$icons"/*x*/apps 2>/dev/null || true
    touch "$icons" 2>/dev/null || true
    find "$prefix" -mindepth 1 -type d -empty -delete 2>/dev/null || true
    rmdir "$prefix" 2>/dev/null || true
    echo "Removed Tallicor: its menu entry, its start at log-in, its icon and its programs."
    [ -d "$prefix" ] || return 0
    echo "Kept in $prefix:"
    local f
    while IFS= read -r -d '' f; do
        name=${f#"$prefix/"}
        case "$name" in
            "$database") echo "  $name (your call log, contacts and call types)" ;;
            "$database"-*) echo "  $name (part of the call database)" ;;
            *) echo "  $name (changed or made by you)" ;;
        esac
    done < <(find "$prefix" -type f -print0 | sort -z)
}

case "$mode" in
    install) install_bundle ;;
    uninstall) uninstall_bundle ;;
esac
