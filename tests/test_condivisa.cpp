// A register shared between machines: two desks on a real distributed file
// system (a GlusterFS volume mounted twice, set up by volume-condiviso.sh,
// which gives the mounts in CONDIVISA_A and CONDIVISA_B and the brick in
// CONDIVISA_BRICK). Pairs of changes started together on the two mounts, for
// many rounds: every change lands, every success printed is true, every view
// of the register (the brick, both mounts) holds the same bytes, no scratch
// file is left. Then a holder at a field prompt, killed, cut off from the
// volume, and a brick that restarts under a change.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "coppie.hpp"
#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;
using Orologio = std::chrono::steady_clock;

using namespace coppie;

std::string Ambiente(const char* nome) {
    const char* valore = std::getenv(nome);
    return valore != nullptr ? valore : "";
}

struct Volume {
    std::string a = Ambiente("CONDIVISA_A");
    std::string b = Ambiente("CONDIVISA_B");
    std::string brick = Ambiente("CONDIVISA_BRICK");
    std::string script = Ambiente("CONDIVISA_SCRIPT");

    bool Pronto() const { return !a.empty() && !b.empty() && !brick.empty() && !script.empty(); }
    // One of the set-up script's subcommands: uccidi-brick, avvia-brick, ...
    bool Comando(const std::string& comando) const {
        return std::system(("bash '" + script + "' " + comando).c_str()) == 0;
    }
};

const Volume& V() {
    static const Volume v;
    return v;
}

#define VOLUME_PRONTO()                                                                 \
    do {                                                                                \
        if (!V().Pronto()) SALTA_FUORI_DA_CI("run through volume-condiviso.sh esegui"); \
    } while (0)

// The register as every view gives it: the same bytes, or a failure.
void StessoRegistroOvunque(const std::string& atteso, const std::string& dove) {
    EXPECT_EQ(LeggiFile(V().brick + "/dipendenti.txt"), atteso) << "brick, " << dove;
    EXPECT_EQ(LeggiFile(V().a + "/dipendenti.txt"), atteso) << "mount a, " << dove;
    EXPECT_EQ(LeggiFile(V().b + "/dipendenti.txt"), atteso) << "mount b, " << dove;
    for (const std::string& cartella : {V().brick, V().a, V().b}) {
        EXPECT_FALSE(Esiste(cartella + "/dipendenti_appo.txt")) << cartella << ", " << dove;
    }
}

// The register a round starts from, put in place as the program does it (a
// new file renamed over the old one), once both mounts see it.
void RegistroIniziale(const std::string& contenuto) {
    ScriviFile(V().a + "/nuovo.txt", contenuto);
    std::filesystem::rename(V().a + "/nuovo.txt", V().a + "/dipendenti.txt");
    for (int i = 0; i < 300 && LeggiFile(V().b + "/dipendenti.txt") != contenuto; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(LeggiFile(V().b + "/dipendenti.txt"), contenuto);
}

double SecondiDa(Orologio::time_point inizio) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Orologio::now() - inizio).count() /
           1000.0;
}

// ---- pairs of changes, one on each mount ----

class CoppiaCondivisaTest : public ::testing::TestWithParam<Coppia> {};

int Giri() {
    const std::string giri = Ambiente("CONDIVISA_GIRI");
    return giri.empty() ? 60 : std::stoi(giri);
}

unsigned Seme() {
    const std::string seme = Ambiente("CONDIVISA_SEME");
    return seme.empty() ? 20261225u : static_cast<unsigned>(std::stoul(seme));
}

TEST_P(CoppiaCondivisaTest, BothChangesLandAndEverySuccessIsTrue) {
    VOLUME_PRONTO();
    const Coppia& c = GetParam();
    std::mt19937 caso(Seme());
    std::cout << "[ figures  ] " << c.nome << ": seed " << Seme() << " (CONDIVISA_SEME), " << Giri()
              << " rounds (CONDIVISA_GIRI)\n";
    int attese = 0, false_successi = 0, rifiuti = 0;
    // Every round, not only up to the first failure: to count what a set-up loses.
    const bool continua = !Ambiente("CONDIVISA_CONTINUA").empty();
    for (int giro = 0; giro < Giri(); ++giro) {
        RegistroIniziale(c.prima);
        // Both started first, then given their scripts: who goes first
        // alternates, now and then a few milliseconds apart.
        Processo a(V().a);
        Processo b(V().b);
        const bool prima_a = giro % 2 == 0;
        const int scarto_ms = std::uniform_int_distribution<int>(0, 3)(caso) == 0
                                  ? std::uniform_int_distribution<int>(1, 30)(caso)
                                  : 0;
        (prima_a ? a : b).Scrivi(prima_a ? c.input_a : c.input_b);
        std::this_thread::sleep_for(std::chrono::milliseconds(scarto_ms));
        (prima_a ? b : a).Scrivi(prima_a ? c.input_b : c.input_a);
        const Esecuzione ea = a.Fine();
        const Esecuzione eb = b.Fine();
        const std::optional<std::string> registro = LeggiFile(V().brick + "/dipendenti.txt");
        const bool vero_a = ea.uscita.find(c.successo_a) != std::string::npos;
        const bool vero_b = eb.uscita.find(c.successo_b) != std::string::npos;
        rifiuti += !vero_a + !vero_b;
        // A success is false when the register holds neither both changes
        // nor that one alone.
        false_successi += vero_a && registro != c.dopo && registro != c.solo_a;
        false_successi += vero_b && registro != c.dopo && registro != c.solo_b;
        const std::string dove = "round " + N(giro) + (prima_a ? ", a first" : ", b first") +
                                 " by " + N(scarto_ms) + " ms";
        EXPECT_TRUE(vero_a) << dove << "\n" << ea.uscita;
        EXPECT_TRUE(vero_b) << dove << "\n" << eb.uscita;
        EXPECT_EQ(ea.stato, 0) << dove << "\n" << ea.errori;
        EXPECT_EQ(eb.stato, 0) << dove << "\n" << eb.errori;
        StessoRegistroOvunque(c.dopo, dove);
        attese += ea.uscita.find(ATTESA) != std::string::npos;
        attese += eb.uscita.find(ATTESA) != std::string::npos;
        if (HasFailure() && !continua) break;
    }
    std::cout << "[ figures  ] " << c.nome << ": false successes " << false_successi
              << ", changes refused " << rifiuti << ", waiting text shown " << attese << "\n";
}

INSTANTIATE_TEST_SUITE_P(DueMacchine, CoppiaCondivisaTest, ::testing::ValuesIn(Coppie()),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- a holder on mount a, a copy waiting on mount b ----

// A copy on mount a at the surname prompt of an insert of 150: it holds the lock.
struct Detentore {
    Detentore() : p(V().a) {
        p.Scrivi("1\n150\n");
        EXPECT_TRUE(p.Attendi("\tInserisci Cognome: ")) << p.Uscita();
    }
    Processo p;
};

const std::string RESTO_150 = "Neri\nLuca\n950\n7\nx\n0\nx\n";
const std::string INSERIMENTO_250 = Inserimento("250", "Verdi\nPaola\n900\n8\n");

// A copy on mount b, inserting 250, that has said it is waiting for the holder.
struct InAttesa {
    InAttesa() : p(V().b) {
        p.Scrivi(INSERIMENTO_250);
        EXPECT_TRUE(p.Attendi(ATTESA, 3000)) << p.Uscita();
    }
    Processo p;
};

TEST(DetentoreCondiviso, ACopyOnTheOtherMountWaitsThenBothChangesLand) {
    VOLUME_PRONTO();
    RegistroIniziale(Registro({R100, R200}));
    Detentore a;
    InAttesa attesa;
    a.p.Scrivi(RESTO_150);
    const Esecuzione ea = a.p.Fine();
    const Esecuzione eb = attesa.p.Fine();
    EXPECT_NE(ea.uscita.find(Inserito(150)), std::string::npos) << ea.uscita;
    EXPECT_NE(eb.uscita.find(INS + ATTESA + CAMPI + Inserito(250)), std::string::npos) << eb.uscita;
    StessoRegistroOvunque(Registro({R100, R150, R200, R250}), "after both");
}

TEST(DetentoreCondiviso, AHolderKilledBlocksTheOtherMountNoLongerThanItsLock) {
    VOLUME_PRONTO();
    RegistroIniziale(Registro({R100, R200}));
    Detentore a;
    InAttesa attesa;
    const auto ucciso = Orologio::now();
    a.p.Segnale(SIGKILL);
    EXPECT_EQ(a.p.Fine().segnale, SIGKILL);
    EXPECT_TRUE(attesa.p.Attendi(Inserito(250), 15000)) << attesa.p.Uscita();
    std::cout << "[ figures  ] holder killed: the other mount's change landed after "
              << SecondiDa(ucciso) << " s\n";
    const Esecuzione eb = attesa.p.Fine();
    EXPECT_EQ(eb.stato, 0) << eb.uscita;
    StessoRegistroOvunque(Registro({R100, R200, R250}), "after the holder was killed");
}

TEST(DetentoreCondiviso, AHolderWhoseMountDiedBlocksTheOtherMountNoLongerThanItsLock) {
    VOLUME_PRONTO();
    RegistroIniziale(Registro({R100, R200}));
    Detentore a;
    InAttesa attesa;
    const auto ucciso = Orologio::now();
    ASSERT_TRUE(V().Comando("uccidi-client a"));
    EXPECT_TRUE(attesa.p.Attendi(Inserito(250), 15000)) << attesa.p.Uscita();
    std::cout << "[ figures  ] holder's mount killed: the other mount's change landed after "
              << SecondiDa(ucciso) << " s\n";
    const Esecuzione eb = attesa.p.Fine();
    EXPECT_EQ(eb.stato, 0) << eb.uscita;
    // The holder's desk is gone with its mount; the mount is made again.
    a.p.Segnale(SIGKILL);
    a.p.Fine();
    ASSERT_TRUE(V().Comando("monta a"));
    StessoRegistroOvunque(Registro({R100, R200, R250}), "after the holder's mount died");
}

// Each change either landed or said it failed; a success is true.
void NessunFalsoSuccesso(const Esecuzione& ea, const Esecuzione& eb, const std::string& dove) {
    const std::optional<std::string> registro = LeggiFile(V().brick + "/dipendenti.txt");
    ASSERT_TRUE(registro.has_value()) << dove;
    const bool con_150 = registro->find(R150) != std::string::npos;
    const bool con_250 = registro->find(R250) != std::string::npos;
    const bool vero_a = ea.uscita.find(Inserito(150)) != std::string::npos;
    const bool vero_b = eb.uscita.find(Inserito(250)) != std::string::npos;
    EXPECT_EQ(vero_a, con_150) << dove << "\n" << ea.uscita;
    EXPECT_EQ(vero_b, con_250) << dove << "\n" << eb.uscita;
    if (!vero_a) {
        EXPECT_NE(ea.uscita.find("\tERRORE: "), std::string::npos) << ea.uscita;
    }
    if (!vero_b) {
        EXPECT_NE(eb.uscita.find("\tERRORE: "), std::string::npos) << eb.uscita;
    }
    std::string atteso = R100;
    if (con_150) atteso += "\n" + R150;
    atteso += "\n" + R200;
    if (con_250) atteso += "\n" + R250;
    StessoRegistroOvunque(atteso, dove);
    std::cout << "[ figures  ] " << dove << ": the holder's change "
              << (vero_a ? "landed" : "was refused") << ", the other's "
              << (vero_b ? "landed" : "was refused") << "\n";
}

TEST(BrickCondiviso, ABrickRestartedUnderAChangeMakesNoSecondSuccessOnTheSameBase) {
    VOLUME_PRONTO();
    RegistroIniziale(Registro({R100, R200}));
    Detentore a;
    ASSERT_TRUE(V().Comando("uccidi-brick"));
    const auto fermo = Orologio::now();
    ASSERT_TRUE(V().Comando("avvia-brick"));
    std::cout << "[ figures  ] brick restarted and both mounts answering after " << SecondiDa(fermo)
              << " s\n";
    // A copy on mount b once the brick is back, then the holder's answers.
    Processo b(V().b);
    b.Scrivi(INSERIMENTO_250);
    const Esecuzione eb = b.Fine();
    a.p.Scrivi(RESTO_150);
    const Esecuzione ea = a.p.Fine();
    NessunFalsoSuccesso(ea, eb, "brick restarted");
}

TEST(BrickCondiviso, AnswersGivenWhileTheBrickIsDownAreRefusedAndNoScratchFileStays) {
    VOLUME_PRONTO();
    RegistroIniziale(Registro({R100, R200}));
    Detentore a;
    ASSERT_TRUE(V().Comando("uccidi-brick"));
    a.p.Scrivi(RESTO_150);
    // Back while the copy, which could not write its copy, still tries to
    // take its scratch file away.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(V().Comando("avvia-brick"));
    const Esecuzione ea = a.p.Fine();
    EXPECT_EQ(ea.uscita.find(Inserito(150)), std::string::npos) << ea.uscita;
    EXPECT_NE(ea.uscita.find(INTATTO), std::string::npos) << ea.uscita;
    EXPECT_EQ(ea.stato, 2);
    StessoRegistroOvunque(Registro({R100, R200}), "answers while the brick was down");
}

}  // namespace
