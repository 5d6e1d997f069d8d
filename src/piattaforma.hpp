#pragma once
// The platform layer: the one place that touches the terminal, the signals and
// the file system. Each platform has its own implementation file
// (piattaforma_posix.cpp, piattaforma_windows.cpp); nothing else in the program
// calls the operating system.
//
// Console: ServiziDelSistema() gives the services a Console runs on (see
// console.hpp). InstallaGestoriSegnali() is called once at start: from then on a
// fatal signal (interrupt, termination, hang-up) restores the terminal and
// removes the scratch file registered with ProteggiAppoggio() before the
// program ends by that signal.
//
// Files: every call the register's reader and its scratch-file frame make goes
// through the table `chiamate_file`. Each entry returns -1 and sets errno on
// failure, like the system call it stands for. The program never changes the
// table; a test may replace entries to make a chosen call fail.

#include <cstddef>
#include <cstdint>
#include <string_view>

class ServiziConsole;

namespace piattaforma {

// The platform's text line break, written between two records of the register.
#ifdef _WIN32
inline constexpr std::string_view FINE_RIGA = "\r\n";
#else
inline constexpr std::string_view FINE_RIGA = "\n";
#endif

ServiziConsole& ServiziDelSistema();
void InstallaGestoriSegnali();

// While a path is registered, a fatal signal removes that file before the
// program ends. Only one path is registered at a time.
void ProteggiAppoggio(const char* percorso);
void RilasciaAppoggio();

using Descrittore = std::intptr_t;
inline constexpr Descrittore NESSUN_FILE = -1;

struct ChiamateFile {
    // Opens an existing regular file for reading (a folder or a device is refused).
    Descrittore (*apri_lettura)(const char* percorso);
    long (*leggi)(Descrittore fd, char* buf, std::size_t n);  // 0 at the end of the file
    // Creates a new file that must not exist yet, never following a link, with
    // the permissions (and, where allowed, the owner) of the open file `modello`.
    Descrittore (*crea_esclusivo)(const char* percorso, Descrittore modello);
    long (*scrivi)(Descrittore fd, const char* buf, std::size_t n);  // may write less than n
    int (*sincronizza)(Descrittore fd);                              // data on disk
    int (*chiudi)(Descrittore fd);
    // Puts `da` in the place of `a` in one step: `a` names the old or the new
    // file at every moment, never no file.
    int (*sostituisci)(const char* da, const char* a);
    int (*sincronizza_cartella)(const char* percorso_file);  // the folder holding the file
    int (*rimuovi)(const char* percorso);                    // a file or a link, never a folder
};

extern ChiamateFile chiamate_file;
extern const ChiamateFile chiamate_di_sistema;  // the real calls, to restore the table

}  // namespace piattaforma
