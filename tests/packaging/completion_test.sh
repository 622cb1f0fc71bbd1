#!/usr/bin/env bash
# zorvex-cli's bash completion as a user meets it: an interactive bash, its line editor
# reading keys from a pipe, completes commands, options, their values, folders and files,
# typed plainly, after a backslash and inside quotes; once with the bash-completion
# helpers loaded and once without. Names with blanks, tabs and pattern characters come
# back whole and go into the line quoted, never split into words or expanded.
# Usage: completion_test.sh SOURCE_DIR ZORVEX_CLI
set -uo pipefail
src=$1 cli=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tree/Music/Rock" "$work/tree/Mixes" "$work/tree/my dir" "$work/tree/my"$'\t'"tab" \
  "$work/tree/*" "$work/tree/a[b]" "$work/tree/x y z"
touch "$work/tree/Music/song.mp3" "$work/tree/a[b].mp3" "$work/tree/song one.mp3"
ln -s "$cli" "$work/bin/zorvex-cli"

# One case a line: the keys typed before Tab, the answers offered (each quoted as by
# printf %q, sorted, joined by blanks), and the command line after Tab. ^V is the line
# editor's quoted insert, which types a tab into the line.
cases=(
  "zorvex-cli fi"                 "find"                                      "zorvex-cli find "
  "zorvex-cli --v"                "--version"                                 "zorvex-cli --version "
  "zorvex-cli find --ma"          "--mask --max-level --max-size"             "zorvex-cli find --ma"
  "zorvex-cli copy --nam"         "--naming"                                  "zorvex-cli copy --naming "
  "zorvex-cli copy --naming "     "album-artist artist-album path"            "zorvex-cli copy --naming "
  "zorvex-cli copy --naming p"    "path"                                      "zorvex-cli copy --naming path "
  "zorvex-cli tags --ver"         "--verbose --version"                       "zorvex-cli tags --ver"
  "zorvex-cli find Mu"            "Music"                                     "zorvex-cli find Music/"
  "zorvex-cli copy --dest M"      "Mixes Music"                               "zorvex-cli copy --dest M"
  "zorvex-cli tags Music/so"      "Music/song.mp3"                            "zorvex-cli tags Music/song.mp3 "
  "zorvex-cli find my"            "\$'my\\ttab' my\\ dir"                     "zorvex-cli find my"
  "zorvex-cli find my\\ d"        "my\\ dir"                                  "zorvex-cli find my\\ dir/"
  "zorvex-cli find \"x y"         "x\\ y\\ z"                                 "zorvex-cli find \"x y z\"/"
  $'zorvex-cli find \'my\x16\tt'  "\$'my\\ttab'"                              $'zorvex-cli find \'my\ttab\'/'
  "zorvex-cli tags song"          "song\\ one.mp3"                            "zorvex-cli tags song\\ one.mp3 "
  "zorvex-cli tags a["            "a\\[b\\] a\\[b\\].mp3"                     "zorvex-cli tags a\\[b\\]"
  "zorvex-cli find \\*"           "\\*"                                       "zorvex-cli find \\*/"
  "zorvex-cli find "              "\$'my\\ttab' Mixes Music \\* a\\[b\\] my\\ dir x\\ y\\ z" "zorvex-cli find "
)

# complete_all HELPERS: types every case into one interactive bash and prints, per case,
# the answers and the line. After Tab, ^T records the line and ^U clears it.
complete_all() {
  local helpers=$1 keys="" i
  for ((i = 0; i < ${#cases[@]}; i += 3)); do keys+="${cases[i]}"$'\t\x14\x15'; done
  keys+=$'exit\n'
  {
    echo "PS1= PS2="
    [ "$helpers" = with ] && echo "source /usr/share/bash-completion/bash_completion"
    printf 'PATH=%q:$PATH\n' "$work/bin"
    printf 'source %q\n' "$src/packaging/zorvex-cli.bash-completion"
    printf 'record() { printf "%%s\\n" "$1" >>%q; }\n' "$work/out"
    # The answers of each completion, as the function left them.
    echo '_zorvex_cli_recorded() {'
    echo '  _zorvex_cli "$@"'
    echo '  local answers; answers=$(printf "%q\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " ")'
    echo '  record "${answers}"'
    echo '}'
    echo 'complete -F _zorvex_cli_recorded zorvex-cli'
    echo "bind -x '\"\\C-t\": record \"\$READLINE_LINE\"'"
    printf 'cd %q\n' "$work/tree"
  } >"$work/rc"
  : >"$work/out"
  printf '%s' "$keys" | INPUTRC=/dev/null HISTFILE=/dev/null bash --rcfile "$work/rc" -i >/dev/null 2>&1
  cat "$work/out"
}

modes=(without)
if [ -r /usr/share/bash-completion/bash_completion ]; then
  modes+=(with)
else
  echo "skipped with the helpers: bash-completion is not installed"
fi
for mode in "${modes[@]}"; do
  mapfile -t got < <(complete_all "$mode")
  for ((i = 0; i < ${#cases[@]}; i += 3)); do
    typed=${cases[i]} answers=${cases[i + 1]} line=${cases[i + 2]}
    k=$((i / 3 * 2))
    [ "${got[k]-}" = "$answers" ] || fail "$mode helpers, '$typed': answers [${got[k]-}], wanted [$answers]"
    [ "${got[k + 1]-}" = "$line" ] || fail "$mode helpers, '$typed': line [${got[k + 1]-}], wanted [$line]"
  done
done

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "bash completion: all checks passed"
