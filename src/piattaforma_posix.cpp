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
#include <sys/sysmacros.h>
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "flusso.hpp"
#include "piattaforma.hpp"
#include "servizi_console.hpp"

namespace {

// ---- state a signal handler may touch: plain data, set before it is armed ----

struct termios modo_originale;
struct termios modo_grezzo;
volatile sig_atomic_t grezzo_attivo = 0;

// The scratch file a signal's handler removes: its name in a folder held open
// and what it was when locked. Set and cleared with the handled signals held
// back, so that a handler never sees it half made.
volatile sig_atomic_t appoggio_protetto = 0;
int cartella_appoggio = -1;
char nome_appoggio[256];
dev_t volume_appoggio;
ino_t numero_appoggio;
// The signals whose handler removes it, once they are armed.
sigset_t segnali_gestiti;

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

// Removes the scratch file, and only if its name still holds the file this
// copy locked: through the folder held, wherever that folder is now.
extern "C" void AlSegnaleFatale(int sig) {
    RipristinaTerminale();
    if (appoggio_protetto) {
        struct stat st;
        if (fstatat(cartella_appoggio, nome_appoggio, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == volume_appoggio && st.st_ino == numero_appoggio) {
            unlinkat(cartella_appoggio, nome_appoggio, 0);
        }
    }
    SbloccaERilancia(sig);
}

// The handled signals held back for the object's lifetime: one that comes
// meanwhile is handled after, when the scratch file is either known to the
// handler or no longer there to remove.
class SegnaliTrattenuti {
  public:
    SegnaliTrattenuti() { sigprocmask(SIG_BLOCK, &segnali_gestiti, &prima_); }
    ~SegnaliTrattenuti() {
        const int salvato = errno;
        sigprocmask(SIG_SETMASK, &prima_, nullptr);
        errno = salvato;
    }
    SegnaliTrattenuti(const SegnaliTrattenuti&) = delete;
    SegnaliTrattenuti& operator=(const SegnaliTrattenuti&) = delete;

  private:
    sigset_t prima_;
};

// With the signals held back: the handler removes this file from now on.
void Proteggi(int cartella, const char* nome, const struct stat& st) {
    const std::size_t n = std::strlen(nome);
    assert(n < sizeof nome_appoggio);
    appoggio_protetto = 0;
    if (n >= sizeof nome_appoggio) return;
    std::memcpy(nome_appoggio, nome, n + 1);
    cartella_appoggio = cartella;
    volume_appoggio = st.st_dev;
    numero_appoggio = st.st_ino;
    appoggio_protetto = 1;
}

// False when the signal was left ignored, as it was inherited.
bool Arma(int sig, void (*gestore)(int), int flag) {
    struct sigaction attuale;
    if (sigaction(sig, nullptr, &attuale) == 0 && attuale.sa_handler == SIG_IGN) return false;
    struct sigaction nuovo;
    std::memset(&nuovo, 0, sizeof nuovo);
    nuovo.sa_handler = gestore;
    sigemptyset(&nuovo.sa_mask);
    nuovo.sa_flags = flag;
    return sigaction(sig, &nuovo, nullptr) == 0;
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

#ifdef O_PATH
// A handle that only names what it reaches, links included: it reads
// nothing, so it needs no right but the search of the folders on its way.
constexpr int SOLO_NOME = O_PATH;
#elif defined(O_SEARCH)
constexpr int SOLO_NOME = O_SEARCH;
#else
constexpr int SOLO_NOME = O_RDONLY;
#endif

// A folder or a device is no register: the errno apri_lettura() gives.
int NonRegolare(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

piattaforma::Identita IdentitaDaStat(const struct stat& st) {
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
    id.proprietario = static_cast<std::uint32_t>(st.st_uid);
    id.gruppo = static_cast<std::uint32_t>(st.st_gid);
    return id;
}

// The regular file just opened on `fd` (or -1), its identity taken before
// anything is read from it; made blocking. The descriptor, or NESSUN_FILE.
piattaforma::Descrittore FileAperto(int fd, piattaforma::Identita& id) {
    if (fd < 0) return piattaforma::NESSUN_FILE;
    struct stat st;
    const bool letto = fstat(fd, &st) == 0;
    if (!letto || !S_ISREG(st.st_mode)) {
        const int err = !letto ? errno : NonRegolare(st);
        close(fd);
        errno = err;
        return piattaforma::NESSUN_FILE;
    }
    id = IdentitaDaStat(st);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Not blocking: a named pipe in the register's place must not hang the open.
constexpr int LETTURA = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// ---- the register's links ----

constexpr char ACL_ACCESSO[] = "system.posix_acl_access";

// The name by which the system reaches, exactly, the file a descriptor holds.
struct ViaDescrittore {
    explicit ViaDescrittore(int fd) { std::snprintf(nome, sizeof nome, "/proc/self/fd/%d", fd); }
    char nome[32];
};

// The file `fd` names, `nome` of the folder, has an access ACL (on a system
// that has them). A file whose ACL cannot be asked for is taken to have one:
// only its owner may then lead to it.
bool HaUnaAcl(int fd, int cartella, const char* nome) {
#ifdef __linux__
    // A handle that only names a file cannot be asked, the file it names can;
    // where the system shows no descriptors, the file is opened to be asked.
    ssize_t n = getxattr(ViaDescrittore(fd).nome, ACL_ACCESSO, nullptr, 0);
    if (n < 0 && errno == ENOENT) {
        const int aperto =
            openat(cartella, nome, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (aperto < 0) return true;
        n = fgetxattr(aperto, ACL_ACCESSO, nullptr, 0);
        const int err = errno;
        close(aperto);
        errno = err;
    }
    return n > 0 || (n < 0 && errno != ENODATA && errno != ENOTSUP);
#else
    (void)fd;
    (void)cartella;
    (void)nome;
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

// The folders a walk of links came through, each held open with the path
// that reached it, the innermost last. Closed when the walk ends.
class Cammino {
  public:
    Cammino() = default;
    ~Cammino() {
        for (const Passo& p : passi_) close(p.fd);
    }
    Cammino(const Cammino&) = delete;
    Cammino& operator=(const Cammino&) = delete;

    // Starts again from the working directory, or from the root (`radice`).
    bool Parti(bool radice) {
        std::string testo = "/";
        if (!radice) {
            char* qui = getcwd(nullptr, 0);
            if (qui == nullptr) return false;
            testo = qui;
            std::free(qui);
        }
        const int fd = open(radice ? "/" : ".", SOLO_NOME | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        for (const Passo& p : passi_) close(p.fd);
        passi_.clear();
        return Entra(fd, std::move(testo));
    }
    // Enters the folder just opened on `fd`, reached by `testo`.
    bool Entra(int fd, std::string testo) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        passi_.push_back({fd, std::move(testo), st.st_dev, st.st_ino});
        return true;
    }
    // A "..": back to the folder the walk came through. At its start, whose
    // folders are the user's own choice, the start's parent as it is now.
    bool Esci() {
        if (passi_.size() > 1) {
            close(passi_.back().fd);
            passi_.pop_back();
            return true;
        }
        const int fd = openat(Cartella(), "..", SOLO_NOME | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        std::string testo = passi_.back().testo;
        const std::size_t barra = testo.rfind('/');
        testo.resize(barra == 0 || barra == std::string::npos ? 1 : barra);
        close(passi_.back().fd);
        passi_.pop_back();
        return Entra(fd, std::move(testo));
    }
    int Cartella() const { return passi_.back().fd; }
    const std::string& Testo() const { return passi_.back().testo; }
    dev_t Volume() const { return passi_.back().volume; }
    ino_t Numero() const { return passi_.back().numero; }

  private:
    struct Passo {
        int fd;
        std::string testo;
        dev_t volume;
        ino_t numero;
    };
    std::vector<Passo> passi_;
};

// A descriptor closed when it goes out of scope.
class Chiuso {
  public:
    explicit Chiuso(int fd = -1) : fd_(fd) {}
    ~Chiuso() {
        if (fd_ >= 0) close(fd_);
    }
    Chiuso(const Chiuso&) = delete;
    Chiuso& operator=(const Chiuso&) = delete;
    void operator=(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The folder of the register's file opened to be held: for its listing and
// its sync when it may be read, else through a handle that only names it
// (a folder this user may search and write but not read, such as a drop
// folder), which is all the calls relative to it need.
piattaforma::Descrittore TieniCartella(int cartella) {
    int fd = openat(cartella, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = openat(cartella, ".", SOLO_NOME | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? piattaforma::NESSUN_FILE : fd;
}

// The name of a link of the walk, read through the handle that reached it.
ssize_t Destinazione(int fd, int cartella, const std::string& nome, char* dest, std::size_t n) {
#ifdef O_PATH
    (void)cartella;
    (void)nome;
    return readlinkat(fd, "", dest, n);
#else
    (void)fd;
    return readlinkat(cartella, nome.c_str(), dest, n);
#endif
}

// ---- the lock ----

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

bool Stessi(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file `st` is what `nome` names in the folder now (not a file put in
// its place meanwhile).
bool NelPosto(const struct stat& st, int cartella, const char* nome) {
    struct stat nel_posto;
    return fstatat(cartella, nome, &nel_posto, AT_SYMLINK_NOFOLLOW) == 0 && Stessi(st, nel_posto);
}

// `fd` is what `nome` names in the folder now; `st` receives what it is.
bool ENelPosto(int fd, int cartella, const char* nome, struct stat& st) {
    return fstat(fd, &st) == 0 && NelPosto(st, cartella, nome);
}

// What the system already knows of the file this process has just made on
// `fd`, as its creation told it, without asking a network file system's
// server again (a file just made changes in no other hands).
int StatoDelNuovo(int fd, struct stat& st) {
#if defined(__linux__) && defined(AT_STATX_DONT_SYNC)
    struct statx x;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &x) == 0) {
        st = {};
        st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
        st.st_ino = static_cast<ino_t>(x.stx_ino);
        st.st_mode = x.stx_mode;
        st.st_uid = x.stx_uid;
        st.st_gid = x.stx_gid;
        st.st_size = static_cast<off_t>(x.stx_size);
        st.st_mtim = {static_cast<time_t>(x.stx_mtime.tv_sec), x.stx_mtime.tv_nsec};
        st.st_ctim = {static_cast<time_t>(x.stx_ctime.tv_sec), x.stx_ctime.tv_nsec};
        return 0;
    }
    if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
    return fstat(fd, &st);
}

// The file just made on `fd` is what `nome` names in the folder now.
bool NuovoNelPosto(int fd, int cartella, const char* nome, struct stat& st) {
    return StatoDelNuovo(fd, st) == 0 && NelPosto(st, cartella, nome);
}

int ChiudiEFallisci(int fd, int err) {
    if (fd >= 0) close(fd);
    errno = err;
    return -1;
}

// Opens, with `flag`, the regular file `nome` of the folder that `atteso`
// says stands there, and never a file of another kind put in its place
// meanwhile (a named pipe, a device): through a handle that only names it,
// looked at, then opened anew through that handle where the system shows
// its descriptors; else by its name, without following a link or blocking,
// and looked at once open. -1 and errno; ENOENT when the name went, or now
// holds another file.
int ApriRegolare(int cartella, const char* nome, int flag, const struct stat& atteso) {
    struct stat st;
#ifdef O_PATH
    const int nome_fd = openat(cartella, nome, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (nome_fd < 0) return -1;
    if (fstat(nome_fd, &st) != 0 || !S_ISREG(st.st_mode) || !Stessi(st, atteso)) {
        return ChiudiEFallisci(nome_fd, ENOENT);
    }
    const int fd = open(ViaDescrittore(nome_fd).nome, flag | O_NOCTTY | O_CLOEXEC);
    const int err = errno;
    close(nome_fd);
    if (fd >= 0 || err != ENOENT) {
        errno = err;
        return fd;
    }
#endif
    const int fd_nome =
        openat(cartella, nome, flag | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_nome < 0) return errno == ELOOP ? ChiudiEFallisci(-1, ENOENT) : -1;
    if (fstat(fd_nome, &st) != 0 || !S_ISREG(st.st_mode) || !Stessi(st, atteso)) {
        return ChiudiEFallisci(fd_nome, ENOENT);
    }
    return fd_nome;
}

// The scratch name holds what `trovato` says, a regular file that is not
// the register, and this user cannot open it for writing. It is removed only
// when a read lock on it shows that no copy is at work on it; one this user
// cannot even read may be a live copy's lock, and counts as in use (EAGAIN).
// 0 when it is gone, or changed since it was looked at.
int RimuoviAbbandonato(int cartella, const char* nome, const struct stat& trovato) {
    const int fd = ApriRegolare(cartella, nome, O_RDONLY, trovato);
    if (fd < 0)
        return errno == ENOENT ? 0 : ChiudiEFallisci(-1, EAGAIN);  // changed: looked at again
    struct stat st;
    if (Blocca(fd, F_RDLCK) != 0) return ChiudiEFallisci(fd, InUsoAltrove(errno) ? EAGAIN : errno);
    if (ENelPosto(fd, cartella, nome, st) && unlinkat(cartella, nome, 0) != 0 && errno != ENOENT) {
        return ChiudiEFallisci(fd, errno);
    }
    close(fd);
    return 0;
}

#ifdef __linux__
// The access ACL of the register onto the scratch file, or none on it. An
// ACL sets the permission bits too: those the register has, so the scratch
// grants nothing more at any moment.
// 1 when the scratch's permission bits may have changed with it (an ACL
// given or one taken away), 0 when nothing changed, -1 on failure.
int CopiaAcl(int fd, int modello, bool gruppo) {
    std::vector<char> acl;
    for (;;) {
        const ssize_t n = fgetxattr(modello, ACL_ACCESSO, nullptr, 0);
        // A file system without ACLs gave the new file none either.
        if (n < 0 && errno == ENOTSUP) return 0;
        if (n < 0 && errno != ENODATA) return -1;
        if (n <= 0) break;
        acl.resize(static_cast<std::size_t>(n));
        const ssize_t letti = fgetxattr(modello, ACL_ACCESSO, acl.data(), acl.size());
        if (letti >= 0) {
            acl.resize(static_cast<std::size_t>(letti));
            break;
        }
        if (errno != ERANGE) return -1;  // grown meanwhile: asked again
    }
    if (!acl.empty() && gruppo) {
        return fsetxattr(fd, ACL_ACCESSO, acl.data(), acl.size(), 0) == 0 ? 1 : -1;
    }
    // One that a folder's default ACL gave the new file goes.
    if (fremovexattr(fd, ACL_ACCESSO) == 0) return 1;
    return errno == ENODATA || errno == ENOTSUP ? 0 : -1;
}
#endif

}  // namespace

namespace piattaforma {

Descrittore ChiamateDiSistema::ApriLettura(const char* percorso, Identita& id) {
    return FileAperto(open(percorso, LETTURA), id);
}

Descrittore ChiamateDiSistema::ApriIn(Descrittore cartella, const char* nome, Identita& id) {
    return FileAperto(openat(static_cast<int>(cartella), nome, LETTURA | O_NOFOLLOW), id);
}

int ChiamateDiSistema::Leggibile(Descrittore cartella, const char* nome) {
    return faccessat(static_cast<int>(cartella), nome, R_OK, AT_EACCESS);
}

int ChiamateDiSistema::Riavvolgi(Descrittore fd) {
    return lseek(static_cast<int>(fd), 0, SEEK_SET) == 0 ? 0 : -1;
}

int ChiamateDiSistema::IdentitaAperto(Descrittore fd, Identita& id) {
    struct stat st;
    if (fstat(static_cast<int>(fd), &st) != 0) return -1;
    id = IdentitaDaStat(st);
    return 0;
}

long ChiamateDiSistema::Leggi(Descrittore fd, char* buf, std::size_t n) {
    return static_cast<long>(read(static_cast<int>(fd), buf, n));
}

int ChiamateDiSistema::LeggibileEScrivibile(Descrittore cartella, const char* nome) {
    return faccessat(static_cast<int>(cartella), nome, R_OK | W_OK, AT_EACCESS);
}

int ChiamateDiSistema::Scrivibile(Descrittore cartella, const char* nome) {
    return faccessat(static_cast<int>(cartella), nome, W_OK, AT_EACCESS);
}

int ChiamateDiSistema::IdentitaDi(Descrittore cartella, const char* nome, Identita& id) {
    struct stat st;
    if (fstatat(static_cast<int>(cartella), nome, &st, 0) != 0) return -1;
    id = IdentitaDaStat(st);
    return 0;
}

// The resolution of a name a name at a time, each opened relative to the
// folder before it, every link read through the handle it was opened by,
// so that its owner and its target are those of one object; a ".." goes
// back to the folder the walk came through, never up from where a folder
// is now.
Risoluzione ChiamateDiSistema::Risolvi(const char* percorso, Posto& posto, Identita& id,
                                       bool tieni) {
    posto = {};
    struct stat st;
    // The usual register: a file of the working directory, which the
    // process holds; nothing on the way to it can be swapped.
    if (std::strchr(percorso, '/') == nullptr) {
        if (fstatat(AT_FDCWD, percorso, &st, AT_SYMLINK_NOFOLLOW) != 0) return Risoluzione::Errore;
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode)) {
                errno = NonRegolare(st);
                return Risoluzione::Errore;
            }
            id = IdentitaDaStat(st);
            posto.nome = posto.percorso = percorso;
            if (tieni && (posto.cartella = TieniCartella(AT_FDCWD)) == NESSUN_FILE) {
                return Risoluzione::Errore;
            }
            return Risoluzione::Ok;
        }
    }
    Cammino cammino;
    if (!cammino.Parti(percorso[0] == '/')) return Risoluzione::Errore;
    std::vector<std::string> da_fare;
    Metti(da_fare, percorso);
    std::vector<uid_t> proprietari;  // of every link met
    int collegamenti = 0;
    Chiuso file;  // the last name's handle, while it is the end
    std::string nome, testo;
    while (!da_fare.empty()) {
        nome = std::move(da_fare.back());
        da_fare.pop_back();
        file = -1;
        if (nome == ".") continue;
        if (nome == "..") {
            if (!cammino.Esci()) return Risoluzione::Errore;
            continue;
        }
        testo = cammino.Testo() == "/" ? "/" + nome : cammino.Testo() + "/" + nome;
        if (testo.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return Risoluzione::Errore;
        }
        const int fd = openat(cammino.Cartella(), nome.c_str(), SOLO_NOME | O_NOFOLLOW | O_CLOEXEC);
#ifdef O_PATH
        if (fd < 0 || fstat(fd, &st) != 0) {
#else
        // Without a handle that names a link, the link is looked at by its name.
        if (fstatat(cammino.Cartella(), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            (!S_ISLNK(st.st_mode) && fd < 0)) {
#endif
            const int err = errno;
            if (fd >= 0) close(fd);
            errno = err;
            return Risoluzione::Errore;
        }
        if (S_ISLNK(st.st_mode)) {
            char destinazione[PATH_MAX];
            const ssize_t n =
                Destinazione(fd, cammino.Cartella(), nome, destinazione, sizeof destinazione);
            const int err = errno;
            if (fd >= 0) close(fd);
            if (++collegamenti > 40) {  // as the system counts
                errno = ELOOP;
                return Risoluzione::Errore;
            }
            proprietari.push_back(st.st_uid);
            if (n <= 0 || static_cast<std::size_t>(n) == sizeof destinazione) {
                errno = n < 0 ? err : n == 0 ? ENOENT : ENAMETOOLONG;
                return Risoluzione::Errore;
            }
            if (destinazione[0] == '/' && !cammino.Parti(true)) return Risoluzione::Errore;
            // A target that ends with "/" names a folder, as the system takes it.
            if (destinazione[n - 1] == '/') da_fare.push_back(".");
            Metti(da_fare, std::string(destinazione, static_cast<std::size_t>(n)));
            continue;
        }
        if (da_fare.empty()) {  // the end, if nothing follows it
            file = fd;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(fd);
            errno = ENOTDIR;
            return Risoluzione::Errore;
        }
        if (!cammino.Entra(fd, testo)) return Risoluzione::Errore;
    }
    if (file.fd() < 0) {  // the way ended on a folder
        errno = EISDIR;
        return Risoluzione::Errore;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = NonRegolare(st);
        return Risoluzione::Errore;
    }
    // The owners are checked against the very file the walk reached. What
    // the system says of users and groups may take a while: the identity
    // given is what the name holds after it, as close as can be to what
    // follows (another file put there meanwhile is then no file read).
    const uid_t io = geteuid();
    std::optional<bool> acl;
    bool estraneo = false;
    for (const uid_t proprietario : proprietari) {
        if (proprietario == io || proprietario == 0) continue;
        if (!acl) acl = HaUnaAcl(file.fd(), cammino.Cartella(), nome.c_str());
        if (!PuoScrivere(proprietario, st, *acl)) estraneo = true;
    }
    if (acl && fstatat(cammino.Cartella(), nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Risoluzione::Errore;
    }
    id = IdentitaDaStat(st);
    posto.nome = nome;
    posto.percorso = testo;
    posto.volume = static_cast<std::uint64_t>(cammino.Volume());
    posto.numero = static_cast<std::uint64_t>(cammino.Numero());
    if (tieni && (posto.cartella = TieniCartella(cammino.Cartella())) == NESSUN_FILE) {
        return Risoluzione::Errore;
    }
    return estraneo ? Risoluzione::CollegamentoEstraneo : Risoluzione::Ok;
}

// The scratch file is the lock. It is created anew and locked; a file found
// in its place is another copy's while that copy holds its lock, else it is
// a leftover, removed by whoever locks it. The name is checked after locking,
// since the file locked may have been removed meanwhile by the copy that held
// it. What stands at the name is first looked at, never opened unless it is
// a regular file.
Descrittore ChiamateDiSistema::BloccaAppoggio(Descrittore cartella_, const char* nome,
                                              const Identita& registro, Identita& appoggio,
                                              bool solo_nuovo) {
    const int cartella = static_cast<int>(cartella_);
    // Open to this user alone until it has the register's group and mode: a
    // folder's default ACL is masked by these bits too.
    const mode_t solo_io = static_cast<mode_t>(registro.modo) & 0600;
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        struct stat st;
        {
            // From its creation until the handler knows it, or it is gone
            // again, no handled signal.
            SegnaliTrattenuti trattenuti;
            const int fd =
                openat(cartella, nome,
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, solo_io);
            if (fd >= 0) {
                if (Blocca(fd, F_WRLCK) != 0) {
                    const int err = errno;
                    if (InUsoAltrove(err)) {  // taken by another copy as a leftover
                        close(fd);
                        continue;
                    }
                    // No locks on this file system: never used unlocked.
                    if (ENelPosto(fd, cartella, nome, st)) unlinkat(cartella, nome, 0);
                    return ChiudiEFallisci(fd, err);
                }
                if (NuovoNelPosto(fd, cartella, nome, st)) {
                    appoggio = IdentitaDaStat(st);
                    Proteggi(cartella, nome, st);
                    return fd;
                }
                close(fd);
                continue;
            }
            if (errno != EEXIST || solo_nuovo) return NESSUN_FILE;
        }
        struct stat trovato;
        if (fstatat(cartella, nome, &trovato, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return NESSUN_FILE;
        }
        // A link, a device, a pipe or a socket cannot be any copy's lock, and
        // is never opened: it is removed (a folder refuses that: EISDIR).
        if (!S_ISREG(trovato.st_mode)) {
            if (unlinkat(cartella, nome, 0) != 0 && errno != ENOENT) return NESSUN_FILE;
            continue;
        }
        if (IdentitaDaStat(trovato).StessoFile(registro)) {
            errno = APPOGGIO_E_REGISTRO;
            return NESSUN_FILE;
        }
        const int fd = ApriRegolare(cartella, nome, O_WRONLY, trovato);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // gone, or changed since it was looked at
            if (RimuoviAbbandonato(cartella, nome, trovato) != 0) return NESSUN_FILE;
            continue;
        }
        if (Blocca(fd, F_WRLCK) != 0) {
            return ChiudiEFallisci(fd, InUsoAltrove(errno) ? EAGAIN : errno);
        }
        // A leftover: removed under its lock, then made anew, this user's.
        if (ENelPosto(fd, cartella, nome, st) && unlinkat(cartella, nome, 0) != 0) {
            return ChiudiEFallisci(fd, errno);
        }
        close(fd);
    }
    errno = EAGAIN;
    return NESSUN_FILE;
}

int ChiamateDiSistema::CopiaProprietario(Descrittore fd, Identita& appoggio,
                                         const Identita& registro) {
    // The owner only where the process may set it (as root); the group always.
    const uid_t proprietario =
        geteuid() == 0 ? static_cast<uid_t>(registro.proprietario) : static_cast<uid_t>(-1);
    if (appoggio.gruppo == registro.gruppo &&
        (proprietario == static_cast<uid_t>(-1) || appoggio.proprietario == proprietario)) {
        return 0;
    }
    if (fchown(static_cast<int>(fd), proprietario, static_cast<gid_t>(registro.gruppo)) != 0) {
        return -1;
    }
    appoggio.gruppo = registro.gruppo;
    if (proprietario != static_cast<uid_t>(-1)) appoggio.proprietario = registro.proprietario;
    return 0;
}

int ChiamateDiSistema::CopiaPermessi(Descrittore fd, Identita& appoggio, Descrittore modello,
                                     const Identita& registro, bool gruppo) {
    unsigned attuale = appoggio.modo;
#ifdef __linux__
    const int acl = CopiaAcl(static_cast<int>(fd), static_cast<int>(modello), gruppo);
    if (acl < 0) return -1;
    struct stat st;
    if (acl > 0) {  // the bits as the ACL left them
        if (fstat(static_cast<int>(fd), &st) != 0) return -1;
        attuale = static_cast<unsigned>(st.st_mode & 07777);
    }
#else
    (void)modello;
#endif
    // A group that could not be kept is the changer's: it gets nothing, nor
    // a set-group-ID run. A file now owned by the changer runs as no one
    // else: the set-user-ID and set-group-ID bits go, as a write by a user
    // other than the owner takes them away.
    mode_t modo = static_cast<mode_t>(registro.modo) & (gruppo ? 07777 : 05707);
    if (appoggio.proprietario != registro.proprietario) modo &= ~static_cast<mode_t>(06000);
    appoggio.modo = attuale;
    if (attuale == modo) return 0;
    if (fchmod(static_cast<int>(fd), modo) != 0) return -1;
    appoggio.modo = static_cast<unsigned>(modo);
    return 0;
}

long ChiamateDiSistema::Scrivi(Descrittore fd, const char* buf, std::size_t n) {
    return static_cast<long>(write(static_cast<int>(fd), buf, n));
}

void ChiamateDiSistema::AvviaScrittura(Descrittore fd) {
#ifdef SYNC_FILE_RANGE_WRITE
    // Whatever it answers, fsync() comes after and says what counts.
    (void)sync_file_range(static_cast<int>(fd), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

void ChiamateDiSistema::RinfrescaCartella(Descrittore cartella) {
    // From its start, as a new listing would; a folder held only by its name
    // cannot be listed, and is not.
    if (lseek(static_cast<int>(cartella), 0, SEEK_SET) != 0) return;
#ifdef SYS_getdents64
    // One read of the listing is enough to ask the server.
    alignas(8) char voci[32768];
    (void)syscall(SYS_getdents64, static_cast<int>(cartella), voci, sizeof voci);
#else
    const int fd = dup(static_cast<int>(cartella));
    DIR* elenco = fd < 0 ? nullptr : fdopendir(fd);
    if (elenco == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    while (readdir(elenco) != nullptr) {
    }
    closedir(elenco);
#endif
}

int ChiamateDiSistema::Sincronizza(Descrittore fd) {
    return fsync(static_cast<int>(fd));
}

int ChiamateDiSistema::Chiudi(Descrittore fd) {
    return close(static_cast<int>(fd));
}

// Only the file this copy locked is put in the register's place.
int ChiamateDiSistema::Sostituisci(Descrittore, const Identita& appoggio, Descrittore cartella_,
                                   const char* da, const char* a) {
    const int cartella = static_cast<int>(cartella_);
    SegnaliTrattenuti trattenuti;
    struct stat st;
    if (fstatat(cartella, da, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !IdentitaDaStat(st).StessoFile(appoggio)) {
        errno = EBUSY;
        return -1;
    }
    if (renameat(cartella, da, cartella, a) != 0) return -1;
    appoggio_protetto = 0;  // the register's name now: no handler may remove it
    return 0;
}

int ChiamateDiSistema::SincronizzaCartella(Descrittore cartella) {
#ifdef O_PATH
    // A folder held only by its name could not be opened to be synced.
    const int flag = fcntl(static_cast<int>(cartella), F_GETFL);
    if (flag >= 0 && (flag & O_PATH) != 0) {
        errno = EACCES;
        return -1;
    }
#endif
    return fsync(static_cast<int>(cartella));
}

// By the identity the file had when it was locked: the descriptor may no
// longer answer (a network file system's server restarted), the name must.
int ChiamateDiSistema::RimuoviAppoggio(Descrittore, Descrittore cartella_, const char* nome,
                                       const Identita& id) {
    const int cartella = static_cast<int>(cartella_);
    SegnaliTrattenuti trattenuti;
    struct stat st;
    if (fstatat(cartella, nome, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return -1;
    } else if (IdentitaDaStat(st).StessoFile(id) && unlinkat(cartella, nome, 0) != 0 &&
               errno != ENOENT) {
        return -1;
    }
    appoggio_protetto = 0;  // gone, or not this copy's name any more
    return 0;
}

ChiamateDiSistema& Sistema() {
    static ChiamateDiSistema sistema;
    return sistema;
}

Flusso& UscitaStandard() {
    static FlussoABlocchi uscita(ScriviTesto, STDOUT_FILENO);
    return uscita;
}

Flusso& ErroreStandard() {
    static FlussoABlocchi errore(ScriviTesto, STDERR_FILENO);
    return errore;
}

void UscitaInBinario() {}  // bytes go as they are written

std::vector<std::string> Argomenti(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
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
    sigemptyset(&segnali_gestiti);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                    SIGPROF, SIGXCPU, SIGSYS
#ifdef SIGPWR
                    ,
                    SIGPWR
#endif
         }) {
        if (Arma(sig, AlSegnaleFatale, 0)) sigaddset(&segnali_gestiti, sig);
    }
    // A file-size limit fails the write (EFBIG), which is reported.
    signal(SIGXFSZ, SIG_IGN);
    Arma(SIGTSTP, AllaSospensione, SA_RESTART);
}

bool RilasciaAppoggio() {
    appoggio_protetto = 0;
    return true;  // a handler runs on this thread: none is halfway through
}

}  // namespace piattaforma
