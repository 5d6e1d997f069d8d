# Runs each fuzz target for a bounded time on a copy of its seed corpus (the
# seeds, and every crash kept as a regression case, are run first). Used by the
# CTest test "fuzz_breve":
#     cmake -DBINARI=<folder of the targets> -DCORPUS=<tests/fuzz/corpus>
#           -DSECONDI=<per target> -P esegui.cmake
# (both folders absolute).
# Each target runs in a working folder of its own, made here and removed
# here whatever the run's end (the dialogue's register lives there); every
# path it gets is absolute.
foreach(bersaglio righe dialogo foglio)
  set(corpus ${BINARI}/corpus-${bersaglio})
  set(lavoro ${BINARI}/lavoro-${bersaglio})
  file(MAKE_DIRECTORY ${corpus})
  file(REMOVE_RECURSE ${lavoro})
  file(MAKE_DIRECTORY ${lavoro})
  execute_process(
    COMMAND ${BINARI}/fuzz_${bersaglio} -max_total_time=${SECONDI} -print_final_stats=1
            -timeout=10 -rss_limit_mb=2048 -artifact_prefix=${BINARI}/crash-${bersaglio}-
            ${corpus} ${CORPUS}/${bersaglio}
    WORKING_DIRECTORY ${lavoro}
    RESULT_VARIABLE esito
    ERROR_VARIABLE registro)
  file(REMOVE_RECURSE ${lavoro})
  string(REGEX MATCH "stat::number_of_executed_units: [0-9]+" esecuzioni "${registro}")
  message("fuzz_${bersaglio}: ${esecuzioni}")
  if(NOT esito EQUAL 0)
    message("${registro}")
    message(FATAL_ERROR "fuzz_${bersaglio} found a fault; the input is in ${BINARI}/crash-${bersaglio}-*")
  endif()
endforeach()
