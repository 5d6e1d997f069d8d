# cmake -DSORGENTE=a -DDESTINAZIONE=b -P copia-se-manca.cmake: copies a to b unless b exists.
if(NOT EXISTS "${DESTINAZIONE}")
  file(COPY_FILE "${SORGENTE}" "${DESTINAZIONE}")
endif()
