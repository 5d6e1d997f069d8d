#pragma once
// The register's file: reading it, and changing it through a scratch copy.
//
// Registers edited by hand are read too: LF, CR LF and a lone CR each end a
// line, a UTF-8 byte-order mark at the start is not part of the first line,
// and a line whose first field has no digits is no record (no code finds it).
//
// Reading:   LettoreRegistro reads the register a line at a time through one
//            buffer, in bounded memory whatever a line's length.
// Changing:  CopiaRegistro is the frame of every changing operation: the
//            reader, the line writer (ScrittoreRighe) and the register's lock
//            (Blocco) put together. It owns every line break written:
//                CopiaRegistro copia;
//                if (Guasto g = copia.Apri(attesa)) ...      // report g, stop
//                while (copia.ProssimaRiga(riga)) copia.Tieni();  // or Scarta(),
//                                              // Sostituisci(d), InserisciPrima(d)
//                copia.Accoda(d);                             // optionally, at the end
//                if (Guasto g = copia.SostituisciFile()) ... // report g
//            Leaving the scope without SostituisciFile(), or after a failure,
//            removes the scratch file and leaves the register as it was.
// Failures come back as a Guasto (the step that failed and its errno); this
// module prints nothing.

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

#include "blocco.hpp"
#include "dipendente.hpp"
#include "piattaforma.hpp"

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
    // Reads the register open on `fd`, which someone else holds, from its
    // start: 0, or the errno of the failure.
    int Leggi(piattaforma::Descrittore fd);
    // Reads the register again from its start, for a second pass over one
    // open of it: 0, or the errno of the failure.
    int Riavvolgi();
    // The register opened by Apri() is still the file it was then, nothing
    // written to it or changed in it since (its identity, size and times):
    // false once another program rewrote it, or when that cannot be told.
    bool Intatto() const;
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
    bool proprio_ = false;  // fd_ is this reader's to close
    piattaforma::Identita aperto_;  // what Apri() opened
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
};

// ---- writing the scratch copy ----

// The bytes of the copy on their way to the scratch file: whole lines, each
// with its break. The break of the last line written is held back until a
// line follows, so that it can still go if the register's last line is left
// out. The bytes are written in blocks, at offsets that are multiples of the
// block, as the system writes back best; a failure is kept, and told by
// Svuota().
class ScrittoreRighe {
  public:
    // A new copy, written to `fd`.
    void Inizia(piattaforma::Descrittore fd);
    // A line as the reader gave it, whole, and its break: in one copy, as
    // they lie together in the reader's buffer. Once per line, so inline for
    // the usual one.
    void Copia(const Riga& riga) {
        const std::size_t n = riga.testo.size() + riga.a_capo.size();
        if (usati_ + n > CAPIENZA) return Scrivi(riga.testo, riga.a_capo);
        std::memcpy(buf_.get() + usati_, riga.testo.data(), n);
        usati_ += n;
        a_capo_sospeso_ = riga.a_capo;
        scritta_una_riga_ = true;
        if (usati_ - a_capo_sospeso_.size() >= DIMENSIONE_SCRITTURA) Scarica();
    }
    // A line of the program's own, and its break.
    void Scrivi(std::string_view testo, std::string_view a_capo) {
        IniziaRiga(testo);
        ChiudiRiga(a_capo);
    }
    // A line given in pieces: its start, then what follows, then its break.
    void IniziaRiga(std::string_view testo);
    void Aggiungi(std::string_view testo);
    void ChiudiRiga(std::string_view a_capo);
    // The break of the last line written goes: the copy ends with that line.
    void TogliACapoSospeso();
    // The break of the last line written, still held back; empty when that
    // line had none.
    std::string_view ACapoSospeso() const { return a_capo_sospeso_; }
    bool ScrittaUnaRiga() const { return scritta_una_riga_; }
    // Writes all that is held: 0, or the errno of the first failure.
    int Svuota();

  private:
    // Writes the whole blocks held, all but the break held back.
    void Scarica();
    // Writes `n` bytes to the scratch file; a failure is kept in errore_.
    void ScriviTutto(const char* dati, std::size_t n);

    static constexpr std::size_t DIMENSIONE_SCRITTURA = std::size_t{1} << 16;
    // Room for a block and one more line.
    static constexpr std::size_t CAPIENZA = DIMENSIONE_SCRITTURA + LettoreRegistro::VISTA + 4;
    // Every so many bytes written, the system is told to start putting them
    // on disk, so that the sync at the end has less to wait for.
    static constexpr std::size_t AVVIO_SCRITTURA = std::size_t{1} << 19;

    piattaforma::Descrittore fd_ = piattaforma::NESSUN_FILE;
    std::unique_ptr<char[]> buf_;
    std::size_t usati_ = 0;
    std::size_t scritti_ = 0;
    int errore_ = 0;
    std::string_view a_capo_sospeso_;
    bool scritta_una_riga_ = false;
};

// ---- changing the register: the frame ----

// The reader, the line writer and the lock put together: the frame of every
// change, which owns every line break written to the new register.
class CopiaRegistro {
  public:
    CopiaRegistro() = default;
    CopiaRegistro(const CopiaRegistro&) = delete;
    CopiaRegistro& operator=(const CopiaRegistro&) = delete;
    ~CopiaRegistro() { Annulla(); }

    // Takes the register's lock (see Blocco::Prendi(): `in_attesa` is called
    // once when another copy holds it for a while) and starts reading the
    // register as it is under the lock. On failure nothing on disk has
    // changed and no lock is held.
    Guasto Apri(const std::function<void()>& in_attesa);
    // Before the scan, a reading of the register as it is under the lock
    // (its check, say), by `lettura`; the scan then starts from the start
    // again. A read error is a failure, and the change is then abandoned.
    Guasto LeggiPrima(const std::function<void(LettoreRegistro&)>& lettura);
    // The next line of the register. For each line the operation then says
    // once what becomes of it: Tieni(), Scarta() or Sostituisci(), after
    // InserisciPrima() if a new record goes before it.
    bool ProssimaRiga(Riga& riga) {
        assert(aperta_);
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
        if (riga_.intera) return scrittore_.Copia(riga_);
        TieniRigaLunga();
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

    // Puts the complete copy in the register's place (Blocco::Conferma()),
    // once it was read to its end and written whole. A failure leaves the
    // register as it was. A copy that was read to its end and in which
    // nothing was decided (no line left out, replaced or added) is no
    // change: it is rolled back, and the register's file stays as it was,
    // with its identity and its times, whatever the scratch file's writes
    // met. After success, and only then, Avvisi() tells what did not go as
    // it should.
    Guasto SostituisciFile();
    const std::vector<Guasto>& Avvisi() const { return blocco_.Avvisi(); }
    // Removes the scratch file and releases the lock; the register stays as
    // it was. Harmless twice.
    void Annulla();

  private:
    // Starts reading the register the lock opened: nothing written yet.
    Guasto IniziaCopia();
    // A first read that met a stale file handle: the register opened again
    // and its first line read; false when that cannot be done.
    bool PrimaRigaDiNuovo();
    void TieniRigaLunga();
    // The break for a new record: the one of the line before it, else the
    // one of the register's first line, else the platform's.
    std::string_view ACapoNuovo() const;

    Blocco blocco_;
    LettoreRegistro lettore_;
    ScrittoreRighe scrittore_;
    bool aperta_ = false;
    Guasto guasto_riapertura_;  // the register could not be opened again

    Riga riga_;                     // the line read last
    bool decisa_ = true;            // the operation has said what becomes of it
    bool ultima_scartata_ = false;  // the line read last was left out
    bool cambiata_ = false;         // a line was left out, replaced or added
    std::string_view a_capo_prima_riga_;
    long righe_lette_ = 0;
};
