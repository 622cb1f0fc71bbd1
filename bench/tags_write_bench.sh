#!/usr/bin/env bash
# Tag-writing benchmark: `zorvex-cli tags --set TIT2=...` against mutagen setting the
# same title, on a generated tree of tagged files of 5 MiB where the new tag fits the old
# padding in half of them and not in the other half. The tree is restored and synced
# before every timed run, so each run does the same work: 500 tags in place, 500 files
# rewritten with their audio. zorvex-cli syncs every file it writes (a crash leaves the
# old or the new file); mutagen does not, so it is also timed together with a `sync`
# of what it wrote, for the same durability.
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
run_zorvex() { find "$tree" -type f -print0 | xargs -0 -s 1000000 "$cli" tags --set "TIT2=$title" >/dev/null; }
run_peer() { find "$tree" -type f -print0 | xargs -0 -s 1000000 "$peer_python" "$here/tags_write_mutagen_peer.py" "$title"; }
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
declare -a zw pw ps
for ((i = 0; i < runs; i++)); do
  restore
  t0=$(now); run_zorvex; t1=$(now)
  zw+=($(((t1 - t0) / 1000)))
  restore
  t0=$(now); run_peer; t1=$(now); sync; t2=$(now)
  pw+=($(((t1 - t0) / 1000))); ps+=($(((t2 - t0) / 1000)))
done
restore
zm="$( { /usr/bin/time -f %M bash -c "$(declare -f run_zorvex); tree='$tree' cli='$cli' title='$title'; run_zorvex"; } 2>&1 | tail -1)"
restore
pm="$( { /usr/bin/time -f %M bash -c "$(declare -f run_peer); tree='$tree' here='$here' peer_python='$peer_python' title='$title'; run_peer"; } 2>&1 | tail -1)"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
awk -v zw="$(median "${zw[@]}")" -v pw="$(median "${pw[@]}")" -v ps="$(median "${ps[@]}")" -v zm="$zm" -v pm="$pm" \
    -v n="$files" -v r="$runs" 'BEGIN{
  printf "median of %d runs over %d files (half in place, half rewritten)     wall      peak RSS\n", r, n
  printf "  zorvex-cli tags --set (every file synced)           %9.1f ms   %7.1f MiB\n", zw/1000, zm/1024
  printf "  mutagen (not synced)                                %9.1f ms   %7.1f MiB\n", pw/1000, pm/1024
  printf "  mutagen, then sync                                  %9.1f ms\n", ps/1000
  printf "  ratio mutagen / zorvex-cli                          %9.2fx\n", pw/zw
  printf "  ratio (mutagen + sync) / zorvex-cli                 %9.2fx\n", ps/zw }'
