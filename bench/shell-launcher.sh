#!/bin/bash
# The launcher's job done as a bash script, for comparison, installed as Foo.app/Contents/MacOS/Foo:
# reads the package file and the configuration (per-user copy first), expands $APPDIR, $BINDIR
# and $ROOTDIR, builds the same command line and execs the runtime's vekcall with the library.
# Written the way a careful script author would: builtins only, no subshells, no sed or awk,
# and /bin/bash named directly rather than through env.
set -u
shopt -u patsub_replacement 2>/dev/null # '&' in a replacement stays literal on bash 5.2

die() {
    printf '%s\n' "$*" >&2
    exit 1
}

case $0 in
/*) exe=$0 ;;
*) exe=$PWD/$0 ;;
esac
bindir=${exe%/*}
name=${exe##*/}
contents=${bindir%/*}
rootdir=${contents%/*}
appdir=$contents/app

package=''
if [[ -f $appdir/.package ]]; then
    IFS= read -r package <"$appdir/.package" || true
fi
cfg=$appdir/$name.cfg
if [[ -n $package && -n ${HOME-} ]]; then
    user="$HOME/Library/Application Support/$package/$name.cfg"
    [[ -f $user ]] && cfg=$user
fi

expand() { # value in $1, expanded into $REPLY
    local v=$1
    v=${v//'$APPDIR'/$appdir}
    v=${v//'$BINDIR'/$bindir}
    v=${v//'$ROOTDIR'/$rootdir}
    REPLY=$v
}

modulepath=() classpath=() options=() arguments=()
splash='' mainmodule='' mainclass='' mainjar='' runtime=$contents/runtime
section=''
[[ -r $cfg ]] || die "Error opening \"$cfg\" file"
while IFS= read -r line || [[ -n $line ]]; do
    case $line in
    '' | ';'*) continue ;;
    '['*)
        [[ $line == *']'* ]] || die "Error parsing [$cfg] file: Missing ']' character"
        section=${line#[}
        section=${section%]*}
        continue
        ;;
    esac
    key=${line%%=*}
    value=''
    [[ $line == *=* ]] && value=${line#*=}
    case $section/$key in
    Application/app.modulepath) expand "$value" && modulepath+=("$REPLY") ;;
    Application/app.classpath) expand "$value" && classpath+=("$REPLY") ;;
    Application/app.splash) expand "$value" && splash=$REPLY ;;
    Application/app.mainmodule) expand "$value" && mainmodule=$REPLY ;;
    Application/app.mainclass) expand "$value" && mainclass=$REPLY ;;
    Application/app.mainjar) expand "$value" && mainjar=$REPLY ;;
    Application/app.runtime) expand "$value" && runtime=$REPLY ;;
    JavaOptions/java-options) expand "$value" && options+=("$REPLY") ;;
    ArgOptions/arguments) expand "$value" && arguments+=("$REPLY") ;;
    esac
done <"$cfg"
[[ $# -gt 0 ]] && arguments=("$@")

lib=''
for candidate in "$runtime/Contents/Home/lib/libvek.dylib" \
    "$runtime/Contents/Home/lib/vek/libvek.dylib"; do
    if [[ -e $candidate ]]; then
        lib=$candidate
        break
    fi
done
[[ -n $lib ]] || die "Failed to find JVM in \"$runtime\" directory."

case ":${DYLD_LIBRARY_PATH-}:" in
*":$appdir:"*) ;;
*) export DYLD_LIBRARY_PATH="${DYLD_LIBRARY_PATH-}:$appdir" ;;
esac

args=("$exe")
for m in ${modulepath[@]+"${modulepath[@]}"}; do
    args+=(--module-path "$m")
done
if [[ ${#classpath[@]} -gt 0 ]]; then
    printf -v joined '%s:' "${classpath[@]}"
    args+=(-classpath "${joined%:}")
fi
if [[ -n $splash ]]; then
    [[ -e $splash ]] && args+=("-splash:$splash")
fi
args+=(${options[@]+"${options[@]}"} "-Dtarnwick.app-path=$exe")
[[ -n $mainmodule ]] && args+=(-m "$mainmodule")
[[ -n $mainclass ]] && args+=("$mainclass")
[[ -n $mainjar ]] && args+=(-jar "$mainjar")
args+=(${arguments[@]+"${arguments[@]}"})

exec "$runtime/Contents/Home/bin/vekcall" "$lib" "${args[@]}"
