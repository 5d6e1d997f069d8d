#pragma once
// The employee record and the register "dipendenti.txt".
//
// The register holds one record per line, five fields separated by "|":
//     Codice|Cognome|Nome|Stipendio|Livello        e.g.  7|Rossi|Mario|1000.00|6
// in ascending order of code, unique codes, one line break between two records
// and none after the last. A file of zero bytes is a register with no records.
//
// Reading:   LettoreRegistro streams the register a line at a time, whatever a
//            line's length, without holding the file; CodiceDellaRiga() and
//            DividiRiga() take a line apart, MostraDipendente() shows a record.
// Changing:  CopiaRegistro is the frame of every changing operation:
//                CopiaRegistro copia(out);
//                if (!copia.Apri()) return;           // warning or error printed
//                while (copia.ProssimaRiga(riga)) ...  copia.Scrivi(...);
//                if (!copia.SostituisciFile()) return; // error printed, register untouched
//            Leaving the scope without SostituisciFile() (or after a failure)
//            removes the scratch file and leaves the register exactly as it was.
// Failures a user can cause come back as messages on `out`, in Italian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma.hpp"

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

// ---- numbers as the program reads them ----

enum class Conversione { Ok, NessunaCifra, FuoriIntervallo };

// Blank as the program's number reads skip it: space, tab, line breaks, vertical tab, form feed.
inline bool EUnoSpazio(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// An optional sign and decimal digits at the start of `testo` (no blanks
// skipped). `usati` receives the characters taken.
Conversione ConvertiIntero(std::string_view testo, std::int32_t& valore, std::size_t& usati);

// Digits with an optional sign, an optional "." with decimals and an optional
// exponent, at the start of `testo`; "nan", "inf" and hexadecimal forms are not
// numbers. Converted straight to single precision, correctly rounded.
Conversione ConvertiDecimale(std::string_view testo, float& valore, std::size_t& usati);

// ---- register lines ----

// One line of the register: its text, and the line break that ended it in the
// file ("\n", "\r\n", or empty for a last line that ends at the end of the file).
struct Riga {
    std::string_view testo;
    std::string_view a_capo;
};

// The code of a line: its first "|"-separated field, blanks skipped, then an
// optional sign and digits; no digits give 0, a code beyond 32 bits is clamped.
std::int32_t CodiceDellaRiga(std::string_view testo);

// The whole record of a line. Runs of separators count as one; a missing field
// gives an empty text or 0; a name longer than its maximum keeps its start.
void DividiRiga(std::string_view testo, Dipendente& d);

// The record as a line, "%d|%s|%s|%4.2f|%d", with no line break.
std::string_view FormattaDipendente(const Dipendente& d, std::array<char, MAX_LEN_LINEA>& buf);

// The display block of one record.
void MostraDipendente(std::ostream& out, const Dipendente& d);

// "\tWARNING: Il file dei dipendenti (dipendenti.txt) non esiste!!!\n" and a line break.
void AvvisaRegistroMancante(std::ostream& out);

// ---- reading the register ----

class LettoreRegistro {
  public:
    LettoreRegistro() = default;
    LettoreRegistro(const LettoreRegistro&) = delete;
    LettoreRegistro& operator=(const LettoreRegistro&) = delete;
    ~LettoreRegistro() { Chiudi(); }

    // Opens the register and reads its start. False when it is missing, is not
    // a regular file or cannot be read; errno tells why.
    bool Apri(const char* percorso);
    // The next line, valid until the next call. False at the end of the
    // register or on a read error (then ErroreLettura() is not 0).
    bool Prossima(Riga& riga);
    int ErroreLettura() const { return errore_; }
    piattaforma::Descrittore Descrittore() const { return fd_; }
    int Chiudi();

  private:
    bool Riempi();

    piattaforma::Descrittore fd_ = piattaforma::NESSUN_FILE;
    std::vector<char> buf_;
    std::size_t inizio_ = 0;     // first byte not yet returned
    std::size_t esaminati_ = 0;  // bytes from inizio_ already searched for a line break
    std::size_t fine_ = 0;       // end of the bytes read
    bool finito_ = false;
    int errore_ = 0;
};

// "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non riuscita: %s\n".
void AvvisaErroreLettura(std::ostream& out, int err);

// Opens the register for reading, or prints the missing-register warning.
bool ApriRegistro(LettoreRegistro& lettore, std::ostream& out);

// ---- changing the register: the scratch-file frame ----

class CopiaRegistro {
  public:
    explicit CopiaRegistro(std::ostream& out) : out_(out) {}
    CopiaRegistro(const CopiaRegistro&) = delete;
    CopiaRegistro& operator=(const CopiaRegistro&) = delete;
    ~CopiaRegistro() { Annulla(); }

    // Opens the register, then creates the scratch file in place of any
    // leftover. On failure prints the warning or the error and returns false;
    // nothing on disk has changed.
    bool Apri();
    // The next line of the register (see LettoreRegistro::Prossima). A read
    // error ends the scan and is reported by SostituisciFile().
    bool ProssimaRiga(Riga& riga) { return lettore_.Prossima(riga); }
    // The scan met the end of the register, not a read error.
    bool LettoFinoInFondo() const { return lettore_.ErroreLettura() == 0; }
    // Appends to the scratch copy. A write failure is kept and reported by
    // SostituisciFile().
    void Scrivi(std::string_view testo);
    void ScriviRiga(const Riga& riga) {
        Scrivi(riga.testo);
        Scrivi(riga.a_capo);
    }
    // Puts the complete scratch copy, synced to disk, in the register's place
    // in one step. On any failure prints the error, removes the scratch file,
    // leaves the register as it was and returns false.
    bool SostituisciFile();
    // Removes the scratch file; the register stays as it was. Harmless twice.
    void Annulla();

  private:
    void Svuota();
    bool Fallisci(const char* messaggio, int err);

    std::ostream& out_;
    LettoreRegistro lettore_;
    piattaforma::Descrittore fappo_ = piattaforma::NESSUN_FILE;
    bool appoggio_creato_ = false;
    std::vector<char> buf_;
    std::size_t usati_ = 0;
    int errore_scrittura_ = 0;
};
