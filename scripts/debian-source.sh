# Sourced by the Windows build scripts: the unpacked Debian source of a
# package, fetched once into a cache folder with `apt-get source` (the
# deb-src entries come from scripts/add-deb-src.sh).
#
#   debian_source <package> <cache-dir>   prints the source folder, or fails
debian_source() {
    local package=$1 cache=$2 src
    src=$(ls -d "$cache"/src/"$package"-*/ 2>/dev/null | head -n 1 || true)
    if [ -z "$src" ]; then
        mkdir -p "$cache/src"
        (cd "$cache/src" && apt-get source -qq "$package" >source.log 2>&1) || {
            cat "$cache/src/source.log" >&2
            echo "apt-get source $package failed (is there a deb-src entry? scripts/add-deb-src.sh)" >&2
            return 1
        }
        src=$(ls -d "$cache"/src/"$package"-*/ | head -n 1)
    fi
    (cd "$src" && pwd)
}
