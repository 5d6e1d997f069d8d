#include "blocco.hpp"

#include <cassert>
#include <chrono>
#include <thread>

#include "dipendente.hpp"

namespace {

int Millisecondi(std::chrono::steady_clock::time_point da) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - da)
            .count());
}

// A network file system's server that cannot be reached for the moment, or
// that has restarted and dropped what this client held.
bool ServerAssente(int err) {
#ifdef EBADFD
    if (err == EBADFD) return true;
#endif
    return err == ENOTCONN || err == piattaforma::FILE_SUPERATO;
}

}  // namespace

Guasto Blocco::Prendi(const std::function<void()>& in_attesa) {
    assert(appoggio_ == piattaforma::NESSUN_FILE && posto_.cartella == piattaforma::NESSUN_FILE);
    auto& sys = piattaforma::File();
    avvisi_.clear();
    aperture_stale_ = 0;
    // The register as it is now: there must be one, that can be read and
    // written. It is resolved once, and its folder held: from here on every
    // call goes through that folder. The register is opened only under the
    // lock: an open beforehand would fill a network client's caches with
    // what another machine is about to replace.
    piattaforma::Identita registro;
    const piattaforma::Risoluzione r =
        sys.Risolvi(FILE_DIPENDENTI, posto_, registro, /*tieni=*/true);
    if (r == piattaforma::Risoluzione::Errore) return GuastoDiApertura(errno);
    controllato_ = registro;
    // Read and written, in one question; when it is refused, a question
    // each tells which, as their own refusals come in turn.
    Guasto g;
    int scrittura_negata = 0;
    const char* nome = posto_.nome.c_str();
    if (sys.LeggibileEScrivibile(posto_.cartella, nome) != 0) {
        if (sys.Leggibile(posto_.cartella, nome) != 0) {
            g = GuastoDiApertura(errno);
        } else if (sys.Scrivibile(posto_.cartella, nome) != 0) {
            scrittura_negata = errno != 0 ? errno : EACCES;
        }
    }
    if (g) {
        // Not to be read: told before anything else.
    } else if (r == piattaforma::Risoluzione::CollegamentoEstraneo) {
        g = {Passo::CollegamentoEstraneo, 0};
    } else if (posto_.nome == FILE_APPOGGIO) {
        // The register's own file is named like the scratch file: known by
        // the names alone, which no save by rename of that file can make stale.
        g = {Passo::AppoggioERegistro, 0};
    } else {
        g = PrendiBlocco(registro, scrittura_negata, in_attesa);
    }
    if (!g) g = ApriRegistro();
    if (g) Annulla();
    return g;
}

Guasto Blocco::PrendiBlocco(piattaforma::Identita& registro, int scrittura_negata,
                            const std::function<void()>& in_attesa) {
    auto& sys = piattaforma::File();
    // The usual case first: nothing at the scratch file's name, which is
    // then made anew, touching nothing that was there.
    if (scrittura_negata == 0) {
        appoggio_ = sys.BloccaAppoggio(posto_.cartella, FILE_APPOGGIO, registro, appoggio_id_,
                                       /*solo_nuovo=*/true);
        if (appoggio_ != piattaforma::NESSUN_FILE) return {};
        if (errno != EEXIST) return {Passo::Creazione, errno};
    }
    // Something is there. Before the scratch file's name is touched in any
    // way: removing or emptying what it leads to must never reach the
    // register.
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
    if (scrittura_negata != 0) return {Passo::Protetto, scrittura_negata};

    // The lock: another copy may hold it while its user types a record.
    const auto inizio = std::chrono::steady_clock::now();
    bool annunciata = false;
    for (;;) {
        appoggio_ = sys.BloccaAppoggio(posto_.cartella, FILE_APPOGGIO, registro, appoggio_id_,
                                       /*solo_nuovo=*/false);
        if (appoggio_ != piattaforma::NESSUN_FILE) return {};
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

Guasto Blocco::Riverifica(piattaforma::Identita& id) const {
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

Guasto Blocco::ConfermaAppoggioERegistro(piattaforma::Identita& registro) const {
    piattaforma::Identita adesso;
    if (const Guasto g = Riverifica(adesso)) return g;
    if (adesso.StessoFile(registro)) return {Passo::AppoggioERegistro, 0};
    registro = adesso;
    return {};
}

// On a network file system a name may still lead to a file another machine
// has just replaced (ESTALE): the register is then opened again by its
// name, a few times in all.
Guasto Blocco::ApriRegistro() {
    for (;;) {
        const Guasto g = ApriRegistroUnaVolta();
        if (!g || g.err != piattaforma::FILE_SUPERATO || ++aperture_stale_ >= TENTATIVI_STALE) {
            return g;
        }
        ChiudiRegistro();
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSA_STALE_MS));
    }
}

Guasto Blocco::Riapri() {
    assert(appoggio_ != piattaforma::NESSUN_FILE);
    ChiudiRegistro();
    if (++aperture_stale_ >= TENTATIVI_STALE) return {Passo::Lettura, piattaforma::FILE_SUPERATO};
    std::this_thread::sleep_for(std::chrono::milliseconds(PAUSA_STALE_MS));
    return ApriRegistro();
}

Guasto Blocco::ApriRegistroUnaVolta() {
    auto& sys = piattaforma::File();
    // The links again, as they are now: they must still lead to the file of
    // the folder held, which is the one opened, and the lock taken is its.
    // A name of the working directory that met no link needs no second
    // look: the open below is of that very name in that very folder. After
    // a stale handle, the name is looked at again all the same.
    const bool di_nuovo = posto_.percorso != posto_.nome || aperture_stale_ > 0;
    piattaforma::Identita risolto;
    if (di_nuovo) {
        if (const Guasto g = Riverifica(risolto)) return g;
    }
    // What another machine changed before the lock was taken is what the
    // scan must read, not what this machine's client remembers.
    sys.RinfrescaCartella(posto_.cartella);
    registro_ = sys.ApriIn(posto_.cartella, posto_.nome.c_str(), letto_);
    if (registro_ == piattaforma::NESSUN_FILE) {
        const int err = errno != 0 ? errno : EIO;
        // A link put where the file was: not the file that was checked.
        return err == ELOOP ? Guasto{Passo::Riscritto, 0} : GuastoDiApertura(err);
    }
    if (di_nuovo && !letto_.StessoFile(risolto)) return {Passo::Riscritto, 0};
    // May it still be written? A register whose file, size and times are
    // those it had when that was asked (a change of its owner, group, mode
    // or ACL moves its change time) gives the same answer.
    if (!letto_.StessoStato(controllato_) &&
        sys.Scrivibile(posto_.cartella, posto_.nome.c_str()) != 0) {
        return {Passo::Protetto, errno};
    }
    // Owner and group first: changing them may clear permission bits.
    avvisi_.clear();
    bool gruppo = true;
    if (sys.CopiaProprietario(appoggio_, appoggio_id_, letto_) != 0) {
        avvisi_.push_back({Passo::GruppoNonMantenuto, errno});
        gruppo = false;
    }
    if (sys.CopiaPermessi(appoggio_, appoggio_id_, registro_, letto_, gruppo) != 0) {
        return {Passo::Scrittura, errno};
    }
    return {};
}

void Blocco::ChiudiRegistro() {
    if (registro_ == piattaforma::NESSUN_FILE) return;
    // Nothing was written through it: a failure to close loses nothing.
    piattaforma::File().Chiudi(registro_);
    registro_ = piattaforma::NESSUN_FILE;
}

Guasto Blocco::Conferma() {
    assert(appoggio_ != piattaforma::NESSUN_FILE);
    auto& sys = piattaforma::File();
    Guasto g;
    int esito;
    while ((esito = sys.Sincronizza(appoggio_)) != 0 && errno == EINTR) {
    }
    if (esito != 0) g = {Passo::Scrittura, errno};
    ChiudiRegistro();
    // The register's name must still lead to the file of the folder held,
    // as it was read: another program (an editor, a sync tool) may have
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
    if (!g && sys.Sostituisci(appoggio_, appoggio_id_, posto_.cartella, FILE_APPOGGIO,
                              posto_.nome.c_str()) != 0) {
        g = {Passo::Sostituzione, errno};
    }
    if (g) {
        Annulla();
        return g;
    }
    // Replaced: the name is the register's now, and the lock goes with the
    // descriptor. Its data was synced, so a failing close loses nothing.
    sys.Chiudi(appoggio_);
    appoggio_ = piattaforma::NESSUN_FILE;
    // A file system that cannot sync a folder (EINVAL) has nothing to sync.
    if (sys.SincronizzaCartella(posto_.cartella) != 0 && errno != EINVAL) {
        avvisi_.push_back({Passo::CartellaNonSincronizzata, errno});
    }
    LasciaCartella();
    return {};
}

void Blocco::Annulla() {
    auto& sys = piattaforma::File();
    ChiudiRegistro();
    if (appoggio_ != piattaforma::NESSUN_FILE) {
        avvisi_.clear();  // nothing is changed: nothing to warn of
        // Removed through the folder held, while the lock is still held, so
        // no other copy's file goes, wherever the folder was moved meanwhile.
        const bool rimosso =
            sys.RimuoviAppoggio(appoggio_, posto_.cartella, FILE_APPOGGIO, appoggio_id_) == 0;
        const int err = errno;
        // Once the lock goes, the name may be another copy's at once: no
        // signal may remove it from then on.
        piattaforma::RilasciaAppoggio();
        sys.Chiudi(appoggio_);
        appoggio_ = piattaforma::NESSUN_FILE;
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
    LasciaCartella();
}

void Blocco::LasciaCartella() {
    if (posto_.cartella == piattaforma::NESSUN_FILE) return;
    piattaforma::File().Chiudi(posto_.cartella);
    posto_ = {};
}
