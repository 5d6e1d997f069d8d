// The terminal's settings, as `stty -g` prints them, are the same before the
// program starts and after it ends, however it ends: a normal exit, Ctrl-C,
// SIGTERM or SIGHUP during a key wait, and Ctrl-Z during a key wait followed by
// SIGCONT.
//
// The program runs as a shell would start it: in its own process group, the
// terminal's foreground group, below a session leader that waits for it (a
// group without such a parent is orphaned, and Ctrl-Z could not stop it).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;
using Orologio = std::chrono::steady_clock;

class Sessione {
  public:
    explicit Sessione(const std::string& cartella) {
        int canale[2];
        if (pipe(canale) != 0) return;
        struct winsize dimensioni {};
        dimensioni.ws_row = 50;
        dimensioni.ws_col = 100;
        capo_ = forkpty(&master_, nullptr, nullptr, &dimensioni);
        if (capo_ == 0) {
            close(canale[0]);
            const pid_t figlio = fork();
            if (figlio == 0) {
                setpgid(0, 0);
                signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(STDIN_FILENO, getpid());
                signal(SIGTTOU, SIG_DFL);
                if (chdir(cartella.c_str()) != 0) _exit(126);
                execl(PROGRAMMA, "dipendenti", static_cast<char*>(nullptr));
                _exit(127);
            }
            setpgid(figlio, figlio);
            if (write(canale[1], &figlio, sizeof figlio) != sizeof figlio) _exit(125);
            int stato = 0;
            while (waitpid(figlio, &stato, 0) < 0) {
            }
            if (WIFSIGNALED(stato)) {
                signal(WTERMSIG(stato), SIG_DFL);
                raise(WTERMSIG(stato));
            }
            _exit(WIFEXITED(stato) ? WEXITSTATUS(stato) : 124);
        }
        close(canale[1]);
        if (capo_ < 0 || read(canale[0], &programma_, sizeof programma_) != sizeof programma_) {
            ADD_FAILURE() << "the program could not be started";
        }
        close(canale[0]);
    }
    ~Sessione() {
        if (programma_ > 0) kill(programma_, SIGKILL);
        if (capo_ > 0) waitpid(capo_, nullptr, 0);
        if (master_ >= 0) close(master_);
    }
    Sessione(const Sessione&) = delete;
    Sessione& operator=(const Sessione&) = delete;

    void Scrivi(const std::string& byte) {
        ASSERT_EQ(write(master_, byte.data(), byte.size()), static_cast<ssize_t>(byte.size()));
    }
    // Waits for `testo` in the output since the last wait that found its text.
    bool Attendi(const std::string& testo, int ms = 5000) {
        const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto dove = uscita_.find(testo, marca_);
            if (dove != std::string::npos) {
                marca_ = dove + testo.size();
                return true;
            }
            if (Orologio::now() >= scadenza) return false;
            Leggi(20);
        }
    }
    bool Aspetta(bool (Sessione::*condizione)() const, int ms = 5000) {
        const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
        while (!(this->*condizione)()) {
            if (Orologio::now() >= scadenza) return false;
            Leggi(10);
        }
        return true;
    }
    bool Grezzo() const { return (Modo().c_lflag & ICANON) == 0; }
    bool Fermo() const {
        std::ifstream stat("/proc/" + std::to_string(programma_) + "/stat");
        std::string pid, nome, stato;
        stat >> pid >> nome >> stato;
        return stato == "T";
    }
    // The settings in the form of `stty -g`.
    std::string Stty() const {
        const struct termios m = Modo();
        char testo[32];
        std::snprintf(testo, sizeof testo, "%x:%x:%x:%x", m.c_iflag, m.c_oflag, m.c_cflag,
                      m.c_lflag);
        std::string s = testo;
        for (unsigned i = 0; i < NCCS; ++i) {
            std::snprintf(testo, sizeof testo, ":%x", m.c_cc[i]);
            s += testo;
        }
        return s;
    }
    void Segnale(int sig) { kill(programma_, sig); }
    // The program's end, as waitpid would give it to its parent.
    int Fine(int ms = 5000) {
        const auto scadenza = Orologio::now() + std::chrono::milliseconds(ms);
        int stato = 0;
        while (waitpid(capo_, &stato, WNOHANG) != capo_) {
            if (Orologio::now() >= scadenza) {
                ADD_FAILURE() << "the program did not end; output:\n" << uscita_;
                return -1;
            }
            Leggi(20);
        }
        capo_ = programma_ = -1;
        return stato;
    }

  private:
    struct termios Modo() const {
        struct termios m {};
        tcgetattr(master_, &m);
        return m;
    }
    void Leggi(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        const ssize_t r = read(master_, buf, sizeof buf);
        if (r > 0) uscita_.append(buf, static_cast<std::size_t>(r));
    }

    int master_ = -1;
    pid_t capo_ = -1;
    pid_t programma_ = -1;
    std::string uscita_;
    std::size_t marca_ = 0;
};

const std::string PAUSA_T = "\tPremere un tasto per continuare...";

struct CasoUscita {
    const char* nome;
    bool alla_pausa;    // at a key wait (else at the menu prompt)
    std::string tasti;  // typed there, or empty
    int segnale;        // sent there, or 0
    int segnale_fine;   // the signal that ends the program, 0 for exit status 0
};

void PrintTo(const CasoUscita& c, std::ostream* os) {
    *os << c.nome;
}

class UscitaTest : public ::testing::TestWithParam<CasoUscita> {};

TEST_P(UscitaTest, TheTerminalSettingsAreGivenBack) {
    const CasoUscita& c = GetParam();
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6");
    Sessione s(cartella.Percorso());
    ASSERT_TRUE(s.Attendi("\tScelta: "));
    const std::string prima = s.Stty();
    if (c.alla_pausa) {
        s.Scrivi(c.segnale_fine == 0 ? "0\n" : "7\n");
        ASSERT_TRUE(s.Attendi(PAUSA_T));
        ASSERT_TRUE(s.Aspetta(&Sessione::Grezzo));
        ASSERT_NE(s.Stty(), prima);  // the key wait does change the settings
    }
    if (!c.tasti.empty()) s.Scrivi(c.tasti);
    if (c.segnale != 0) s.Segnale(c.segnale);
    const int stato = s.Fine();
    if (c.segnale_fine == 0) {
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
    } else {
        EXPECT_TRUE(WIFSIGNALED(stato) && WTERMSIG(stato) == c.segnale_fine) << stato;
    }
    EXPECT_EQ(s.Stty(), prima);
}

INSTANTIATE_TEST_SUITE_P(
    Terminale, UscitaTest,
    ::testing::Values(CasoUscita{"normal_exit", true, "q", 0, 0},
                      CasoUscita{"ctrl_c_at_a_prompt", false, "\x03", 0, SIGINT},
                      CasoUscita{"ctrl_c_during_a_key_wait", true, "\x03", 0, SIGINT},
                      CasoUscita{"sigterm_during_a_key_wait", true, "", SIGTERM, SIGTERM},
                      CasoUscita{"sighup_during_a_key_wait", true, "", SIGHUP, SIGHUP}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(Sospensione, CtrlZDuringAKeyWaitThenSigcont) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6");
    Sessione s(cartella.Percorso());
    ASSERT_TRUE(s.Attendi("\tScelta: "));
    const std::string prima = s.Stty();
    s.Scrivi("7\n");
    ASSERT_TRUE(s.Attendi(PAUSA_T));
    ASSERT_TRUE(s.Aspetta(&Sessione::Grezzo));
    s.Scrivi("\x1a");
    ASSERT_TRUE(s.Aspetta(&Sessione::Fermo)) << "Ctrl-Z did not stop the program";
    EXPECT_EQ(s.Stty(), prima) << "the terminal while the program is stopped";
    s.Segnale(SIGCONT);
    // The key wait goes on, without echo, and takes one key.
    ASSERT_TRUE(s.Aspetta(&Sessione::Grezzo));
    s.Scrivi("x");
    ASSERT_TRUE(s.Attendi("\tScelta: "));
    s.Scrivi("0\n");
    ASSERT_TRUE(s.Attendi(PAUSA_T));
    ASSERT_TRUE(s.Aspetta(&Sessione::Grezzo));
    s.Scrivi("q");
    const int stato = s.Fine();
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
    EXPECT_EQ(s.Stty(), prima);
}

}  // namespace
