#pragma once
// The register's file: reading it, and changing it through a scratch copy.
//
// Registers edited by hand are read too: LF, CR LF and a lone CR each end a
// line, a UTF-8 byte-order mark at the start is not part of the first line,
// and a line whose first field has no digits is no record (no code finds it).
//
// Reading:   LettoreRegistro reads the register a line at a time through one
//            buffer, in bounded memory whatever a line's length.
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
