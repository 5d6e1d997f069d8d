#!/usr/bin/env bash
# The Windows program under Wine, on a register that is a link to a file named
# like the scratch file (the link made on the Linux side, which Wine follows
# but cannot make): the change is refused, nothing is touched, the status is 2.
#   collegamento-wine.sh <wine> <dipendenti.exe>
set -uo pipefail
wine=$1
programma=$2
cartella=$(mktemp -d)
trap 'rm -rf "$cartella"' EXIT
cd "$cartella" || exit 1
registro=$'100|Rossi|Mario|1000.00|6\r\n200|Bianchi|Anna|1200.00|9'
printf '%s' "$registro" > dipendenti_appo.txt
ln -s dipendenti_appo.txt dipendenti.txt
printf '1\n150\nx\n0\nx\n' | "$wine" "$programma" > uscita.txt 2> errori.txt
stato=$?
fallito=0
atteso=$'\tERRORE: Il file dei dipendenti (dipendenti.txt) porta al file di appoggio (dipendenti_appo.txt)\r\n\tIl file dei dipendenti non e\' stato modificato\r\n'
if ! grep -qF "$atteso" uscita.txt; then
    echo "FAILED: the refusal is not in the transcript:"
    cat uscita.txt
    fallito=1
fi
if [ "$stato" != 2 ]; then
    echo "FAILED: exit status $stato instead of 2"
    fallito=1
fi
if [ "$(cat dipendenti_appo.txt)" != "$registro" ] || [ ! -L dipendenti.txt ]; then
    echo "FAILED: the register or its link changed"
    ls -la
    fallito=1
fi
if [ $(ls | wc -l) != 4 ]; then
    echo "FAILED: files came or went:"
    ls -la
    fallito=1
fi
exit $fallito
