#!/usr/bin/env bash
# check_manpage.sh MAN PAGE.gz
# Formats the manual page as lintian does and fails on any warning of man or
# groff, on a placeholder the build left in, and on a missing section.
set -euo pipefail
man=$1
page=$2

warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    "$man" --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || {
    echo "man could not format $page: $warnings"
    exit 1
}
if [[ -n "$warnings" ]]; then
    echo "man --warnings on $page:"
    echo "$warnings"
    exit 1
fi

text=$(LC_ALL=C.UTF-8 MANWIDTH=80 "$man" -E UTF-8 -l -Tutf8 "$page" 2>/dev/null | sed "s/.\x08//g")
fail=0
for section in NAME SYNOPSIS DESCRIPTION OPTIONS DIAGNOSTICS ENVIRONMENT "EXIT STATUS" FILES "SEE ALSO"; do
    if ! grep -qx "$section" <<<"$text"; then
        echo "the manual page has no section $section"
        fail=1
    fi
done
if grep -q '@[A-Z_]*@' <<<"$text"; then
    echo "the build left a placeholder in the manual page:"
    grep '@[A-Z_]*@' <<<"$text"
    fail=1
fi
exit $fail
