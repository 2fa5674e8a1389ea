#!/bin/sh
# Installs the Linkview viewer from an unpacked Linkview.cab for this user:
# the program and its libraries into <prefix>/Linkview, a desktop entry that
# opens linkview: links with it, and the control's class in the
# installation's settings store (<prefix>/registry.dat).
#
#   sh install.sh [--prefix DIR]               install (default ~/.local/share/linkview)
#   sh install.sh [--prefix DIR] --uninstall   remove what an install made
#
# Nothing is run as another user and nothing outside the prefix, the
# desktop entry and the user's URL-scheme default is touched.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
prefix=$data_home/linkview
uninstall=0

die() {
    echo "install.sh: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case $1 in
        --prefix)
            [ $# -ge 2 ] || die "--prefix needs a folder"
            prefix=$2
            shift 2
            ;;
        --prefix=*)
            prefix=${1#--prefix=}
            shift
            ;;
        --uninstall)
            uninstall=1
            shift
            ;;
        -h | --help)
            sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *)
            die "unknown argument: $1 (see --help)"
            ;;
    esac
done

[ -n "$prefix" ] || die "the prefix is empty"
case $prefix in
    /*) ;;
    *) prefix=$(pwd)/$prefix ;;
esac
case $prefix in
    *"
"*) die "the prefix holds a line break" ;;
esac

apps=$data_home/applications
desktop=$apps/linkview.desktop
program=$prefix/Linkview/linkview
scheme=x-scheme-handler/linkview

# The host and the registration use the installation's own store and
# program folder, never ones named by the environment.
run_host() {
    (
        unset KX_REGISTRY_FILE KX_APPDIR
        "$program" "$@"
    )
}

refresh_desktop_database() {
    if command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database "$apps" >/dev/null 2>&1 || echo "install.sh: update-desktop-database failed (ignored)" >&2
    fi
}

if [ "$uninstall" = 1 ]; then
    if [ -x "$program" ]; then
        run_host --unregister || echo "install.sh: the control could not be unregistered (going on)" >&2
    fi
    rm -f "$desktop"
    mimeapps=$config_home/mimeapps.list
    if [ -f "$mimeapps" ]; then
        tmp=$mimeapps.linkview.$$
        grep -v "^$scheme=linkview.desktop;\{0,1\}\$" "$mimeapps" >"$tmp" || true
        mv "$tmp" "$mimeapps"
    fi
    rm -rf "$prefix/Linkview"
    rm -f "$prefix/registry.dat" "$prefix/registry.dat.lock"
    rmdir "$prefix" 2>/dev/null || true
    refresh_desktop_database
    echo "Linkview removed from $prefix"
    exit 0
fi

[ -x "$here/Linkview/linkview" ] || die "no Linkview/linkview beside install.sh; unpack the whole Linkview.cab first"

# Every library the program and the control need must be on this system
# (the ones of the cabinet are found beside them).
missing=$(
    for f in "$here/Linkview/linkview" "$here"/Linkview/*.so; do
        LC_ALL=C ldd "$f" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p'
    done | sort -u
)
if [ -n "$missing" ]; then
    echo "install.sh: these libraries are missing on this system:" >&2
    echo "$missing" | sed 's/^/  /' >&2
    die "install them (Qt 6 widgets, FFmpeg's libavcodec and libswscale) and run install.sh again"
fi

mkdir -p "$prefix/Linkview" "$apps"
for f in "$here"/Linkview/*; do
    name=$(basename "$f")
    cp "$f" "$prefix/Linkview/$name.new"
    chmod 755 "$prefix/Linkview/$name.new"
    mv -f "$prefix/Linkview/$name.new" "$prefix/Linkview/$name"
done

# The Exec line names the program bare when its path has only plain
# characters (launchers that split the line on blanks take quotes as part of
# the name); otherwise quoted, with '"', '`', '$' and '\' escaped by '\', every
# '\' of the value doubled again and '%' doubled.
case $program in
    *[!A-Za-z0-9/._+-]*)
        exec_path=$(printf '%s' "$program" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
        exec_path="\"$exec_path\""
        ;;
    *) exec_path=$program ;;
esac
tmp=$desktop.new.$$
cat >"$tmp" <<EOF
[Desktop Entry]
Type=Application
Name=Linkview
Comment=Live cameras of a Kestra recorder
Exec=$exec_path %u
Terminal=false
NoDisplay=true
MimeType=$scheme;
EOF
mv -f "$tmp" "$desktop"

run_host --register || die "the control could not be registered in $prefix/registry.dat"

if command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default linkview.desktop "$scheme" || die "xdg-mime could not make linkview.desktop the handler of linkview: links"
else
    echo "install.sh: xdg-mime is missing (package xdg-utils); linkview: links may not open the viewer" >&2
fi
refresh_desktop_database
echo "Linkview installed in $prefix; linkview: links now open it"
