// The terminal's settings, as `stty -g` prints them, are the same before the
// program starts and after it ends, however it ends: a normal exit, Ctrl-C,
// SIGTERM or SIGHUP during a key wait, and Ctrl-Z during a key wait followed by
// SIGCONT.
//
// The program runs as a shell would start it (see Terminale).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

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
    Terminale s(cartella.Percorso());
    ASSERT_TRUE(s.Attendi("\tScelta: "));
    const std::string prima = s.Stty();
    if (c.alla_pausa) {
        s.Scrivi(c.segnale_fine == 0 ? "0\n" : "7\n");
        ASSERT_TRUE(s.Attendi(PAUSA_T));
        ASSERT_TRUE(s.AttendiModoGrezzo());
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
    Terminale s(cartella.Percorso());
    ASSERT_TRUE(s.Attendi("\tScelta: "));
    const std::string prima = s.Stty();
    s.Scrivi("7\n");
    ASSERT_TRUE(s.Attendi(PAUSA_T));
    ASSERT_TRUE(s.AttendiModoGrezzo());
    s.Scrivi("\x1a");
    ASSERT_TRUE(s.AttendiFermo()) << "Ctrl-Z did not stop the program";
    EXPECT_EQ(s.Stty(), prima) << "the terminal while the program is stopped";
    s.Segnale(SIGCONT);
    // The key wait goes on, without echo, and takes one key.
    ASSERT_TRUE(s.AttendiModoGrezzo());
    s.Scrivi("x");
    ASSERT_TRUE(s.Attendi("\tScelta: "));
    s.Scrivi("0\n");
    ASSERT_TRUE(s.Attendi(PAUSA_T));
    ASSERT_TRUE(s.AttendiModoGrezzo());
    s.Scrivi("q");
    const int stato = s.Fine();
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
    EXPECT_EQ(s.Stty(), prima);
}

}  // namespace
