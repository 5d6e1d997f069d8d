#!/usr/bin/env bash
# A register that is one line of 2 GB (a sparse file: a record's start, then
# zero bytes), under a 1 GiB limit of virtual memory: view and delete work on
# it, nothing aborts, the line is kept byte for byte by a change that does
# not touch it, and the program's peak memory stays under 8 MiB.
#     riga-enorme.sh PROGRAM        (the optimised build: sanitizers reserve far more)
# Exits 77 (skipped) when the program or GNU time (Debian package time) is missing.
set -u
programma=$1
if [ ! -x "$programma" ]; then
    echo "no optimised program at $programma: cmake --preset release && cmake --build --preset release"
    exit 77
fi
if [ ! -x /usr/bin/time ]; then
    echo "/usr/bin/time is missing: apt-get install time"
    exit 77
fi
cartella=$(mktemp -d)
trap 'rm -rf "$cartella"' EXIT
cd "$cartella" || exit 1
dimensione=$((2 * 1024 * 1024 * 1024))
errori=0

# Runs the program on `input`; the transcript must hold `atteso`, and the
# exit status be `stato_atteso` (2: the script is told of a failure).
prova() {
    local nome=$1 input=$2 atteso=$3 stato_atteso=$4
    local uscita stato picco
    uscita=$( (ulimit -v 1048576 && printf '%b' "$input" | /usr/bin/time -f '%M' -o picco "$programma") 2>&1)
    stato=$?
    picco=$(tail -n 1 picco)
    echo "$nome: exit status $stato, peak memory $picco KiB"
    if [ "$stato" != "$stato_atteso" ]; then echo "  FAILED: status $stato"; errori=1; fi
    if [ "${picco:-99999}" -ge 8192 ]; then echo "  FAILED: peak memory of 8 MiB or more"; errori=1; fi
    if ! grep -qF -- "$atteso" <<<"$uscita"; then
        echo "  FAILED: no \"$atteso\" in the transcript:"
        tail -c 600 <<<"$uscita"
        errori=1
    fi
}

printf '5|Rossi|' >dipendenti.txt
truncate -s "$dimensione" dipendenti.txt
prova "view of the long record" '4\n5\nx\n0\nx\n' 'Cognome:	Rossi' 0
prova "delete of another code" '3\n7\nx\n0\nx\n' 'NON ESISTE un Dipendente con codice 7' 2
if [ "$(stat -c %s dipendenti.txt)" != "$dimensione" ] ||
    [ "$(head -c 8 dipendenti.txt)" != "5|Rossi|" ] ||
    ! cmp -s -n $((dimensione - 8)) <(tail -c +9 dipendenti.txt) /dev/zero; then
    echo "  FAILED: the long line was not kept byte for byte"
    errori=1
fi
prova "delete of the long record" '3\n5\nx\n0\nx\n' 'CANCELLATO Dipendente con codice 5' 0
if [ -s dipendenti.txt ] || [ -e dipendenti_appo.txt ]; then
    echo "  FAILED: the register is not empty, or a scratch file was left"
    errori=1
fi
exit $errori
