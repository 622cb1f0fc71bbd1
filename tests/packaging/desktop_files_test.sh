#!/usr/bin/env bash
# The files a desktop installs: the desktop entry and the metainfo validate, and the
# manual pages format without warnings, name every option the programs' help names and
# every section the window keeps in its settings file. (The bash completion has a test of
# its own.)
# Usage: desktop_files_test.sh SOURCE_DIR ZORVEX ZORVEX_CLI
set -uo pipefail
src=$1 zorvex=$2 cli=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- validators (installed by scripts/bootstrap) ---
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$src/ui/zorvex.desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate says: $out"
else
  echo "skipped: desktop-file-validate is not installed"
fi
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$src/packaging/org.zorvex.Zorvex.metainfo.xml" 2>&1) || fail "appstreamcli: $out"
else
  echo "skipped: appstreamcli is not installed"
fi

# --- manual pages ---
for page in zorvex.1 zorvex-cli.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all -l "$src/packaging/$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page formats with warnings: $warnings"
done
# Every option a command's help lists is in its manual page (written with \- for -).
options_of() { "$@" --help 2>/dev/null | grep -oE -- '(^|[[:space:],])--?[[:alnum:]][-[:alnum:]]*' | sed -E 's/^[[:space:],]+//' | sort -u; }
check_page() {
  local page=$1; shift
  local text; text=$(sed 's/\\-/-/g' "$src/packaging/$page")
  local n=0
  for option in $(options_of "$@"); do
    n=$((n + 1))
    grep -qF -- "$option" <<<"$text" || fail "$page does not name $option (from: $* --help)"
  done
  [ "$n" -gt 0 ] || fail "no options read from: $* --help"
}
check_page zorvex.1 "$zorvex"
check_page zorvex-cli.1 "$cli"
for command in find copy rename tags; do check_page zorvex-cli.1 "$cli" "$command"; done
# Every section of the settings file is in zorvex(1)'s FILES.
n=0
for section in $(sed -n 's/.*constexpr std::u16string_view kSection = u"\([A-Z]*\)";.*/\1/p' "$src"/ui/*.cpp "$src"/ui/*/*.cpp); do
  n=$((n + 1))
  sed -n '/^\.SH FILES/,/^\.SH /p' "$src/packaging/zorvex.1" | grep -qF "[$section]" ||
    fail "zorvex.1 does not name the settings section [$section] in FILES"
done
[ "$n" -ge 3 ] || fail "only $n settings sections found in ui/"
# Every command of the program's overview is in the page.
for command in $("$cli" --help | awk '/^commands:/ {on = 1; next} on && /^  [a-z]/ {print $1}'); do
  grep -q "^\.B zorvex-cli $command" "$src/packaging/zorvex-cli.1" || fail "zorvex-cli.1 lacks the command $command"
done

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "desktop files: all checks passed"
