#!/usr/bin/env bash
# The manual page renders without a single warning, with groff's every warning
# enabled and, where man is installed, the way man shows it.
#   manuale.sh <page>...
# Exit 77 (test skipped) when groff is missing.
set -uo pipefail
if ! command -v groff >/dev/null; then
    echo "skipped: groff not found (Debian package groff-base)"
    exit 77
fi
fallito=0
for pagina in "$@"; do
    if [ ! -f "$pagina" ]; then
        echo "FAILED: $pagina does not exist"
        fallito=1
        continue
    fi
    # -k: the page is UTF-8 (preconv); -ww: every warning; -z: no output.
    avvisi=$(groff -k -man -ww -z -Tutf8 "$pagina" 2>&1)
    if [ $? != 0 ] || [ -n "$avvisi" ]; then
        echo "FAILED: groff -k -man -ww -z $pagina"
        printf '%s\n' "$avvisi"
        fallito=1
    fi
    if command -v man >/dev/null; then
        for larghezza in 80 60; do
            avvisi=$(MANWIDTH=$larghezza man --warnings -l "$pagina" 2>&1 >/dev/null)
            if [ $? != 0 ] || [ -n "$avvisi" ]; then
                echo "FAILED: MANWIDTH=$larghezza man --warnings -l $pagina"
                printf '%s\n' "$avvisi"
                fallito=1
            fi
        done
    fi
done
[ "$fallito" = 0 ] && echo "ok: $* render without warnings"
exit "$fallito"
