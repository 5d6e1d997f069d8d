#pragma once
// The register's lock: its scratch file, dipendenti_appo.txt, beside the file
// the register's name leads to, in that file's folder, held open. Every
// change takes it, writes the new register into it and commits or rolls back:
//     Blocco blocco;
//     if (Guasto g = blocco.Prendi(in_attesa)) ...   // report g: nothing was touched
//     ... read blocco.Registro(), write blocco.Appoggio() ...
//     if (Guasto g = blocco.Conferma()) ...          // report g: the register as it was
//     blocco.Annulla();                               // at any time; harmless twice
// The lock knows files, not lines: what is written is its user's. Failures
// come back as a Guasto, the step that failed and its errno; it prints
// nothing.

#include <cerrno>
#include <functional>
#include <vector>

#include "piattaforma.hpp"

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

class Blocco {
  public:
    // How long another copy may hold the lock before this one gives up, and
    // after how long it says that it is waiting.
    static constexpr int ATTESA_MASSIMA_MS = 10000;
    static constexpr int ATTESA_ANNUNCIATA_MS = 500;

    Blocco() = default;
    Blocco(const Blocco&) = delete;
    Blocco& operator=(const Blocco&) = delete;
    ~Blocco() { Annulla(); }

    // Takes the lock. Resolves the register's name (through links this user
    // may follow) and holds its file's folder; checks that the register may
    // be read and written and that the scratch file's name does not lead to
    // it; creates and locks the scratch file (calling `in_attesa` once when
    // another copy holds it for a while); then, under the lock, opens the
    // register as it is now, checked to be the file resolved, and gives the
    // scratch file the register's owner, group, mode and ACL. From the
    // resolution on, every call goes through the folder held. On failure
    // nothing on disk has changed and no lock is held.
    Guasto Prendi(const std::function<void()>& in_attesa);
    // The register, open for reading under the lock, and its identity as it
    // was before its first byte was read.
    piattaforma::Descrittore Registro() const { return registro_; }
    // A read of the register met a stale file handle (a network file
    // system's client that still held a replaced file) before anything was
    // written: the register opened again, as Prendi() opened it. A failure
    // when that cannot be done, or has been done too often.
    Guasto Riapri();
    // The scratch file, open for writing.
    piattaforma::Descrittore Appoggio() const { return appoggio_; }

    // Commits: syncs the scratch file, all of the new register written into
    // it; checks that the register's name, resolved afresh, still leads to
    // the file read, in the folder held, as it was (else Passo::Riscritto);
    // puts the scratch file in its place in one step, releases the lock and
    // syncs the folder. A failure rolls back, leaving the register as it was.
    // After success, and only then, Avvisi() tells what did not go as it
    // should.
    Guasto Conferma();
    const std::vector<Guasto>& Avvisi() const { return avvisi_; }
    // Rolls back: removes the scratch file (waiting a while for a network
    // file system's server that cannot be reached) and releases the lock;
    // the register stays as it was. Harmless twice, and after Conferma().
    void Annulla();

  private:
    // The lock itself, in the folder held: a scratch file made anew, or,
    // when something stands at its name, that name looked at first (and,
    // when the register may not be written, `scrittura_negata` its errno,
    // that refusal after it).
    Guasto PrendiBlocco(piattaforma::Identita& registro, int scrittura_negata,
                        const std::function<void()>& in_attesa);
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
    // Under the lock: the register opened, as it is now, and checked to be
    // the file the links lead to; stale handles are met here alone, and
    // tried again a few times in all.
    Guasto ApriRegistro();
    Guasto ApriRegistroUnaVolta();
    void ChiudiRegistro();
    // Closes the folder held, if any.
    void LasciaCartella();

    // The file to replace, dipendenti.txt or where its links lead, in its
    // folder held; the scratch file goes beside it.
    piattaforma::Posto posto_;
    piattaforma::Descrittore registro_ = piattaforma::NESSUN_FILE;
    piattaforma::Identita controllato_;  // the register when it was checked before the lock
    piattaforma::Identita letto_;        // the register as it was opened
    piattaforma::Descrittore appoggio_ = piattaforma::NESSUN_FILE;
    piattaforma::Identita appoggio_id_;  // the scratch file as it was locked
    // How often, in all, and how far apart, a stale register is opened again.
    static constexpr int TENTATIVI_STALE = 5;
    static constexpr int PAUSA_STALE_MS = 20;
    int aperture_stale_ = 0;
    // How long a removal of the scratch waits for a network file system's server.
    static constexpr int ATTESA_RIMOZIONE_MS = ATTESA_MASSIMA_MS;
    std::vector<Guasto> avvisi_;
};
