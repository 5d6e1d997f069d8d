# Runs each fuzz target for a bounded time on a copy of its seed corpus (the
# seeds, and every crash kept as a regression case, are run first). Used by the
# CTest test "fuzz_breve":
#     cmake -DBINARI=<folder of the targets> -DCORPUS=<tests/fuzz/corpus>
#           -DSECONDI=<per target> -P esegui.cmake
foreach(bersaglio righe dialogo foglio)
  set(corpus ${BINARI}/corpus-${bersaglio})
  file(MAKE_DIRECTORY ${corpus})
  execute_process(
    COMMAND ${BINARI}/fuzz_${bersaglio} -max_total_time=${SECONDI} -print_final_stats=1
            -timeout=10 -rss_limit_mb=2048 -artifact_prefix=${BINARI}/crash-${bersaglio}-
            ${corpus} ${CORPUS}/${bersaglio}
    RESULT_VARIABLE esito
    ERROR_VARIABLE registro)
  string(REGEX MATCH "stat::number_of_executed_units: [0-9]+" esecuzioni "${registro}")
  message("fuzz_${bersaglio}: ${esecuzioni}")
  if(NOT esito EQUAL 0)
    message("${registro}")
    message(FATAL_ERROR "fuzz_${bersaglio} found a fault; the input is in ${BINARI}/crash-${bersaglio}-*")
  endif()
endforeach()
