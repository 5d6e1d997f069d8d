# Builds the fuzz targets with clang and runs each for a bounded time on a copy
# of its seed corpus (the seeds, and every crash kept as a regression case, are
# run first). Used by the CTest test "fuzz_breve":
#     cmake -DSORGENTE=<tests/fuzz> -DBINARI=<build dir> -DSECONDI=<per target>
#           -DCLANG=<clang++> -P esegui.cmake
# Exits with 77 (the test is skipped) when clang++ is missing.
if(NOT CLANG OR NOT EXISTS "${CLANG}")
  message("clang++ not found: the fuzz targets are not built (install clang and libclang-rt-14-dev)")
  cmake_language(EXIT 77)
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SORGENTE} -B ${BINARI}
                        -DCMAKE_CXX_COMPILER=${CLANG}
                RESULT_VARIABLE esito)
if(NOT esito EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz targets failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARI} -j 4 RESULT_VARIABLE esito)
if(NOT esito EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()

foreach(bersaglio righe dialogo)
  set(corpus ${BINARI}/corpus-${bersaglio})
  file(MAKE_DIRECTORY ${corpus})
  execute_process(
    COMMAND ${BINARI}/fuzz_${bersaglio} -max_total_time=${SECONDI} -print_final_stats=1
            -timeout=10 -rss_limit_mb=2048 -artifact_prefix=${BINARI}/crash-${bersaglio}-
            ${corpus} ${SORGENTE}/corpus/${bersaglio}
    RESULT_VARIABLE esito
    ERROR_VARIABLE registro)
  string(REGEX MATCH "stat::number_of_executed_units: [0-9]+" esecuzioni "${registro}")
  message("fuzz_${bersaglio}: ${esecuzioni}")
  if(NOT esito EQUAL 0)
    message("${registro}")
    message(FATAL_ERROR "fuzz_${bersaglio} found a fault; the input is in ${BINARI}/crash-${bersaglio}-*")
  endif()
endforeach()
