#!/usr/bin/env bash
# Tag reading benchmark: `zorvex-cli tags` against a short mutagen script, reading and
# printing every text frame of every file in a generated tree of tagged files, timed in
# the same run after their sorted lists of frames were found equal.
#
# usage: bench/tags_bench.sh [FOLDER]
#   FOLDER       where the tree is generated (default: a new folder under /tmp, removed
#                afterwards); never inside the repository
#   ZORVEX_CLI   the CLI to time (default: build/release/cli/zorvex-cli)
#   FILES        number of files (default 4000)   RUNS  timed runs of each (default 5)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
files="${FILES:-4000}"
runs="${RUNS:-5}"
peer_python=/usr/bin/python3  # Debian's python3-mutagen lives there

cli="${ZORVEX_CLI:-}"
if [[ -z "$cli" ]]; then
  for candidate in "$repo/build/release/cli/zorvex-cli"; do
    if [[ -x "$candidate" ]]; then cli="$candidate"; break; fi
  done
fi
[[ -x "$cli" ]] || { echo "tags_bench: no zorvex-cli; build a release build or set ZORVEX_CLI" >&2; exit 2; }
"$peer_python" -c 'import mutagen' 2>/dev/null || { echo "tags_bench: $peer_python has no mutagen (apt-get install python3-mutagen)" >&2; exit 2; }

lists="$(mktemp -d /tmp/zorvex-tags-lists.XXXXXX)"  # the readers' outputs, compared
if [[ $# -ge 1 ]]; then
  tree="$1/zorvex-tags-bench"
  rm -rf "$tree"
  trap 'rm -rf "$lists"' EXIT
else
  tree="$(mktemp -d /tmp/zorvex-tags-bench.XXXXXX)"
  trap 'rm -rf "$tree" "$lists"' EXIT
fi
case "$(realpath -m "$tree")/" in "$(realpath "$repo")"/*) echo "tags_bench: the tree must not go into the repository" >&2; exit 2 ;; esac
mkdir -p "$tree"

echo "generating $files files in $tree ..."
made="$("$peer_python" "$here/tags_make_tree.py" "$tree" --files "$files")"
echo "generator: $made"
want_files="$(awk '{print $2}' <<<"$made")"
want_frames="$(awk '{print $4}' <<<"$made")"

# As many files per invocation as the system takes (xargs stops at 128 KiB by default).
run_zorvex() { find "$tree" -type f -print0 | xargs -0 -s 1000000 "$cli" tags; }
run_peer() { "$peer_python" "$here/tags_mutagen_peer.py" "$tree"; }

# Both readers must see what the generator wrote before anything is timed: the same
# text frames of the same files, text for text (one sorted line per frame:
# path, ID, the text escaped as zorvex-cli prints it), as many as the generator made.
list_zorvex() { run_zorvex | awk -F'\t' '$1=="file"{p=substr($0, 6)} $1=="frame" && $2 ~ /^T/{print p "\t" $2 "\t" $4}' | LC_ALL=C sort; }
list_peer() { run_peer | LC_ALL=C sort; }
list_zorvex >"$lists/zorvex"
list_peer >"$lists/peer"
tagged="$(run_zorvex | awk -F'\t' '$1=="tag" && $2=="MP3ERR_None"{f++} END{print f+0}')"
echo "zorvex-cli: files $tagged text_frames $(wc -l <"$lists/zorvex")"
echo "mutagen:    files $(cut -f1 "$lists/peer" | uniq | wc -l) text_frames $(wc -l <"$lists/peer")"
if ! cmp -s "$lists/zorvex" "$lists/peer"; then
  echo "tags_bench: the readers' text frames differ:" >&2
  diff "$lists/zorvex" "$lists/peer" | head -20 >&2
  exit 1
fi
if [[ "$tagged" != "$want_files" || "$(wc -l <"$lists/zorvex")" != "$want_frames" ]]; then
  echo "tags_bench: the readers do not agree with the generator (files $want_files text_frames $want_frames)" >&2
  exit 1
fi

# Wall-clock time, and CPU time (user + system of every process involved), which a busy
# machine disturbs less. Runs alternate so that both readers see the same conditions.
TIMEFORMAT='%R %U %S'
timed() { { time "$@" >/dev/null; } 2>&1 | awk '{printf "%d %d\n", $1 * 1000000, ($2 + $3) * 1000000}'; }
declare -a zw zc pw pc
for ((i = 0; i < runs; i++)); do
  read -r w c < <(timed run_zorvex); zw+=("$w"); zc+=("$c")
  read -r w c < <(timed run_peer); pw+=("$w"); pc+=("$c")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
awk -v zw="$(median "${zw[@]}")" -v zc="$(median "${zc[@]}")" -v pw="$(median "${pw[@]}")" -v pc="$(median "${pc[@]}")" \
    -v n="$files" -v r="$runs" 'BEGIN{
  printf "median of %d runs over %d files        wall          cpu\n", r, n
  printf "  zorvex-cli tags                 %9.1f ms  %9.1f ms  (%.1f us/file wall)\n", zw/1000, zc/1000, zw/n
  printf "  mutagen                         %9.1f ms  %9.1f ms  (%.1f us/file wall)\n", pw/1000, pc/1000, pw/n
  printf "  ratio (mutagen / zorvex-cli)    %9.1fx    %9.1fx\n", pw/zw, pc/zc }'
