# Writes the Debian package's copyright file (machine-readable format, with the
# licence's text) and its changelog for the version, gzipped as Debian wants:
#     cmake -DLICENZA=<LICENSE> -DVERSIONE=<x.y.z> -DMANUTENTORE=<"Name <e-mail>">
#           -DDATA=<RFC 2822 date> -DDESTINAZIONE=<folder> -P documenti-deb.cmake
file(STRINGS ${LICENZA} righe)
set(testo "")
foreach(riga IN LISTS righe)
  if(riga STREQUAL "")
    string(APPEND testo " .\n")
  else()
    string(APPEND testo " ${riga}\n")
  endif()
endforeach()
file(WRITE ${DESTINAZIONE}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: dipendenti

Files: *
Copyright: 2026 the dipendenti developers
License: Expat

License: Expat
${testo}")
file(WRITE ${DESTINAZIONE}/changelog
"dipendenti (${VERSIONE}) unstable; urgency=medium

  * Release ${VERSIONE}.

 -- ${MANUTENTORE}  ${DATA}
")
execute_process(COMMAND gzip -9 -n -f ${DESTINAZIONE}/changelog RESULT_VARIABLE esito)
if(NOT esito EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
