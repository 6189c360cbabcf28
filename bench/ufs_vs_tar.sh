#!/bin/bash
# The ufs tool against tar and zip on the same tree in one run: building an archive of
# the tree and extracting it again, best of N runs each (warm caches), with the ratios.
#   bench/ufs_vs_tar.sh UFS [TREE] [RUNS]
# UFS is the built tool (build/default/bin/ufs). TREE defaults to a copy (links
# followed) of /usr/share/doc and /usr/include made in a temporary folder. Stored names
# that an image cannot hold are shortened (--long-names shorten), as a user packing such
# a tree would do; tar and zip store the tree as it is.
set -eu
UFS=$(readlink -f "$1")
RUNS=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/ufs-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "${2:-}" ]; then
    tree=$(readlink -f "$2")
else
    tree=$work/tree
    mkdir -p "$tree"
    for d in /usr/share/doc /usr/include; do
        cp -rL "$d" "$tree/$(basename "$d")" 2>/dev/null || true
    done
fi
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $tree, $files files, $((bytes / 1048576)) MiB"

now() { date +%s.%N; }
# best CMD...: the shortest wall time of RUNS runs, in seconds.
best() {
    local b="" t0 t1 t i
    for ((i = 0; i < RUNS; i++)); do
        rm -rf "$work/out" "$work/a.ufs" "$work/a.tar" "$work/a.zip"
        [ "${PREPARE:-}" ] && eval "$PREPARE"
        t0=$(now)
        "$@" > /dev/null 2>&1
        t1=$(now)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$b" ] || (($(echo "$t < $b" | bc -l))); then b=$t; fi
    done
    echo "$b"
}

cd "$work"
# Archives to extract from, made once.
"$UFS" add a_src.ufs "$tree" --as T --long-names shorten > /dev/null 2>&1 || {
    "$UFS" create a_src.ufs > /dev/null
    "$UFS" add a_src.ufs "$tree" --as T --long-names shorten > /dev/null 2>&1
}
tar cf a_src.tar -C "$(dirname "$tree")" "$(basename "$tree")"
(cd "$(dirname "$tree")" && zip -0 -qr "$work/a_src.zip" "$(basename "$tree")")

build_ufs() { "$UFS" create a.ufs && "$UFS" add a.ufs "$tree" --as T --long-names shorten; }
build_tar() { tar cf a.tar -C "$(dirname "$tree")" "$(basename "$tree")"; }
build_zip() { (cd "$(dirname "$tree")" && zip -0 -qr "$work/a.zip" "$(basename "$tree")"); }
extract_ufs() { mkdir -p out && "$UFS" extract a_src.ufs /T -o out/T; }
extract_tar() { mkdir -p out && tar xf a_src.tar -C out; }
extract_zip() { mkdir -p out && unzip -q a_src.zip -d out; }

ub=$(best build_ufs)
tb=$(best build_tar)
zb=$(best build_zip)
ue=$(best extract_ufs)
te=$(best extract_tar)
ze=$(best extract_zip)
# Check the extracted tree once.
rm -rf out && mkdir out && "$UFS" extract a_src.ufs /T -o out/T > /dev/null
printf "build:   ufs %.3f s  tar cf %.3f s  zip -0 %.3f s   ufs/tar %.2f  ufs/zip %.2f\n" \
    "$ub" "$tb" "$zb" "$(echo "$ub / $tb" | bc -l)" "$(echo "$ub / $zb" | bc -l)"
printf "extract: ufs %.3f s  tar xf %.3f s  unzip  %.3f s   ufs/tar %.2f  ufs/zip %.2f\n" \
    "$ue" "$te" "$ze" "$(echo "$ue / $te" | bc -l)" "$(echo "$ue / $ze" | bc -l)"
echo "extracted files: $(find out/T -type f | wc -l) of $files"
