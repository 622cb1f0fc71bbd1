#!/usr/bin/env bash
# Ogg tag reading benchmark: the reader of the FLAC benchmark, zorvex-flac-bench, which
# reads any format through the format-neutral tag layer (pictures' bytes not loaded),
# against a short mutagen script, reading every file of a generated tree of tagged Ogg
# Vorbis and Opus files, timed in the same run after their sorted outputs (fields, other
# comments, pictures) were found equal. zorvex reads the tree two ways: as the search's
# walk reads it (files opened inside their listed folders) and by path with the file's
# state kept for a write, as the tag pane reads it.
#
# usage: bench/ogg_bench.sh [FOLDER]
#   FOLDER       where the tree is generated (default: a new folder under /tmp, removed
#                afterwards); never inside the repository
#   ZORVEX_FLAC_BENCH  the reader to time (default: build/release/tags/zorvex-flac-bench)
#   FILES        number of files of each codec (default 1000)   RUNS  timed runs of each (default 5)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
files="${FILES:-1000}"
runs="${RUNS:-5}"
peer_python=/usr/bin/python3  # Debian's python3-mutagen lives there

reader="${ZORVEX_FLAC_BENCH:-$repo/build/release/tags/zorvex-flac-bench}"
[[ -x "$reader" ]] || { echo "ogg_bench: no zorvex-flac-bench; build a release build or set ZORVEX_FLAC_BENCH" >&2; exit 2; }
"$peer_python" -c 'import mutagen' 2>/dev/null || { echo "ogg_bench: $peer_python has no mutagen (apt-get install python3-mutagen)" >&2; exit 2; }
for tool in oggenc opusenc; do
  command -v "$tool" >/dev/null || { echo "ogg_bench: the encoder $tool is missing (apt-get install vorbis-tools opus-tools)" >&2; exit 2; }
done

lists="$(mktemp -d /tmp/zorvex-ogg-lists.XXXXXX)"
if [[ $# -ge 1 ]]; then
  tree="$1/zorvex-ogg-bench"
  rm -rf "$tree"
  trap 'rm -rf "$lists"' EXIT
else
  tree="$(mktemp -d /tmp/zorvex-ogg-bench.XXXXXX)"
  trap 'rm -rf "$tree" "$lists"' EXIT
fi
case "$(realpath -m "$tree")/" in "$(realpath "$repo")"/*) echo "ogg_bench: the tree must not go into the repository" >&2; exit 2 ;; esac
mkdir -p "$tree"

echo "generating $files Vorbis and $files Opus files in $tree ..."
made="$("$peer_python" "$here/ogg_make_tree.py" "$tree" --files "$files")"
echo "generator: $made"
want_files="$(awk '{print $2}' <<<"$made")"
want_comments="$(awk '{print $4}' <<<"$made")"

run_zorvex() { "$reader" walk "$tree"; }
run_paths() { "$reader" paths "$tree"; }
run_peer() { "$peer_python" "$here/ogg_mutagen_peer.py" "$tree"; }

run_zorvex | LC_ALL=C sort >"$lists/zorvex"
run_paths | LC_ALL=C sort >"$lists/paths"
run_peer | LC_ALL=C sort >"$lists/peer"
# Every comment gives one line, less one per track number shown with its total.
comment_lines="$(grep -vc $'\tpicture\t' "$lists/zorvex" || true)"
joined="$(grep -c $'\tTrack\t[0-9]*/' "$lists/zorvex" || true)"
echo "zorvex-flac-bench: files $(cut -f1 "$lists/zorvex" | uniq | wc -l) lines $(wc -l <"$lists/zorvex")"
echo "mutagen:           files $(cut -f1 "$lists/peer" | uniq | wc -l) lines $(wc -l <"$lists/peer")"
if ! cmp -s "$lists/zorvex" "$lists/peer" || ! cmp -s "$lists/paths" "$lists/peer"; then
  echo "ogg_bench: the readers differ:" >&2
  diff "$lists/zorvex" "$lists/peer" | head -10 >&2
  diff "$lists/paths" "$lists/peer" | head -10 >&2
  exit 1
fi
if [[ "$(cut -f1 "$lists/zorvex" | uniq | wc -l)" != "$want_files" || "$((comment_lines + joined))" != "$want_comments" ]]; then
  echo "ogg_bench: the readers do not agree with the generator (files $want_files comments $want_comments)" >&2
  exit 1
fi

TIMEFORMAT='%R %U %S'
timed() { { time "$@" >/dev/null; } 2>&1 | awk '{printf "%d %d\n", $1 * 1000000, ($2 + $3) * 1000000}'; }
declare -a zw zc aw ac pw pc
for ((i = 0; i < runs; i++)); do
  read -r w c < <(timed run_zorvex); zw+=("$w"); zc+=("$c")
  read -r w c < <(timed run_paths); aw+=("$w"); ac+=("$c")
  read -r w c < <(timed run_peer); pw+=("$w"); pc+=("$c")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
awk -v zw="$(median "${zw[@]}")" -v zc="$(median "${zc[@]}")" -v aw="$(median "${aw[@]}")" -v ac="$(median "${ac[@]}")" \
    -v pw="$(median "${pw[@]}")" -v pc="$(median "${pc[@]}")" -v n="$want_files" -v r="$runs" 'BEGIN{
  printf "median of %d runs over %d files        wall          cpu\n", r, n
  printf "  zorvex, as the search walks    %9.1f ms  %9.1f ms  (%.1f us/file wall)\n", zw/1000, zc/1000, zw/n
  printf "  zorvex, by path with the state  %9.1f ms  %9.1f ms  (%.1f us/file wall)\n", aw/1000, ac/1000, aw/n
  printf "  mutagen                         %9.1f ms  %9.1f ms  (%.1f us/file wall)\n", pw/1000, pc/1000, pw/n
  printf "  ratio mutagen / as the search %9.1fx    %9.1fx\n", pw/zw, pc/zc
  printf "  ratio mutagen / by path         %9.1fx    %9.1fx\n", pw/aw, pc/ac }'
