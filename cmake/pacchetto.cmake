# Installation and packages.
#   cmake --install <build>         the program in bin/, the manual dipendenti(1)
#                                   in share/man/man1/, the guide LEGGIMI in
#                                   share/doc/dipendenti/ (Windows: the .exe and LEGGIMI.txt)
#   cpack (in the build folder)     a .deb on Linux, a .zip on Windows
# The version is the project's (project() in CMakeLists.txt): the packages and
# the installed manual page take it from there.

include(GNUInstallDirs)

set(DIPENDENTI_MANUTENTORE "Manutentore di dipendenti <dipendenti@example.org>"
    CACHE STRING "Maintainer of the packages, \"Name <e-mail>\"")

if(WIN32)
  # The zip is unpacked and used where it lands: the program, its guide and
  # its licence side by side.
  install(TARGETS dipendenti RUNTIME DESTINATION .)
  configure_file(docs/LEGGIMI.txt.in LEGGIMI.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt COPYONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LEGGIMI.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)
else()
  install(TARGETS dipendenti RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # docs/dipendenti.1 reads as it is (man ./docs/dipendenti.1); the installed
  # page is the same text with the version in its heading.
  set(DIPENDENTI_MANUALE ${CMAKE_CURRENT_BINARY_DIR}/dipendenti.1)
  add_custom_command(
    OUTPUT ${DIPENDENTI_MANUALE}
    COMMAND ${CMAKE_COMMAND} -DSORGENTE=${CMAKE_CURRENT_SOURCE_DIR}/docs/dipendenti.1
            -DDESTINAZIONE=${DIPENDENTI_MANUALE} -DVERSIONE=${PROJECT_VERSION}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/pagina-manuale.cmake
    DEPENDS docs/dipendenti.1 cmake/pagina-manuale.cmake
    COMMENT "Manual page dipendenti(1), version ${PROJECT_VERSION}"
    VERBATIM)
  set(pagina_installata ${DIPENDENTI_MANUALE})
  # Installed compressed, as man expects on Debian.
  find_program(DIPENDENTI_GZIP gzip)
  if(DIPENDENTI_GZIP)
    set(pagina_installata ${DIPENDENTI_MANUALE}.gz)
    add_custom_command(
      OUTPUT ${pagina_installata}
      COMMAND ${DIPENDENTI_GZIP} -9 -n -f -k ${DIPENDENTI_MANUALE}
      DEPENDS ${DIPENDENTI_MANUALE}
      VERBATIM)
  endif()
  add_custom_target(manuale ALL DEPENDS ${pagina_installata})
  install(FILES ${pagina_installata} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The licence as Debian's copyright file, and a changelog of the version.
  # The date is the version's own (the last commit's, when there is a git
  # history), so that the same sources make the same package.
  set(documenti ${CMAKE_CURRENT_BINARY_DIR}/documenti-deb)
  execute_process(COMMAND git -C ${CMAKE_CURRENT_SOURCE_DIR} log -1 --format=%aD
                  OUTPUT_VARIABLE data_versione OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE esito_git)
  if(NOT esito_git EQUAL 0 OR data_versione STREQUAL "")
    set(data_versione "Tue, 22 Dec 2026 00:00:00 +0000")
  endif()
  add_custom_command(
    OUTPUT ${documenti}/copyright ${documenti}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${documenti}
    COMMAND ${CMAKE_COMMAND} -DLICENZA=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
            -DVERSIONE=${PROJECT_VERSION} -DMANUTENTORE=${DIPENDENTI_MANUTENTORE}
            "-DDATA=${data_versione}" -DDESTINAZIONE=${documenti}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/documenti-deb.cmake
    DEPENDS LICENSE cmake/documenti-deb.cmake
    VERBATIM)
  add_custom_target(documenti_deb ALL DEPENDS ${documenti}/copyright ${documenti}/changelog.gz)
  install(FILES ${documenti}/copyright ${documenti}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The guide for the person at the keyboard, beside them (LF; the zip's
  # copy has CR LF).
  configure_file(docs/LEGGIMI.txt.in LEGGIMI @ONLY NEWLINE_STYLE LF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LEGGIMI DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME dipendenti)
set(CPACK_PACKAGE_VENDOR "dipendenti")
set(CPACK_PACKAGE_CONTACT "${DIPENDENTI_MANUTENTORE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "registro dei dipendenti di un'azienda, da console")
set(CPACK_PACKAGE_DESCRIPTION
    "Programma interattivo in italiano che tiene il registro dei dipendenti di\n"
    "un'azienda in un file di testo, dipendenti.txt, nella cartella da cui e'\n"
    "avviato: inserisce, aggiorna, cancella, visualizza e stampa i dipendenti.\n"
    "Ogni modifica passa per un file di appoggio che prende il posto del registro\n"
    "in un solo passo, cosi' il registro non resta mai scritto a meta'.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "dipendenti-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIPENDENTI_MANUTENTORE}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # dipendenti_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # Depends from dpkg-shlibdeps (package dpkg-dev)
endif()

include(CPack)
