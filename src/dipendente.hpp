#pragma once
// The employee record and the register "dipendenti.txt".
//
// The register holds one record per line, five fields separated by "|":
//     Codice|Cognome|Nome|Stipendio|Livello        e.g.  7|Rossi|Mario|1000.00|6
// in ascending order of code, unique codes, one line break between two records
// and none after the last. A file of zero bytes is a register with no records.
//
// Reading:   LettoreRegistro streams the register a line at a time, whatever a
//            line's length, without holding the file (or, given a code sought,
//            lines that cannot have it in runs); CodiceDellaRiga() and
//            DividiRiga() take a line apart, CodiceCercato tells whether a line
//            has a given code, MostraDipendente() shows a record.
// Changing:  CopiaRegistro is the frame of every changing operation:
//                CopiaRegistro copia(out);
//                if (!copia.Apri()) return;           // warning or error printed
//                while (copia.ProssimaRiga(riga)) ...  copia.ScriviRiga(riga);
//                if (!copia.SostituisciFile()) return; // error printed, register untouched
//            ScriviRiga() copies the line just read as it is, Scrivi() any text.
//            Leaving the scope without SostituisciFile() (or after a failure)
//            removes the scratch file and leaves the register exactly as it was.
// Failures a user can cause come back as messages on `out`, in Italian.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// The text lies in the reader's buffer; the line break is a constant, valid for
// as long as the program runs.
struct Riga {
    std::string_view testo;
    std::string_view a_capo;
};

namespace dettaglio {
std::int32_t CodiceDiQualunqueRiga(std::string_view testo);
}

// The code of a line: its first "|"-separated field, blanks skipped, then an
// optional sign and digits; no digits give 0, a code beyond 32 bits is clamped.
inline std::int32_t CodiceDellaRiga(std::string_view testo) {
    // Taken for every line of a scan: inline for the usual line, which begins
    // with the code's digits (at most 9 of them, so nothing to clamp), parsed
    // where it lies. Any other line goes the general way.
    const auto cifra = [&](std::size_t i) { return static_cast<unsigned>(testo[i] - '0'); };
    const std::size_t fine = std::min<std::size_t>(testo.size(), 9);
    std::int32_t codice = 0;
    std::size_t i = 0;
    for (; i < fine && cifra(i) <= 9; ++i) {
        codice = codice * 10 + static_cast<std::int32_t>(cifra(i));
    }
    if (i > 0 && (i == testo.size() || cifra(i) > 9)) return codice;
    return dettaglio::CodiceDiQualunqueRiga(testo);
}

// The code an operation looks for, to be compared with the code of every line
// of a scan: EDellaRiga(testo) tells what CodiceDellaRiga(testo) == codice
// would, and quickly. A line that begins with a digit from 1 to 9 has as its
// code the run of digits there, so it has the code sought only if it begins
// with the code's own digits followed by no further digit: nothing converted.
class CodiceCercato {
  public:
    explicit CodiceCercato(std::int32_t codice);
    bool EDellaRiga(std::string_view testo) const {
        if (!InizioConfrontabile(testo)) return CodiceDellaRiga(testo) == codice_;
        return IniziaConLeCifre(testo);
    }
    // A line that begins with `inizio` (the line, or the line and what follows
    // it) surely has another code: one of the lines EDellaRiga() tells about
    // from their start, and not one with the code.
    bool EsclusaDa(std::string_view inizio) const {
        return InizioConfrontabile(inizio) && !IniziaConLeCifre(inizio);
    }

  private:
    bool InizioConfrontabile(std::string_view testo) const {
        return !testo.empty() && testo[0] >= '1' && testo[0] <= '9' && cifre_confrontabili_;
    }
    // The code's digits (none for a code of 0 or less), then no other digit.
    bool IniziaConLeCifre(std::string_view testo) const {
        const std::size_t n = quante_cifre_;
        if (testo.size() < n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (testo[i] != cifre_[i]) return false;
        }
        return testo.size() == n || testo[n] < '0' || testo[n] > '9';
    }

    std::int32_t codice_;
    std::array<char, 16> cifre_{};
    std::size_t quante_cifre_ = 0;
    bool cifre_confrontabili_;  // fewer than 10 digits: no line's code is clamped to it
};

// The whole record of a line. Runs of separators count as one; a missing field
// gives an empty text or 0; a name longer than its maximum keeps its start.
void DividiRiga(std::string_view testo, Dipendente& d);

// The record as a line, "%d|%s|%s|%4.2f|%d", with no line break.
std::string_view FormattaDipendente(const Dipendente& d, std::array<char, MAX_LEN_LINEA>& buf);

// The line of a tab and 57 hyphens that closes a display block and opens a listing.
inline constexpr std::string_view SEPARATORE_BLOCCO =
    "\t---------------------------------------------------------";

// The display block of one record.
void MostraDipendente(std::ostream& out, const Dipendente& d);

// "\tWARNING: Il file dei dipendenti (dipendenti.txt) non esiste!!!\n" and a line break.
void AvvisaRegistroMancante(std::ostream& out);

// ---- buffers for reading and writing the register ----

// The kernel copies between a file and a buffer at full speed only when both
// sides have the same offset within a cache line: at the 16 bytes of an
// ordinary allocation, reading and writing took twice as long (see
// docs/BENCHMARKS.md). The buffers start at a multiple of ALLINEAMENTO.
inline constexpr std::size_t ALLINEAMENTO = 64;

namespace dettaglio {
template <class T>
struct AllocatoreAllineato {
    using value_type = T;
    AllocatoreAllineato() = default;
    template <class U>
    AllocatoreAllineato(const AllocatoreAllineato<U>&) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{ALLINEAMENTO}));
    }
    void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{ALLINEAMENTO}); }
    friend bool operator==(const AllocatoreAllineato&, const AllocatoreAllineato&) { return true; }
    friend bool operator!=(const AllocatoreAllineato&, const AllocatoreAllineato&) { return false; }
};
}  // namespace dettaglio

using BufferFile = std::vector<char, dettaglio::AllocatoreAllineato<char>>;

// ---- reading the register ----

namespace dettaglio {
#if defined(__SSE2__)
// One bit for each line break among the 64 bytes at p: bit i for p[i].
inline std::uint64_t ACapoIn64Byte(const char* p) {
    const __m128i a_capo = _mm_set1_epi8('\n');
    std::uint64_t bit = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i sedici = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto uguali =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(sedici, a_capo)));
        bit |= std::uint64_t{uguali} << (16 * i);
    }
    return bit;
}
#endif
}  // namespace dettaglio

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
    bool Prossima(Riga& riga) { return ProssimaNelBuffer(riga) || ProssimaLeggendo(riga); }
    // The same, but lines that surely have another code than `cercato` come
    // in runs (see ProssimeNelBuffer).
    bool Prossima(Riga& riga, const CodiceCercato& cercato) {
        return ProssimeNelBuffer(riga, cercato) || ProssimaLeggendo(riga);
    }
    // The next line if it is whole in the buffer already. Nothing is read, so
    // the lines returned before it stay valid too. False otherwise: then
    // ProssimaLeggendo() reads on, over the lines returned before.
    bool ProssimaNelBuffer(Riga& riga) {
        // Called for every line: inline.
        const char* a_capo = ProssimoACapo();
        if (a_capo == nullptr) return false;
        const char* inizio = buf_.data() + inizio_;
        const char* fine_testo = a_capo > inizio && a_capo[-1] == '\r' ? a_capo - 1 : a_capo;
        riga.testo = {inizio, static_cast<std::size_t>(fine_testo - inizio)};
        riga.a_capo = fine_testo < a_capo ? std::string_view("\r\n") : std::string_view("\n");
        inizio_ = static_cast<std::size_t>(a_capo + 1 - buf_.data());
        return true;
    }
    // As ProssimaNelBuffer(), but when the line surely has another code than
    // `cercato` (CodiceCercato::EsclusaDa), so do the whole lines after it
    // that surely have one too come with it, as if they were one line: the
    // text from the first one's start to the last one's end, and the last
    // one's line break. What is between them is theirs, as in the file.
    bool ProssimeNelBuffer(Riga& riga, const CodiceCercato& cercato) {
        // Called for every line, or run of lines: inline. The lines joined
        // are only searched for their break.
        if (!ProssimaNelBuffer(riga)) return false;
        if (!cercato.EsclusaDa(riga.testo)) return true;
        const char* ultimo_a_capo = nullptr;
        while (cercato.EsclusaDa({buf_.data() + inizio_, fine_ - inizio_})) {
            const char* a_capo = ProssimoACapo();
            if (a_capo == nullptr) break;  // that line is not whole in the buffer yet
            ultimo_a_capo = a_capo;
            inizio_ = static_cast<std::size_t>(a_capo + 1 - buf_.data());
        }
        if (ultimo_a_capo != nullptr) {
            // The last line joined begins with a digit: it is not empty.
            const bool cr = ultimo_a_capo[-1] == '\r';
            const char* fine_testo = cr ? ultimo_a_capo - 1 : ultimo_a_capo;
            riga.testo = {riga.testo.data(),
                          static_cast<std::size_t>(fine_testo - riga.testo.data())};
            riga.a_capo = cr ? std::string_view("\r\n") : std::string_view("\n");
        }
        return true;
    }
    // The next line, reading on when the buffer holds no more.
    bool ProssimaLeggendo(Riga& riga);
    int ErroreLettura() const { return errore_; }
    piattaforma::Descrittore Descrittore() const { return fd_; }
    int Chiudi();

  private:
    // The first line break not yet returned, or nullptr when the bytes read
    // hold no other.
    const char* ProssimoACapo() {
#if defined(__SSE2__)
        // Where the processor has it, the breaks of 64 bytes at a time are
        // found at once, one bit each, and taken from there one by one: a
        // search from each line's start (as memchr's) would wait on the one
        // before, and is twice as slow on short lines.
        while (a_capo_nel_blocco_ == 0 && fine_ - cercati_ >= 64) {
            a_capo_nel_blocco_ = dettaglio::ACapoIn64Byte(buf_.data() + cercati_);
            cercati_ += 64;
        }
        if (a_capo_nel_blocco_ != 0) {
            const char* a_capo = buf_.data() + cercati_ - 64 + __builtin_ctzll(a_capo_nel_blocco_);
            a_capo_nel_blocco_ &= a_capo_nel_blocco_ - 1;
            return a_capo;
        }
#endif
        const auto* a_capo =
            static_cast<const char*>(std::memchr(buf_.data() + cercati_, '\n', fine_ - cercati_));
        cercati_ = a_capo != nullptr ? static_cast<std::size_t>(a_capo + 1 - buf_.data()) : fine_;
        return a_capo;
    }
    bool Riempi();

    piattaforma::Descrittore fd_ = piattaforma::NESSUN_FILE;
    BufferFile buf_;
    std::size_t inizio_ = 0;  // first byte not yet returned
    // End of the bytes searched for line breaks, and a bit for each break
    // among the 64 bytes before it that is not yet returned.
    std::size_t cercati_ = 0;
    std::uint64_t a_capo_nel_blocco_ = 0;
    std::size_t fine_ = 0;  // end of the bytes read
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
    bool ProssimaRiga(Riga& riga) {
        if (lettore_.ProssimaNelBuffer(riga)) return true;
        ScriviTratto();  // the lines copied so far are in the reader's buffer, about to be reused
        return lettore_.ProssimaLeggendo(riga);
    }
    // The same, but lines that surely have another code than `cercato` come
    // in runs, as from LettoreRegistro::Prossima(riga, cercato).
    bool ProssimaRiga(Riga& riga, const CodiceCercato& cercato) {
        if (lettore_.ProssimeNelBuffer(riga, cercato)) return true;
        ScriviTratto();
        return lettore_.ProssimaLeggendo(riga);
    }
    // The scan met the end of the register, not a read error.
    bool LettoFinoInFondo() const { return lettore_.ErroreLettura() == 0; }
    // Appends to the scratch copy. A write failure is kept and reported by
    // SostituisciFile().
    void Scrivi(std::string_view testo);
    // Appends the line ProssimaRiga() gave last, as it is. Its line break is
    // held back until anything follows it or the copy is complete, so that
    // ScartaACapoSospeso() can still drop it.
    void ScriviRiga(const Riga& riga) {
        // Called for every line: inline. A line that follows the previous one
        // in the reader's buffer only lengthens the stretch of unchanged lines,
        // copied out in one go when the buffer is about to be refilled.
        assert(appoggio_creato_);
        if (tratto_ != nullptr && riga.testo.data() == fine_tratto_ + a_capo_sospeso_.size()) {
            fine_tratto_ = riga.testo.data() + riga.testo.size();
        } else {
            IniziaTratto(riga.testo);
        }
        // Field by field: copied whole, the view is read back in one load just
        // after the reader stored it in two, and the processor stalls on it.
        a_capo_sospeso_ = std::string_view(riga.a_capo.data(), riga.a_capo.size());
    }
    // Drops the line break ScriviRiga() holds back, if nothing has followed it.
    void ScartaACapoSospeso() { a_capo_sospeso_ = {}; }
    // Puts the complete scratch copy, synced to disk, in the register's place
    // in one step. On any failure prints the error, removes the scratch file,
    // leaves the register as it was and returns false.
    bool SostituisciFile();
    // Removes the scratch file; the register stays as it was. Harmless twice.
    void Annulla();

  private:
    void IniziaTratto(std::string_view testo);
    void ScriviTratto();
    void ScriviSospesi();
    void Accoda(std::string_view testo);
    void Svuota();
    bool Fallisci(const char* messaggio, int err);

    std::ostream& out_;
    LettoreRegistro lettore_;
    piattaforma::Descrittore fappo_ = piattaforma::NESSUN_FILE;
    bool appoggio_creato_ = false;
    // What the copy holds, in order, past what is in the file already:
    BufferFile buf_;  // the bytes of buf_ before usati_,
    std::size_t usati_ = 0;
    const char* tratto_ = nullptr;       // lines copied as they are, still in the reader's buffer,
    const char* fine_tratto_ = nullptr;  // up to the end of the last one's text,
    std::string_view a_capo_sospeso_;    // and the break of the last of them, held back.
    int errore_scrittura_ = 0;
};
