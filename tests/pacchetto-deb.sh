#!/usr/bin/env bash
# Builds the .deb of the build folder, unpacks it into a temporary root and
# drives the installed program through a pipe on a copy of the sample register.
#   pacchetto-deb.sh <cpack> <build folder> <version> <sample register>
# Exit 77 (test skipped) when the Debian packaging tools are missing.
set -euo pipefail
cpack=$1 build=$2 versione=$3 campione=$4

for strumento in dpkg-deb dpkg-shlibdeps file; do
    if ! command -v "$strumento" >/dev/null; then
        echo "skipped: $strumento not found (Debian packages dpkg-dev, file)"
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fallito=0
controlla() {  # controlla <description> <command...>
    local descrizione=$1
    shift
    if ! "$@"; then
        echo "FAILED: $descrizione"
        fallito=1
    fi
}

# ---- the package ----
(cd "$build" && "$cpack" -G DEB -B "$tmp/pacchetti") >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log"
    echo "FAILED: cpack -G DEB"
    exit 1
}
deb=("$tmp"/pacchetti/dipendenti_"$versione"_*.deb)
if [ ! -f "${deb[0]}" ]; then
    ls -l "$tmp/pacchetti"
    echo "FAILED: no dipendenti_${versione}_<arch>.deb"
    exit 1
fi
campo() { dpkg-deb -f "${deb[0]}" "$1"; }
controlla "Package field" test "$(campo Package)" = dipendenti
controlla "Version field is $versione" test "$(campo Version)" = "$versione"
controlla "Maintainer field set" test -n "$(campo Maintainer)"
dipendenze=$(campo Depends)
controlla "Depends computed (libc6, libstdc++6): $dipendenze" \
    test "${dipendenze/libc6/}" != "$dipendenze" -a "${dipendenze/libstdc++6/}" != "$dipendenze"
controlla "Description field" test -n "$(campo Description)"

radice=$tmp/radice
dpkg -x "${deb[0]}" "$radice"
programma=$radice/usr/bin/dipendenti
pagina=$radice/usr/share/man/man1/dipendenti.1.gz
controlla "usr/bin/dipendenti is an executable" test -x "$programma"
controlla "the manual is in usr/share/man/man1" test -f "$pagina"
if [ -f "$pagina" ]; then
    controlla "the installed manual names version $versione" \
        grep -qxF ".TH DIPENDENTI 1 \"\" \"dipendenti $versione\" \"Comandi utente\"" \
        <(gzip -dc "$pagina")
fi
guida=$radice/usr/share/doc/dipendenti/LEGGIMI
controlla "the guide is in usr/share/doc/dipendenti" test -f "$guida"
if [ -f "$guida" ]; then
    controlla "the guide names version $versione" grep -qxF "dipendenti $versione: guida rapida" "$guida"
    controlla "the guide has LF line breaks only" test "$(grep -c $'\r' "$guida")" = 0
fi
[ -x "$programma" ] || exit 1

# ---- the installed program, scripted through a pipe ----
lavoro=$tmp/lavoro
mkdir "$lavoro"
cp "$campione" "$lavoro/dipendenti.txt"
cd "$lavoro"

# insert 130, update 150, delete 200, list (one key to start, one after four
# records), leave
stato=0
printf '1\n130\nNeri\nLuca\n1000\n7\n\n2\n150\nVerdi\nGiuseppe\n990\n7\n\n3\n200\n\n5\n\n\n\n0\n\n' |
    "$programma" >trascrizione.txt || stato=$?
controlla "exit status 0 after choice 0 (was $stato)" test "$stato" = 0
for atteso in $'\tINSERITO Dipendente con codice 130' $'\tAGGIORNATO Dipendente con codice 150' \
    $'\tCANCELLATO Dipendente con codice 200' \
    $'\tElenco dipendenti non terminato: premere un tasto per continuare...' \
    $'\t********** FINE DIPENDENTI IN AZIENDA *******************' $'\tBye bye.......'; do
    controlla "transcript has: $atteso" grep -qF -- "$atteso" trascrizione.txt
done
controlla "the listing shows the six records" \
    test "$(grep -cF $'\tCodice:\t\t' trascrizione.txt)" = 6
controlla "no screen clears in a transcript" test "$(grep -c $'\x1b' trascrizione.txt)" = 0
printf '100|Rossi|Mario|1000.00|6\n120|Bianchi|Anna|1150.50|8\n130|Neri|Luca|1000.00|7\n150|Verdi|Giuseppe|990.00|7\n310|Romano|Francesco|980.25|6\n420|Colombo|Giulia|1075.00|7' >atteso.txt
controlla "the register after the changes" cmp dipendenti.txt atteso.txt
controlla "no scratch file left" test ! -e dipendenti_appo.txt

# a script that ends in the middle of an insert changes nothing and exits 1
cp dipendenti.txt prima.txt
stato=0
printf '1\n140\nGialli\n' | "$programma" >trascrizione.txt || stato=$?
controlla "exit status 1 when input ends mid-operation (was $stato)" test "$stato" = 1
fine=$(tail -c 48 trascrizione.txt; echo .)
controlla "transcript ends with the cancellation" \
    test "$fine" = $'\n\tERRORE: Input terminato, operazione annullata\n.'
controlla "the register is unchanged" cmp dipendenti.txt prima.txt
controlla "no scratch file left" test ! -e dipendenti_appo.txt

if [ "$fallito" != 0 ]; then
    echo "--- last transcript ---"
    cat -A trascrizione.txt | tail -20
    exit 1
fi
echo "ok: ${deb[0]##*/} installs and runs"
