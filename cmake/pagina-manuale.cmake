# cmake -DSORGENTE=docs/dipendenti.1 -DDESTINAZIONE=out/dipendenti.1 -DVERSIONE=x.y.z
#       -P pagina-manuale.cmake
# Writes the manual page with the version in its .TH line: the source names the
# program alone ("dipendenti"), the written page names "dipendenti x.y.z".
file(READ "${SORGENTE}" pagina)
set(th "(\n|^)(\\.TH DIPENDENTI 1 \"[^\"\n]*\") \"dipendenti\"")
if(NOT pagina MATCHES "${th}")
  message(FATAL_ERROR "${SORGENTE}: no line .TH DIPENDENTI 1 \"...\" \"dipendenti\" to put the version in")
endif()
string(REGEX REPLACE "${th}" "\\1\\2 \"dipendenti ${VERSIONE}\"" pagina "${pagina}")
file(WRITE "${DESTINAZIONE}.tmp" "${pagina}")
file(RENAME "${DESTINAZIONE}.tmp" "${DESTINAZIONE}")
