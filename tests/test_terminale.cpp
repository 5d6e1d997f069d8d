// The program at a real terminal (a pseudo-terminal): screen clears, single
// unechoed key presses, and the terminal's mode given back on every way out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

// Cursor to the top left corner, then erase the screen.
const std::string CLS = "\x1b[H\x1b[2J";

// The pty turns "\n" into "\r\n" on output.
std::string ComeSulTerminale(std::string testo) {
    std::string t;
    for (char c : testo) {
        if (c == '\n') t += '\r';
        t += c;
    }
    return t;
}

class TerminaleTest : public ::testing::Test {
  protected:
    // The folder is a member, so it is already built when this body writes the register.
    TerminaleTest() { ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6"); }
    CartellaTemporanea cartella;
};

TEST_F(TerminaleTest, TheMenuAppearsAfterAClear) {
    Terminale t(cartella.Percorso());
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    // The whole output is compared, so nothing may come before the clear or after the prompt.
    EXPECT_EQ(t.Uscita(), ComeSulTerminale(CLS + MENU));
}

TEST_F(TerminaleTest, OneKeyWithoutEnterPassesThePauseAndIsNotEchoed) {
    Terminale t(cartella.Percorso());
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    // A refused choice is the shortest way to a pause.
    t.Scrivi("7\n");
    ASSERT_TRUE(t.Attendi(PAUSA));
    // The prompt can be seen before the terminal's mode has changed. A key sent in between would
    // still be echoed by the terminal, and the test would fail at random.
    ASSERT_TRUE(t.AttendiModoGrezzo());
    t.Segna();
    t.Scrivi("x");
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    EXPECT_EQ(t.DallaMarca(), ComeSulTerminale(CLS + MENU));  // no "x" before the clear
    // Back at the menu the terminal must edit and echo whole lines again.
    EXPECT_NE(t.Modo().c_lflag & ICANON, 0u);
    EXPECT_NE(t.Modo().c_lflag & ECHO, 0u);
    t.Scrivi("0\n");
    ASSERT_TRUE(t.Attendi(PAUSA));
    ASSERT_TRUE(t.AttendiModoGrezzo());
    t.Scrivi("q");
    // The raw status from wait, hence the macros: a death by signal must not pass for status 0.
    const int stato = t.Fine();
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
}

TEST_F(TerminaleTest, AnArrowKeyAtThePauseLeavesNothingBehind) {
    // The three bytes of the arrow key arrive together, or with ESC ahead of the rest, as on a
    // slow connection.
    for (bool diviso : {false, true}) {
        Terminale t(cartella.Percorso());
        ASSERT_TRUE(t.Attendi("\tScelta: "));
        t.Scrivi("7\n");
        ASSERT_TRUE(t.Attendi(PAUSA));
        ASSERT_TRUE(t.AttendiModoGrezzo());
        if (diviso) {
            t.Scrivi("\x1b");
            // Long enough for the program to read ESC on its own before the rest is sent.
            usleep(50'000);
            t.Scrivi("[A");
        } else {
            t.Scrivi("\x1b[A");
        }
        ASSERT_TRUE(t.Attendi("\tScelta: ")) << "split: " << diviso;
        t.Segna();
        // Were "[A" left over, the choice would read "[A0" and be refused.
        t.Scrivi("0\n");
        ASSERT_TRUE(t.Attendi(PAUSA)) << "split: " << diviso;
        EXPECT_NE(t.DallaMarca().find(ComeSulTerminale(BYE)), std::string::npos)
            << "split: " << diviso << "\n"
            << t.DallaMarca();
    }
}

TEST_F(TerminaleTest, ListingPagesWaitForOneKeyEach) {
    std::string registro;
    // Five records are one more than fits on a page, so the listing has to stop between two pages.
    for (int i = 1; i <= 5; ++i) registro += (i > 1 ? "\n" : "") + N(i) + "|C|N|1000.00|6";
    ScriviFile("dipendenti.txt", registro);
    Terminale t(cartella.Percorso());
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    t.Scrivi("5\n");
    ASSERT_TRUE(t.Attendi("in azienda..."));
    ASSERT_TRUE(t.AttendiModoGrezzo());
    t.Scrivi(" ");
    ASSERT_TRUE(t.Attendi("premere un tasto per continuare..."));
    ASSERT_TRUE(t.AttendiModoGrezzo());
    t.Segna();
    // Enter sends CR in this mode and counts as a single key like any other.
    t.Scrivi("\r");
    ASSERT_TRUE(t.Attendi("FINE DIPENDENTI"));
    // The next page begins with a clear straight after the key, which also shows that the key was
    // not echoed.
    EXPECT_EQ(t.DallaMarca().substr(0, CLS.size()), CLS);
}

TEST_F(TerminaleTest, SigtermDuringAKeyWaitGivesTheTerminalBack) {
    Terminale t(cartella.Percorso());
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    t.Scrivi("7\n");
    ASSERT_TRUE(t.Attendi(PAUSA));
    ASSERT_TRUE(t.AttendiModoGrezzo());
    t.Segnale(SIGTERM);
    const int stato = t.Fine();
    // The program must die of the signal itself, so that its parent sees that and not an ordinary
    // exit.
    EXPECT_TRUE(WIFSIGNALED(stato) && WTERMSIG(stato) == SIGTERM);
    EXPECT_NE(t.Modo().c_lflag & ICANON, 0u);
    EXPECT_NE(t.Modo().c_lflag & ECHO, 0u);
}

// At a terminal too, an output that fails ends the input: the pause after
// the message that could not be written waits for no key, and the program
// ends. Standard output is a named pipe whose reader goes away at the menu.
TEST_F(TerminaleTest, AFailedOutputWaitsForNoKey) {
    ASSERT_EQ(mkfifo("uscita", 0600), 0);
    Terminale::Avvio avvio;
    avvio.argv = {"/bin/bash", "-c", "trap '' PIPE; exec \"$0\" > uscita", PROGRAMMA};
    avvio.env = {{"TERM", "xterm"}, {"LC_ALL", "C"}};
    Terminale t(cartella.Percorso(), avvio);
    // Opened once the terminal's processes are made, so that the reader is
    // this process's alone (the shell's open waits for it).
    const int lettore = open("uscita", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(lettore, 0);
    std::string uscita;
    const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (uscita.find("\tScelta: ") == std::string::npos &&
           std::chrono::steady_clock::now() < fine) {
        struct pollfd p {lettore, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(lettore, buf, sizeof buf);
        if (n > 0) uscita.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(uscita.find("\tScelta: "), std::string::npos) << uscita;
    close(lettore);
    t.Scrivi("7\n");  // its ERRORE cannot be written
    const int stato = t.Fine();
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 2) << stato;
    EXPECT_NE(t.Uscita().find("dipendenti: scrittura dell'output non riuscita: Broken pipe"),
              std::string::npos)
        << t.Uscita();
    EXPECT_EQ(LeggiFile("dipendenti.txt"), "100|Rossi|Mario|1000.00|6");
}

// Adds the signal as a parameter to the same folder and register.
class SegnaleTest : public TerminaleTest, public ::testing::WithParamInterface<int> {};

TEST_P(SegnaleTest, ASignalWhileFieldsAreTypedRemovesTheScratchFile) {
    const std::string registro = LeggiFile("dipendenti.txt").value();
    Terminale t(cartella.Percorso());
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    // Stops halfway through an insert, with code and surname given and the first name being asked.
    t.Scrivi("1\n150\nNeri\n");
    ASSERT_TRUE(t.Attendi("\tInserisci Nome: "));
    // Proves that there is a scratch file to remove; otherwise its absence at the end would say
    // nothing.
    ASSERT_TRUE(Esiste("dipendenti_appo.txt"));
    t.Segnale(GetParam());
    const int stato = t.Fine();
    EXPECT_TRUE(WIFSIGNALED(stato) && WTERMSIG(stato) == GetParam()) << stato;
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
    EXPECT_EQ(LeggiFile("dipendenti.txt"), registro);
    EXPECT_NE(t.Modo().c_lflag & ICANON, 0u);
    EXPECT_NE(t.Modo().c_lflag & ECHO, 0u);
}

// sigabbrev_np gives "INT", "TERM" and "HUP", which are valid as test names.
INSTANTIATE_TEST_SUITE_P(Segnali, SegnaleTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(TerminaleTest, AfterTheLastKeyTheShellsPromptStartsOnANewLine) {
    Terminale t(cartella.Percorso());
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    t.Scrivi("0\n");
    ASSERT_TRUE(t.Attendi(PAUSA));
    ASSERT_TRUE(t.AttendiModoGrezzo());
    t.Segna();
    t.Scrivi("q");
    EXPECT_EQ(WEXITSTATUS(t.Fine()), 0);
    // Only the line break may follow the mark: "q" is not echoed, and the shell's prompt does not
    // end up behind the pause's text.
    EXPECT_EQ(t.DallaMarca(), "\r\n");
}

// A terminal that cannot clear (TERM dumb, or no TERM at all) gets no
// escape sequences.
TEST_F(TerminaleTest, ADumbTerminalIsNotCleared) {
    // The cast gives both elements the same type, without which the list's type could not be
    // deduced.
    for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
        Terminale t(cartella.Percorso(), term);
        EXPECT_TRUE(t.Attendi("\tScelta: "));
        EXPECT_EQ(t.Uscita(), ComeSulTerminale(MENU)) << "TERM=" << (term ? term : "(none)");
    }
}

TEST_F(TerminaleTest, CtrlDAtTheMenuEndsWithStatus0) {
    Terminale t(cartella.Percorso());
    ASSERT_TRUE(t.Attendi("\tScelta: "));
    // Ctrl-D on an empty line makes the terminal hand over zero bytes, which the program reads as
    // end of input; no newline is needed.
    t.Scrivi("\x04");
    const int stato = t.Fine();
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
}

}  // namespace
