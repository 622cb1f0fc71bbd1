#!/usr/bin/env bash
# Tag-writing benchmark: `zorvex-cli tags --set TIT2=...` against mutagen setting the
# same title, on a generated tree of tagged files of 5 MiB where the new tag fits the old
# padding in half of them (fit-*) and not in the other half (grow-*). The tree is restored
# and synced before every timed run, so each run does the same work: 500 tags in place,
# 500 files rewritten with their audio. Each half is timed by itself (one run of the
# writer over the fit-* files, then one over the grow-* files, the disk synced between
# them), and the total is their sum. zorvex-cli syncs every file it rewrites before
# renaming it over the old one (a crash leaves the old or the new file) but not the tags
# it writes in place; mutagen syncs nothing. So both writers are timed the same two ways:
# the writer alone, and the writer together with a `sync` of what it wrote (the cost of
# having it on the disk).
#
# usage: bench/tags_write_bench.sh [FOLDER]
#   FOLDER       where the tree is generated (default: a new folder under /tmp, removed
#                afterwards); never inside the repository. Needs FILES x 5 MiB.
#   ZORVEX_CLI   the CLI to time (default: build/release/cli/zorvex-cli)
#   FILES        number of files (default 1000)   RUNS  timed runs of each (default 3)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
files="${FILES:-1000}"
runs="${RUNS:-3}"
peer_python=/usr/bin/python3  # Debian's python3-mutagen lives there

cli="${ZORVEX_CLI:-$repo/build/release/cli/zorvex-cli}"
[[ -x "$cli" ]] || { echo "tags_write_bench: no zorvex-cli; build a release build or set ZORVEX_CLI" >&2; exit 2; }
"$peer_python" -c 'import mutagen' 2>/dev/null || { echo "tags_write_bench: $peer_python has no mutagen (apt-get install python3-mutagen)" >&2; exit 2; }

if [[ $# -ge 1 ]]; then
  work="$1/zorvex-tags-write-bench"
  rm -rf "$work"
else
  work="$(mktemp -d /tmp/zorvex-tags-write-bench.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
fi
case "$(realpath -m "$work")/" in "$(realpath "$repo")"/*) echo "tags_write_bench: the tree must not go into the repository" >&2; exit 2 ;; esac
tree="$work/tree"
mkdir -p "$tree"

title="A new title that is longer than the old one: benchmark of writing ID3v2 tags in place and anew"
make_tree() { "$peer_python" "$here/tags_write_make.py" "$tree" --files "$files" "$@"; }
restore() { make_tree --restore >/dev/null; sync; }
check() { "$peer_python" "$here/tags_write_make.py" "$tree" --check "$1" "$work/state.txt"; }
# Each takes the file name pattern of the files to write (default: all).
run_zorvex() { find "$tree" -type f -name "${1:-*}" -print0 | xargs -0 -s 1000000 "$cli" tags --set "TIT2=$title" >/dev/null; }
run_peer() { find "$tree" -type f -name "${1:-*}" -print0 | xargs -0 -s 1000000 "$peer_python" "$here/tags_write_mutagen_peer.py" "$title"; }
titles_read() { find "$tree" -type f -print0 | xargs -0 -s 1000000 "$cli" tags | awk -F'\t' -v t="$title" '$1=="frame" && $2=="TIT2" && $4==t{n++} END{print n+0}'; }

echo "generating $files files of 5 MiB in $tree ..."
made="$(make_tree)"
echo "generator: $made"
sync

# Before anything is timed: both writers set the title of every file, keep every file's
# audio byte for byte, and (for zorvex-cli) write the fitting tags without rewriting the file.
expected="files $files audio_kept $files fit_inode_kept $((files / 2)) grow_new_inode $((files / 2))"
check before
run_zorvex
got="$(check after)"
echo "zorvex-cli: $got, titles set $(titles_read)"
[[ "$got" == "$expected" && "$(titles_read)" == "$files" ]] || { echo "tags_write_bench: zorvex-cli did not write as expected ($expected)" >&2; exit 1; }
restore
check before
run_peer
got="$(check after)"
echo "mutagen:    $got, titles set $(titles_read)"
[[ "$(titles_read)" == "$files" && "$got" == "files $files audio_kept $files"* ]] || { echo "tags_write_bench: mutagen did not write as expected" >&2; exit 1; }

now() { date +%s%N; }
us() { echo $((($2 - $1) / 1000)); }
# Per run and half (f: in place, g: rewritten), each writer alone (z, p) and together
# with the sync that follows it (zs, ps).
declare -a zf zg pf pg zsf zsg psf psg
timed_half() {  # writer pattern: prints the writer's time and the time with the sync, in us
  local t0 t1 t2
  t0=$(now); "$1" "$2"; t1=$(now); sync; t2=$(now)
  echo "$(us $t0 $t1) $(us $t0 $t2)"
}
for ((i = 0; i < runs; i++)); do
  restore
  read -r a b < <(timed_half run_zorvex 'fit-*'); zf+=("$a"); zsf+=("$b")
  read -r a b < <(timed_half run_zorvex 'grow-*'); zg+=("$a"); zsg+=("$b")
  restore
  read -r a b < <(timed_half run_peer 'fit-*'); pf+=("$a"); psf+=("$b")
  read -r a b < <(timed_half run_peer 'grow-*'); pg+=("$a"); psg+=("$b")
  echo "run $((i + 1)): zorvex-cli $((zf[i] / 1000)) + $((zg[i] / 1000)) ms, mutagen $((pf[i] / 1000)) + $((pg[i] / 1000)) ms;" \
       "with sync: zorvex-cli $((zsf[i] / 1000)) + $((zsg[i] / 1000)) ms, mutagen $((psf[i] / 1000)) + $((psg[i] / 1000)) ms (in place + rewritten)"
done
restore
zm="$( { /usr/bin/time -f %M bash -c "$(declare -f run_zorvex); tree='$tree' cli='$cli' title='$title'; run_zorvex"; } 2>&1 | tail -1)"
restore
pm="$( { /usr/bin/time -f %M bash -c "$(declare -f run_peer); tree='$tree' here='$here' peer_python='$peer_python' title='$title'; run_peer"; } 2>&1 | tail -1)"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
sums() { local -n a=$1 b=$2; local k; for k in "${!a[@]}"; do echo $((a[k] + b[k])); done; }
awk -v zf="$(median "${zf[@]}")" -v zg="$(median "${zg[@]}")" -v zt="$(median $(sums zf zg))" \
    -v pf="$(median "${pf[@]}")" -v pg="$(median "${pg[@]}")" -v pt="$(median $(sums pf pg))" \
    -v zsf="$(median "${zsf[@]}")" -v zsg="$(median "${zsg[@]}")" -v zst="$(median $(sums zsf zsg))" \
    -v psf="$(median "${psf[@]}")" -v psg="$(median "${psg[@]}")" -v pst="$(median $(sums psf psg))" \
    -v zm="$zm" -v pm="$pm" -v n="$files" -v r="$runs" -v fit="$((files / 2))" -v grow="$((files - files / 2))" 'BEGIN{
  printf "median of %d runs, wall ms        in place (%d)   rewritten (%d)   total (%d)\n", r, fit, grow, n
  printf "  zorvex-cli tags --set         %12.1f %15.1f %12.1f\n", zf/1000, zg/1000, zt/1000
  printf "  mutagen                       %12.1f %15.1f %12.1f\n", pf/1000, pg/1000, pt/1000
  printf "  ratio mutagen / zorvex-cli    %11.2fx %14.2fx %11.2fx\n", pf/zf, pg/zg, pt/zt
  printf "each writer, then sync\n"
  printf "  zorvex-cli tags --set, sync   %12.1f %15.1f %12.1f\n", zsf/1000, zsg/1000, zst/1000
  printf "  mutagen, sync                 %12.1f %15.1f %12.1f\n", psf/1000, psg/1000, pst/1000
  printf "  ratio mutagen / zorvex-cli    %11.2fx %14.2fx %11.2fx\n", psf/zsf, psg/zsg, pst/zst
  printf "peak RSS over all %d files: zorvex-cli %.1f MiB, mutagen %.1f MiB\n", n, zm/1024, pm/1024 }'
