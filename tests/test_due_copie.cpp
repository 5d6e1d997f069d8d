// Two copies of the program at work on one register at the same time, as two
// desks on a shared folder or a script beside a person at the menu: one
// changes the register at a time, the other waits (and says so), nothing is
// lost, and every success message is true.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "coppie.hpp"
#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;
using Orologio = std::chrono::steady_clock;

using namespace coppie;

class CoppiaTest : public ::testing::TestWithParam<Coppia> {};

#ifdef _WIN32
constexpr int GIRI = 10;
#else
constexpr int GIRI = 40;
#endif

TEST_P(CoppiaTest, BothChangesLandWhateverTheTiming) {
    const Coppia& c = GetParam();
    CartellaTemporanea cartella;
    int attese = 0;
    for (int giro = 0; giro < GIRI; ++giro) {
        ScriviFile("dipendenti.txt", c.prima);
        // Both started first, then given their scripts at the same moment.
        Processo a(cartella.Percorso());
        Processo b(cartella.Percorso());
        a.Scrivi(c.input_a);
        b.Scrivi(c.input_b);
        const Esecuzione ea = a.Fine();
        const Esecuzione eb = b.Fine();
        EXPECT_EQ(LeggiFile("dipendenti.txt"), c.dopo) << "round " << giro;
        EXPECT_NE(ea.uscita.find(Uscita(c.successo_a)), std::string::npos) << ea.uscita;
        EXPECT_NE(eb.uscita.find(Uscita(c.successo_b)), std::string::npos) << eb.uscita;
        EXPECT_EQ(ea.uscita.find("ERRORE"), std::string::npos) << ea.uscita;
        EXPECT_EQ(eb.uscita.find("ERRORE"), std::string::npos) << eb.uscita;
        EXPECT_EQ(ea.stato, 0);
        EXPECT_EQ(eb.stato, 0);
        EXPECT_FALSE(Esiste("dipendenti_appo.txt")) << "round " << giro;
        attese += ea.uscita.find(Uscita(ATTESA)) != std::string::npos;
        attese += eb.uscita.find(Uscita(ATTESA)) != std::string::npos;
        if (HasFailure()) break;
    }
    std::cout << "[ figures  ] " << c.nome << ": " << GIRI << " rounds, waiting text shown "
              << attese << " times\n";
}

INSTANTIATE_TEST_SUITE_P(DueCopie, CoppiaTest, ::testing::ValuesIn(Coppie()),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- a copy that holds the lock for a while ----

// A copy at the surname prompt of an insert of 150: it holds the lock.
struct Detentore {
    explicit Detentore(const std::string& cartella) : p(cartella) {
        p.Scrivi("1\n150\n");
        EXPECT_TRUE(p.Attendi("\tInserisci Cognome: ")) << p.Uscita();
    }
    Processo p;
};

const std::string RESTO_150 = "Neri\nLuca\n950\n7\nx\n0\nx\n";

// A second copy, inserting 250, that has said it is waiting for the holder.
struct InAttesa {
    explicit InAttesa(const std::string& cartella) : p(cartella) {
        p.Scrivi(Inserimento("250", "Verdi\nPaola\n900\n8\n"));
        EXPECT_TRUE(p.Attendi(Uscita(ATTESA), 3000)) << p.Uscita();
    }
    Processo p;
};

TEST(Detentore, ASecondCopyWaitsAtAFieldPromptThenBothChangesLand) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", Registro({R100, R200}));
    Detentore a(cartella.Percorso());
    InAttesa attesa(cartella.Percorso());
    Processo& b = attesa.p;
    // A view never waits: it reads the whole register as it is.
    const Esecuzione vista = Esegui(cartella.Percorso(), "4\n200\nx\n0\nx\n");
    EXPECT_NE(vista.uscita.find(Uscita(TrovatoPerVedere(200))), std::string::npos);
    a.p.Scrivi(RESTO_150);
    const Esecuzione ea = a.p.Fine();
    const Esecuzione eb = b.Fine();
    EXPECT_NE(ea.uscita.find(Uscita(Inserito(150))), std::string::npos) << ea.uscita;
    EXPECT_NE(eb.uscita.find(Uscita(INS + ATTESA + CAMPI + Inserito(250))), std::string::npos)
        << eb.uscita;
    EXPECT_EQ(LeggiFile("dipendenti.txt"), Registro({R100, R150, R200, R250}));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// ---- another program that writes the register meanwhile ----

// An editor or a sync tool writes its own register while a change waits at a
// field prompt, by putting a new file in its place or by rewriting it (even
// to the same size, its modification time put back, which only its change
// time tells): the change then replaces nothing, says so, and the other
// program's bytes stay.
enum class Scrittura { Sostituito, Riscritto, RiscrittoUgualeMisura };

struct CasoRiscritto {
    const char* nome;
    std::string input;   // up to the surname prompt
    std::string finora;  // what is shown by then, after the menu
    Scrittura come;
};

// The change time of a file, in the system's own units.
long long Cambiato(const char* percorso) {
#ifdef _WIN32
    const HANDLE h = CreateFileA(percorso, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILE_BASIC_INFO info{};
    const bool letto = h != INVALID_HANDLE_VALUE &&
                       GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_TRUE(letto) << percorso;
    return info.ChangeTime.QuadPart;
#else
    struct stat st {};
    EXPECT_EQ(stat(percorso, &st), 0) << percorso;
    return static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
}

// Waits until a file written now gets a later change time than `percorso`
// has: the file system's clock has moved on.
void AttendiUnCambioPiuTardi(const char* percorso) {
    const long long prima = Cambiato(percorso);
    do {
        ScriviFile("orologio.txt", "x");
    } while (Cambiato("orologio.txt") <= prima);
    std::filesystem::remove("orologio.txt");
}

void PrintTo(const CasoRiscritto& c, std::ostream* os) {
    *os << c.nome;
}

class RiscrittoTest : public ::testing::TestWithParam<CasoRiscritto> {};

TEST_P(RiscrittoTest, TheOtherProgramsRegisterStaysAndTheChangeIsRefused) {
    const CasoRiscritto& c = GetParam();
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", Registro({R100, R200}));
    Processo p(cartella.Percorso());
    p.Scrivi(c.input);
    ASSERT_TRUE(p.Attendi("\tInserisci Cognome: ")) << p.Uscita();
    std::string altro = Registro({R100, R200, R300});
    if (c.come == Scrittura::Sostituito) {
        ScriviFile("nuovo.txt", altro);
        std::error_code err;
        std::filesystem::rename("nuovo.txt", "dipendenti.txt", err);
#ifdef _WIN32
        // Wine moves no file over one that another process holds open.
        if (err)
            GTEST_SKIP() << "the register cannot be replaced while it is open: " << err.message();
#endif
        ASSERT_FALSE(err) << err.message();
    } else if (c.come == Scrittura::Riscritto) {
        ScriviFile("dipendenti.txt", altro);
    } else {
        altro = Registro({R100, "200|Bianchi|Anna|1100.00|9"});
        ASSERT_EQ(altro.size(), LeggiFile("dipendenti.txt").value_or("").size());
        const auto modificato = std::filesystem::last_write_time("dipendenti.txt");
        AttendiUnCambioPiuTardi("dipendenti.txt");
        ScriviFile("dipendenti.txt", altro);
        std::filesystem::last_write_time("dipendenti.txt", modificato);
        ASSERT_EQ(std::filesystem::last_write_time("dipendenti.txt"), modificato);
    }
    p.Scrivi("Neri\nLuca\n950\n7\nx\n0\nx\n");
    const Esecuzione e = p.Fine();
    EXPECT_EQ(e.uscita, Uscita(MENU + c.finora + CAMPI +
                               "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' stato "
                               "riscritto da un altro programma durante l'operazione\n"
                               "\tLa modifica non e' stata eseguita: il file resta come l'ha "
                               "lasciato l'altro programma\n" +
                               PAUSA + MENU + BYE + PAUSA));
    EXPECT_EQ(e.stato, 2);
    EXPECT_NE(e.errori.find("e' stato riscritto da un altro programma"), std::string::npos)
        << e.errori;
    EXPECT_EQ(LeggiFile("dipendenti.txt"), altro);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    AltroProgramma, RiscrittoTest,
    ::testing::Values(
        CasoRiscritto{"insert_a_new_file_put_in_place", "1\n150\n", INS, Scrittura::Sostituito},
        CasoRiscritto{"insert_the_file_rewritten", "1\n150\n", INS, Scrittura::Riscritto},
        CasoRiscritto{"insert_the_file_rewritten_to_its_size_and_time", "1\n150\n", INS,
                      Scrittura::RiscrittoUgualeMisura},
        CasoRiscritto{"update_a_new_file_put_in_place", "2\n200\n",
                      AGG + TrovatoPerAggiornare(200), Scrittura::Sostituito},
        CasoRiscritto{"update_the_file_rewritten", "2\n200\n", AGG + TrovatoPerAggiornare(200),
                      Scrittura::Riscritto},
        CasoRiscritto{"update_the_file_rewritten_to_its_size_and_time", "2\n200\n",
                      AGG + TrovatoPerAggiornare(200), Scrittura::RiscrittoUgualeMisura}),
    [](const auto& info) { return std::string(info.param.nome); });

#ifdef _WIN32
TEST(Detentore, AHolderEndedByTerminateProcessBlocksNobody) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", Registro({R100, R200}));
    Detentore a(cartella.Percorso());
    InAttesa attesa(cartella.Percorso());
    Processo& b = attesa.p;
    a.p.Termina();
    const Esecuzione eb = b.Fine();
    EXPECT_NE(eb.uscita.find(Uscita(Inserito(250))), std::string::npos) << eb.uscita;
    EXPECT_EQ(LeggiFile("dipendenti.txt"), Registro({R100, R200, R250}));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}
#else
TEST(Detentore, AStoppedHolderMakesTheOtherCopyGiveUpAfterItsBound) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", Registro({R100, R200}));
    Detentore a(cartella.Percorso());
    a.p.Segnale(SIGSTOP);
    const auto inizio = Orologio::now();
    const Esecuzione eb = Esegui(cartella.Percorso(), "1\n250\nx\n0\nx\n");
    const auto secondi =
        std::chrono::duration_cast<std::chrono::milliseconds>(Orologio::now() - inizio).count() /
        1000.0;
    EXPECT_EQ(eb.uscita, MENU + INS + ATTESA + IN_USO + INTATTO + PAUSA + MENU + BYE + PAUSA);
    EXPECT_GE(secondi, 9.5);
    EXPECT_LE(secondi, 20.0);
    std::cout << "[ figures  ] gave up after " << secondi << " s\n";
    a.p.Segnale(SIGCONT);
    a.p.Scrivi(RESTO_150);
    const Esecuzione ea = a.p.Fine();
    EXPECT_NE(ea.uscita.find(Inserito(150)), std::string::npos) << ea.uscita;
    EXPECT_EQ(LeggiFile("dipendenti.txt"), Registro({R100, R150, R200}));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

TEST(Detentore, AHolderKilledBlocksNobodyAndItsLeftoverGoes) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", Registro({R100, R200}));
    Detentore a(cartella.Percorso());
    InAttesa attesa(cartella.Percorso());
    Processo& b = attesa.p;
    a.p.Segnale(SIGKILL);
    EXPECT_EQ(a.p.Fine().segnale, SIGKILL);
    const Esecuzione eb = b.Fine();
    EXPECT_NE(eb.uscita.find(INS + ATTESA + CAMPI + Inserito(250)), std::string::npos) << eb.uscita;
    EXPECT_EQ(eb.stato, 0);
    EXPECT_EQ(LeggiFile("dipendenti.txt"), Registro({R100, R200, R250}));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// A change through a link into another folder makes its scratch file in
// that folder, beside the register, under its plain name; afterwards no other
// file is in either folder.
TEST(Collegamento, TheScratchFileLiesBesideTheFileTheLinkLeadsTo) {
    CartellaTemporanea cartella;
    namespace fs = std::filesystem;
    fs::create_directories("dati");
    fs::create_directories("ufficio");
    ScriviFile("dati/registro.txt", Registro({R100, R200}));
    ASSERT_EQ(symlink("../dati/registro.txt", "ufficio/dipendenti.txt"), 0);
    Processo p(cartella / "ufficio");
    p.Scrivi("1\n150\n");
    ASSERT_TRUE(p.Attendi("\tInserisci Cognome: ")) << p.Uscita();
    const auto nomi = [](const char* cartella_vista) {
        std::vector<std::string> n;
        for (const auto& v : fs::directory_iterator(cartella_vista)) {
            n.push_back(v.path().filename().string());
        }
        std::sort(n.begin(), n.end());
        return n;
    };
    EXPECT_EQ(nomi("dati"), (std::vector<std::string>{"dipendenti_appo.txt", "registro.txt"}));
    EXPECT_EQ(nomi("ufficio"), std::vector<std::string>{"dipendenti.txt"});
    p.Scrivi("Neri\nLuca\n950\n7\nx\n0\nx\n");
    EXPECT_EQ(p.Fine().stato, 0);
    EXPECT_EQ(nomi("dati"), std::vector<std::string>{"registro.txt"});
    EXPECT_EQ(nomi("ufficio"), std::vector<std::string>{"dipendenti.txt"});
    EXPECT_EQ(LeggiFile("dati/registro.txt"), Registro({R100, R150, R200}));
}

// Two folders, each with a link to one register elsewhere: the copies started
// there exclude each other, the links stay links, and the scratch file lies
// beside the register itself.
TEST(Collegamento, CopiesInTwoFoldersThroughLinksToOneRegisterExcludeEachOther) {
    CartellaTemporanea cartella;
    namespace fs = std::filesystem;
    fs::create_directories("dati");
    fs::create_directories("ufficio1");
    fs::create_directories("ufficio2");
    ScriviFile("dati/registro.txt", Registro({R100, R200}));
    ASSERT_EQ(symlink("../dati/registro.txt", "ufficio1/dipendenti.txt"), 0);
    ASSERT_EQ(symlink("../dati/registro.txt", "ufficio2/dipendenti.txt"), 0);
    for (int giro = 0; giro < 20; ++giro) {
        ScriviFile("dati/registro.txt", Registro({R100, R200}));
        Processo a(cartella / "ufficio1");
        Processo b(cartella / "ufficio2");
        a.Scrivi(Inserimento("150", "Neri\nLuca\n950\n7\n"));
        b.Scrivi(Inserimento("250", "Verdi\nPaola\n900\n8\n"));
        EXPECT_NE(a.Fine().uscita.find(Inserito(150)), std::string::npos);
        EXPECT_NE(b.Fine().uscita.find(Inserito(250)), std::string::npos);
        EXPECT_EQ(LeggiFile("dati/registro.txt"), Registro({R100, R150, R200, R250}));
        if (HasFailure()) break;
    }
    EXPECT_TRUE(fs::is_symlink("ufficio1/dipendenti.txt"));
    EXPECT_TRUE(fs::is_symlink("ufficio2/dipendenti.txt"));
    EXPECT_EQ(fs::read_symlink("ufficio1/dipendenti.txt"), "../dati/registro.txt");
    for (const char* cartella_vista : {"dati", "ufficio1", "ufficio2"}) {
        EXPECT_FALSE(Esiste(std::string(cartella_vista) + "/dipendenti_appo.txt"))
            << cartella_vista;
    }
}
#endif

}  // namespace
