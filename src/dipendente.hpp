#pragma once
// The employee record and its line in the register "dipendenti.txt".
//
// The register holds one record per line, five fields separated by "|":
//     Codice|Cognome|Nome|Stipendio|Livello        e.g.  7|Rossi|Mario|1000.00|6
// in ascending order of code, unique codes, one line break between two records
// and none after the last. A file of zero bytes is a register with no records.
// This module knows a record and its line, not the file: the code and the
// fields of a line, the line of a record, and the display block.
//     CodiceDellaRiga(riga)        // the code, or nothing: no record
//     DividiRiga(riga, d)          // every field, within its bounds
//     FormattaDipendente(d)        // "%d|%s|%s|%4.2f|%d", no line break
//     MostraDipendente(out, d)     // the display block, names as a screen may show them

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testo.hpp"

class Flusso;

inline constexpr bool FALSO = false;
inline constexpr bool VERO = true;

inline constexpr std::size_t MAX_LEN_COGNOME = 50;
inline constexpr std::size_t MAX_LEN_NOME = 50;
// Room for the longest line the program formats (116 characters) and its line break.
inline constexpr std::size_t MAX_LEN_LINEA = 255;
inline constexpr float MIN_STIPENDIO = 900.00f;
inline constexpr float MAX_STIPENDIO = 1200.00f;
inline constexpr std::int32_t MIN_LIVELLO = 6;
inline constexpr std::int32_t MAX_LIVELLO = 9;
inline constexpr std::int32_t MIN_CODICE = 0;
inline constexpr std::int32_t MAX_CODICE = 9999;

inline constexpr char FILE_DIPENDENTI[] = "dipendenti.txt";
inline constexpr char FILE_APPOGGIO[] = "dipendenti_appo.txt";

struct Dipendente {
    std::int32_t Codice = 0;
    std::string Cognome;  // at most MAX_LEN_COGNOME characters
    std::string Nome;     // at most MAX_LEN_NOME characters
    float Stipendio = 0;
    std::int32_t Livello = 0;
};

// The separator between the fields of a line.
inline constexpr char SEPARATORE = '|';

// Every byte of `testo` may stand in a surname or a first name: no separator
// of the register's and no control, C0 (tab included) or C1, which could
// break a line or drive the terminal. Bytes of another encoding may
// (Visibile() shows them as "?").
bool NomeAmmesso(std::string_view testo);

// The code of a line: its first "|"-separated field, blanks skipped, then an
// optional sign and digits; a code beyond 32 bits is clamped. Nothing when the
// field has no digits: such a line is no record.
namespace dettaglio {
std::optional<std::int32_t> CodiceDiQualunqueRiga(std::string_view testo);
}
inline std::optional<std::int32_t> CodiceDellaRiga(std::string_view testo) {
    // Taken for every line of a scan, so inline for the usual line: it begins
    // with its code's digits, at most nine (nothing to clamp), then no other
    // digit. Every other line goes the general way.
    const auto* p = reinterpret_cast<const unsigned char*>(testo.data());
    const std::size_t fino = std::min<std::size_t>(testo.size(), 9);
    std::uint32_t codice = 0;
    std::size_t i = 0;
    while (i < fino && p[i] - 48u <= 9) codice = codice * 10 + (p[i++] - 48u);
    if (i > 0 && (i == testo.size() || p[i] - 48u > 9)) return static_cast<std::int32_t>(codice);
    return dettaglio::CodiceDiQualunqueRiga(testo);
}

// The whole record of a line. Runs of separators count as one; a missing field
// gives an empty text or 0; a name longer than its maximum keeps its start.
void DividiRiga(std::string_view testo, Dipendente& d);

// An empty line, or one of spaces and tabs only: the listing passes over it.
bool ERigaVuota(std::string_view testo);

// The record as a line, "%d|%s|%s|%4.2f|%d", with no line break.
std::string FormattaDipendente(const Dipendente& d);

// "%4.2f" of the salary, as the register and the display block write it, in `buf`.
std::string_view FormattaStipendio(float stipendio, char (&buf)[64]);

// The line of a tab and 57 hyphens that closes a display block and opens a listing.
inline constexpr std::string_view SEPARATORE_BLOCCO =
    "\t---------------------------------------------------------";

// The display block of one record, the names as Visibile() shows them.
void MostraDipendente(Flusso& out, const Dipendente& d);
