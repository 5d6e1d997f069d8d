#pragma once
// The commands beside the menu that carry the register to a spreadsheet and
// back, and find an employee by name. Each runs, writes what it has to say
// on `out` and `err`, and gives the exit status a script can use:
//     Elenca("bianchi", out, err)       // dipendenti --elenco bianchi
//     Esporta(out, err)                 // dipendenti --esporta > dipendenti.csv
//     Importa("nuovi.csv", out, err)    // dipendenti --importa nuovi.csv
// (dipendenti --controlla is the check's own: controllo.hpp.)

#include <string_view>

class Flusso;

// The employees whose surname or first name holds `testo` (all of them when
// it is empty), without regard to case or to accents, one line each in the
// register's order: the code right-aligned in four columns, the surname and
// the name in columns as wide as the longest listed (in characters), the
// salary as the view shows it, the level; then how many. Two passes over one
// open of the register, in constant memory. Status 0 when one was listed, 1
// when none, 2 when the register cannot be read.
int Elenca(std::string_view testo, Flusso& out, Flusso& err);

// The register as a CSV file for a spreadsheet, on `out` (which the caller
// has made binary): UTF-8 with a byte-order mark, a header row, ";" between
// fields, CR LF after every row, the values as the program formats them. A
// register that the check finds problems in, or a name that is no UTF-8,
// is not exported (status 1: nothing on `out`, the count of its lines to
// mend on `err`); status 2 when it cannot be read, else 0.
int Esporta(Flusso& out, Flusso& err);

// A CSV file such as Esporta() writes, or a spreadsheet saves, brought into
// the register in one change, under its lock: a row of a code in the
// register replaces its record when any value differs, a row of a new code
// goes to its ordered place; nothing is deleted. All or nothing: a problem
// in the file (every one told on `err`, with its line) or in the register
// changes nothing (status 1); a file or a register that cannot be read, or
// a change that fails, status 2; else the totals on `out`, status 0.
int Importa(const char* file, Flusso& out, Flusso& err);
