// The platform layer on a POSIX system: terminal, signals and files.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#ifdef __GLIBC__
#include <libintl.h>
#endif

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "piattaforma.hpp"

namespace {

// ---- state a signal handler may touch: plain data, set before it is armed ----

struct termios modo_originale;
struct termios modo_grezzo;
volatile sig_atomic_t grezzo_attivo = 0;

char percorso_appoggio[4096];
volatile sig_atomic_t appoggio_protetto = 0;

// Async-signal-safe; restoring twice is harmless.
void RipristinaTerminale() {
    if (grezzo_attivo) {
        tcsetattr(STDIN_FILENO, TCSANOW, &modo_originale);
        grezzo_attivo = 0;
    }
}

// Canonical mode and echo off for exactly one read, restored on every way out.
class ModoGrezzo {
  public:
    ModoGrezzo() {
        if (tcgetattr(STDIN_FILENO, &modo_originale) != 0) return;
        modo_grezzo = modo_originale;
        modo_grezzo.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        modo_grezzo.c_cc[VMIN] = 1;
        modo_grezzo.c_cc[VTIME] = 0;
        grezzo_attivo = 1;  // armed first: a signal from here on restores the terminal
        tcsetattr(STDIN_FILENO, TCSANOW, &modo_grezzo);
    }
    ~ModoGrezzo() { RipristinaTerminale(); }
    ModoGrezzo(const ModoGrezzo&) = delete;
    ModoGrezzo& operator=(const ModoGrezzo&) = delete;
};

// Bytes of one key press arrive together; a gap longer than this ends it.
constexpr int ATTESA_SEQUENZA_MS = 100;

// A descriptor left non-blocking by whoever started the program (it may
// share its open file with others) is waited on, not taken for a failure.
bool AttendiPronto(int fd, short evento) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, evento, 0};
    while (poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool LeggiByte(unsigned char& c) {
    for (;;) {
        errno = 0;  // an end of input leaves it so, after a wait too
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return true;
        if (n < 0 && (errno == EINTR || AttendiPronto(STDIN_FILENO, POLLIN))) continue;
        return false;
    }
}

bool LeggiByteEntro(unsigned char& c) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int pronti;
    while ((pronti = poll(&p, 1, ATTESA_SEQUENZA_MS)) < 0 && errno == EINTR) {
    }
    return pronti > 0 && LeggiByte(c);
}

// The rest of a key that sends several bytes: an escape sequence
// (ESC [ ... final, ESC O x, ESC x) or a UTF-8 character.
void ConsumaResto(unsigned char primo) {
    unsigned char c;
    if (primo == 0x1b) {
        if (!LeggiByteEntro(c)) return;  // a bare ESC
        if (c == '[') {
            while (LeggiByteEntro(c) && !(c >= 0x40 && c <= 0x7e)) {
            }
        } else if (c == 'O') {
            LeggiByteEntro(c);
        }
        return;
    }
    const int seguenti = primo >= 0xf0 ? 3 : primo >= 0xe0 ? 2 : primo >= 0xc0 ? 1 : 0;
    for (int i = 0; i < seguenti && LeggiByteEntro(c); ++i) {
    }
}

class ServiziPosix final : public ServiziConsole {
  public:
    ServiziPosix()
        : input_terminale_(isatty(STDIN_FILENO) == 1),
          output_terminale_(isatty(STDOUT_FILENO) == 1),
          pulisce_(output_terminale_ && TerminaleCheSaPulire()) {}

    bool InputInterattivo() const override { return input_terminale_; }
    bool OutputInterattivo() const override { return output_terminale_; }

    long LeggiInput(char* buf, std::size_t n) override {
        for (;;) {
            const ssize_t letti = read(STDIN_FILENO, buf, n);
            if (letti >= 0) return static_cast<long>(letti);
            if (errno != EINTR && !AttendiPronto(STDIN_FILENO, POLLIN)) return -1;
        }
    }

    int LeggiTasto() override {
        int esito = 1, err = 0;
        {
            ModoGrezzo grezzo;
            unsigned char c;
            errno = 0;
            if (LeggiByte(c)) {
                ConsumaResto(c);
            } else {
                err = errno;
                esito = err != 0 ? -1 : 0;
            }
        }  // the terminal restored: its errno is not the read's
        errno = err;
        return esito;
    }

    void PulisciSchermo(Flusso& out) override {
        if (pulisce_) out << "\x1b[H\x1b[2J";
    }

  private:
    // A terminal that says what it is, and is not a dumb one.
    static bool TerminaleCheSaPulire() {
        const char* term = std::getenv("TERM");
        return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    }

    bool input_terminale_;
    bool output_terminale_;
    bool pulisce_;
};

// ---- standard output and error ----

long ScriviTesto(int fd, const char* dati, std::size_t n) {
    for (;;) {
        const ssize_t scritti = write(fd, dati, n);
        if (scritti >= 0 || !AttendiPronto(fd, POLLOUT)) return static_cast<long>(scritti);
    }
}

// ---- signals ----

void SbloccaERilancia(int sig) {
    signal(sig, SIG_DFL);
    sigset_t insieme;
    sigemptyset(&insieme);
    sigaddset(&insieme, sig);
    sigprocmask(SIG_UNBLOCK, &insieme, nullptr);
    raise(sig);
}

extern "C" void AlSegnaleFatale(int sig) {
    RipristinaTerminale();
    if (appoggio_protetto) unlink(percorso_appoggio);
    SbloccaERilancia(sig);
}

void Arma(int sig, void (*gestore)(int), int flag) {
    struct sigaction attuale;
    if (sigaction(sig, nullptr, &attuale) == 0 && attuale.sa_handler == SIG_IGN) return;
    struct sigaction nuovo;
    std::memset(&nuovo, 0, sizeof nuovo);
    nuovo.sa_handler = gestore;
    sigemptyset(&nuovo.sa_mask);
    nuovo.sa_flags = flag;
    sigaction(sig, &nuovo, nullptr);
}

// Ctrl-Z: the terminal goes back to normal while the program is stopped; after
// `fg` a key wait goes on without echo.
extern "C" void AllaSospensione(int sig) {
    const int salvato = errno;
    const bool era_grezzo = grezzo_attivo;
    if (era_grezzo) tcsetattr(STDIN_FILENO, TCSANOW, &modo_originale);
    SbloccaERilancia(sig);  // stops here until SIGCONT
    Arma(SIGTSTP, AllaSospensione, SA_RESTART);
    if (era_grezzo && grezzo_attivo) tcsetattr(STDIN_FILENO, TCSANOW, &modo_grezzo);
    errno = salvato;
}

// ---- files ----

piattaforma::Descrittore ApriLettura(const char* percorso) {
    // Not blocking: a named pipe in the register's place must not hang the open.
    const int fd = open(percorso, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return piattaforma::NESSUN_FILE;
    struct stat st;
    const bool letto = fstat(fd, &st) == 0;
    if (!letto || !S_ISREG(st.st_mode)) {
        const int err = !letto ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = err;
        return piattaforma::NESSUN_FILE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// What is no regular file risolvi() refuses, with apri_lettura()'s errno.
int Leggibile(const char* percorso) {
    return faccessat(AT_FDCWD, percorso, R_OK, AT_EACCESS);
}

// A folder or a device is no register: the errno apri_lettura() gives.
piattaforma::Risoluzione NonRegolare(const struct stat& st) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return piattaforma::Risoluzione::Errore;
}

long Leggi(piattaforma::Descrittore fd, char* buf, std::size_t n) {
    return static_cast<long>(read(static_cast<int>(fd), buf, n));
}

int Scrivibile(const char* percorso) {
    return faccessat(AT_FDCWD, percorso, W_OK, AT_EACCESS);
}

piattaforma::Identita IdentitaDi(const struct stat& st) {
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    piattaforma::Identita id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    id.dimensione = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
    id.modificato = ns(st.st_mtimespec);
    id.cambiato = ns(st.st_ctimespec);
#else
    id.modificato = ns(st.st_mtim);
    id.cambiato = ns(st.st_ctim);
#endif
    id.modo = static_cast<unsigned>(st.st_mode & 07777);
    return id;
}

int IdentitaAperto(piattaforma::Descrittore fd, piattaforma::Identita& id) {
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) != 0) return -1;
    id = IdentitaDi(st);
    return 0;
}

int IdentitaDelNome(const char* percorso, piattaforma::Identita& id) {
    struct stat st;
    if (stat(percorso, &st) != 0) return -1;
    id = IdentitaDi(st);
    return 0;
}

// ---- the register's links ----

constexpr char ACL_ACCESSO[] = "system.posix_acl_access";

// The file at `percorso` has an access ACL (on a system that has them).
bool HaUnaAcl(const char* percorso) {
#ifdef __linux__
    return getxattr(percorso, ACL_ACCESSO, nullptr, 0) > 0;
#else
    (void)percorso;
    return false;
#endif
}

// `utente` belongs to `gruppo`, as the system lists the user's groups.
bool NelGruppo(uid_t utente, gid_t gruppo) {
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* trovato = nullptr;
    if (getpwuid_r(utente, &pw, buf.data(), buf.size(), &trovato) != 0 || trovato == nullptr) {
        return false;
    }
    if (pw.pw_gid == gruppo) return true;
#ifdef __APPLE__
    using Gruppo = int;  // as this system declares getgrouplist()
#else
    using Gruppo = gid_t;
#endif
    int n = 64;
    std::vector<Gruppo> gruppi(static_cast<std::size_t>(n));
    while (getgrouplist(pw.pw_name, static_cast<Gruppo>(pw.pw_gid), gruppi.data(), &n) < 0) {
        if (static_cast<std::size_t>(n) <= gruppi.size()) return false;
        gruppi.resize(static_cast<std::size_t>(n));
    }
    return std::find(gruppi.begin(), gruppi.begin() + n, static_cast<Gruppo>(gruppo)) !=
           gruppi.begin() + n;
}

// `utente` may write the file `st` by its owner, group and mode: the class
// the user falls in decides, as the system decides. A file with an access
// ACL: its owner only.
bool PuoScrivere(uid_t utente, const struct stat& st, bool acl) {
    if (utente == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
    if (acl) return false;
    if (NelGruppo(utente, st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

// The folder of a file, as a path.
std::string CartellaDi(const char* percorso_file) {
    const char* barra = std::strrchr(percorso_file, '/');
    std::string cartella = barra == nullptr ? "." : std::string(percorso_file, barra);
    return cartella.empty() ? "/" : cartella;
}

// The names of a path, last first, as a stack of what is still to resolve.
void Metti(std::vector<std::string>& da_fare, const std::string& percorso) {
    std::size_t fine = percorso.size();
    while (fine > 0) {
        const std::size_t barra = percorso.rfind('/', fine - 1);
        const std::size_t inizio = barra == std::string::npos ? 0 : barra + 1;
        if (fine > inizio) da_fare.push_back(percorso.substr(inizio, fine - inizio));
        if (barra == std::string::npos) break;
        fine = barra;
    }
}

// A name that is a link, resolved a name at a time as the system would:
// `finale` the path of folders only that it leads to, `st` what is there,
// and every link met on the way, of a folder or of a file, in `proprietari`.
bool Percorri(const char* percorso, std::string& finale, struct stat& st,
              std::vector<uid_t>& proprietari) {
    // The folder the name is in is the user's own choice, taken as it is.
    char* cartella = realpath(CartellaDi(percorso).c_str(), nullptr);
    if (cartella == nullptr) return false;
    finale = cartella;
    std::free(cartella);
    std::vector<std::string> da_fare;
    const char* barra = std::strrchr(percorso, '/');
    da_fare.push_back(barra == nullptr ? percorso : barra + 1);
    int collegamenti = 0;
    bool visto = false;  // `st` is of `finale`
    while (!da_fare.empty()) {
        const std::string nome = std::move(da_fare.back());
        da_fare.pop_back();
        visto = false;
        if (nome == ".") continue;
        if (nome == "..") {
            const std::size_t ultima = finale.rfind('/');
            finale.resize(ultima == 0 ? 1 : ultima);
            continue;
        }
        std::string candidato = finale == "/" ? "/" + nome : finale + "/" + nome;
        if (candidato.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (lstat(candidato.c_str(), &st) != 0) return false;
        if (!S_ISLNK(st.st_mode)) {
            if (!da_fare.empty() && !S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            finale = std::move(candidato);
            visto = true;
            continue;
        }
        if (++collegamenti > 40) {  // as the system counts
            errno = ELOOP;
            return false;
        }
        proprietari.push_back(st.st_uid);
        char destinazione[PATH_MAX];
        const ssize_t n = readlink(candidato.c_str(), destinazione, sizeof destinazione);
        if (n < 0) return false;
        if (n == 0 || static_cast<std::size_t>(n) == sizeof destinazione) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        if (destinazione[0] == '/') finale = "/";
        // A target that ends with "/" names a folder, as the system takes it.
        if (destinazione[n - 1] == '/') da_fare.push_back(".");
        Metti(da_fare, std::string(destinazione, static_cast<std::size_t>(n)));
    }
    if (!visto && lstat(finale.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        errno = EAGAIN;  // a folder on the way made a link meanwhile
        return false;
    }
    return true;
}

piattaforma::Risoluzione Risolvi(const char* percorso, std::string& finale,
                                 piattaforma::Identita& id) {
    using piattaforma::Risoluzione;
    struct stat st;
    if (lstat(percorso, &st) != 0) return Risoluzione::Errore;
    if (!S_ISLNK(st.st_mode)) {
        if (!S_ISREG(st.st_mode)) return NonRegolare(st);
        finale = percorso;
        id = IdentitaDi(st);
        return Risoluzione::Ok;
    }
    // The final file by a path of folders only, within the system's limit:
    // the scratch file goes beside it, and a signal's handler must be able
    // to name that. The owners are checked against the very file that path
    // reached.
    std::vector<uid_t> proprietari;
    if (!Percorri(percorso, finale, st, proprietari)) return Risoluzione::Errore;
    if (!S_ISREG(st.st_mode)) return NonRegolare(st);
    id = IdentitaDi(st);
    const uid_t io = geteuid();
    const bool acl = HaUnaAcl(finale.c_str());
    for (const uid_t proprietario : proprietari) {
        if (proprietario != io && proprietario != 0 && !PuoScrivere(proprietario, st, acl)) {
            return Risoluzione::CollegamentoEstraneo;
        }
    }
    return Risoluzione::Ok;
}

// Process-wide record locks (fcntl) on the whole file: they also hold across
// machines on a shared folder whose file system has working locks, and they
// go with the process, however it ends.
int Blocca(int fd, short tipo) {
    struct flock blocco {};
    blocco.l_type = tipo;
    blocco.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &blocco);
}

bool InUsoAltrove(int err) {
    return err == EAGAIN || err == EACCES;
}

// `fd` is what `percorso` names now (not a file put in its place meanwhile);
// `id` receives its identity.
bool StessoFile(int fd, const char* percorso, piattaforma::Identita* id = nullptr) {
    struct stat aperto, nome;
    if (fstat(fd, &aperto) != 0 || lstat(percorso, &nome) != 0 || aperto.st_dev != nome.st_dev ||
        aperto.st_ino != nome.st_ino) {
        return false;
    }
    if (id != nullptr) *id = IdentitaDi(aperto);
    return true;
}

bool FileRegolare(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int Fallisce(int fd, int err) {
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
}

// The file open on `fd` is the register: a name of it is never a leftover.
bool EIlRegistro(int fd, const piattaforma::Identita& registro) {
    struct stat st;
    return fstat(fd, &st) == 0 && IdentitaDi(st).StessoFile(registro);
}

// A file in the scratch file's place that this user cannot open for writing.
// A link or anything that is no regular file cannot be any copy's lock: it is
// removed. A regular file is removed only when a read lock on it shows that
// no copy is at work on it; one this user cannot even read may be a live
// copy's lock, and counts as in use (EAGAIN). 0 when it is gone.
int RimuoviAbbandonato(const char* percorso, const piattaforma::Identita& registro) {
    struct stat nome;
    if (lstat(percorso, &nome) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(nome.st_mode)) {
        return unlink(percorso) == 0 || errno == ENOENT ? 0 : -1;
    }
    const int fd = open(percorso, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : Fallisce(-1, EAGAIN);
    if (EIlRegistro(fd, registro)) return Fallisce(fd, piattaforma::APPOGGIO_E_REGISTRO);
    if (Blocca(fd, F_RDLCK) != 0) return Fallisce(fd, InUsoAltrove(errno) ? EAGAIN : errno);
    if (StessoFile(fd, percorso) && unlink(percorso) != 0 && errno != ENOENT) {
        return Fallisce(fd, errno);
    }
    close(fd);
    return 0;
}

// The scratch file is the lock. It is created anew and locked; a file found
// in its place is another copy's while that copy holds its lock, else it is
// a leftover, removed by whoever locks it. The name is checked after locking,
// since the file locked may have been removed meanwhile by the copy that held
// it.
piattaforma::Descrittore BloccaAppoggio(const char* percorso, const piattaforma::Identita& registro,
                                        piattaforma::Identita& appoggio) {
    // A signal's handler removes it by this name: it must fit whole.
    if (std::strlen(percorso) >= sizeof percorso_appoggio) {
        errno = ENAMETOOLONG;
        return piattaforma::NESSUN_FILE;
    }
    // Open to this user alone until it has the register's group and mode: a
    // folder's default ACL is masked by these bits too.
    const mode_t solo_io = static_cast<mode_t>(registro.modo) & 0600;
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        int fd = open(percorso, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, solo_io);
        if (fd >= 0) {
            if (Blocca(fd, F_WRLCK) != 0) {
                const int err = errno;
                close(fd);
                if (InUsoAltrove(err)) continue;  // taken by another copy as a leftover
                unlink(percorso);  // no locks on this file system: never used unlocked
                errno = err;
                return piattaforma::NESSUN_FILE;
            }
            if (StessoFile(fd, percorso, &appoggio)) return fd;
            close(fd);
            continue;
        }
        if (errno != EEXIST) return piattaforma::NESSUN_FILE;
        fd = open(percorso, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            if (RimuoviAbbandonato(percorso, registro) != 0) return piattaforma::NESSUN_FILE;
            continue;
        }
        if (EIlRegistro(fd, registro)) {
            Fallisce(fd, piattaforma::APPOGGIO_E_REGISTRO);
            return piattaforma::NESSUN_FILE;
        }
        if (!FileRegolare(fd)) {
            close(fd);
            if (RimuoviAbbandonato(percorso, registro) != 0) return piattaforma::NESSUN_FILE;
            continue;
        }
        if (Blocca(fd, F_WRLCK) != 0) {
            return Fallisce(fd, InUsoAltrove(errno) ? EAGAIN : errno);
        }
        // A leftover: removed under its lock, then made anew, this user's.
        if (StessoFile(fd, percorso) && unlink(percorso) != 0) return Fallisce(fd, errno);
        close(fd);
    }
    errno = EAGAIN;
    return piattaforma::NESSUN_FILE;
}

int CopiaProprietario(piattaforma::Descrittore fd, piattaforma::Descrittore modello) {
    struct stat registro, appoggio;
    if (fstat(static_cast<int>(modello), &registro) != 0 ||
        fstat(static_cast<int>(fd), &appoggio) != 0) {
        return -1;
    }
    // The owner only where the process may set it (as root); the group always.
    const uid_t proprietario = geteuid() == 0 ? registro.st_uid : static_cast<uid_t>(-1);
    if (appoggio.st_gid == registro.st_gid &&
        (proprietario == static_cast<uid_t>(-1) || appoggio.st_uid == proprietario)) {
        return 0;
    }
    return fchown(static_cast<int>(fd), proprietario, registro.st_gid);
}

#ifdef __linux__
// The access ACL of the register onto the scratch file, or none on it. An
// ACL sets the permission bits too: those the register has, so the scratch
// grants nothing more at any moment.
int CopiaAcl(int fd, int modello, bool gruppo) {
    std::vector<char> acl;
    for (;;) {
        const ssize_t n = fgetxattr(modello, ACL_ACCESSO, nullptr, 0);
        if (n < 0 && errno != ENODATA && errno != ENOTSUP) return -1;
        if (n <= 0) break;
        acl.resize(static_cast<std::size_t>(n));
        const ssize_t letti = fgetxattr(modello, ACL_ACCESSO, acl.data(), acl.size());
        if (letti >= 0) {
            acl.resize(static_cast<std::size_t>(letti));
            break;
        }
        if (errno != ERANGE) return -1;  // grown meanwhile: asked again
    }
    if (!acl.empty() && gruppo) return fsetxattr(fd, ACL_ACCESSO, acl.data(), acl.size(), 0);
    // One that a folder's default ACL gave the new file goes.
    if (fremovexattr(fd, ACL_ACCESSO) != 0 && errno != ENODATA && errno != ENOTSUP) return -1;
    return 0;
}
#endif

int CopiaPermessi(piattaforma::Descrittore fd, piattaforma::Descrittore modello, bool gruppo) {
    struct stat registro, appoggio;
#ifdef __linux__
    if (CopiaAcl(static_cast<int>(fd), static_cast<int>(modello), gruppo) != 0) return -1;
#endif
    if (fstat(static_cast<int>(modello), &registro) != 0 ||
        fstat(static_cast<int>(fd), &appoggio) != 0) {
        return -1;
    }
    // A group that could not be kept is the changer's: it gets nothing, nor
    // a set-group-ID run. A file now owned by the changer runs as no one
    // else: the set-user-ID and set-group-ID bits go, as a write by a user
    // other than the owner takes them away.
    mode_t modo = registro.st_mode & (gruppo ? 07777 : 05707);
    if (appoggio.st_uid != registro.st_uid) modo &= ~static_cast<mode_t>(06000);
    if ((appoggio.st_mode & 07777) == modo) return 0;
    return fchmod(static_cast<int>(fd), modo);
}

long Scrivi(piattaforma::Descrittore fd, const char* buf, std::size_t n) {
    return static_cast<long>(write(static_cast<int>(fd), buf, n));
}

void AvviaScrittura(piattaforma::Descrittore fd) {
#ifdef SYNC_FILE_RANGE_WRITE
    // Whatever it answers, fsync() comes after and says what counts.
    (void)sync_file_range(static_cast<int>(fd), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

void RinfrescaCartella(const char* percorso_file) {
#ifdef SYS_getdents64
    // One read of the listing is enough to ask the server; two round trips.
    const int fd = open(CartellaDi(percorso_file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char voci[32768];
    (void)syscall(SYS_getdents64, fd, voci, sizeof voci);
    close(fd);
#else
    DIR* cartella = opendir(CartellaDi(percorso_file).c_str());
    if (cartella == nullptr) return;
    while (readdir(cartella) != nullptr) {
    }
    closedir(cartella);
#endif
}

int Sincronizza(piattaforma::Descrittore fd) {
    return fsync(static_cast<int>(fd));
}

int Chiudi(piattaforma::Descrittore fd) {
    return close(static_cast<int>(fd));
}

// Only the file this copy locked is put in the register's place.
int Sostituisci(piattaforma::Descrittore fd, const char* da, const char* a) {
    if (!StessoFile(static_cast<int>(fd), da)) {
        errno = EBUSY;
        return -1;
    }
    return rename(da, a);
}

int SincronizzaCartella(const char* percorso_file) {
    const int fd = open(CartellaDi(percorso_file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int esito = fsync(fd);
    const int err = errno;
    close(fd);
    errno = err;
    return esito;
}

// By the identity the file had when it was locked: the descriptor may no
// longer answer (a network file system's server restarted), the name must.
int RimuoviAppoggio(piattaforma::Descrittore, const char* percorso,
                    const piattaforma::Identita& id) {
    struct stat nome;
    if (lstat(percorso, &nome) != 0) return errno == ENOENT ? 0 : -1;
    if (!IdentitaDi(nome).StessoFile(id)) return 0;  // not this copy's name any more
    return unlink(percorso) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

namespace piattaforma {

// One call a line, in the order of ChiamateFile.
// clang-format off
const ChiamateFile chiamate_di_sistema = {
    ApriLettura,
    Leggi,
    Leggibile,
    Risolvi,
    IdentitaAperto,
    IdentitaDelNome,
    Scrivibile,
    BloccaAppoggio,
    CopiaProprietario,
    CopiaPermessi,
    Scrivi,
    AvviaScrittura,
    RinfrescaCartella,
    Sincronizza,
    Chiudi,
    Sostituisci,
    SincronizzaCartella,
    RimuoviAppoggio};
// clang-format on
ChiamateFile chiamate_file = chiamate_di_sistema;

Flusso& UscitaStandard() {
    static FlussoABlocchi uscita(ScriviTesto, STDOUT_FILENO);
    return uscita;
}

Flusso& ErroreStandard() {
    static FlussoABlocchi errore(ScriviTesto, STDERR_FILENO);
    return errore;
}

ServiziConsole& ServiziDelSistema() {
    static ServiziPosix servizi;
    return servizi;
}

const char* Motivo(int err) {
    static const bool lingua = [] {
        // Only the messages: with LC_CTYPE left as "C" their accented letters
        // would be lost unless the C library is told to give them in UTF-8.
        std::setlocale(LC_MESSAGES, "");
#ifdef __GLIBC__
        bind_textdomain_codeset("libc", "UTF-8");
#endif
        return true;
    }();
    (void)lingua;
    return std::strerror(err);
}

void InstallaGestoriSegnali() {
    // Every signal whose default ends the program for a reason outside it.
    // Those that mean the program itself failed (SIGSEGV, SIGBUS, SIGILL,
    // SIGFPE, SIGABRT) keep their default, and so do the real-time ones.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                    SIGPROF, SIGXCPU, SIGSYS
#ifdef SIGPWR
                    ,
                    SIGPWR
#endif
         }) {
        Arma(sig, AlSegnaleFatale, 0);
    }
    // A file-size limit fails the write (EFBIG), which is reported.
    signal(SIGXFSZ, SIG_IGN);
    Arma(SIGTSTP, AllaSospensione, SA_RESTART);
}

void ProteggiAppoggio(const char* percorso, Descrittore) {
    appoggio_protetto = 0;
    // BloccaAppoggio() took no path longer than this: a cut one could name another file.
    const std::size_t n = std::strlen(percorso);
    assert(n < sizeof percorso_appoggio);
    if (n >= sizeof percorso_appoggio) return;
    std::memcpy(percorso_appoggio, percorso, n + 1);
    appoggio_protetto = 1;
}

bool RilasciaAppoggio() {
    appoggio_protetto = 0;
    return true;  // a handler runs on this thread: none is halfway through
}

}  // namespace piattaforma
