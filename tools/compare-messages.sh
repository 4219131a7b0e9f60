#!/bin/sh
# Runs two kel_pack binaries over the same commands, each in a fresh copy of one fixture, and
# compares what they write on standard output and standard error, their exit status and the
# files they leave. For a change that must not alter a byte the program writes.
#   tools/compare-messages.sh OLD_KEL_PACK NEW_KEL_PACK
# Prints each case that differs and the count of cases compared; exit status 1 when one differed.
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_KEL_PACK NEW_KEL_PACK" >&2
  exit 64
fi
old=$(realpath "$1")
new=$(realpath "$2")
for bin in "$old" "$new"; do
  [ -x "$bin" ] || { echo "$0: $bin: not an executable" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fx=$work/fx
cases=0
differ=0

# The fixture, made by `$1` (kel_pack): files and directories to store, and archives sound, cut,
# damaged and foreign.
fixture() {
  k=$1
  mkdir -p "$fx" && cd "$fx" || exit 2
  printf 'alpha\n' > a.txt
  printf 'beta beta\n' > b.txt
  mkdir -p dir/sub empty
  printf 'see\n' > dir/c.txt
  printf 'dee\n' > dir/sub/d.txt
  printf 'new alpha\n' > new.txt
  mkfifo fifo
  ln -s nowhere broken
  ln -s dir dirlink
  mkdir -p odd && mkfifo odd/pipe && ln -s gone odd/dangling && ln -s ../dir odd/up
  printf 'x\n' > odd/plain.txt
  printf 'e\n' > "$(printf 'caf\303\251.txt')"
  printf 'ctl\n' > "$(printf 'ctl\001name')"
  printf 'bs\n' > 'back\slash'
  mkdir -p case && printf 1 > case/Name.txt && printf 2 > case/name.txt
  printf 'c\n' > 'con.txt' && printf 'q\n' > 'what?.txt'
  printf 'plain text, not an archive\n' > notarc.dat
  : > empty.dat
  "$k" create --no-progress good.dat a.txt b.txt dir >/dev/null 2>&1 || exit 2
  "$k" create --no-progress other.dat a.txt new.txt dir/c.txt >/dev/null 2>&1 || exit 2
  "$k" create --no-progress winnames.dat case con.txt 'what?.txt' >/dev/null 2>&1 || exit 2
  "$k" create --no-progress ro.dat a.txt >/dev/null 2>&1 || exit 2
  chmod 444 ro.dat
  size=$(wc -c < good.dat)
  head -c 4 good.dat > cut4.dat
  head -c 10 good.dat > cut10.dat
  head -c 30 good.dat > cut30.dat
  head -c $((size - 1)) good.dat > cutend.dat
  head -c $((size / 2)) good.dat > cuthalf.dat
  for at in 4 8 12 16 24; do
    cp good.dat "bad$at.dat"
    printf '\377\377\377\177' | dd of="bad$at.dat" bs=1 seek=$at conv=notrunc 2>/dev/null
  done
  "$k" create --no-progress linked.dat a.txt >/dev/null 2>&1 || exit 2
  ln linked.dat linked-too.dat
  printf 'a file\n' > blocker
  mkdir -p out
}

# One case: the arguments of one kel_pack run in the fixture. KP_INPUT, when set, is the file
# given on standard input.
run() {
  cases=$((cases + 1))
  for side in old new; do
    rm -rf "$fx"; mkdir -p "$fx"
    (fixture "$old") || exit 2
    [ "$side" = old ] && bin=$old || bin=$new
    (cd "$fx" && if [ -n "${KP_INPUT-}" ]; then "$bin" "$@" < "$KP_INPUT"; else "$bin" "$@" </dev/null; fi \
      > "$work/$side.out" 2> "$work/$side.err"; echo $? > "$work/$side.rc")
    (cd "$fx" && find . -print0 | sort -z | xargs -0 ls -ld --time-style=+ | awk '{print $1, $5, $NF}'
     find . -type f -print0 | sort -z | xargs -0 cat | cksum) > "$work/$side.tree" 2>&1
  done
  for part in out err rc tree; do
    if ! cmp -s "$work/old.$part" "$work/new.$part"; then
      differ=$((differ + 1))
      echo "DIFFERS ($part): kel_pack $*"
      diff "$work/old.$part" "$work/new.$part" | head -10
      break
    fi
  done
}

# ---- usage ----
run
run --help
run --version
run frobnicate
run crate x.dat a.txt
run -v
run create
run create x.dat
run create --bogus x.dat a.txt
run create --charset= x.dat a.txt
run list
run list --names --json good.dat
run extract
run extract -k --skip-old-files good.dat
run extract -O -C out good.dat
run extract -O -k good.dat
run extract -O --skip-old-files good.dat
run check
run update x.dat
run update - a.txt
run delete good.dat
run delete - a.txt
run diff good.dat
run mount good.dat
run mount - d
run unmount
run unmount a b
run list ''
run create --as '' x.dat a.txt
run list --help
run extract --help
run diff --help
# ---- create ----
run create --no-progress x.dat a.txt b.txt dir
run create --no-progress -v x.dat a.txt b.txt dir
run create --no-progress -v x.dat dir empty
run create --no-progress x.dat missing.txt
run create --no-progress x.dat missing.txt other-missing.txt a.txt
run create --no-progress -v x.dat fifo a.txt
run create --no-progress x.dat fifo
run create --no-progress -v x.dat odd
run create --no-progress -v -L x.dat odd
run create --no-progress x.dat broken
run create --no-progress x.dat dirlink
run create --no-progress -v x.dat "$fx/a.txt"
run create --no-progress -v x.dat /dev/null
run create --no-progress x.dat ../fx/a.txt
run create --no-progress x.dat a.txt a.txt
run create --no-progress x.dat a.txt dir/../a.txt
run create --no-progress x.dat dir dir/c.txt
run create --no-progress x.dat a.txt --as dir/c.txt dir/c.txt
run create --no-progress x.dat a.txt --as /
run create --no-progress x.dat dir --as z
run create --no-progress -v x.dat a.txt --as renamed.txt b.txt
run create --no-progress notarc.dat a.txt
run create --no-progress --force notarc.dat a.txt
run create --no-progress empty.dat a.txt
run create --no-progress dir a.txt
run create --no-progress x.dat x.dat
run create --no-progress good.dat good.dat a.txt
run create --no-progress fifo a.txt
run create --no-progress --charset ASCII x.dat "$(printf 'caf\303\251.txt')" a.txt
run create --no-progress --charset ASCII x.dat "$(printf 'caf\303\251.txt')" missing.txt fifo
run create --no-progress --charset NO-SUCH-SET x.dat a.txt
run create --no-progress -v --charset LATIN1 x.dat "$(printf 'caf\303\251.txt')"
run create --no-progress -v x.dat "$(printf 'ctl\001name')" 'back\slash'
run create --no-progress -v x.dat case con.txt 'what?.txt'
run create --no-progress --portable x.dat case con.txt 'what?.txt'
run create --no-progress -v --exclude '*.txt' x.dat dir a.txt
run create --no-progress -v --exclude sub/ x.dat dir
run create --no-progress -v --exclude '*' x.dat dir
run create --no-progress -C dir -v x.dat c.txt sub
run create --no-progress -C nodir x.dat c.txt
run create --no-progress -v - a.txt
run create --no-progress ro.dat b.txt
run create --no-progress -v --progress x.dat a.txt
run create --no-progress -v --charset ASCII x.dat "$fx/a.txt" "$(printf 'caf\303\251.txt')" missing.txt fifo odd
run create --no-progress -v x.dat "$fx/b.txt" a.txt a.txt "$fx/missing.txt" case
# ---- update ----
run update --no-progress -v good.dat new.txt
run update --no-progress -v good.dat a.txt dir
run update --no-progress good.dat missing.txt
run update --no-progress -v good.dat fifo new.txt
run update --no-progress -v fresh.dat a.txt
run update --no-progress notarc.dat a.txt
run update --no-progress cut30.dat a.txt
run update --no-progress bad12.dat a.txt
run update --no-progress dir a.txt
run update --no-progress good.dat good.dat
run update --no-progress ro.dat b.txt
run update --no-progress --charset ASCII good.dat "$(printf 'caf\303\251.txt')"
run update --no-progress -v good.dat case
run update --no-progress --portable good.dat case
run update --no-progress -v linked.dat new.txt
run update --no-progress -v linked.dat missing.txt fifo
# ---- delete ----
run delete --no-progress -v good.dat a.txt
run delete --no-progress -v good.dat 'dir/*'
run delete --no-progress good.dat nothing.txt
run delete --no-progress good.dat a.txt nothing.txt
run delete --no-progress missing.dat a.txt
run delete --no-progress cut10.dat a.txt
run delete --no-progress notarc.dat a.txt
run delete --no-progress ro.dat a.txt
run delete --no-progress --charset NO-SUCH-SET good.dat a.txt
run delete --no-progress -v linked.dat a.txt
# ---- list ----
run list good.dat
run list --names good.dat
run list -0 good.dat
run list --json good.dat
run list --sha256 good.dat
run list good.dat 'dir/*'
run list good.dat nothing
run list --names good.dat a.txt nothing
run list -m '*.txt' good.dat
run list --exclude 'dir/*' good.dat
run list --sha256 good.dat nothing
run list missing.dat
run list notarc.dat
run list empty.dat
run list dir
run list fifo
run list --charset NO-SUCH-SET good.dat
for f in cut4 cut10 cut30 cuthalf cutend bad4 bad8 bad12 bad16 bad24; do
  run list "$f.dat"
  run list --json "$f.dat"
  run list --sha256 "$f.dat"
done
KP_INPUT=$fx/good.dat run list -
KP_INPUT=$fx/good.dat run list --sha256 -
KP_INPUT=$fx/cuthalf.dat run list -
KP_INPUT=$fx/cuthalf.dat run list --sha256 -
run list winnames.dat
run list --sha256 winnames.dat
# ---- extract ----
run extract --no-progress good.dat
run extract --no-progress -v good.dat
run extract --no-progress -v -C out good.dat
run extract --no-progress -C nodir good.dat
run extract --no-progress -v good.dat 'dir/*' nothing
run extract --no-progress -k good.dat
run extract --no-progress -v --skip-old-files good.dat
run extract --no-progress -v -m '*.txt' --exclude 'b*' good.dat
run extract --no-progress -O good.dat
run extract --no-progress -O good.dat nothing
run extract --no-progress -O -v good.dat a.txt
run extract --no-progress missing.dat
run extract --no-progress notarc.dat
for f in cut30 cuthalf cutend bad12 bad24; do
  run extract --no-progress -v -C out "$f.dat"
  run extract --no-progress -O "$f.dat"
done
KP_INPUT=$fx/good.dat run extract --no-progress -v -C out -
KP_INPUT=$fx/cuthalf.dat run extract --no-progress -v -C out -
run extract --no-progress -C blocker good.dat
run extract --no-progress --charset ASCII -C out winnames.dat
run extract --no-progress --charset NO-SUCH-SET good.dat
# ---- check ----
run check good.dat
run check good.dat other.dat
run check winnames.dat
run check --portable winnames.dat
run check missing.dat good.dat
run check notarc.dat empty.dat dir
for f in cut4 cut10 cut30 cuthalf cutend bad4 bad8 bad12 bad16 bad24; do
  run check "$f.dat"
done
run check --charset ASCII winnames.dat
KP_INPUT=$fx/good.dat run check -
# ---- diff ----
run diff good.dat good.dat
run diff good.dat other.dat
run diff -q good.dat other.dat
run diff good.dat other.dat a.txt
run diff good.dat other.dat nothing
run diff -m '*.txt' --exclude 'dir/*' good.dat other.dat
run diff good.dat missing.dat
run diff notarc.dat good.dat
run diff good.dat cuthalf.dat
run diff bad12.dat good.dat
run diff - good.dat
run diff good.dat fifo
run diff --charset NO-SUCH-SET good.dat other.dat
for f in cut30 cutend bad12 bad24; do
  run diff good.dat "$f.dat"
  run diff -q "$f.dat" other.dat
done
# ---- mount (errors only) ----
run mount missing.dat out
run mount notarc.dat out
run mount cut30.dat out
run mount bad12.dat out
run unmount out
run unmount missing-dir

echo "$cases cases compared, $differ differed"
[ "$differ" -eq 0 ]
