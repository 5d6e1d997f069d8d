#pragma once
// The platform layer: the one place that touches the terminal, the signals and
// the file system. Each platform has its own implementation file
// (piattaforma_posix.cpp, piattaforma_windows.cpp); nothing else in the program
// calls the operating system.
//
// Console: ServiziDelSistema() gives the services a Console runs on (see
// servizi_console.hpp). InstallaGestoriSegnali() is called once at start: from then on
// a signal that ends the program (interrupt, termination, hang-up, ...)
// restores the terminal and removes the scratch file that BloccaAppoggio()
// made, if any, before the program ends by that signal.
//
// Files: every call the register's reader and its scratch-file frame make goes
// through File(), an interface of the platform's file calls (ChiamateFile).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Flusso;
class ServiziConsole;

namespace piattaforma {

// The platform's text line break, for a register that has none of its own yet.
#ifdef _WIN32
inline constexpr std::string_view FINE_RIGA = "\r\n";
#else
inline constexpr std::string_view FINE_RIGA = "\n";
#endif

ServiziConsole& ServiziDelSistema();
void InstallaGestoriSegnali();
// The system's reason for the error err (strerror), in the user's language
// and in UTF-8 where the system has it; numbers and the rest of the
// program's locale stay the C library's own. The language is looked up on
// the first call only, so a run with no failure does not pay for it.
const char* Motivo(int err);
// Standard output as the program writes it, in UTF-8 (on a Windows console,
// converted for it), and standard error likewise; each holds its text until
// Svuota(). On Windows, a file or pipe gets each "\n" as "\r\n", as text is
// written there, until UscitaInBinario().
Flusso& UscitaStandard();
Flusso& ErroreStandard();
// From now on standard output gets the bytes written as they are, on Windows
// too (where a file or a pipe would get each "\n" as "\r\n").
void UscitaInBinario();
// The program's arguments, in UTF-8: on Windows taken from the command line
// as the system has it, so that a name keeps its accented letters.
std::vector<std::string> Argomenti(int argc, char** argv);

#ifdef _WIN32
// What a read of typed input gave, told from the call's result, the
// characters read and the last error: text; the end of input (nothing read,
// the writer of a pipe gone, or a ^Z typed at the start of a console line);
// Ctrl-C cutting a console read short (the read is made again: the control
// handler ends the program, or Ctrl-C is ignored); or a failure.
enum class LetturaConsole { Testo, Fine, Interrotta, Guasto };
LetturaConsole EsitoLettura(bool riuscita, unsigned long letti, unsigned long errore,
                            bool inizia_con_ctrl_z);

// The pause between two attempts at a replacement that the system refused
// for a moment (another program holding the register without delete
// sharing): Sleep(ms). A test may put its own in its place, and put it back.
using PausaTraTentativi = void (*)(unsigned long ms);
PausaTraTentativi& PausaDellaSostituzione();

// A Windows console reads and writes UTF-16; the program and its register, UTF-8.
std::string InUtf8(std::wstring_view testo);
// `usati` receives the bytes converted: all but an incomplete character at
// the end. A byte that is no UTF-8 becomes U+FFFD.
std::wstring DaUtf8(std::string_view testo, std::size_t& usati);
#endif

// The errno of a name that led to a file another machine has just replaced
// on a network file system (a stale file handle); none on Windows.
#ifdef ESTALE
inline constexpr int FILE_SUPERATO = ESTALE;
#else
inline constexpr int FILE_SUPERATO = -1;
#endif

// BloccaAppoggio()'s errno when the name it was given leads to the register
// itself: nothing was touched.
inline constexpr int APPOGGIO_E_REGISTRO = EEXIST;

using Descrittore = std::intptr_t;
inline constexpr Descrittore NESSUN_FILE = -1;

// Forgets the scratch file that BloccaAppoggio() gave a signal's handler to
// remove; false when a handler took it first (Windows runs one on a thread of
// its own): the program is then ending, and the file is its to remove.
// Harmless twice.
bool RilasciaAppoggio();

// What tells one file from another, and one state of a file from the next.
struct Identita {
    std::uint64_t volume = 0;  // the device; on Windows the volume's serial number
    std::uint64_t file = 0;    // the inode; on Windows the file's ID
    std::uint64_t dimensione = 0;
    std::int64_t modificato = 0;                 // the last write of its data
    std::int64_t cambiato = 0;                   // the last change of its data or attributes
    unsigned modo = 0;                           // POSIX permission bits (07777); 0 on Windows
    std::uint32_t proprietario = 0, gruppo = 0;  // POSIX owner and group; 0 on Windows

    bool StessoFile(const Identita& a) const { return volume == a.volume && file == a.file; }
    // The same file, and nothing written to it or changed in it since.
    bool StessoStato(const Identita& a) const {
        return StessoFile(a) && dimensione == a.dimensione && modificato == a.modificato &&
               cambiato == a.cambiato;
    }
};

// Where a register's name leads: the folder of its file, held open, and the
// file's name in that folder. Once resolved, a change works on the folder it
// holds, never on a path again: no folder renamed on the way can send its
// calls elsewhere.
struct Posto {
    Descrittore cartella = NESSUN_FILE;  // held open; closed with Chiudi()
    std::string nome;                    // the file's name in it
    // The way the resolution took, folders only, within the system's limit
    // on a path; the name itself when no link was met.
    std::string percorso;
    // The folder's volume and number; zero for the working directory, which
    // the process holds and no one can swap.
    std::uint64_t volume = 0, numero = 0;

    // The same file of the same folder, by the same way.
    bool Stesso(const Posto& a) const {
        return nome == a.nome && percorso == a.percorso && volume == a.volume && numero == a.numero;
    }
};

// Where a register's chain of links ends.
enum class Risoluzione {
    Ok,
    Errore,                // errno says why (ENOENT: a broken link; ENAMETOOLONG; ELOOP)
    CollegamentoEstraneo,  // a link on the way was made by a user who may not write the end
};

// The file calls every change and every read of the register makes, as an
// interface: each returns -1 (or NESSUN_FILE) and sets errno on failure, like
// the system call it stands for. ChiamateDiSistema is the platform's own;
// File() gives the ones in use, which a test may replace with
// SostituzioneChiamate to make a chosen call fail.
class ChiamateFile {
  public:
    virtual ~ChiamateFile() = default;
    // Opens an existing regular file for reading, through its links (a
    // folder or a device is refused); `id` receives its identity, taken
    // before any of its bytes is read.
    virtual Descrittore ApriLettura(const char* percorso, Identita& id) = 0;
    // Back to the start of the file open on `fd`, for a second reading of it.
    virtual int Riavvolgi(Descrittore fd) = 0;
    // The identity of the file open on `fd` now: 0, or -1 with errno.
    virtual int IdentitaAperto(Descrittore fd, Identita& id) = 0;
    virtual long Leggi(Descrittore fd, char* buf, std::size_t n) = 0;  // 0 at the end of the file
    // The file a change of `percorso` replaces, resolved once, a name at a
    // time from the working directory: `posto` its folder and its name there,
    // `id` its identity. A folder or a device is refused with ApriLettura()'s
    // errno. A link, of the name or of a folder on its way, is followed only
    // when its owner is this user, root, or a user whom the final file's
    // owner, group and mode let write it (a file with an access ACL: only its
    // owner). With `tieni` the folder stays open in posto.cartella, for Ok
    // and CollegamentoEstraneo alike; else nothing stays open.
    virtual Risoluzione Risolvi(const char* percorso, Posto& posto, Identita& id, bool tieni) = 0;
    // 0 when this user may read the file `nome` of the folder, with the errno
    // ApriLettura() would give otherwise; it opens nothing, so on a network
    // file system it fills no cache of the file's contents.
    virtual int Leggibile(Descrittore cartella, const char* nome) = 0;
    // 0 when this user may both read and write the file `nome` of the
    // folder, in one question: the usual case of a change; when it fails,
    // Leggibile() and Scrivibile() tell which.
    virtual int LeggibileEScrivibile(Descrittore cartella, const char* nome) = 0;
    // Opens the regular file `nome` of the folder for reading, never through
    // a link (ELOOP when a link stands there); `id` its identity, taken
    // before any of its bytes is read.
    virtual Descrittore ApriIn(Descrittore cartella, const char* nome, Identita& id) = 0;
    // The identity of the file `nome` of the folder leads to (links
    // followed); -1 and errno on failure (ENOENT: no such file).
    virtual int IdentitaDi(Descrittore cartella, const char* nome, Identita& id) = 0;
    // 0 when this user may write the file `nome` of the folder, by the
    // system's own rule.
    virtual int Scrivibile(Descrittore cartella, const char* nome) = 0;
    // Takes the lock of a register: its scratch file `nome` in the register's
    // folder, created, or taken over from a copy that has ended, and held so
    // that no other copy can take it. Never follows a link, and never opens
    // a name that is no regular file (a link, a device, a pipe there is
    // removed, a folder refused). Returns it open for writing and empty,
    // made by this user and open to this user alone (at most the owner's
    // bits of `registro`, whatever a folder's default ACL says), and given to
    // the signals' handler to remove: a signal that ends the program from
    // then on removes it first, and none can come between its creation and
    // that. errno EAGAIN when another copy holds it, APPOGGIO_E_REGISTRO
    // when what the name holds is `registro` itself (never removed, emptied
    // or locked then). `appoggio` receives the identity of the file locked.
    // With `solo_nuovo`, only a file made anew: EEXIST, and nothing touched,
    // when the name holds anything.
    virtual Descrittore BloccaAppoggio(Descrittore cartella, const char* nome,
                                       const Identita& registro, Identita& appoggio,
                                       bool solo_nuovo) = 0;
    // Gives the scratch file `fd`, of identity `appoggio`, the owner (where
    // the process may set it) and the group of the register of identity
    // `registro`: -1 when they cannot be kept. `appoggio` is kept up to date.
    virtual int CopiaProprietario(Descrittore fd, Identita& appoggio, const Identita& registro) = 0;
    // Gives the scratch file the permission bits of `registro` and the access
    // ACL of the open register `modello`, or none; without `gruppo` (the
    // group was not kept) no group bits and no ACL, so that the scratch's
    // group gains nothing; a scratch not owned by the register's owner gets
    // no set-user-ID or set-group-ID bit. `appoggio` is kept up to date.
    virtual int CopiaPermessi(Descrittore fd, Identita& appoggio, Descrittore modello,
                              const Identita& registro, bool gruppo) = 0;
    virtual long Scrivi(Descrittore fd, const char* buf,
                        std::size_t n) = 0;  // may write less than n
    // Starts putting what was written on disk, without waiting: the sync
    // that follows has less left to do. A hint; nothing depends on it.
    virtual void AvviaScrittura(Descrittore fd) = 0;
    // Reads the folder's listing. On a network file system it asks the
    // server for the folder's names as they are now: a client that still
    // held a name for a file another machine has replaced (a FUSE mount, for
    // one) lets it go, so that what follows opens or looks at the current
    // file, or fails. A hint; nothing depends on it.
    virtual void RinfrescaCartella(Descrittore cartella) = 0;
    virtual int Sincronizza(Descrittore fd) = 0;  // data on disk
    virtual int Chiudi(Descrittore fd) = 0;
    // Puts the locked scratch file `fd`, of identity `appoggio`, named `da`
    // in the folder, in the place of `a` there, in one step, if `da` still
    // names it (else EBUSY): `a` names the old or the new file at every
    // moment; the signals' handler lets it go when it is done, and no signal
    // comes between. The lock stays held until `fd` is closed.
    virtual int Sostituisci(Descrittore fd, const Identita& appoggio, Descrittore cartella,
                            const char* da, const char* a) = 0;
    // Syncs the folder; EINVAL where its file system cannot sync a folder.
    virtual int SincronizzaCartella(Descrittore cartella) = 0;
    // Removes the locked scratch file `fd`, named `nome` in the folder, of
    // identity `id`, and the signals' handler lets it go: nothing is removed
    // when the name now leads to another file; -1 and errno when the name
    // cannot be looked at or removed (the handler then keeps it).
    virtual int RimuoviAppoggio(Descrittore fd, Descrittore cartella, const char* nome,
                                const Identita& id) = 0;
};

// This platform's calls. A test's fake derives from it and overrides only
// the calls it fakes.
class ChiamateDiSistema : public ChiamateFile {
  public:
    Descrittore ApriLettura(const char* percorso, Identita& id) override;
    int Riavvolgi(Descrittore fd) override;
    int IdentitaAperto(Descrittore fd, Identita& id) override;
    long Leggi(Descrittore fd, char* buf, std::size_t n) override;
    Risoluzione Risolvi(const char* percorso, Posto& posto, Identita& id, bool tieni) override;
    int Leggibile(Descrittore cartella, const char* nome) override;
    int LeggibileEScrivibile(Descrittore cartella, const char* nome) override;
    Descrittore ApriIn(Descrittore cartella, const char* nome, Identita& id) override;
    int IdentitaDi(Descrittore cartella, const char* nome, Identita& id) override;
    int Scrivibile(Descrittore cartella, const char* nome) override;
    Descrittore BloccaAppoggio(Descrittore cartella, const char* nome, const Identita& registro,
                               Identita& appoggio, bool solo_nuovo) override;
    int CopiaProprietario(Descrittore fd, Identita& appoggio, const Identita& registro) override;
    int CopiaPermessi(Descrittore fd, Identita& appoggio, Descrittore modello,
                      const Identita& registro, bool gruppo) override;
    long Scrivi(Descrittore fd, const char* buf, std::size_t n) override;
    void AvviaScrittura(Descrittore fd) override;
    void RinfrescaCartella(Descrittore cartella) override;
    int Sincronizza(Descrittore fd) override;
    int Chiudi(Descrittore fd) override;
    int Sostituisci(Descrittore fd, const Identita& appoggio, Descrittore cartella, const char* da,
                    const char* a) override;
    int SincronizzaCartella(Descrittore cartella) override;
    int RimuoviAppoggio(Descrittore fd, Descrittore cartella, const char* nome,
                        const Identita& id) override;
};

// The platform's own calls.
ChiamateDiSistema& Sistema();

namespace dettaglio {
inline ChiamateFile*& InUso() {
    static ChiamateFile* in_uso = &Sistema();
    return in_uso;
}
}  // namespace dettaglio

// The calls in use: the platform's own, unless a test put others in place.
inline ChiamateFile& File() {
    return *dettaglio::InUso();
}

// Puts `chiamate` in the place of the calls in use for the object's
// lifetime; the ones before come back however the scope is left.
class SostituzioneChiamate {
  public:
    explicit SostituzioneChiamate(ChiamateFile& chiamate);
    ~SostituzioneChiamate();
    SostituzioneChiamate(const SostituzioneChiamate&) = delete;
    SostituzioneChiamate& operator=(const SostituzioneChiamate&) = delete;

  private:
    ChiamateFile* prima_;
};

inline SostituzioneChiamate::SostituzioneChiamate(ChiamateFile& chiamate) : prima_(&File()) {
    dettaglio::InUso() = &chiamate;
}

inline SostituzioneChiamate::~SostituzioneChiamate() {
    dettaglio::InUso() = prima_;
}

// Reads up to `n` bytes through the calls in use, again after a signal:
// the bytes read, 0 at the end of the file, or -1 with errno set to a
// failure (never EINTR, never 0).
inline long LeggiSenzaInterruzioni(Descrittore fd, char* buf, std::size_t n) {
    for (;;) {
        const long letti = File().Leggi(fd, buf, n);
        if (letti >= 0) return letti;
        if (errno == EINTR) continue;
        if (errno == 0) errno = EIO;
        return -1;
    }
}

}  // namespace piattaforma
