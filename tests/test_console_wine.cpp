// The home platform's console, end to end: dipendenti.exe under Wine, in a
// console Wine runs on a pseudo-terminal (its conhost takes the program's
// real console branch: single keys, UTF-16 text, Ctrl-C, ^Z). Each story
// starts in a fresh folder, waits for raw mode once, then for what it expects
// on the screen (a small model of it, since Wine paints the console with
// cursor moves) before each key, and checks the screen, the exit status and
// the register's bytes.
//
// One Wine prefix and one wineserver of this test's own serve every story;
// both are made at the start, and at the end the server ends every Wine
// process of the prefix and then itself; none may be left running. The program is DIPENDENTI_EXE (build/windows/dipendenti.exe,
// which .ci/windows builds first).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processo.hpp"
#include "schermo.hpp"
#include "supporto.hpp"

namespace {

const std::string WINE = WINE_PROGRAMMA;
const std::string ESEGUIBILE = DIPENDENTI_EXE;
const std::string PREFISSO = PREFISSO_WINE;
constexpr int RIGHE = 50, COLONNE = 100;

// Wine's own processes, run to their end with no terminal and no output.
int EseguiWine(const std::vector<std::string>& argv, bool attendi, pid_t* pid = nullptr) {
    const pid_t figlio = fork();
    if (figlio == 0) {
        const int nulla = open("/dev/null", O_RDWR);
        dup2(nulla, 0), dup2(nulla, 1), dup2(nulla, 2);
        setenv("WINEPREFIX", PREFISSO.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    if (pid != nullptr) *pid = figlio;
    if (!attendi) return 0;
    int stato = 0;
    waitpid(figlio, &stato, 0);
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
}

// The prefix and its server, for the whole run.
class AmbienteWine : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(ESEGUIBILE))
            << ESEGUIBILE << " is not there: build it first with  bash .ci/windows  "
            << "(or cmake --workflow --preset windows)";
        ASSERT_TRUE(std::filesystem::exists(WINE))
            << WINE << " is not there: apt-get install wine64";
        std::filesystem::create_directories(PREFISSO);
        // In the foreground, so that its process id is the one stopped at the end.
        EseguiWine({Server(), "-f", "-p"}, false, &server_);
        avvio_server_ = Avvio(LeggiFile("/proc/" + std::to_string(server_) + "/stat").value_or(""));
        if (!std::filesystem::exists(PREFISSO + "/system.reg")) {
            ASSERT_EQ(EseguiWine({WINE, "wineboot", "-i"}, true), 0) << "wineboot failed";
        }
    }
    // The server ends every process of the prefix (the services, the desktop
    // and the device hosts Wine started for the stories) and then itself, and
    // the test waits for them all to be gone: a server killed outright would
    // leave them running, with nobody to end them.
    void TearDown() override {
        if (server_ <= 0) return;
        EseguiWine({Server(), "-k"}, true);
        for (int i = 0; i < 600 && waitpid(server_, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
        std::vector<pid_t> rimasti = ProcessiDelPrefisso();
        for (int i = 0; i < 600 && !rimasti.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            rimasti = ProcessiDelPrefisso();
        }
        for (const pid_t pid : rimasti) {
            ADD_FAILURE() << "Wine's process " << pid << " of the prefix outlived its server";
            kill(pid, SIGKILL);
        }
        DimenticaServer();
    }

    static std::string Server() {
        return std::filesystem::path(WINE).parent_path() / "wineserver64";
    }

    // When a process started, in clock ticks since boot, from its
    // /proc/PID/stat (0 when that cannot be read).
    static unsigned long long Avvio(const std::string& stato) {
        const std::size_t fine = stato.rfind(')');
        if (fine == std::string::npos) return 0;
        std::istringstream campi(stato.substr(fine + 2));
        std::string campo;
        // The fields after the name start at the third, the state; the start is the 22nd.
        for (int i = 3; i < 22 && campi >> campo; ++i) {
        }
        unsigned long long avvio = 0;
        campi >> avvio;
        return avvio;
    }

    // The processes still running (not only waiting to be reaped) with this
    // test's prefix in their environment, started since its server was.
    std::vector<pid_t> ProcessiDelPrefisso() const {
        std::vector<pid_t> pid;
        const std::string nul(1, '\0'), voce = nul + "WINEPREFIX=" + PREFISSO + nul;
        std::error_code e;
        for (const auto& d : std::filesystem::directory_iterator("/proc", e)) {
            const std::string nome = d.path().filename();
            if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string ambiente = LeggiFile(d.path() / "environ").value_or("");
            const std::string stato = LeggiFile(d.path() / "stat").value_or("");
            const std::size_t fine = stato.rfind(')');
            const bool zombie = fine == std::string::npos || stato.compare(fine, 4, ") Z ") == 0;
            if (!zombie && Avvio(stato) >= avvio_server_ &&
                (nul + ambiente).find(voce) != std::string::npos) {
                pid.push_back(static_cast<pid_t>(std::stol(nome)));
            }
        }
        return pid;
    }

    // Debian's Wine keeps the server's socket in a folder of TMPDIR that the
    // prefix's file "wineserver" names, and leaves both behind: both go.
    static void DimenticaServer() {
        const std::string file = PREFISSO + "/wineserver";
        const std::string nome = LeggiFile(file).value_or("");
        if (nome.rfind("wine-", 0) == 0 && nome.find('/') == std::string::npos) {
            std::error_code e;
            std::filesystem::remove_all(std::filesystem::temp_directory_path(e) / nome, e);
        }
        std::remove(file.c_str());
    }

  private:
    pid_t server_ = -1;
    unsigned long long avvio_server_ = 0;
};

const auto* const ambiente = ::testing::AddGlobalTestEnvironment(new AmbienteWine);

// A text as the console shows it: tabs every 8 columns, no blanks at the end.
std::string Sullo(std::string_view testo) {
    std::string riga;
    std::size_t colonna = 0;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        const char c = testo[i];
        if (c == '\t') {
            do riga += ' ';
            while (++colonna % 8 != 0);
            continue;
        }
        riga += c;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++colonna;
    }
    riga.erase(riga.find_last_not_of(' ') + 1);
    return riga;
}

// The program in a console of Wine's, on a pseudo-terminal of its own.
class Console {
  public:
    explicit Console(const std::string& cartella, bool isig = true)
        : t_(cartella, Terminale::Avvio{{WINE, ESEGUIBILE},
                                        {{"LANG", "C.UTF-8"},
                                         {"LC_ALL", "C.UTF-8"},
                                         {"TERM", "xterm"},
                                         {"WINEPREFIX", PREFISSO},
                                         {"WINEDEBUG", "-all"},
                                         {"WINEDLLOVERRIDES", "mscoree,mshtml="}},
                                        isig,
                                        RIGHE,
                                        COLONNE}),
          s_(RIGHE, COLONNE) {
        // Keys typed before the console has taken the terminal are lost.
        EXPECT_TRUE(
            t_.AttendiChe([&] { return (t_.Modo().c_lflag & (ICANON | ECHO)) == 0; }, 30000))
            << "the console never put the terminal into raw mode";
    }

    // Waits until the screen's last line is `testo` (a prompt, the cursor at its end).
    bool AllaRiga(std::string_view testo, int ms = 10000) {
        return Quando([&] { return UltimaRiga() == Sullo(testo); }, ms);
    }
    bool Quando(const std::function<bool()>& vero, int ms = 10000) {
        return t_.AttendiChe(
            [&] {
                s_.Aggiorna(t_.Uscita());
                return vero();
            },
            ms);
    }
    bool Mostra(std::string_view testo) const { return s_.Contiene(Sullo(testo)); }
    std::string UltimaRiga() const {
        std::string testo = s_.Testo();
        if (!testo.empty()) testo.pop_back();
        return testo.substr(testo.rfind('\n') + 1);
    }
    std::string Testo() const { return s_.Testo(); }
    void Tasti(std::string_view tasti) { t_.Scrivi(tasti); }
    // The exit status of the program, as a Linux parent of Wine sees it.
    int Fine() {
        const int stato = t_.Fine(15000);
        return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
    }

  private:
    Terminale t_;
    Schermo s_;
};

const std::string MENU_FINE = "\tScelta: ";
const std::string PAUSA = "\tPremere un tasto per continuare...";
const std::string R100 = "100|Rossi|Mario|1000.00|6";
const std::string R200 = "200|Bianchi|Anna|1200.00|9";
const std::string R300 = "300|Verdi|Paola|900.00|8";
// A register as the Windows program writes it.
const std::string TRE = R100 + "\r\n" + R200 + "\r\n" + R300;

// Leaves the program from the menu: 0, then the pause's key.
void Esci(Console& c) {
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    c.Tasti("0\r");
    ASSERT_TRUE(c.AllaRiga(PAUSA)) << c.Testo();
    EXPECT_TRUE(c.Mostra("\tBye bye......."));
    c.Tasti("x");
    EXPECT_EQ(c.Fine(), 0);
}

// The codes of the display blocks on the screen, top to bottom.
std::vector<int> CodiciMostrati(const std::string& schermo) {
    std::vector<int> codici;
    const std::string etichetta = Sullo("\tCodice:\t\t");
    for (std::size_t i = schermo.find(etichetta); i != std::string::npos;
         i = schermo.find(etichetta, i + 1)) {
        codici.push_back(std::stoi(schermo.substr(i + etichetta.size())));
    }
    return codici;
}

TEST(ConsoleWine, TheMenuThenAViewOfACodeThenBye) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", TRE);
    Console c(cartella.Percorso());
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    EXPECT_TRUE(c.Mostra("\t*  GESTIONE DIPENDENTI AZIENDA CON FILE SEQUENZIALE    *"));
    c.Tasti("4\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Codice dipendente da visualizzare: ")) << c.Testo();
    c.Tasti("200\r");
    ASSERT_TRUE(c.AllaRiga(PAUSA)) << c.Testo();
    for (const char* riga :
         {"\tTROVATO Dipendente con codice 200", "\tCodice:\t\t200", "\tCognome:\tBianchi",
          "\tNome:\t\tAnna", "\tStipendio:\t1200.00", "\tLivello:\t9"}) {
        EXPECT_TRUE(c.Mostra(riga)) << riga << "\n" << c.Testo();
    }
    c.Tasti("x");
    Esci(c);
    EXPECT_EQ(LeggiFile("dipendenti.txt"), TRE);
}

TEST(ConsoleWine, AnInsertTypedKeyByKeyLandsAtItsPlace) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", TRE);
    Console c(cartella.Percorso());
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    c.Tasti("1\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Codice nuovo dipendente: ")) << c.Testo();
    const std::pair<const char*, const char*> campi[] = {{"150\r", "\tInserisci Cognome: "},
                                                         {"Neri\r", "\tInserisci Nome: "},
                                                         {"Luca\r", "\tInserisci Stipendio: "},
                                                         {"950\r", "\tInserisci Livello: "},
                                                         {"7\r", PAUSA.c_str()}};
    for (const auto& [tasti, poi] : campi) {
        // One key at a time, as a person types.
        for (const char* k = tasti; *k != '\0'; ++k) c.Tasti(std::string(1, *k));
        ASSERT_TRUE(c.AllaRiga(poi)) << poi << "\n" << c.Testo();
    }
    EXPECT_TRUE(c.Mostra("\tINSERITO Dipendente con codice 150"));
    c.Tasti("x");
    Esci(c);
    EXPECT_EQ(LeggiFile("dipendenti.txt"),
              R100 + "\r\n150|Neri|Luca|950.00|7\r\n" + R200 + "\r\n" + R300);
}

TEST(ConsoleWine, AccentedNamesTypedAndStoredAsUtf8AndShownBack) {
    CartellaTemporanea cartella;
    // A register written on Linux, with an accented name of its own.
    ScriviFile("dipendenti.txt", R100 + "\n300|Citt\xC3\xA0|Jos\xC3\xA9|900.00|8");
    Console c(cartella.Percorso());
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    c.Tasti("1\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Codice nuovo dipendente: ")) << c.Testo();
    c.Tasti("150\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Cognome: ")) << c.Testo();
    c.Tasti("Niccol\xC3\xB2\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Nome: ")) << c.Testo();
    c.Tasti("\xC3\x80lvaro\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Stipendio: ")) << c.Testo();
    c.Tasti("950\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Livello: ")) << c.Testo();
    c.Tasti("7\r");
    ASSERT_TRUE(c.AllaRiga(PAUSA)) << c.Testo();
    EXPECT_EQ(
        LeggiFile("dipendenti.txt"),
        R100 +
            "\n150|Niccol\xC3\xB2|\xC3\x80lvaro|950.00|7\n300|Citt\xC3\xA0|Jos\xC3\xA9|900.00|8");
    for (const char* codice : {"150\r", "300\r"}) {
        c.Tasti("x");
        ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
        c.Tasti("4\r");
        ASSERT_TRUE(c.AllaRiga("\tInserisci Codice dipendente da visualizzare: ")) << c.Testo();
        c.Tasti(codice);
        ASSERT_TRUE(c.AllaRiga(PAUSA)) << c.Testo();
    }
    EXPECT_TRUE(c.Mostra("\tCognome:\tCitt\xC3\xA0")) << c.Testo();
    EXPECT_TRUE(c.Mostra("\tNome:\t\tJos\xC3\xA9")) << c.Testo();
    c.Tasti("x");
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    c.Tasti("4\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Codice dipendente da visualizzare: ")) << c.Testo();
    c.Tasti("150\r");
    ASSERT_TRUE(c.AllaRiga(PAUSA)) << c.Testo();
    EXPECT_TRUE(c.Mostra("\tCognome:\tNiccol\xC3\xB2")) << c.Testo();
    EXPECT_TRUE(c.Mostra("\tNome:\t\t\xC3\x80lvaro")) << c.Testo();
    c.Tasti("x");
    Esci(c);
}

TEST(ConsoleWine, AListingOfNineRecordsGoesFourToAScreenEachWaitingForAKey) {
    CartellaTemporanea cartella;
    std::string registro;
    for (int i = 1; i <= 9; ++i) {
        registro +=
            (i > 1 ? "\r\n" : "") + std::to_string(i) + "|C" + std::to_string(i) + "|N|1000.00|6";
    }
    ScriviFile("dipendenti.txt", registro);
    Console c(cartella.Percorso());
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    c.Tasti("5\r");
    ASSERT_TRUE(c.AllaRiga("\tPremere un tasto per visualizzare i dipendenti in azienda..."))
        << c.Testo();
    const std::string ALTRI =
        "\tElenco dipendenti non terminato: premere un tasto per continuare...";
    std::vector<int> visti;
    for (const std::vector<int>& pagina : {std::vector<int>{1, 2, 3, 4}, {5, 6, 7, 8}}) {
        c.Tasti("x");
        ASSERT_TRUE(c.Quando([&] {
            return c.UltimaRiga() == Sullo(ALTRI) && CodiciMostrati(c.Testo()) == pagina;
        })) << c.Testo();
        visti.insert(visti.end(), pagina.begin(), pagina.end());
    }
    c.Tasti("x");
    ASSERT_TRUE(c.AllaRiga(PAUSA)) << c.Testo();
    EXPECT_EQ(CodiciMostrati(c.Testo()), std::vector<int>{9}) << c.Testo();
    EXPECT_TRUE(c.Mostra("\t********** FINE DIPENDENTI IN AZIENDA *******************"));
    c.Tasti("x");
    Esci(c);
}

// Ctrl-C, which the terminal turns into a signal and Wine into the console's
// Ctrl-C event: the program ends with STATUS_CONTROL_C_EXIT (0xC000013A,
// which a Linux parent of Wine sees as 58), the register as it was.
TEST(ConsoleWine, CtrlCAtTheMenuAndAtAFieldPromptEndsWithTheConsolesStatus) {
    for (const bool a_un_campo : {false, true}) {
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", TRE);
        Console c(cartella.Percorso());
        ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
        if (a_un_campo) {
            c.Tasti("1\r");
            ASSERT_TRUE(c.AllaRiga("\tInserisci Codice nuovo dipendente: ")) << c.Testo();
            c.Tasti("150\r");
            ASSERT_TRUE(c.AllaRiga("\tInserisci Cognome: ")) << c.Testo();
            ASSERT_TRUE(Esiste("dipendenti_appo.txt"));
        }
        c.Tasti("\x03");
        EXPECT_EQ(c.Fine(), 58) << (a_un_campo ? "at a field prompt" : "at the menu");
        EXPECT_EQ(LeggiFile("dipendenti.txt"), TRE);
        EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
    }
}

// ^Z then Enter ends a console's input (the terminal's own ^Z turned off, so
// that it reaches the console): at the menu the program ends with 0, at a
// field prompt the operation is abandoned and the status is 1.
TEST(ConsoleWine, CtrlZThenEnterEndsTheInput) {
    {
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", TRE);
        Console c(cartella.Percorso(), false);
        ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
        c.Tasti("\x1a\r");
        EXPECT_EQ(c.Fine(), 0);
    }
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", TRE);
    Console c(cartella.Percorso(), false);
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    c.Tasti("2\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Codice dipendente da aggiornare: ")) << c.Testo();
    c.Tasti("200\r");
    ASSERT_TRUE(c.AllaRiga("\tInserisci Cognome: ")) << c.Testo();
    c.Tasti("\x1a\r");
    ASSERT_TRUE(c.Quando([&] {
        return c.Mostra("\tERRORE: Input terminato, operazione annullata");
    })) << c.Testo();
    EXPECT_EQ(c.Fine(), 1);
    EXPECT_EQ(LeggiFile("dipendenti.txt"), TRE);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// The menu clears the screen: an operation's output stays until the pause's
// key and no longer; and that key is not read again as the next choice.
TEST(ConsoleWine, TheScreenIsClearedBeforeEachMenuAndThePausesKeyIsNoChoice) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", TRE);
    Console c(cartella.Percorso());
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    c.Tasti("7\r");
    ASSERT_TRUE(c.AllaRiga(PAUSA)) << c.Testo();
    EXPECT_TRUE(c.Mostra("\tERRORE: Scelta non ammessa!!!"));
    // The pause's key is a digit that would start a view.
    c.Tasti("4");
    ASSERT_TRUE(c.AllaRiga(MENU_FINE)) << c.Testo();
    EXPECT_FALSE(c.Mostra("\tERRORE: Scelta non ammessa!!!")) << c.Testo();
    EXPECT_FALSE(c.Mostra(PAUSA)) << c.Testo();
    // Nothing else comes: the program waits for a choice.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c.Quando([] { return true; });
    EXPECT_EQ(c.UltimaRiga(), Sullo(MENU_FINE)) << c.Testo();
    EXPECT_FALSE(c.Mostra("VISUALIZZA")) << c.Testo();
    Esci(c);
}

}  // namespace
