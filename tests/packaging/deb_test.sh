#!/usr/bin/env bash
# Builds the Debian package the way README says (a release build, then cpack -G DEB),
# lists its files, checks its Depends, and installs and removes it in a throw-away root.
# Usage: deb_test.sh SOURCE_DIR [BUILD_DIR]   (a fresh temporary folder by default)
set -uo pipefail
src=$1
build=${2:-$(mktemp -d)}
root=$(mktemp -d)
trap 'rm -rf "$root"; [ -z "${2:-}" ] && rm -rf "$build"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# The release build of the programs alone (no tests), as `cmake --preset release` makes it.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_TESTS=OFF >/dev/null ||
  { echo "FAIL: configure"; exit 1; }
cmake --build "$build" -j "$(nproc)" >/dev/null || { echo "FAIL: build"; exit 1; }
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || { echo "FAIL: cpack"; exit 1; }
deb=$(ls "$build"/zorvex_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no zorvex_*.deb in $build"; exit 1; }
echo "package: $(basename "$deb")"

# Its files.
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for wanted in /usr/bin/zorvex /usr/bin/zorvex-cli /usr/share/applications/zorvex.desktop \
    /usr/share/icons/hicolor/scalable/apps/zorvex.svg /usr/share/man/man1/zorvex.1 \
    /usr/share/man/man1/zorvex-cli.1 /usr/share/bash-completion/completions/zorvex-cli \
    /usr/share/metainfo/org.zorvex.Zorvex.metainfo.xml; do
  grep -qxF "$wanted" <<<"$files" || fail "the package lacks $wanted"
done
# Nothing of the build or the tests.
if grep -E 'gtest|gmock|/include/|\.a$|_test' <<<"$files"; then fail "the package holds build or test files"; fi

# Its dependencies: the libraries it links, worked out by dpkg-shlibdeps, and the Qt
# platform plugins it loads.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for wanted in libc6 'libstdc\+\+6' libqt6widgets6 libqt6gui6 libqt6core6 libqt6dbus6 'libicu[0-9]+' qt6-qpa-plugins; do
  grep -qE "(^|, )$wanted( |,|$)" <<<"$depends" || fail "Depends lacks $wanted"
done
[ "$(dpkg-deb -f "$deb" Package)" = zorvex ] || fail "the package is not named zorvex"

# Install and remove it in a throw-away root with a dpkg database of its own (the
# dependencies live in the real system, so they are not looked for there).
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >/dev/null 2>&1 ||
  fail "dpkg -i into a throw-away root"
[ -x "$root/usr/bin/zorvex-cli" ] || fail "zorvex-cli not installed"
# The installed tool runs (its libraries are the system's).
"$root/usr/bin/zorvex-cli" find --help >/dev/null || fail "the installed zorvex-cli does not run"
dpkg --root="$root" --force-not-root --log=/dev/null -r zorvex >/dev/null 2>&1 || fail "dpkg -r"
left=$(find "$root" -type f ! -path "$root/var/lib/dpkg/*" ! -path "$root/var/log/*")
[ -z "$left" ] || fail "files left after removal: $left"
# Against the real system: apt would install it with what its lists know.
if command -v apt-get >/dev/null; then
  apt-get install -s -qq "$deb" >/dev/null 2>&1 || fail "apt-get install -s $(basename "$deb")"
fi

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "package: all checks passed"
