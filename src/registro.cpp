#include "registro.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr std::size_t DIMENSIONE_BUFFER = LettoreRegistro::VISTA + 1;
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view LF = "\n";
constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view CR = "\r";

}  // namespace

// ---- reading ----

int LettoreRegistro::Apri(const char* percorso) {
    assert(fd_ == piattaforma::NESSUN_FILE);
    fd_ = piattaforma::File().ApriLettura(percorso, aperto_);
    proprio_ = true;
    return Inizia(errno);
}

bool LettoreRegistro::Intatto() const {
    assert(fd_ != piattaforma::NESSUN_FILE && proprio_);
    piattaforma::Identita ora;
    return piattaforma::File().IdentitaAperto(fd_, ora) == 0 && ora.StessoStato(aperto_);
}

int LettoreRegistro::Leggi(piattaforma::Descrittore fd) {
    assert(fd_ == piattaforma::NESSUN_FILE && fd != piattaforma::NESSUN_FILE);
    fd_ = fd;
    proprio_ = false;
    return Inizia(0);
}

int LettoreRegistro::Riavvolgi() {
    assert(fd_ != piattaforma::NESSUN_FILE);
    if (piattaforma::File().Riavvolgi(fd_) != 0) return errore_ = errno != 0 ? errno : EIO;
    return Inizia(0);
}

int LettoreRegistro::Inizia(int err) {
    inizio_ = fine_ = 0;
    cr_noto_ = finito_ = in_riga_lunga_ = false;
    bom_ = {};
    errore_ = 0;
    if (fd_ == piattaforma::NESSUN_FILE) return err != 0 ? err : EIO;
    if (!buf_) buf_.reset(new char[DIMENSIONE_BUFFER]);
    while (fine_ < BOM.size() && Riempi()) {
    }
    if (errore_ != 0) {
        const int err = errore_;
        Chiudi();
        return err;
    }
    if (std::string_view(buf_.get(), fine_).substr(0, BOM.size()) == BOM) {
        bom_ = BOM;
        inizio_ = BOM.size();
    }
    return 0;
}

bool LettoreRegistro::Riempi() {
    if (finito_ || errore_ != 0) return false;
    if (inizio_ > 0) {  // what is left of the bytes held goes to the buffer's start
        std::memmove(buf_.get(), buf_.get() + inizio_, fine_ - inizio_);
        fine_ -= inizio_;
        cr_ -= std::min(cr_, inizio_);
        inizio_ = 0;
    }
    assert(fine_ < DIMENSIONE_BUFFER);
    const long n =
        piattaforma::LeggiSenzaInterruzioni(fd_, buf_.get() + fine_, DIMENSIONE_BUFFER - fine_);
    if (n <= 0) {
        if (n < 0) errore_ = errno;
        finito_ = n == 0;
        return false;
    }
    if (cr_noto_ && cr_ == fine_) cr_noto_ = false;  // no CR among the old bytes: look again
    fine_ += static_cast<std::size_t>(n);
    return true;
}

std::size_t LettoreRegistro::ProssimoACapo(std::size_t da, std::size_t fino) {
    // Registers rarely hold a CR: one search over all the bytes held tells
    // where the next one is, then each line needs a search for its LF only.
    if (!cr_noto_ || cr_ < da) {
        const void* cr = std::memchr(buf_.get() + da, '\r', fine_ - da);
        cr_ = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buf_.get())
                            : fine_;
        cr_noto_ = true;
    }
    const std::size_t limite = std::min(cr_, fino);
    const void* lf = std::memchr(buf_.get() + da, '\n', limite - da);
    return lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.get())
                         : limite;
}

std::optional<std::string_view> LettoreRegistro::ACapoIn(std::size_t i) {
    if (buf_[i] == '\n') return LF;
    if (i + 1 < fine_) return buf_[i + 1] == '\n' ? CRLF : CR;
    if (finito_) return CR;
    return std::nullopt;
}

bool LettoreRegistro::ProssimaRiga(Riga& riga) {
    while (in_riga_lunga_) {
        std::string_view pezzo;
        if (!ProssimoPezzo(riga, pezzo) && in_riga_lunga_) return false;  // a read error
    }
    for (;;) {
        const std::size_t fino = std::min(fine_, inizio_ + VISTA);
        const std::size_t a_capo = ProssimoACapo(inizio_, fino);
        if (a_capo < fino) {
            if (const auto tipo = ACapoIn(a_capo)) {
                riga = {{buf_.get() + inizio_, a_capo - inizio_}, *tipo, true};
                inizio_ = a_capo + tipo->size();
                return true;
            }
        } else if (fino - inizio_ == VISTA) {  // a line longer than the view
            riga = {{buf_.get() + inizio_, VISTA}, {}, false};
            inizio_ += VISTA;
            in_riga_lunga_ = true;
            return true;
        } else if (finito_) {
            if (inizio_ == fine_) return false;
            riga = {{buf_.get() + inizio_, fine_ - inizio_}, {}, true};
            inizio_ = fine_;
            return true;
        }
        if (!Riempi() && errore_ != 0) return false;
    }
}

bool LettoreRegistro::ProssimoPezzo(Riga& riga, std::string_view& pezzo) {
    assert(in_riga_lunga_);
    for (;;) {
        if (inizio_ == fine_ && !Riempi()) {
            if (errore_ != 0) return false;
            riga.a_capo = {};  // the line ends the file
            in_riga_lunga_ = false;
            return false;
        }
        const std::size_t a_capo = ProssimoACapo(inizio_, fine_);
        if (a_capo > inizio_) {  // the text before the break, or all that is held
            pezzo = {buf_.get() + inizio_, a_capo - inizio_};
            inizio_ = a_capo;
            return true;
        }
        if (a_capo < fine_) {
            if (const auto tipo = ACapoIn(a_capo)) {
                riga.a_capo = *tipo;
                inizio_ = a_capo + tipo->size();
                in_riga_lunga_ = false;
                return false;
            }
        }
        if (!Riempi() && errore_ != 0) return false;  // a CR the last byte held
    }
}

void LettoreRegistro::Chiudi() {
    if (fd_ == piattaforma::NESSUN_FILE) return;
    // Nothing was written through it: a failure to close loses nothing.
    if (proprio_) piattaforma::File().Chiudi(fd_);
    fd_ = piattaforma::NESSUN_FILE;
}

// ---- writing the scratch copy ----

void ScrittoreRighe::Inizia(piattaforma::Descrittore fd) {
    if (!buf_) buf_.reset(new char[CAPIENZA]);
    fd_ = fd;
    usati_ = scritti_ = 0;
    errore_ = 0;
    a_capo_sospeso_ = {};
    scritta_una_riga_ = false;
}

void ScrittoreRighe::IniziaRiga(std::string_view testo) {
    a_capo_sospeso_ = {};  // the break before it is no longer the last
    Aggiungi(testo);
}

void ScrittoreRighe::Aggiungi(std::string_view testo) {
    while (!testo.empty()) {
        const std::size_t n = std::min(testo.size(), CAPIENZA - usati_);
        std::memcpy(buf_.get() + usati_, testo.data(), n);
        usati_ += n;
        testo.remove_prefix(n);
        Scarica();
    }
}

void ScrittoreRighe::ChiudiRiga(std::string_view a_capo) {
    // Held back before any block is written: a break that completes a block
    // must not reach the file yet.
    assert(usati_ + a_capo.size() <= CAPIENZA);
    if (!a_capo.empty()) std::memcpy(buf_.get() + usati_, a_capo.data(), a_capo.size());
    usati_ += a_capo.size();
    a_capo_sospeso_ = a_capo;
    scritta_una_riga_ = true;
    Scarica();
}

void ScrittoreRighe::TogliACapoSospeso() {
    assert(usati_ >= a_capo_sospeso_.size());
    usati_ -= a_capo_sospeso_.size();
    a_capo_sospeso_ = {};
}

void ScrittoreRighe::Scarica() {
    const std::size_t pronti =
        (usati_ - a_capo_sospeso_.size()) / DIMENSIONE_SCRITTURA * DIMENSIONE_SCRITTURA;
    if (pronti == 0) return;
    ScriviTutto(buf_.get(), pronti);
    if ((scritti_ + pronti) / AVVIO_SCRITTURA != scritti_ / AVVIO_SCRITTURA) {
        piattaforma::File().AvviaScrittura(fd_);
    }
    scritti_ += pronti;
    std::memmove(buf_.get(), buf_.get() + pronti, usati_ - pronti);
    usati_ -= pronti;
}

int ScrittoreRighe::Svuota() {
    ScriviTutto(buf_.get(), usati_);
    usati_ = 0;
    return errore_;
}

void ScrittoreRighe::ScriviTutto(const char* dati, std::size_t restanti) {
    while (restanti > 0 && errore_ == 0) {
        const long n = piattaforma::File().Scrivi(fd_, dati, restanti);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errore_ = (n < 0 && errno != 0) ? errno : EIO;
            break;
        }
        dati += n;
        restanti -= static_cast<std::size_t>(n);
    }
}

// ---- changing the register: the frame ----

Guasto CopiaRegistro::Apri(const std::function<void()>& in_attesa) {
    assert(!aperta_);
    guasto_riapertura_ = {};
    Guasto g = blocco_.Prendi(in_attesa);
    if (!g) {
        aperta_ = true;
        g = IniziaCopia();
        // A stale handle met by the first read is met again as it is under
        // the lock.
        while (g.err == piattaforma::FILE_SUPERATO && !(g = blocco_.Riapri())) g = IniziaCopia();
    }
    if (g) Annulla();
    return g;
}

Guasto CopiaRegistro::IniziaCopia() {
    lettore_.Chiudi();
    if (const int err = lettore_.Leggi(blocco_.Registro())) return GuastoDiApertura(err);
    scrittore_.Inizia(blocco_.Appoggio());
    decisa_ = true;
    ultima_scartata_ = cambiata_ = false;
    righe_lette_ = 0;
    a_capo_prima_riga_ = {};
    scrittore_.Aggiungi(lettore_.Bom());
    return {};
}

Guasto CopiaRegistro::LeggiPrima(const std::function<void(LettoreRegistro&)>& lettura) {
    assert(aperta_ && righe_lette_ == 0);
    lettura(lettore_);
    if (const int err = lettore_.ErroreLettura()) return {Passo::Lettura, err};
    if (piattaforma::File().Riavvolgi(blocco_.Registro()) != 0) {
        return {Passo::Lettura, errno != 0 ? errno : EIO};
    }
    return IniziaCopia();
}

bool CopiaRegistro::PrimaRigaDiNuovo() {
    // Nothing of the copy has reached the scratch file yet, and no line has
    // been handed out: the scan can start again on the register as it is.
    // The lock tells when it has been opened again too often.
    while (lettore_.ErroreLettura() == piattaforma::FILE_SUPERATO) {
        Guasto g = blocco_.Riapri();
        if (!g) g = IniziaCopia();
        if (g.err == piattaforma::FILE_SUPERATO && lettore_.ErroreLettura() != 0) continue;
        if (g) {
            guasto_riapertura_ = g;
            return false;
        }
        if (lettore_.Prossima(riga_)) return true;
    }
    return false;
}

void CopiaRegistro::TieniRigaLunga() {
    // A line longer than the view goes through in pieces, as it is read.
    scrittore_.IniziaRiga(riga_.testo);
    std::string_view pezzo;
    while (lettore_.ProssimoPezzo(riga_, pezzo)) scrittore_.Aggiungi(pezzo);
    scrittore_.ChiudiRiga(riga_.a_capo);
    if (righe_lette_ == 1) a_capo_prima_riga_ = riga_.a_capo;
}

void CopiaRegistro::Scarta() {
    assert(!decisa_);
    decisa_ = true;
    ultima_scartata_ = cambiata_ = true;
}

void CopiaRegistro::Sostituisci(const Dipendente& d) {
    assert(!decisa_);
    std::string_view pezzo;
    while (!riga_.intera && lettore_.ProssimoPezzo(riga_, pezzo)) {
    }
    if (righe_lette_ == 1) a_capo_prima_riga_ = riga_.a_capo;
    decisa_ = true;
    ultima_scartata_ = false;
    cambiata_ = true;
    scrittore_.Scrivi(FormattaDipendente(d), riga_.a_capo);
}

void CopiaRegistro::InserisciPrima(const Dipendente& d) {
    assert(!decisa_);
    cambiata_ = true;
    scrittore_.Scrivi(FormattaDipendente(d), ACapoNuovo());
}

void CopiaRegistro::Accoda(const Dipendente& d) {
    assert(decisa_);
    // After a last line that had no break, the register's.
    if (scrittore_.ScrittaUnaRiga() && scrittore_.ACapoSospeso().empty()) {
        scrittore_.Aggiungi(ACapoNuovo());
    }
    scrittore_.Scrivi(FormattaDipendente(d), {});
    ultima_scartata_ = false;
    cambiata_ = true;
}

std::string_view CopiaRegistro::ACapoNuovo() const {
    if (!scrittore_.ACapoSospeso().empty()) return scrittore_.ACapoSospeso();
    // The first line's break, once it is known (a line longer than the view
    // tells its break at its end).
    if (!a_capo_prima_riga_.empty()) return a_capo_prima_riga_;
    return piattaforma::FINE_RIGA;
}

Guasto CopiaRegistro::SostituisciFile() {
    assert(aperta_ && decisa_);
    Guasto g = guasto_riapertura_;
    if (!g && lettore_.ErroreLettura() != 0) g = {Passo::Lettura, lettore_.ErroreLettura()};
    if (!g && !cambiata_) {
        // Read to its end, and nothing decided: the register is what it was.
        Annulla();
        return {};
    }
    if (!g) {
        // The break of the register's last line stays, unless that line was
        // left out: then the line that now ends the copy loses its own.
        if (ultima_scartata_) scrittore_.TogliACapoSospeso();
        if (const int err = scrittore_.Svuota()) g = {Passo::Scrittura, err};
    }
    lettore_.Chiudi();
    if (!g) g = blocco_.Conferma();
    if (g) {
        Annulla();
        return g;
    }
    aperta_ = false;
    return {};
}

void CopiaRegistro::Annulla() {
    lettore_.Chiudi();
    blocco_.Annulla();
    aperta_ = false;
    decisa_ = true;
}
