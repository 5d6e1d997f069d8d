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
    fd_ = piattaforma::File().ApriLettura(percorso, identita_);
    return Inizia(errno);
}

int LettoreRegistro::ApriIn(piattaforma::Descrittore cartella, const char* nome) {
    assert(fd_ == piattaforma::NESSUN_FILE);
    fd_ = piattaforma::File().ApriIn(cartella, nome, identita_);
    return Inizia(errno);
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
    for (;;) {
        const long n =
            piattaforma::File().Leggi(fd_, buf_.get() + fine_, DIMENSIONE_BUFFER - fine_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errore_ = errno != 0 ? errno : EIO;
            return false;
        }
        if (n == 0) {
            finito_ = true;
            return false;
        }
        if (cr_noto_ && cr_ == fine_) cr_noto_ = false;  // no CR among the old bytes: look again
        fine_ += static_cast<std::size_t>(n);
        return true;
    }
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
    piattaforma::File().Chiudi(fd_);
    fd_ = piattaforma::NESSUN_FILE;
}

// ---- changing: the locked scratch-file frame ----

namespace {

int Millisecondi(std::chrono::steady_clock::time_point da) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - da)
            .count());
}

}  // namespace

Guasto CopiaRegistro::Apri(const std::function<void()>& in_attesa) {
    assert(fappo_ == piattaforma::NESSUN_FILE && posto_.cartella == piattaforma::NESSUN_FILE);
    auto& sys = piattaforma::File();
    // The register as it is now: there must be one, that can be read and
    // written. It is resolved once, and its folder held: from here on every
    // call goes through that folder. The register is opened only under the
    // lock: an open beforehand would fill a network client's caches with
    // what another machine is about to replace.
    piattaforma::Identita registro;
    const piattaforma::Risoluzione r =
        sys.Risolvi(FILE_DIPENDENTI, posto_, registro, /*tieni=*/true);
    if (r == piattaforma::Risoluzione::Errore) return GuastoDiApertura(errno);
    Guasto g;
    if (sys.Leggibile(posto_.cartella, posto_.nome.c_str()) != 0) {
        g = GuastoDiApertura(errno);
    } else if (r == piattaforma::Risoluzione::CollegamentoEstraneo) {
        g = {Passo::CollegamentoEstraneo, 0};
    } else if (posto_.nome == FILE_APPOGGIO) {
        // The register's own file is named like the scratch file: known by
        // the names alone, which no save by rename of that file can make stale.
        g = {Passo::AppoggioERegistro, 0};
    } else {
        g = PrendiBlocco(registro, in_attesa);
    }
    if (!g) g = ApriSottoBlocco();
    if (g) Annulla();
    return g;
}

Guasto CopiaRegistro::PrendiBlocco(piattaforma::Identita& registro,
                                   const std::function<void()>& in_attesa) {
    auto& sys = piattaforma::File();
    // Before the scratch file's name is touched in any way: removing or
    // emptying what it leads to must never reach the register.
    // A name that leads nowhere this user can reach (a broken link, a loop,
    // a folder it may not search, a file about to go) is no way to the
    // register: taking the lock deals with it, never through it. Any other
    // failure leaves the question open, and the change is refused.
    piattaforma::Identita appoggio;
    if (sys.IdentitaDi(posto_.cartella, FILE_APPOGGIO, appoggio) == 0) {
        if (appoggio.StessoFile(registro)) {
            if (const Guasto g = ConfermaAppoggioERegistro(registro)) return g;
        }
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EACCES) {
        return {Passo::Creazione, errno};
    }
    if (sys.Scrivibile(posto_.cartella, posto_.nome.c_str()) != 0) return {Passo::Protetto, errno};

    avvisi_.clear();
    guasto_riapertura_ = {};
    // The lock: another copy may hold it while its user types a record.
    const auto inizio = std::chrono::steady_clock::now();
    bool annunciata = false;
    for (;;) {
        fappo_ = sys.BloccaAppoggio(posto_.cartella, FILE_APPOGGIO, registro, appoggio_id_);
        if (fappo_ != piattaforma::NESSUN_FILE) return {};
        if (errno == piattaforma::APPOGGIO_E_REGISTRO) {
            // While this copy waited, another may have replaced the register
            // and a third made its scratch file where the old one was.
            if (const Guasto g = ConfermaAppoggioERegistro(registro)) return g;
        } else if (errno != EAGAIN) {
            return {Passo::Creazione, errno};
        }
        const int atteso = Millisecondi(inizio);
        if (atteso >= ATTESA_MASSIMA_MS) return {Passo::InUso, 0};
        if (atteso >= ATTESA_ANNUNCIATA_MS && !annunciata) {
            annunciata = true;
            if (in_attesa) in_attesa();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Guasto CopiaRegistro::Riverifica(piattaforma::Identita& id) const {
    piattaforma::Posto ora;
    switch (piattaforma::File().Risolvi(FILE_DIPENDENTI, ora, id, /*tieni=*/false)) {
        case piattaforma::Risoluzione::Ok:
            break;
        case piattaforma::Risoluzione::Errore:
            return GuastoDiApertura(errno);
        case piattaforma::Risoluzione::CollegamentoEstraneo:
            return {Passo::CollegamentoEstraneo, 0};
    }
    if (!ora.Stesso(posto_)) return {Passo::Riscritto, 0};
    return {};
}

Guasto CopiaRegistro::ConfermaAppoggioERegistro(piattaforma::Identita& registro) const {
    piattaforma::Identita adesso;
    if (const Guasto g = Riverifica(adesso)) return g;
    if (adesso.StessoFile(registro)) return {Passo::AppoggioERegistro, 0};
    registro = adesso;
    return {};
}

// Under the lock: the latest register, checked again, and the scratch file
// made ready for its copy. On a network file system a name may still lead
// to a file another machine has just replaced (ESTALE): the register is then
// opened again by its name, a few times.
Guasto CopiaRegistro::ApriSottoBlocco() {
    for (int tentativo = 1;; ++tentativo) {
        const Guasto g = ApriPerLaCopia();
        if (!g || g.err != piattaforma::FILE_SUPERATO || tentativo == TENTATIVI_STALE) return g;
        lettore_.Chiudi();
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSA_STALE_MS));
    }
}

Guasto CopiaRegistro::ApriPerLaCopia() {
    auto& sys = piattaforma::File();
    // The links again, as they are now: they must still lead to the file of
    // the folder held, which is the one opened, and the lock taken is its.
    piattaforma::Identita registro;
    if (const Guasto g = Riverifica(registro)) return g;
    // What another machine changed before the lock was taken is what the
    // scan must read, not what this machine's client remembers.
    sys.RinfrescaCartella(posto_.cartella);
    if (const int err = lettore_.ApriIn(posto_.cartella, posto_.nome.c_str())) {
        // A link put where the file was: not the file that was checked.
        return err == ELOOP ? Guasto{Passo::Riscritto, 0} : GuastoDiApertura(err);
    }
    letto_ = lettore_.IdentitaAperta();
    if (!letto_.StessoFile(registro)) return {Passo::Riscritto, 0};
    if (sys.Scrivibile(posto_.cartella, posto_.nome.c_str()) != 0) return {Passo::Protetto, errno};
    // Owner and group first: changing them may clear permission bits.
    avvisi_.clear();
    bool gruppo = true;
    if (sys.CopiaProprietario(fappo_, lettore_.Descrittore()) != 0) {
        avvisi_.push_back({Passo::GruppoNonMantenuto, errno});
        gruppo = false;
    }
    if (sys.CopiaPermessi(fappo_, lettore_.Descrittore(), gruppo) != 0) {
        return {Passo::Scrittura, errno};
    }
    if (!buf_) buf_.reset(new char[CAPIENZA]);
    usati_ = scritti_ = 0;
    errore_scrittura_ = 0;
    decisa_ = true;
    scritta_una_riga_ = ultima_scartata_ = false;
    righe_lette_ = 0;
    a_capo_sospeso_ = a_capo_prima_riga_ = {};
    Aggiungi(lettore_.Bom());
    return {};
}

bool CopiaRegistro::PrimaRigaDiNuovo() {
    // Nothing of the copy has reached the scratch file yet, and no line has
    // been handed out: the scan can start again on the register as it is.
    // A stale handle met by the open is met again as it is under the lock.
    if (lettore_.ErroreLettura() != piattaforma::FILE_SUPERATO) return false;
    for (int tentativo = 1; tentativo < TENTATIVI_STALE; ++tentativo) {
        assert(scritti_ == 0 && righe_lette_ == 0);
        lettore_.Chiudi();
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSA_STALE_MS));
        if (const Guasto g = ApriPerLaCopia()) {
            if (g.err == piattaforma::FILE_SUPERATO && tentativo + 1 < TENTATIVI_STALE) continue;
            guasto_riapertura_ = g;
            return false;
        }
        if (lettore_.Prossima(riga_)) return true;
        if (lettore_.ErroreLettura() != piattaforma::FILE_SUPERATO) return false;
    }
    return false;
}

void CopiaRegistro::TieniRigaLunga() {
    // A line longer than the view goes through in pieces, as it is read.
    a_capo_sospeso_ = {};  // the break before it is no longer the last
    Aggiungi(riga_.testo);
    std::string_view pezzo;
    while (lettore_.ProssimoPezzo(riga_, pezzo)) Aggiungi(pezzo);
    ChiudiRiga(riga_.a_capo);
    if (righe_lette_ == 1) a_capo_prima_riga_ = riga_.a_capo;
}

void CopiaRegistro::Scarta() {
    assert(!decisa_);
    decisa_ = true;
    ultima_scartata_ = true;
}

void CopiaRegistro::Sostituisci(const Dipendente& d) {
    assert(!decisa_);
    std::string_view pezzo;
    while (!riga_.intera && lettore_.ProssimoPezzo(riga_, pezzo)) {
    }
    if (righe_lette_ == 1) a_capo_prima_riga_ = riga_.a_capo;
    decisa_ = true;
    ultima_scartata_ = false;
    ScriviRiga(FormattaDipendente(d), riga_.a_capo);
}

void CopiaRegistro::InserisciPrima(const Dipendente& d) {
    assert(!decisa_);
    ScriviRiga(FormattaDipendente(d), ACapoNuovo());
}

void CopiaRegistro::Accoda(const Dipendente& d) {
    assert(decisa_);
    // After a last line that had no break, the register's.
    if (scritta_una_riga_ && a_capo_sospeso_.empty()) Aggiungi(ACapoNuovo());
    ScriviRiga(FormattaDipendente(d), {});
    ultima_scartata_ = false;
}

std::string_view CopiaRegistro::ACapoNuovo() const {
    if (!a_capo_sospeso_.empty()) return a_capo_sospeso_;
    // The first line's break, once it is known (a line longer than the view
    // tells its break at its end).
    if (!a_capo_prima_riga_.empty()) return a_capo_prima_riga_;
    return piattaforma::FINE_RIGA;
}

void CopiaRegistro::ScriviRiga(std::string_view testo, std::string_view a_capo) {
    a_capo_sospeso_ = {};  // the break before it is no longer the last
    Aggiungi(testo);
    ChiudiRiga(a_capo);
}

void CopiaRegistro::ChiudiRiga(std::string_view a_capo) {
    // Held back before any block is written: a break that completes a block
    // must not reach the file yet.
    assert(usati_ + a_capo.size() <= CAPIENZA);
    if (!a_capo.empty()) std::memcpy(buf_.get() + usati_, a_capo.data(), a_capo.size());
    usati_ += a_capo.size();
    a_capo_sospeso_ = a_capo;
    scritta_una_riga_ = true;
    Scarica();
}

void CopiaRegistro::Aggiungi(std::string_view testo) {
    while (!testo.empty()) {
        const std::size_t n = std::min(testo.size(), CAPIENZA - usati_);
        std::memcpy(buf_.get() + usati_, testo.data(), n);
        usati_ += n;
        testo.remove_prefix(n);
        Scarica();
    }
}

void CopiaRegistro::Scarica() {
    const std::size_t pronti =
        (usati_ - a_capo_sospeso_.size()) / DIMENSIONE_SCRITTURA * DIMENSIONE_SCRITTURA;
    if (pronti == 0) return;
    ScriviTutto(buf_.get(), pronti);
    if ((scritti_ + pronti) / AVVIO_SCRITTURA != scritti_ / AVVIO_SCRITTURA) {
        piattaforma::File().AvviaScrittura(fappo_);
    }
    scritti_ += pronti;
    std::memmove(buf_.get(), buf_.get() + pronti, usati_ - pronti);
    usati_ -= pronti;
}

void CopiaRegistro::Svuota() {
    ScriviTutto(buf_.get(), usati_);
    usati_ = 0;
}

void CopiaRegistro::ScriviTutto(const char* dati, std::size_t restanti) {
    while (restanti > 0 && errore_scrittura_ == 0) {
        const long n = piattaforma::File().Scrivi(fappo_, dati, restanti);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errore_scrittura_ = (n < 0 && errno != 0) ? errno : EIO;
            break;
        }
        dati += n;
        restanti -= static_cast<std::size_t>(n);
    }
}

Guasto CopiaRegistro::SostituisciFile() {
    assert(fappo_ != piattaforma::NESSUN_FILE && decisa_);
    auto& sys = piattaforma::File();
    Guasto g = guasto_riapertura_;
    if (!g && lettore_.ErroreLettura() != 0) g = {Passo::Lettura, lettore_.ErroreLettura()};
    if (!g) {
        // The break of the register's last line stays, unless that line was
        // left out: then the line that now ends the copy loses its own.
        assert(usati_ >= a_capo_sospeso_.size());
        if (ultima_scartata_) usati_ -= a_capo_sospeso_.size();
        Svuota();
        if (errore_scrittura_ != 0) g = {Passo::Scrittura, errore_scrittura_};
    }
    if (!g) {
        int esito;
        while ((esito = sys.Sincronizza(fappo_)) != 0 && errno == EINTR) {
        }
        if (esito != 0) g = {Passo::Scrittura, errno};
    }
    lettore_.Chiudi();
    // The register's name must still lead to the file of the folder held,
    // as the scan read it: another program (an editor, a sync tool) may have
    // written its own meanwhile, which the copy must not replace, and a
    // folder on the way may have been moved.
    if (!g) {
        sys.RinfrescaCartella(posto_.cartella);
        piattaforma::Identita ora;
        g = Riverifica(ora);
        // A name that leads nowhere now, or through another's link: not the
        // file read.
        if (g.passo == Passo::RegistroMancante || g.passo == Passo::CollegamentoEstraneo) {
            g = {Passo::Riscritto, 0};
        }
        if (!g && !ora.StessoStato(letto_)) g = {Passo::Riscritto, 0};
    }
    // From the replacement on, the scratch name is no longer this copy's to
    // remove: another copy may make its own at once.
    if (!g && sys.Sostituisci(fappo_, posto_.cartella, FILE_APPOGGIO, posto_.nome.c_str()) != 0) {
        g = {Passo::Sostituzione, errno};
    }
    if (g) {
        Annulla();
        avvisi_.clear();  // nothing was changed: nothing to warn of
        return g;
    }
    // Replaced: the name is the register's now, and the lock goes with the
    // descriptor. Its data was synced, so a failing close loses nothing.
    sys.Chiudi(fappo_);
    fappo_ = piattaforma::NESSUN_FILE;
    // A file system that cannot sync a folder (EINVAL) has nothing to sync.
    if (sys.SincronizzaCartella(posto_.cartella) != 0 && errno != EINVAL) {
        avvisi_.push_back({Passo::CartellaNonSincronizzata, errno});
    }
    LasciaCartella();
    return {};
}

namespace {

// A network file system's server that cannot be reached for the moment, or
// that has restarted and dropped what this client held.
bool ServerAssente(int err) {
#ifdef EBADFD
    if (err == EBADFD) return true;
#endif
    return err == ENOTCONN || err == piattaforma::FILE_SUPERATO;
}

}  // namespace

void CopiaRegistro::Annulla() {
    auto& sys = piattaforma::File();
    if (fappo_ != piattaforma::NESSUN_FILE) {
        // Removed through the folder held, while the lock is still held, so
        // no other copy's file goes, wherever the folder was moved meanwhile.
        const bool rimosso =
            sys.RimuoviAppoggio(fappo_, posto_.cartella, FILE_APPOGGIO, appoggio_id_) == 0;
        const int err = errno;
        // Once the lock goes, the name may be another copy's at once: no
        // signal may remove it from then on.
        piattaforma::RilasciaAppoggio();
        sys.Chiudi(fappo_);
        fappo_ = piattaforma::NESSUN_FILE;
        // A server that cannot be reached is waited for a while, so that a
        // copy that failed leaves the folder as it found it: the file is
        // then removed by its name, and only if it is still the one locked.
        const auto inizio = std::chrono::steady_clock::now();
        for (bool assente = !rimosso && ServerAssente(err);
             assente && Millisecondi(inizio) < ATTESA_RIMOZIONE_MS;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            assente = sys.RimuoviAppoggio(piattaforma::NESSUN_FILE, posto_.cartella, FILE_APPOGGIO,
                                          appoggio_id_) != 0 &&
                      ServerAssente(errno);
        }
    }
    lettore_.Chiudi();
    LasciaCartella();
    decisa_ = true;
}

void CopiaRegistro::LasciaCartella() {
    if (posto_.cartella == piattaforma::NESSUN_FILE) return;
    piattaforma::File().Chiudi(posto_.cartella);
    posto_ = {};
}
