#!/usr/bin/env bash
# The docs' commands run as written, in order: the README's Linux shell
# commands and the manual page's examples, in a fresh copy of the source
# tree, with the program already built (a build/release/dipendenti link in
# the copy) and its interactive runs fed from a pipe. After each command the
# shell must be in the folder it started from and the command must have
# ended with status 0; afterwards the copy must hold nothing untracked that
# git does not ignore. Then each example of the manual page runs once more
# on its own, in a new folder holding the register the examples name (the
# sample, demo-data/dipendenti.txt), and prints what the page shows.
#
#   documenti.sh <source tree> <the program>
#
# Left out, since they install, build, package or belong to another system
# (the list is this script's own):
#   apt-get (any line that installs), sudo, cmake --install, the removal of
#   the ~/.local install and of its emptied folders,
#   export PATH; cmake --preset/--build/--workflow, cpack, bash .ci/*,
#   bench/run; the Windows shells' lines; the set-up of a GlusterFS volume
#   (it needs machines of its own); the README's samples of standard error.
# The demo preset's build line is left out too: the demo/ it would make is
# made here as it makes it (the sample copied there).
set -uo pipefail
sorgenti=$1
programma=$2
command -v git >/dev/null || { echo "skipped: git not found"; [ -n "${CI:-}" ] && exit 1; exit 77; }

copia=$(mktemp -d)
trap 'rm -rf "$copia"' EXIT
(cd "$sorgenti" && git ls-files -co --exclude-standard -z) |
    (cd "$sorgenti" && xargs -0 cp --parents -t "$copia" 2>/dev/null)
cd "$copia" || exit 1
git init -q && git add -A && git -c user.name=prova -c user.email=prova@example.org commit -qm base
mkdir -p build/release demo
ln -s "$programma" build/release/dipendenti
cp demo-data/dipendenti.txt demo/dipendenti.txt
fallito=0

# The README's indented code blocks, one command a line; a block that sets up
# GlusterFS goes as a whole.
comandi_readme() {
    awk '
        /^    / { blocco = blocco substr($0, 5) "\n"; next }
        { if (blocco != "" && blocco !~ /gluster|server1/) printf "%s", blocco; blocco = "" }
        END { if (blocco != "" && blocco !~ /gluster|server1/) printf "%s", blocco }
    ' README.md | grep -vE '^(apt-get|sudo|export PATH|bench/run|dipendenti: |if not exist|New-Item|bash \.ci/)|apt-get (update|install)' |
        grep -vE '^build\\|cmake --(install|preset|build)|cmake -S|rm -f ~/\.local|\(for d in ~/\.local|cpack' |
        grep -vE '^cmake --workflow --preset (test|fuzz|windows|console)$' |
        sed -E 's/^cmake --workflow --preset demo && //'
}

# Runs each line of standard input in one shell, from `$1`, checking the
# folder and the status after each; the programs' input an endless "0, key".
esegui_in_fila() {
    local inizio=$1 script
    script=$(mktemp)
    {
        echo "cd '$inizio' || exit 1"
        local n=0
        while IFS= read -r riga; do
            n=$((n + 1))
            [ -z "$riga" ] && continue
            case "$riga" in man\ *) command -v man >/dev/null || continue ;; esac
            printf '{\n%s\n} >/dev/null 2>&1\n' "$riga"
            printf 'stato=$?; [ "$stato" = 0 ] || echo "FAILED: status $stato: %s"\n' "${riga//\"/\\\"}"
            printf '[ "$PWD" = %q ] || { echo "FAILED: left the shell in $PWD: %s"; cd %q; }\n' \
                "$inizio" "${riga//\"/\\\"}" "$inizio"
        done
    } > "$script"
    local esito
    esito=$(yes $'0\nx' | bash "$script" 2>&1)
    if [ -n "$esito" ]; then
        printf '%s\n' "$esito"
        fallito=1
    fi
    rm -f "$script"
}

echo "== the README, in order"
comandi_readme | tee comandi.txt | sed 's/^/  $ /'
esegui_in_fila "$copia" < comandi.txt
rm -f comandi.txt
sporchi=$(git status --porcelain --untracked-files=all | grep '^??')
if [ -n "$sporchi" ]; then
    echo "FAILED: the README's commands left files git does not ignore:"
    echo "$sporchi"
    fallito=1
fi

# The manual page's examples: each .EX block of ESEMPI, its "$ " lines the
# commands, the other lines what the page shows they print.
esempi=$(mktemp -d)
sed -n '/^\.SH ESEMPI/,$p' docs/dipendenti.1 | awk -v cartella="$esempi" '
    /^\.EX/ { n++; dentro = 1; next }
    /^\.EE/ { dentro = 0; next }
    dentro && /^\$ / { print substr($0, 3) > (cartella "/" n ".comandi"); next }
    dentro { print > (cartella "/" n ".atteso") }
'
senza_groff() { sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\e/\\/g'; }
export PATH="$copia/build/release:$PATH"

echo "== the manual page's examples, in order, on the sample register"
mkdir in-fila && cp demo-data/dipendenti.txt in-fila/
cat "$esempi"/*.comandi | senza_groff > comandi.txt
sed 's/^/  $ /' comandi.txt
esegui_in_fila "$copia/in-fila" < comandi.txt
rm -f comandi.txt

echo "== each example of the manual page alone"
for comandi in "$esempi"/*.comandi; do
    cartella=$(mktemp -d)
    cp demo-data/dipendenti.txt "$cartella/"
    uscita=$(cd "$cartella" && senza_groff < "$comandi" | bash 2>&1)
    atteso="${comandi%.comandi}.atteso"
    if [ -f "$atteso" ] && [ "$uscita" != "$(senza_groff < "$atteso")" ]; then
        echo "FAILED: the example"
        senza_groff < "$comandi" | sed 's/^/  $ /'
        echo "printed"
        printf '%s\n' "$uscita" | sed 's/^/  /'
        echo "where the page shows"
        senza_groff < "$atteso" | sed 's/^/  /'
        fallito=1
    else
        echo "ok: $(head -1 "$comandi" | senza_groff)"
    fi
    rm -rf "$cartella"
done
rm -rf "$esempi"
exit $fallito
