// The register in a folder that several users share: a register this user may
// not read or write is not changed and no field is asked; a change keeps the
// register's mode and group (and, as root, its owner), or says that it could
// not keep the group. Then the signals that end the program: each removes the
// scratch file first. A run as another user needs root; without it those
// tests report themselves skipped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

const char* const REGISTRO = "dipendenti.txt";
const std::string DUE = Registro({"100|Rossi|Mario|1000.00|6", "200|Bianchi|Anna|1200.00|9"});
const std::string INSERISCI_150 = "1\n150\nNeri\nLuca\n950\n7\nx\n0\nx\n";
constexpr uid_t ALTRO = 65534;  // an ordinary user
constexpr gid_t GRUPPO = 4242;  // a group the register belongs to
const std::string LETTURA_NEGATA =
    "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non riuscita: Permission denied\n";
const std::string PROTETTO =
    "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' protetto da scrittura: Permission "
    "denied\n";

struct stat Stato(const char* percorso) {
    struct stat st {};
    EXPECT_EQ(stat(percorso, &st), 0);
    return st;
}

// Another user where root runs the tests, else this user with the register's
// rights taken away.
Opzioni ComeAltroUtente(const std::string& cartella, mode_t modo_registro) {
    Opzioni opz;
    if (geteuid() == 0) {
        opz.utente = ALTRO;
        EXPECT_EQ(chmod(cartella.c_str(), 0777), 0);
    }
    EXPECT_EQ(chmod(REGISTRO, modo_registro), 0);
    return opz;
}

TEST(Permessi, ARegisterThatCannotBeReadIsAReadFailureForEveryOperation) {
    CartellaTemporanea cartella;
    ScriviFile(REGISTRO, DUE);
    const Opzioni opz = ComeAltroUtente(cartella.Percorso(), 0);
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nx\n4\n100\nx\n0\nx\n", opz);
    EXPECT_EQ(e.uscita, MENU + INS + LETTURA_NEGATA + INTATTO + PAUSA + MENU + VIS +
                            LETTURA_NEGATA + PAUSA + MENU + BYE + PAUSA);
    chmod(REGISTRO, 0644);
    EXPECT_EQ(LeggiFile(REGISTRO), DUE);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

TEST(Permessi, AWriteProtectedRegisterIsNotChangedAndNoFieldIsAsked) {
    CartellaTemporanea cartella;
    ScriviFile(REGISTRO, DUE);
    const Opzioni opz = ComeAltroUtente(cartella.Percorso(), 0444);
    const Esecuzione e =
        Esegui(cartella.Percorso(), "1\n150\nx\n2\n100\nx\n3\n100\nx\n4\n100\nx\n0\nx\n", opz);
    const std::string rifiuto = PROTETTO + INTATTO + PAUSA + MENU;
    EXPECT_EQ(e.uscita, MENU + INS + rifiuto + AGG + rifiuto + CAN + rifiuto + VIS +
                            TrovatoPerVedere(100) + Blocco(100, "Rossi", "Mario", "1000.00", 6) +
                            PAUSA + MENU + BYE + PAUSA);
    EXPECT_EQ(LeggiFile(REGISTRO), DUE);
    EXPECT_EQ(Stato(REGISTRO).st_uid, geteuid());
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// The register DUE in a folder every user may write, with this owner, group and mode.
void RegistroCondiviso(const std::string& cartella, uid_t proprietario, gid_t gruppo, mode_t modo) {
    ScriviFile(REGISTRO, DUE);
    ASSERT_EQ(chown(REGISTRO, proprietario, gruppo), 0);
    ASSERT_EQ(chmod(REGISTRO, modo), 0);
    ASSERT_EQ(chmod(cartella.c_str(), 0777), 0);
}

TEST(Permessi, AGroupMembersChangeKeepsTheRegistersGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a member of another group";
    CartellaTemporanea cartella;
    RegistroCondiviso(cartella.Percorso(), 0, GRUPPO, 0664);
    Opzioni opz;
    opz.utente = ALTRO;
    opz.altri_gruppi = {GRUPPO};
    const Esecuzione e = Esegui(cartella.Percorso(), INSERISCI_150, opz);
    EXPECT_NE(e.uscita.find(INS + CAMPI + Inserito(150)), std::string::npos) << e.uscita;
    EXPECT_EQ(e.uscita.find("WARNING"), std::string::npos) << e.uscita;
    const struct stat st = Stato(REGISTRO);
    EXPECT_EQ(st.st_gid, GRUPPO);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST(Permessi, AGroupThatCannotBeKeptIsToldAndTheChangeStands) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user outside the group";
    CartellaTemporanea cartella;
    RegistroCondiviso(cartella.Percorso(), 0, GRUPPO, 0666);
    Opzioni opz;
    opz.utente = ALTRO;
    const Esecuzione e = Esegui(cartella.Percorso(), INSERISCI_150, opz);
    EXPECT_NE(e.uscita.find(INS + CAMPI +
                            "\tWARNING: Modifica eseguita, ma il gruppo del file dei dipendenti "
                            "non e' stato mantenuto: Operation not permitted\n" +
                            Inserito(150)),
              std::string::npos)
        << e.uscita;
    EXPECT_EQ(Stato(REGISTRO).st_mode & 07777, 0666u);
    EXPECT_NE(LeggiFile(REGISTRO), DUE);
}

TEST(Permessi, RootKeepsTheOwnerGroupAndModeOfAnotherUsersRegister) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    CartellaTemporanea cartella;
    ScriviFile(REGISTRO, DUE);
    ASSERT_EQ(chown(REGISTRO, ALTRO, GRUPPO), 0);
    ASSERT_EQ(chmod(REGISTRO, 0640), 0);
    const Esecuzione e = Esegui(cartella.Percorso(), INSERISCI_150);
    EXPECT_NE(e.uscita.find(Inserito(150)), std::string::npos) << e.uscita;
    const struct stat st = Stato(REGISTRO);
    EXPECT_EQ(st.st_uid, ALTRO);
    EXPECT_EQ(st.st_gid, GRUPPO);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The holder's scratch file keeps the holder's group (it is not in the
// register's), so the other user, a member of that group, cannot even read
// it: it must still wait for the holder, never take the file for a leftover.
TEST(Permessi, AScratchFileTheOtherUserCannotReadIsStillAHeldLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run two users";
    CartellaTemporanea cartella;
    RegistroCondiviso(cartella.Percorso(), ALTRO, GRUPPO, 0660);
    Opzioni come_a;
    come_a.utente = ALTRO;
    Opzioni come_b;
    come_b.utente = ALTRO - 1;
    come_b.altri_gruppi = {GRUPPO};
    Processo a(cartella.Percorso(), come_a);
    a.Scrivi("1\n150\n");
    ASSERT_TRUE(a.Attendi("\tInserisci Cognome: ")) << a.Uscita();
    Processo b(cartella.Percorso(), come_b);
    b.Scrivi("1\n250\nVerdi\nPaola\n900\n8\nx\n0\nx\n");
    ASSERT_TRUE(b.Attendi(ATTESA, 3000)) << b.Uscita();
    a.Scrivi("Neri\nLuca\n950\n7\nx\n0\nx\n");
    const Esecuzione ea = a.Fine();
    const Esecuzione eb = b.Fine();
    // The holder's change stands, and it was told that the group went; the
    // register is now of the holder's group, which the other user is not in.
    EXPECT_NE(ea.uscita.find("non e' stato mantenuto: Operation not permitted\n" + Inserito(150)),
              std::string::npos)
        << ea.uscita;
    EXPECT_NE(eb.uscita.find(ATTESA + LETTURA_NEGATA + INTATTO), std::string::npos) << eb.uscita;
    EXPECT_EQ(LeggiFile(REGISTRO), Registro({"100|Rossi|Mario|1000.00|6", "150|Neri|Luca|950.00|7",
                                             "200|Bianchi|Anna|1200.00|9"}));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// ---- signals ----

class SegnaleCheTerminaTest : public ::testing::TestWithParam<int> {};

TEST_P(SegnaleCheTerminaTest, RemovesTheScratchFileThenEndsByThatSignal) {
    CartellaTemporanea cartella;
    ScriviFile(REGISTRO, DUE);
    Processo p(cartella.Percorso());
    p.Scrivi("1\n150\nNeri\n");
    ASSERT_TRUE(p.Attendi("\tInserisci Nome: ")) << p.Uscita();
    ASSERT_TRUE(Esiste("dipendenti_appo.txt"));
    p.Segnale(GetParam());
    const Esecuzione e = p.Fine();
    EXPECT_EQ(e.segnale, GetParam());
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
    EXPECT_EQ(LeggiFile(REGISTRO), DUE);
}

INSTANTIATE_TEST_SUITE_P(Segnali, SegnaleCheTerminaTest,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                           SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,
                                           SIGPWR),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
