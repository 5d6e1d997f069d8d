#pragma once
// The register in a spreadsheet: CSV as Excel and LibreOffice Calc, set to
// Italian, read and write it. UTF-8 with a byte-order mark, ";" between
// fields, CR LF after every row, the salary with a decimal comma.
//     AggiungiCampoCsv(riga, valore) // quoted, its '"' doubled, when it must be
//     AggiungiNomeCsv(riga, nome)    // the same, "'" before what a sheet would take for a formula
//     NomeDaFoglio(campo)            // and the other way
//     StipendioPerFoglio(1150.5f, buf) // "1150,50"
//     LeggiStipendio(campo, s)       // "1.150,50 €", "1150.5", ... as a sheet may write it
//     LettoreCsv csv(fd);            // rows of a file, with the line each starts on
//     while (csv.Prossima(riga)) ...
// This module knows the format, not the register: what a row must hold is
// its users'.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma.hpp"

inline constexpr std::string_view BOM_UTF8 = "\xEF\xBB\xBF";
inline constexpr char SEPARATORE_CSV = ';';
inline constexpr std::string_view FINE_RIGA_CSV = "\r\n";

// A field, appended to `riga`: in double quotes, each '"' doubled, when it
// holds ";" or "," (LibreOffice takes either for a separator unless told
// otherwise), a '"', a line break, or a space at either end; else as it is.
// A salary, with its decimal comma, is always quoted.
void AggiungiCampoCsv(std::string& riga, std::string_view valore);
// A name's field, the name as a sheet must get it: one more "'" in front of
// one that begins with "'", "=", "+", "-" or "@", so that no sheet runs it
// as a formula or takes it for a number, nor eats its apostrophe (Excel
// takes one leading "'" as the mark of a text, and does not show it), then
// as AggiungiCampoCsv() writes a field.
void AggiungiNomeCsv(std::string& riga, std::string_view nome);
// The name back from a sheet's field: a "'" before "'", "=", "+", "-" or
// "@" goes; anything else is the name as it is.
std::string_view NomeDaFoglio(std::string_view campo);

// The salary with a decimal comma and two decimals, as "%4.2f" gives it,
// written in `buf`.
std::string_view StipendioPerFoglio(float stipendio, char (&buf)[64]);
// A salary as a sheet may write it: "1150,50", "1150,5", "1150.50", "1150",
// "1.150,50", with a "€" before or after and spaces (a no-break space too)
// around the number and the "€", never among its digits. With a comma, the
// comma is the decimal mark and dots before it group thousands, each group
// after the first of exactly three digits; without one, a dot is the
// decimal mark; at most two decimals. The value in single precision, as the
// program stores it; false when `campo` is no salary of that form.
bool LeggiStipendio(std::string_view campo, float& stipendio);

// One row of a CSV file: its fields as the file has them (unquoted, never
// trimmed), the line of the file it starts on (the first being 1), and what
// was wrong with its form.
struct RigaCsv {
    std::vector<std::string> campi;  // at most the first CAMPI_TENUTI
    std::size_t quanti = 0;          // the fields it has, all of them
    std::vector<std::size_t> byte;   // each field's length, whole
    std::size_t byte_tutti = 0;      // the bytes of all its fields, kept or not
    long riga = 0;
    bool virgolette_aperte = false;       // a quoted field that reaches the end of the file
    bool virgolette_fuori_posto = false;  // text after a closing quote, before the separator
    // No field holds anything, among the kept ones or past them: an empty
    // line, or ";;;;" after a sheet's blank formatted rows.
    bool Vuota() const;
    // Field i has more bytes than were kept.
    bool Troncato(std::size_t i) const { return byte[i] > campi[i].size(); }
};

class LettoreCsv {
  public:
    // How many fields, and how many bytes of each, a row keeps: more than a
    // row of the register needs, so that what is wrong can be told.
    static constexpr std::size_t CAMPI_TENUTI = 8;
    static constexpr std::size_t BYTE_TENUTI = 1024;

    // Reads the file open on `fd`, which someone else holds. A byte-order
    // mark at its start is no part of the first row.
    explicit LettoreCsv(piattaforma::Descrittore fd);
    // The separator of the fields, ";" or ",": the first of them in the
    // first row, read before any row is handed out (";" when it has none).
    char Separatore() const { return separatore_; }
    // The next row; false at the end of the file or on a read error.
    bool Prossima(RigaCsv& riga);
    int ErroreLettura() const { return errore_; }

  private:
    int Guarda();  // the next byte without taking it, -1 at the end
    void Prendi();
    bool Riempi();

    piattaforma::Descrittore fd_;
    std::unique_ptr<char[]> buf_;
    std::size_t inizio_ = 0, fine_ = 0;
    bool finito_ = false;
    int errore_ = 0;
    long riga_ = 1;  // the line the next byte is on
    char separatore_ = SEPARATORE_CSV;
};
