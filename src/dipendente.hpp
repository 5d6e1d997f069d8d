#pragma once
// The employee record and the register "dipendenti.txt".
//
// The register holds one record per line, five fields separated by "|":
//     Codice|Cognome|Nome|Stipendio|Livello        e.g.  7|Rossi|Mario|1000.00|6
// in ascending order of code, unique codes, one line break between two records
// and none after the last. A file of zero bytes is a register with no records.
// Registers edited by hand are read too: LF, CR LF and a lone CR each end a
// line, a UTF-8 byte-order mark at the start is not part of the first line,
// and a line whose first field has no digits is no record (no code finds it).
//
// Reading:   LettoreRegistro reads the register a line at a time through one
//            buffer, in bounded memory whatever a line's length;
//            CodiceDellaRiga() and DividiRiga() take a line apart,
//            MostraDipendente() shows a record.
// Changing:  CopiaRegistro is the frame of every changing operation. It takes
//            the register's lock, and owns the scratch file and every line
//            break written to it:
//                CopiaRegistro copia;
//                if (Guasto g = copia.Apri(attesa)) ...      // report g, stop
//                while (copia.ProssimaRiga(riga)) copia.Tieni();  // or Scarta(),
//                                              // Sostituisci(d), InserisciPrima(d)
//                copia.Accoda(d);                             // optionally, at the end
//                if (Guasto g = copia.SostituisciFile()) ... // report g
//            Leaving the scope without SostituisciFile(), or after a failure,
//            removes the scratch file and leaves the register as it was.
// Failures come back as a Guasto (the step that failed and its errno); this
// module prints nothing but the display block.

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piattaforma.hpp"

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

// ---- numbers, as typed answers and register fields give them ----

enum class Conversione { Ok, NessunaCifra, FuoriIntervallo };

// Blank as the program's number reads skip it: space, tab, line breaks, vertical tab, form feed.
inline bool EUnoSpazio(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A control byte (below 0x20, or DEL): no typed name holds one, and none is
// shown as it is.
inline bool EUnControllo(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
}

// ---- text as a screen gets it ----

// The length of the valid UTF-8 character that starts at testo[i] (1 for
// ASCII), or 0 when no valid character starts there.
std::size_t LunghezzaUtf8(std::string_view testo, std::size_t i);

// A C1 control (U+0080 to U+009F, which some terminals obey like ESC) starts
// at testo[i], as UTF-8 writes it.
inline bool EUnControlloC1(std::string_view testo, std::size_t i) {
    return i + 1 < testo.size() && static_cast<unsigned char>(testo[i]) == 0xC2 &&
           static_cast<unsigned char>(testo[i + 1]) <= 0x9F &&
           static_cast<unsigned char>(testo[i + 1]) >= 0x80;
}

// A character that changes the direction of the text after it, or breaks
// its line, starts at testo[i]: U+202A..U+202E (embeddings and overrides),
// U+2066..U+2069 (isolates), U+2028 and U+2029 (line and paragraph
// separators), as UTF-8 writes them. A line that holds one may show other
// text than it holds.
inline bool EUnCambioDiDirezione(std::string_view testo, std::size_t i) {
    if (i + 2 >= testo.size() || static_cast<unsigned char>(testo[i]) != 0xE2) return false;
    const auto b = static_cast<unsigned char>(testo[i + 1]);
    const auto c = static_cast<unsigned char>(testo[i + 2]);
    return (b == 0x80 && c >= 0xA8 && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

// `testo` as a screen may show it: each control byte, each C1 control, each
// character that changes the text's direction or breaks its line, and each
// byte of no valid UTF-8 character becomes one "?", so that no stored or
// typed text can drive the terminal or make a line show what it does not
// hold; a tab stays a tab when `tab`.
std::string Visibile(std::string_view testo, bool tab = true);

// The start of `testo`, at most `massimo` bytes, never cut inside a UTF-8
// character.
std::string_view InizioUtf8(std::string_view testo, std::size_t massimo);

// An optional sign and decimal digits at the start of `testo` (no blanks
// skipped). `usati` receives the characters taken.
Conversione ConvertiIntero(std::string_view testo, std::int32_t& valore, std::size_t& usati);

// Digits with an optional sign, an optional "." with decimals and an optional
// exponent, at the start of `testo`; "nan", "inf" and hexadecimal forms are not
// numbers. Converted straight to single precision, correctly rounded.
Conversione ConvertiDecimale(std::string_view testo, float& valore, std::size_t& usati);

// ---- register lines ----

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

// The line of a tab and 57 hyphens that closes a display block and opens a listing.
inline constexpr std::string_view SEPARATORE_BLOCCO =
    "\t---------------------------------------------------------";

// The display block of one record, the names as Visibile() shows them.
void MostraDipendente(Flusso& out, const Dipendente& d);

// ---- reading the register ----

// One line as the reader gives it. `testo` is the line without its break, or,
// for a line longer than LettoreRegistro::VISTA, its first VISTA bytes
// (`intera` false; the rest is still to be read). `a_capo` is "\n", "\r\n",
// "\r", or empty for a last line that ends at the end of the file; for a line
// that is not whole it is known once the rest has been read.
struct Riga {
    std::string_view testo;
    std::string_view a_capo;
    bool intera = true;
};

class LettoreRegistro {
  public:
    // The longest part of a line held at once: its code and fields are read from it.
    static constexpr std::size_t VISTA = (std::size_t{1} << 16) - 1;

    LettoreRegistro() = default;
    LettoreRegistro(const LettoreRegistro&) = delete;
    LettoreRegistro& operator=(const LettoreRegistro&) = delete;
    ~LettoreRegistro() { Chiudi(); }

    // Opens the register (following links) and reads its start: 0, or the
    // errno of the failure (ENOENT: there is no register; a folder or another
    // file that is not a regular one is refused too).
    int Apri(const char* percorso);
    // The same for the file `nome` of a folder held open, never through a link.
    int ApriIn(piattaforma::Descrittore cartella, const char* nome);
    // The identity of the file opened, as it was before its first byte was read.
    const piattaforma::Identita& IdentitaAperta() const { return identita_; }
    // The next line; what was left of a line not whole is passed over first.
    // Valid until the next call. False at the end or on a read error.
    bool Prossima(Riga& riga) {
        // Once per line, so inline for the usual one: whole among the bytes
        // held, ended by an LF before any CR.
        if (!in_riga_lunga_ && cr_noto_ && cr_ >= inizio_) {
            const std::size_t fino = std::min({fine_, inizio_ + VISTA, cr_});
            const char* inizio = buf_.get() + inizio_;
            const auto* lf = static_cast<const char*>(std::memchr(inizio, '\n', fino - inizio_));
            if (lf != nullptr) {
                riga.testo = {inizio, static_cast<std::size_t>(lf - inizio)};
                riga.a_capo = "\n";
                riga.intera = true;
                inizio_ += riga.testo.size() + 1;
                return true;
            }
        }
        return ProssimaRiga(riga);
    }
    // For a line not whole: the next piece of its rest, true while one comes.
    // When it returns false the line is over and riga.a_capo is its break.
    bool ProssimoPezzo(Riga& riga, std::string_view& pezzo);
    // The byte-order mark the register starts with, or nothing.
    std::string_view Bom() const { return bom_; }
    int ErroreLettura() const { return errore_; }
    piattaforma::Descrittore Descrittore() const { return fd_; }
    void Chiudi();

  private:
    // Reads the start of the file just opened on fd_ (or the errno of its open).
    int Inizia(int err);
    // Prossima() for every line: reading on, CR, the end, a long line.
    bool ProssimaRiga(Riga& riga);
    // Reads on after the bytes held, keeping those from inizio_; false at
    // the end of the file or on an error.
    bool Riempi();
    // The first LF or CR from `da`, or `fino` when there is none before it.
    std::size_t ProssimoACapo(std::size_t da, std::size_t fino);
    // The break at buf_[i] ("\n", "\r\n" or "\r"), or nothing while a CR is
    // the last byte held and more may follow.
    std::optional<std::string_view> ACapoIn(std::size_t i);

    piattaforma::Descrittore fd_ = piattaforma::NESSUN_FILE;
    std::unique_ptr<char[]> buf_;
    std::size_t inizio_ = 0;  // first byte not yet given
    std::size_t fine_ = 0;    // end of the bytes held
    std::size_t cr_ = 0;      // the next CR at or after inizio_, or fine_ (while cr_noto_)
    bool cr_noto_ = false;
    bool finito_ = false;         // the end of the file has been read
    bool in_riga_lunga_ = false;  // the rest of a line not whole is still to come
    std::string_view bom_;
    int errore_ = 0;
    piattaforma::Identita identita_;
};

// ---- checking a register edited by hand ----

// What a check of a register finds on a line. The problems are what makes
// the operations behave otherwise than on a register the program wrote; the
// notes, what the program handles but never writes itself.
enum class Rilievo {
    // problems
    FuoriOrdine,     // a code smaller than the previous record's (codice, codice_prima, riga_prima)
    Doppio,          // a code already seen (codice, riga_prima)
    NonCinqueCampi,  // not five fields (valore: how many)
    RigaLunga,       // longer than any record (valore: bytes)
    CodiceNonValido,  // campo
    CodiceFuori,      // campo
    CognomeVuoto,
    CognomeLungo,      // valore: bytes
    CognomeControllo,  // a control byte, C0 or C1
    NomeVuoto,
    NomeLungo,
    NomeControllo,
    StipendioNonValido,  // campo
    StipendioFuori,      // campo
    LivelloNonValido,    // campo
    LivelloFuori,        // campo
    // notes
    RigaVuota,
    ACapoFinale,          // a line break after the last line
    ACapoCr,              // a CR alone ends the line (the first such line)
    ACapoMisto,           // LF and CR LF both (the first line that differs)
    StipendioNonScritto,  // not written with two decimals and a point (campo)
    CognomeNonUtf8,
    NomeNonUtf8,
};

inline bool EUnaNota(Rilievo r) {
    return r >= Rilievo::RigaVuota;
}

struct Segnalazione {
    Segnalazione(Rilievo r, long n, std::string_view c = {}, long v = 0)
        : rilievo(r), riga(n), campo(c), valore(v) {}
    Rilievo rilievo;
    long riga;               // counting from 1, the byte-order mark no line
    std::string_view campo;  // the field concerned, as the line has it
    long valore;
    std::int32_t codice = 0;
    std::int32_t codice_prima = 0;
    long riga_prima = 0;
};

// Reads the whole register `f` (just opened) and calls `segnala` for every
// finding, in the order of the lines, holding no more than a line's view
// and one entry per code. The records counted: the lines with a code. A
// read error stops it (f.ErroreLettura() tells).
class ControlloRegistro {
  public:
    using Segnala = std::function<void(const Segnalazione&)>;
    long Esegui(LettoreRegistro& f, const Segnala& segnala);

  private:
    // The findings of a line's code, for a line whole in the view or not:
    // a record, and where its code comes again or out of order.
    void Codice(std::string_view testo, long n, const Segnala& segnala);
    // The findings of one line, whole in the view.
    void Campi(std::string_view testo, long n, const Segnala& segnala);
    // A surname or a name; `vuoto` the first of its three findings.
    void Nome(std::string_view campo, long n, Rilievo vuoto, const Segnala& segnala);

    std::vector<long> righe_codice_ =
        std::vector<long>(MAX_CODICE + 1);  // the line of each code, or 0
    bool con_codice_ = false;               // a record came before
    std::int32_t codice_prima_ = 0;
    long riga_prima_ = 0;
    std::string_view a_capo_primo_;  // the first LF or CR LF met
    bool misto_ = false, cr_ = false;
    long records_ = 0;
};

// ---- changing the register: the locked scratch-file frame ----

// The step of an operation on the register that failed, or that the change
// was made with something to say.
enum class Passo {
    Nessuno,
    RegistroMancante,          // no register (no such file)
    Lettura,                   // the register could not be read
    CollegamentoEstraneo,      // a link to it was made by a user who may not write its file
    AppoggioERegistro,         // the scratch file's name leads to the register's file
    Protetto,                  // the register may not be written by this user
    Creazione,                 // the scratch file (the lock) could not be made or taken
    InUso,                     // another copy held the lock for too long
    Scrittura,                 // writing or syncing the scratch file
    Riscritto,                 // another program replaced or rewrote the register meanwhile
    Sostituzione,              // putting the scratch file in the register's place
    GruppoNonMantenuto,        // after the change: the register's group could not be kept
    CartellaNonSincronizzata,  // after the change: the folder could not be synced
};

struct Guasto {
    Passo passo = Passo::Nessuno;
    int err = 0;
    explicit operator bool() const { return passo != Passo::Nessuno; }
};

// A register that could not be opened: missing only when there is no such
// file; one that is there but cannot be read is a read failure.
inline Guasto GuastoDiApertura(int err) {
    return {err == ENOENT ? Passo::RegistroMancante : Passo::Lettura, err};
}

class CopiaRegistro {
  public:
    // How long another copy may hold the lock before this one gives up, and
    // after how long it says that it is waiting.
    static constexpr int ATTESA_MASSIMA_MS = 10000;
    static constexpr int ATTESA_ANNUNCIATA_MS = 500;

    CopiaRegistro() = default;
    CopiaRegistro(const CopiaRegistro&) = delete;
    CopiaRegistro& operator=(const CopiaRegistro&) = delete;
    ~CopiaRegistro() { Annulla(); }

    // Finds the file the register's name leads to (through links this user
    // may follow) and holds its folder, checks that it may be read, that the
    // scratch file's name does not lead to it and that it may be written,
    // takes the lock (calling `in_attesa` once if another copy holds it for a
    // while), then opens the register under the lock, so that the scan reads
    // the latest one. From the resolution on, every call goes through the
    // folder held. On failure nothing on disk has changed and no lock is held.
    Guasto Apri(const std::function<void()>& in_attesa);
    // The next line of the register. For each line the operation then says
    // once what becomes of it: Tieni(), Scarta() or Sostituisci(), after
    // InserisciPrima() if a new record goes before it.
    bool ProssimaRiga(Riga& riga) {
        assert(fappo_ != piattaforma::NESSUN_FILE);
        assert(decisa_);  // the operation said what becomes of the line before
        if (!lettore_.Prossima(riga_) && !(righe_lette_ == 0 && PrimaRigaDiNuovo())) return false;
        if (++righe_lette_ == 1) a_capo_prima_riga_ = riga_.a_capo;
        decisa_ = false;
        riga = riga_;
        return true;
    }
    // The scan met the end of the register, not a read error.
    bool LettoFinoInFondo() const { return lettore_.ErroreLettura() == 0 && !guasto_riapertura_; }

    // The line keeps its bytes and its break.
    void Tieni() {
        assert(!decisa_);
        decisa_ = true;
        ultima_scartata_ = false;
        // Once per line, so inline for the usual one: the line and its break,
        // which follows it in the reader's buffer, in one copy.
        const std::size_t n = riga_.testo.size() + riga_.a_capo.size();
        if (riga_.intera && usati_ + n <= CAPIENZA) {
            std::memcpy(buf_.get() + usati_, riga_.testo.data(), n);
            usati_ += n;
            a_capo_sospeso_ = riga_.a_capo;
            scritta_una_riga_ = true;
            if (usati_ - a_capo_sospeso_.size() >= DIMENSIONE_SCRITTURA) Scarica();
            return;
        }
        if (!riga_.intera) return TieniRigaLunga();
        ScriviRiga(riga_.testo, riga_.a_capo);
    }
    // The line is left out; if it was the register's last, the line that now
    // ends the copy loses its break.
    void Scarta();
    // The record takes the line's place, with the line's break.
    void Sostituisci(const Dipendente& d);
    // The record goes before the line, with the break the register uses.
    void InserisciPrima(const Dipendente& d);
    // After the scan: the record becomes the last line, with no break after
    // it and one break, the register's, before it.
    void Accoda(const Dipendente& d);

    // Puts the complete scratch copy, synced to disk, in the register's place
    // in one step, then releases the lock; first it checks that the
    // register's name, resolved afresh, still leads to the file it read, in
    // the folder held, as it was (else Passo::Riscritto). A failure leaves
    // the register as it was. After success, and only then,
    // Avvisi() tells what did not go as it should.
    Guasto SostituisciFile();
    const std::vector<Guasto>& Avvisi() const { return avvisi_; }
    // Removes the scratch file and releases the lock; the register stays as
    // it was. Harmless twice.
    void Annulla();

  private:
    // Before the lock: the scratch file's name, the write check, then the
    // lock itself, in the folder held.
    Guasto PrendiBlocco(piattaforma::Identita& registro, const std::function<void()>& in_attesa);
    // The register's name resolved afresh: it must still lead to the file's
    // place in the folder held, by the same way (else Passo::Riscritto).
    // `id` receives the identity of the file it leads to.
    Guasto Riverifica(piattaforma::Identita& id) const;
    // The scratch file's name was found to lead to `registro`, the register
    // as resolved a while ago. A refusal when it still does (or when the
    // register's links now lead elsewhere); none, with `registro` brought up
    // to date, when the register was replaced since and another file took
    // its old identity.
    Guasto ConfermaAppoggioERegistro(piattaforma::Identita& registro) const;
    // Closes the folder held, if any.
    void LasciaCartella();
    Guasto ApriSottoBlocco();
    Guasto ApriPerLaCopia();
    // A first read that met a stale file handle: the register opened again
    // and its first line read; false when that cannot be done.
    bool PrimaRigaDiNuovo();
    void TieniRigaLunga();
    // A line of the program's own (a record) or one not whole, with its
    // break, after the lines written so far.
    void ScriviRiga(std::string_view testo, std::string_view a_capo);
    void Aggiungi(std::string_view testo);
    // Ends the line just added with `a_capo`, held back.
    void ChiudiRiga(std::string_view a_capo);
    // Writes the whole blocks held, all but the break held back.
    void Scarica();
    // Writes all that is held.
    void Svuota();
    // Writes `n` bytes to the scratch file; a failure is kept in errore_scrittura_.
    void ScriviTutto(const char* dati, std::size_t n);
    // The break for a new record: the one of the line before it, else the
    // one of the register's first line, else the platform's.
    std::string_view ACapoNuovo() const;

    LettoreRegistro lettore_;
    // The file to replace, dipendenti.txt or where its links lead, in its
    // folder held; the scratch file goes beside it.
    piattaforma::Posto posto_;
    piattaforma::Identita letto_;  // the register as the scan opened it
    // How often, and how far apart, a stale register is opened again.
    static constexpr int TENTATIVI_STALE = 5;
    static constexpr int PAUSA_STALE_MS = 20;
    Guasto guasto_riapertura_;  // the register could not be opened again
    piattaforma::Descrittore fappo_ = piattaforma::NESSUN_FILE;
    piattaforma::Identita appoggio_id_;  // the scratch file as it was locked
    // How long a removal of it waits for a network file system's server.
    static constexpr int ATTESA_RIMOZIONE_MS = ATTESA_MASSIMA_MS;
    // The scratch file is written in blocks of this size, at offsets that are
    // multiples of it, as the system writes back best; the buffer has room
    // for one more line.
    static constexpr std::size_t DIMENSIONE_SCRITTURA = std::size_t{1} << 16;
    static constexpr std::size_t CAPIENZA = DIMENSIONE_SCRITTURA + LettoreRegistro::VISTA + 4;
    // What is written, on its way to the scratch file. It ends with the
    // break of the last line written, held back: that break goes if the
    // register's last line is left out.
    std::unique_ptr<char[]> buf_;
    std::size_t usati_ = 0;
    // Every so many bytes written, the system is told to start putting them
    // on disk, so that the sync at the end has less to wait for.
    static constexpr std::size_t AVVIO_SCRITTURA = std::size_t{1} << 19;
    std::size_t scritti_ = 0;
    int errore_scrittura_ = 0;

    Riga riga_;           // the line read last
    bool decisa_ = true;  // the operation has said what becomes of it
    bool scritta_una_riga_ = false;
    std::string_view a_capo_sospeso_;  // the break of the last line written, held back
    bool ultima_scartata_ = false;     // the line read last was left out
    std::string_view a_capo_prima_riga_;
    long righe_lette_ = 0;
    std::vector<Guasto> avvisi_;
};
