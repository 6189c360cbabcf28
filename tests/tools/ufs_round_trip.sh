#!/bin/bash
# Round trip through the ufs tool: a folder tree of a few hundred files (random sizes,
# some empty, nested folders, names in upper and lower case) is added to a new image,
# listed, extracted again and compared byte for byte; then one entry is extracted,
# dumped and deleted, and the failures the tool must report are checked.
set -u
UFS=$(readlink -f "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/ufs-roundtrip-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }

RANDOM=20240611
mkdir -p src
files=0
make_tree() { # folder depth
    local dir=$1 depth=$2 n i name size
    n=$((8 + RANDOM % 12))
    for ((i = 0; i < n; i++)); do
        case $((RANDOM % 3)) in
            0) name="File$i.Bin" ;;
            1) name="data_$i.txt" ;;
            *) name="PIC$i.PIC" ;;
        esac
        case $((RANDOM % 6)) in
            0) size=0 ;;
            1) size=$((RANDOM % 16)) ;;
            *) size=$((RANDOM * 3 % 70000)) ;;
        esac
        head -c "$size" /dev/urandom > "$dir/$name"
        files=$((files + 1))
    done
    if ((depth < 3)); then
        for ((i = 0; i < 2 + RANDOM % 2; i++)); do
            name=$([ $((RANDOM % 2)) = 0 ] && echo "Sub$i" || echo "LEVEL$depth$i")
            mkdir "$dir/$name"
            make_tree "$dir/$name" $((depth + 1))
        done
    fi
}
make_tree src 0
mkdir src/Empty
((files >= 200)) || fail "only $files files made"

"$UFS" create game.ufs || fail "create"
"$UFS" create game.ufs 2>/dev/null && fail "create over an existing image succeeded"
"$UFS" add game.ufs src --as DATA || fail "add"
"$UFS" list game.ufs -r > listing.txt || fail "list"
listed=$(grep -c -v -e '/$' -e '^ZORMemory' listing.txt)
[ "$listed" = "$files" ] || fail "listing shows $listed files, $files added"
grep -q '  /DATA/Empty/$' listing.txt || fail "the empty folder is not listed"

"$UFS" extract game.ufs /DATA -o out > /dev/null || fail "extract"
diff -r src out > diff.txt || { head diff.txt >&2; fail "extracted tree differs"; }

# Everything again, from the root, into a fresh folder; and a second add replaces.
"$UFS" mkdir game.ufs /Extra/Deep -p > /dev/null || fail "mkdir -p"
"$UFS" add game.ufs src -t /Extra/Deep --as S > /dev/null || fail "add into a folder"
"$UFS" extract game.ufs -o all > /dev/null || fail "extract everything"
diff -r src all/DATA > /dev/null || fail "full extraction differs"
diff -r src all/Extra/Deep/S > /dev/null || fail "tree added into a folder differs"

# One entry: extract, dump, delete.
one=$(grep -v '/$' listing.txt | grep -v '^ZORMemory' | awk '$1 > 20 {print $2; exit}')
[ -n "$one" ] || fail "no entry to pick"
"$UFS" extract game.ufs "$one" -o one.bin || fail "extract one"
cmp one.bin "src/${one#/DATA/}" || fail "single entry differs"
"$UFS" dump game.ufs "$one" > dump.txt || fail "dump"
grep -q '^0x00000000  ' dump.txt || fail "dump has no first line"
"$UFS" rm game.ufs "$one" || fail "rm"
"$UFS" list game.ufs -r | grep -q "  $one\$" && fail "deleted entry still listed"

# Failures: a clear message and a non-zero status.
check_fails() { # expected-text command...
    local want=$1
    shift
    if "$@" > /dev/null 2> err.txt; then fail "succeeded: $*"; fi
    grep -q "$want" err.txt || { cat err.txt >&2; fail "message for: $*"; }
}
check_fails "no such image" "$UFS" list missing.ufs
check_fails "no such entry or folder" "$UFS" extract game.ufs /NOPE
check_fails "no such folder" "$UFS" add game.ufs src/Empty -t /NOPE
check_fails "no such file or folder" "$UFS" add game.ufs does-not-exist
check_fails "longer than 13" "$UFS" add game.ufs src --as A_VERY_LONG_NAME
check_fails "already exists" "$UFS" mkdir game.ufs /DATA
check_fails "no such entry or folder" "$UFS" rm game.ufs /DATA/none
check_fails "no such file entry" "$UFS" dump game.ufs /DATA
check_fails "unknown subcommand 'bogus'" "$UFS" bogus game.ufs
check_fails "image is required" "$UFS" list
for cmd in create list add extract rm mkdir dump; do
    "$UFS" "$cmd" --help > help.txt || fail "$cmd --help"
    grep -q "Usage:" help.txt || fail "$cmd --help prints no usage"
done
echo "round trip of $files files: ok"
