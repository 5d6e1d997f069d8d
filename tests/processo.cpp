#include "processo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

namespace {

using Orologio = std::chrono::steady_clock;

int Millisecondi(Orologio::time_point scadenza) {
    const auto resto =
        std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now());
    return resto.count() < 0 ? 0 : static_cast<int>(resto.count());
}

[[noreturn]] void AvviaProgramma(const std::string& cartella, const char* programma = PROGRAMMA) {
    if (chdir(cartella.c_str()) != 0) _exit(126);
    execl(programma, "dipendenti", static_cast<char*>(nullptr));
    _exit(127);
}

// The program copied where any user can run it: the build tree may lie below
// a folder only its owner can enter. Removed with its folder on destruction.
class ProgrammaPerTutti {
  public:
    ProgrammaPerTutti() {
        std::string modello = "/tmp/dipendenti-programma-XXXXXX";
        if (mkdtemp(modello.data()) == nullptr) return;
        cartella_ = modello;
        namespace fs = std::filesystem;
        std::error_code err;
        fs::copy_file(PROGRAMMA, cartella_ + "/dipendenti", err);
        fs::permissions(cartella_, fs::perms(0755), err);
        fs::permissions(cartella_ + "/dipendenti", fs::perms(0755), err);
    }
    ~ProgrammaPerTutti() {
        std::error_code err;
        if (!cartella_.empty()) std::filesystem::remove_all(cartella_, err);
    }
    std::string Percorso() const { return cartella_ + "/dipendenti"; }

  private:
    std::string cartella_;
};

}  // namespace

Esecuzione Esegui(const std::string& cartella, const std::string& input, const Opzioni& opz) {
    std::optional<ProgrammaPerTutti> copia;
    if (opz.utente) copia.emplace();
    const std::string programma = copia ? copia->Percorso() : PROGRAMMA;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        if (opz.limite_file) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limite{static_cast<rlim_t>(*opz.limite_file),
                                static_cast<rlim_t>(*opz.limite_file)};
            setrlimit(RLIMIT_FSIZE, &limite);
        }
        if (opz.utente && (setgid(*opz.utente) != 0 || setuid(*opz.utente) != 0)) _exit(125);
        AvviaProgramma(cartella, programma.c_str());
    }
    close(in[0]);
    close(out[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);

    Esecuzione e;
    std::size_t scritti = 0;
    if (input.empty()) close(in[1]), in[1] = -1;
    const auto scadenza = Orologio::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd pfd[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const int n = poll(pfd, in[1] >= 0 ? 2 : 1, Millisecondi(scadenza));
        if (n == 0) {
            ADD_FAILURE() << "the program ran over 30 s; output so far:\n" << e.uscita;
            kill(pid, SIGKILL);
            break;
        }
        if (n < 0 && errno == EINTR) continue;
        if (in[1] >= 0 && (pfd[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = write(in[1], input.data() + scritti, input.size() - scritti);
            if (w > 0) scritti += static_cast<std::size_t>(w);
            if (w < 0 || scritti == input.size()) close(in[1]), in[1] = -1;
        }
        if (pfd[0].revents & (POLLIN | POLLHUP)) {
            char buf[65536];
            const ssize_t r = read(out[0], buf, sizeof buf);
            if (r <= 0) break;
            e.uscita.append(buf, static_cast<std::size_t>(r));
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    int stato = 0;
    waitpid(pid, &stato, 0);
    if (WIFEXITED(stato)) e.stato = WEXITSTATUS(stato);
    if (WIFSIGNALED(stato)) e.segnale = WTERMSIG(stato);
    return e;
}

// ---- pseudo-terminal ----

Terminale::Terminale(const std::string& cartella) {
    struct winsize dimensioni {};
    dimensioni.ws_row = 50;
    dimensioni.ws_col = 100;
    pid_ = forkpty(&master_, nullptr, nullptr, &dimensioni);
    if (pid_ == 0) AvviaProgramma(cartella);
    if (pid_ < 0) ADD_FAILURE() << "forkpty: " << std::strerror(errno);
}

Terminale::~Terminale() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void Terminale::Scrivi(std::string_view byte) {
    while (!byte.empty()) {
        const ssize_t w = write(master_, byte.data(), byte.size());
        if (w <= 0) {
            ADD_FAILURE() << "write to the terminal: " << std::strerror(errno);
            return;
        }
        byte.remove_prefix(static_cast<std::size_t>(w));
    }
}

void Terminale::LeggiDisponibile(int ms) {
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return;
    char buf[4096];
    const ssize_t r = read(master_, buf, sizeof buf);
    if (r > 0) uscita_.append(buf, static_cast<std::size_t>(r));
}

bool Terminale::Attendi(std::string_view testo, int ms) {
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
    while (uscita_.find(testo, marca_) == std::string::npos) {
        if (Orologio::now() >= scadenza) return false;
        LeggiDisponibile(std::min(Millisecondi(scadenza), 50));
    }
    return true;
}

void Terminale::Segna() {
    LeggiDisponibile(0);
    marca_ = uscita_.size();
}

struct termios Terminale::Modo() const {
    struct termios modo {};
    tcgetattr(master_, &modo);
    return modo;
}

bool Terminale::AttendiModoGrezzo(int ms) {
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
    while ((Modo().c_lflag & ICANON) != 0) {
        if (Orologio::now() >= scadenza) return false;
        LeggiDisponibile(10);
    }
    return true;
}

void Terminale::Segnale(int sig) {
    kill(pid_, sig);
}

int Terminale::Fine(int ms) {
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
    int stato = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &stato, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            LeggiDisponibile(0);
            return stato;
        }
        if (Orologio::now() >= scadenza) {
            ADD_FAILURE() << "the program did not end; output:\n" << uscita_;
            return -1;
        }
        LeggiDisponibile(20);
    }
}
