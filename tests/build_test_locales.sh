#!/bin/sh
# Builds the locales the tests switch to into one folder, for LOCPATH:
#
#   sh tests/build_test_locales.sh DIR de_DE.UTF-8 fr_FR.UTF-8
#
# A fresh Debian has no locale but C and C.UTF-8 generated, and a green run in the C
# locale alone once hid a decimal-comma fault, so the tests make their own. localedef
# comes with libc-bin; its sources (/usr/share/i18n) with the locales package, which
# scripts/install-deps.sh installs. Each locale appears in DIR whole or not at all, so
# tests running side by side may call this at once. Exit status 1 when one could not be
# built (what localedef said is printed); the tests that need it then say so and skip.
set -u
dir=$1
shift
mkdir -p "$dir" || exit 1
status=0
for name in "$@"; do
  [ -f "$dir/$name/LC_NUMERIC" ] && continue
  work=$(mktemp -d "$dir/.build.XXXXXX") || exit 1
  # localedef exits 1 after mere warnings; what counts is that the locale was written.
  localedef -i "${name%%.*}" -f "${name#*.}" "$work/$name" >"$work/log" 2>&1
  if [ -f "$work/$name/LC_NUMERIC" ]; then
    # Another caller may have been quicker; its copy is as good as this one.
    mv -T "$work/$name" "$dir/$name" 2>/dev/null || true
  else
    echo "cannot build the locale $name with localedef:" >&2
    cat "$work/log" >&2
    [ -d /usr/share/i18n/locales ] || echo "(no locale sources: install the locales package)" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
