/*
 * Starts the program under test as a child process and drives it either through three pipes or on
 * a pseudo-terminal. On pipes, input is queued, and one poll-based step both sends it and collects
 * the two outputs, so that neither side waits forever on a full pipe. On the terminal, a session
 * leader stands between the test and the program: it reports the program's pid through a pipe and
 * repeats its end as its own status. Text waits remember where the last match ended. A completed
 * finish clears the stored pids, so the destructors kill only what was not yet waited for.
 */
#include "processo.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using Orologio = std::chrono::steady_clock;

// Cut at zero because poll takes a negative timeout as "wait without limit"; 0 makes it return at
// once.
int Millisecondi(Orologio::time_point scadenza) {
    const auto resto =
        std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now());
    return resto.count() < 0 ? 0 : static_cast<int>(resto.count());
}

// The program copied where any user can run it: the build tree may lie below
// a folder only its owner can enter; the temporary folder (TMPDIR) is where
// the tests' registers lie, for those users too. Removed with its folder on
// destruction.
class ProgrammaPerTutti {
  public:
    ProgrammaPerTutti() {
        std::string modello =
            (std::filesystem::temp_directory_path() / "dipendenti-programma-XXXXXX").string();
        // mkdtemp writes the real name over the X's in `modello`. If it fails, `cartella_` stays
        // empty and the destructor removes nothing.
        if (mkdtemp(modello.data()) == nullptr) return;
        cartella_ = modello;
        namespace fs = std::filesystem;
        std::error_code err;
        fs::copy_file(PROGRAMMA, cartella_ + "/dipendenti", err);
        // mkdtemp makes the folder with mode 0700, which would keep other users from reaching the
        // copy inside.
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

// The copies made for runs as another user, removed when the tests end.
std::string ProgrammaPer(const Opzioni& opz) {
    if (!opz.utente) return PROGRAMMA;
    // Made by the first run that names a user and shared by the later ones. It is created in the
    // test process before the fork; the children leave by execv or _exit, which run no static
    // destructors, so none of them removes it.
    static const auto copia = std::make_unique<ProgrammaPerTutti>();
    return copia->Percorso();
}

// The signals this process changed for itself go back to their defaults in
// a child before it runs the program, which keeps an inherited ignore.
void SegnaliPredefiniti() {
    for (const int sig : {SIGPIPE, SIGTTOU}) signal(sig, SIG_DFL);
}

// Called only in a forked child. The folder is entered first, so a relative argv[0] is resolved
// from there; execv does not search PATH. Status 126 tells that the folder could not be entered,
// 127 that the program could not be run. _exit keeps the child from flushing stdio buffers copied
// from the test process.
[[noreturn]] void Avvia(const std::string& cartella, const std::vector<std::string>& argomenti) {
    if (chdir(cartella.c_str()) != 0) _exit(126);
    SegnaliPredefiniti();
    std::vector<char*> argv;
    for (const auto& a : argomenti) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

// ---- through pipes ----

Processo::Processo(const std::string& cartella, const Opzioni& opz,
                   const std::vector<std::string>& argomenti_programma) {
    // With `prima` = {"/usr/bin/strace", "-f"} the command becomes strace, -f, the program, its
    // arguments; execv then runs strace.
    std::vector<std::string> argomenti = opz.prima;
    argomenti.push_back(ProgrammaPer(opz));
    argomenti.insert(argomenti.end(), argomenti_programma.begin(), argomenti_programma.end());
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // A copy of in[1] left open here would keep the program's standard input from ever
        // reaching its end.
        close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (opz.ingresso_da) {
            const int fd = open(opz.ingresso_da->c_str(), O_RDONLY);
            if (fd < 0) _exit(124);
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
        if (opz.ingresso_chiuso) close(STDIN_FILENO);
        if (opz.non_bloccanti) {
            // The flag belongs to the open file description, which execv preserves, so the program
            // starts with it set. The test's own pipe ends are separate descriptions and are not
            // touched.
            fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
            fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        }
        if (opz.uscita_su) {
            const int fd = open(opz.uscita_su->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(124);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        if (opz.uscita_senza_lettore) {
            // The reader is gone before the program's first write.
            int senza[2];
            if (pipe(senza) != 0) _exit(124);
            close(senza[0]);
            dup2(senza[1], STDOUT_FILENO);
            close(senza[1]);
        }
        setenv("LC_ALL", opz.lingua.value_or("C").c_str(), 1);
        // Three cases: not given leaves the inherited TERM, empty removes it, anything else
        // replaces it.
        if (opz.term) {
            if (opz.term->empty()) {
                unsetenv("TERM");
            } else {
                setenv("TERM", opz.term->c_str(), 1);
            }
        }
        if (opz.limite_file) {
            // Soft and hard limit are set alike, so an unprivileged program cannot raise its own
            // limit again.
            const rlimit limite{static_cast<rlim_t>(*opz.limite_file),
                                static_cast<rlim_t>(*opz.limite_file)};
            setrlimit(RLIMIT_FSIZE, &limite);
        }
        // The groups are set while the process is still root, since setuid gives up the right to
        // change them. An empty `altri_gruppi` drops the inherited supplementary groups. User 1000
        // without `gruppo` runs with group 1000.
        if (opz.utente && (setgid(opz.gruppo.value_or(*opz.utente)) != 0 ||
                           setgroups(opz.altri_gruppi.size(), opz.altri_gruppi.data()) != 0 ||
                           setuid(*opz.utente) != 0)) {
            _exit(125);
        }
        Avvia(cartella, argomenti);
    }
    // The child's ends must be closed here too: a write end kept by the test would prevent
    // end-of-file on the outputs, and Fine waits for that.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // A blocking write of a long script could wait on a program that is itself waiting for its
    // output to be read.
    fcntl(in_, F_SETFL, O_NONBLOCK);
    // Holds for the whole test process: writing to a program that has ended then fails with EPIPE,
    // which Scambia handles, instead of ending the tests.
    signal(SIGPIPE, SIG_IGN);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

Processo::~Processo() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

bool Processo::Avviato() const {
    return pid_ > 0;
}

// Sends only what the pipe takes now; the rest leaves during later Scambia calls, made by the
// waits and by Fine.
void Processo::Scrivi(std::string_view testo) {
    da_scrivere_ += testo;
    Scambia(0);
}

void Processo::ChiudiInput() {
    chiudi_input_ = true;
    Scambia(0);
}

void Processo::Segnale(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

// One step: waits up to `ms` for a pipe to be ready, then does at most one write and one read per
// output. Callers loop over it.
void Processo::Scambia(int ms) {
    if (in_ >= 0 && da_scrivere_.empty() && chiudi_input_) close(in_), in_ = -1;
    // The input is polled only with bytes pending; an idle pipe is nearly always writable and
    // would make poll return at once.
    const bool scrivere = in_ >= 0 && !da_scrivere_.empty();
    pollfd pfd[3];
    nfds_t n = 0;
    if (out_ >= 0) pfd[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) pfd[n++] = {err_, POLLIN, 0};
    if (scrivere) pfd[n++] = {in_, POLLOUT, 0};
    if (n == 0 || poll(pfd, n, ms) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        // poll also reports hang-ups and errors that were not asked for; those too must lead to
        // the read or write below, which finds the end.
        if (pfd[i].revents == 0) continue;
        if (pfd[i].fd == in_) {
            const ssize_t w = write(in_, da_scrivere_.data(), da_scrivere_.size());
            if (w > 0) da_scrivere_.erase(0, static_cast<std::size_t>(w));
            // A full pipe (EAGAIN) keeps the text for the next step. Another error drops it, and
            // the input is closed at the end of this step.
            if (w < 0 && errno != EAGAIN) da_scrivere_.clear(), chiudi_input_ = true;
            continue;
        }
        char buf[65536];
        const ssize_t r = read(pfd[i].fd, buf, sizeof buf);
        if (r > 0) {
            (pfd[i].fd == out_ ? uscita_ : errori_).append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || errno != EINTR) {
            close(pfd[i].fd);
            (pfd[i].fd == out_ ? out_ : err_) = -1;
        }
    }
    uscita_finita_ = out_ < 0 && err_ < 0;
    if (in_ >= 0 && da_scrivere_.empty() && chiudi_input_) close(in_), in_ = -1;
}

// `dove_cercare` refers to the buffer that Scambia extends during the loop. The search comes
// before the deadline test, so text already received is found even with `ms` 0, and so is text
// that came with the last read. A 4-byte text found at 10 moves `cercato` to 14.
bool Processo::AttendiIn(const std::string& dove_cercare, std::size_t& cercato,
                         std::string_view testo, int ms) {
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const std::size_t dove = dove_cercare.find(testo, cercato);
        if (dove != std::string::npos) {
            cercato = dove + testo.size();
            return true;
        }
        if (Orologio::now() >= scadenza || uscita_finita_) return false;
        Scambia(std::min(Millisecondi(scadenza), 20));
    }
}

bool Processo::Attendi(std::string_view testo, int ms) {
    return AttendiIn(uscita_, cercato_, testo, ms);
}

bool Processo::AttendiErrori(std::string_view testo, int ms) {
    return AttendiIn(errori_, cercato_errori_, testo, ms);
}

// Waits for both outputs to close, then collects the status. Exit code 3 gives `stato` 3 and
// `segnale` 0; a kill after the timeout gives `stato` -1 and `segnale` 9. A second call returns
// the default values.
Esecuzione Processo::Fine(int ms) {
    Esecuzione e;
    if (pid_ <= 0) return e;
    ChiudiInput();
    const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
    while (!uscita_finita_) {
        if (Orologio::now() >= scadenza) {
            ADD_FAILURE() << "the program ran over " << ms << " ms; output so far:\n" << uscita_;
            kill(pid_, SIGKILL);
            break;
        }
        Scambia(std::min(Millisecondi(scadenza), 100));
    }
    int stato = 0;
    while (waitpid(pid_, &stato, 0) < 0 && errno == EINTR) {
    }
    // Once waited for, the pid may be given to another process; -1 keeps Segnale and the
    // destructor from signalling it.
    pid_ = -1;
    e.uscita = uscita_;
    e.errori = errori_;
    if (WIFEXITED(stato)) e.stato = WEXITSTATUS(stato);
    if (WIFSIGNALED(stato)) e.segnale = WTERMSIG(stato);
    return e;
}

Esecuzione Esegui(const std::string& cartella, const std::string& input, const Opzioni& opz,
                  const std::vector<std::string>& argomenti) {
    Processo p(cartella, opz, argomenti);
    p.Scrivi(input);
    return p.Fine();
}

// ---- on a pseudo-terminal ----

Terminale::Terminale(const std::string& cartella, const char* term)
    : Terminale(cartella,
                Avvio{{PROGRAMMA}, {{"TERM", term != nullptr ? term : ""}, {"LC_ALL", "C"}}}) {}

Terminale::Terminale(const std::string& cartella, const Avvio& avvio) {
    int canale[2];
    if (pipe(canale) != 0) return;
    struct winsize dimensioni {};
    dimensioni.ws_row = avvio.righe;
    dimensioni.ws_col = avvio.colonne;
    capo_ = forkpty(&master_, nullptr, nullptr, &dimensioni);
    if (capo_ == 0) {
        close(canale[0]);
        // Changed before the program is forked, so that it already starts on a terminal where
        // Ctrl-C arrives as a plain byte.
        if (!avvio.isig) {
            struct termios modo;
            tcgetattr(STDIN_FILENO, &modo);
            modo.c_lflag &= ~static_cast<tcflag_t>(ISIG);
            tcsetattr(STDIN_FILENO, TCSANOW, &modo);
        }
        // The kernel does not let Ctrl-Z stop an orphaned process group. A parent in the same
        // session but in another group, the leader, keeps the program's group from being one.
        const pid_t figlio = fork();
        if (figlio == 0) {
            for (const auto& [nome, valore] : avvio.env) {
                // An empty TERM is none at all, as a terminal without one.
                if (valore.empty() && nome == "TERM") {
                    unsetenv("TERM");
                } else {
                    setenv(nome.c_str(), valore.c_str(), 1);
                }
            }
            setpgid(0, 0);
            // The new group is still in the background, and tcsetpgrp from there raises SIGTTOU,
            // which would stop the child.
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
            Avvia(cartella, avvio.argv);
        }
        // Done on both sides of the fork, so the group exists whichever process runs first.
        setpgid(figlio, figlio);
        if (write(canale[1], &figlio, sizeof figlio) != sizeof figlio) _exit(125);
        // The leader ends as the program did, so that its status tells.
        int stato = 0;
        while (waitpid(figlio, &stato, 0) < 0) {
        }
        if (WIFSIGNALED(stato)) {
            // Raising the same signal with its default action makes the leader's wait status show
            // a signal and not an exit code.
            signal(WTERMSIG(stato), SIG_DFL);
            raise(WTERMSIG(stato));
        }
        _exit(WIFEXITED(stato) ? WEXITSTATUS(stato) : 124);
    }
    close(canale[1]);
    if (capo_ < 0 || read(canale[0], &programma_, sizeof programma_) != sizeof programma_) {
        ADD_FAILURE() << "the program could not be started on a terminal";
    }
    close(canale[0]);
}

Terminale::~Terminale() {
    // The program's death wakes the leader from its waitpid, and the leader then ends by itself;
    // hence the order of these two lines.
    if (programma_ > 0) kill(programma_, SIGKILL);
    if (capo_ > 0) waitpid(capo_, nullptr, 0);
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

// Takes at most 4096 bytes. A failed read, as on Linux once nobody holds the terminal open, adds
// nothing; the callers stop at their own deadline.
void Terminale::LeggiDisponibile(int ms) {
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, ms) <= 0) return;
    char buf[4096];
    const ssize_t r = read(master_, buf, sizeof buf);
    if (r > 0) uscita_.append(buf, static_cast<std::size_t>(r));
}

bool Terminale::Attendi(std::string_view testo, int ms) {
    return AttendiChe(
        [&] {
            const std::size_t dove = uscita_.find(testo, std::max(marca_, cercato_));
            if (dove == std::string::npos) return false;
            cercato_ = dove + testo.size();
            return true;
        },
        ms);
}

void Terminale::Segna() {
    // Output already waiting is taken first, so that it falls before the mark.
    LeggiDisponibile(0);
    marca_ = cercato_ = uscita_.size();
}

struct termios Terminale::Modo() const {
    struct termios modo {};
    tcgetattr(master_, &modo);
    return modo;
}

// Flags and control characters in hexadecimal, joined by colons: comparing two such strings shows
// whether the program restored the settings.
std::string Terminale::Stty() const {
    const struct termios m = Modo();
    char testo[32];
    std::snprintf(testo, sizeof testo, "%x:%x:%x:%x", m.c_iflag, m.c_oflag, m.c_cflag, m.c_lflag);
    std::string s = testo;
    for (unsigned i = 0; i < NCCS; ++i) {
        std::snprintf(testo, sizeof testo, ":%x", m.c_cc[i]);
        s += testo;
    }
    return s;
}

bool Terminale::AttendiModoGrezzo(int ms) {
    return AttendiChe([&] { return (Modo().c_lflag & ICANON) == 0; }, ms);
}

bool Terminale::AttendiFermo(int ms) {
    return AttendiChe(
        [&] {
            // The third field of this Linux file is the state, "T" for stopped. Splitting at
            // spaces requires a program name without any.
            std::ifstream stat("/proc/" + std::to_string(programma_) + "/stat");
            std::string pid, nome, stato;
            stat >> pid >> nome >> stato;
            return stato == "T";
        },
        ms);
}

void Terminale::Segnale(int sig) {
    if (programma_ > 0) kill(programma_, sig);
}

// AttendiChe keeps reading the output between the tries, so the program cannot hang on a full
// terminal. After a timeout the pids are kept, and the destructor ends the program.
int Terminale::Fine(int ms) {
    int stato = 0;
    const bool finito = AttendiChe([&] { return waitpid(capo_, &stato, WNOHANG) == capo_; }, ms);
    if (!finito) {
        ADD_FAILURE() << "the program did not end; output:\n" << uscita_;
        return -1;
    }
    LeggiDisponibile(0);
    capo_ = programma_ = -1;
    return stato;
}
