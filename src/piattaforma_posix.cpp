// The platform layer on a POSIX system: terminal, signals and files.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "console.hpp"
#include "piattaforma.hpp"

namespace {

// ---- state a signal handler may touch: plain data, set before it is armed ----

struct termios modo_originale;
struct termios modo_grezzo;
volatile sig_atomic_t grezzo_attivo = 0;

char percorso_appoggio[256];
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

bool LeggiByte(unsigned char& c) {
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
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
          output_terminale_(isatty(STDOUT_FILENO) == 1) {}

    bool InputInterattivo() const override { return input_terminale_; }

    std::size_t LeggiInput(char* buf, std::size_t n) override {
        for (;;) {
            const ssize_t letti = read(STDIN_FILENO, buf, n);
            if (letti >= 0) return static_cast<std::size_t>(letti);
            if (errno != EINTR) return 0;  // a broken input ends like a finished one
        }
    }

    bool LeggiTasto() override {
        ModoGrezzo grezzo;
        unsigned char c;
        if (!LeggiByte(c)) return false;
        ConsumaResto(c);
        return true;
    }

    void PulisciSchermo(std::ostream& out) override {
        if (output_terminale_) out << "\x1b[H\x1b[2J";
    }

  private:
    bool input_terminale_;
    bool output_terminale_;
};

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

long Leggi(piattaforma::Descrittore fd, char* buf, std::size_t n) {
    return static_cast<long>(read(static_cast<int>(fd), buf, n));
}

piattaforma::Descrittore CreaEsclusivo(const char* percorso, piattaforma::Descrittore modello) {
    const int fd =
        open(percorso, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return piattaforma::NESSUN_FILE;
    struct stat st;
    if (fstat(static_cast<int>(modello), &st) == 0) {
        // The owner only where the process may set it; the mode bits always.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
        fchmod(fd, st.st_mode & 07777);
    }
    return fd;
}

long Scrivi(piattaforma::Descrittore fd, const char* buf, std::size_t n) {
    return static_cast<long>(write(static_cast<int>(fd), buf, n));
}

int Sincronizza(piattaforma::Descrittore fd) {
    return fsync(static_cast<int>(fd));
}

int Chiudi(piattaforma::Descrittore fd) {
    return close(static_cast<int>(fd));
}

int Sostituisci(const char* da, const char* a) {
    return rename(da, a);
}

// A file system that cannot sync a folder (EINVAL) has nothing to sync.
int SincronizzaCartella(const char* percorso_file) {
    const char* barra = std::strrchr(percorso_file, '/');
    std::string cartella = barra == nullptr ? "." : std::string(percorso_file, barra);
    if (cartella.empty()) cartella = "/";
    const int fd = open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int esito = fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
    const int err = errno;
    close(fd);
    errno = err;
    return esito;
}

int Rimuovi(const char* percorso) {
    return unlink(percorso);
}

}  // namespace

namespace piattaforma {

const ChiamateFile chiamate_di_sistema = {ApriLettura, Leggi,  CreaEsclusivo, Scrivi,
                                          Sincronizza, Chiudi, Sostituisci,   SincronizzaCartella,
                                          Rimuovi};
ChiamateFile chiamate_file = chiamate_di_sistema;

ServiziConsole& ServiziDelSistema() {
    static ServiziPosix servizi;
    return servizi;
}

void InstallaGestoriSegnali() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) Arma(sig, AlSegnaleFatale, 0);
    Arma(SIGTSTP, AllaSospensione, SA_RESTART);
}

void ProteggiAppoggio(const char* percorso) {
    appoggio_protetto = 0;
    std::strncpy(percorso_appoggio, percorso, sizeof percorso_appoggio - 1);
    percorso_appoggio[sizeof percorso_appoggio - 1] = '\0';
    appoggio_protetto = 1;
}

void RilasciaAppoggio() {
    appoggio_protetto = 0;
}

}  // namespace piattaforma
