// The register in a folder that several users share: a register this user may
// not read or write is not changed and no field is asked; a change keeps the
// register's mode and group (and, as root, its owner), or says that it could
// not keep the group. Then the signals that end the program: each removes the
// scratch file first. A run as another user needs root; without it those
// tests report themselves skipped.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    EXPECT_EQ(e.uscita,
              MENU + INS + rifiuto + AGG + rifiuto + CAN + rifiuto + VIS + TrovatoPerVedere(100) +
                  BloccoMostrato(100, "Rossi", "Mario", "1000.00", 6) + PAUSA + MENU + BYE + PAUSA);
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
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to run as a member of another group");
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
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to run as a user outside the group");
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
    // The group bits go with the group: the changer's own group gains nothing.
    EXPECT_EQ(Stato(REGISTRO).st_mode & 07777, 0606u);
    EXPECT_NE(LeggiFile(REGISTRO), DUE);
}

// A register that runs as its owner (set-user-ID) or its group: changed by
// another user, the new file is that user's and must not run as them, nor
// with a group that is not the register's.
TEST(Permessi, AChangeByAnotherUserTakesAwayTheSetIdBits) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to run as another user");
    struct Caso {
        mode_t modo;
        bool nel_gruppo;
        mode_t dopo;
    };
    for (const Caso& c : {Caso{06775, true, 0775}, Caso{06777, false, 0707},
                          Caso{02666, false, 0606}, Caso{01666, true, 01666}}) {
        CartellaTemporanea cartella;
        RegistroCondiviso(cartella.Percorso(), 0, GRUPPO, c.modo);
        Opzioni opz;
        opz.utente = ALTRO;
        if (c.nel_gruppo) opz.altri_gruppi = {GRUPPO};
        const Esecuzione e = Esegui(cartella.Percorso(), INSERISCI_150, opz);
        EXPECT_NE(e.uscita.find(Inserito(150)), std::string::npos) << e.uscita;
        const struct stat st = Stato(REGISTRO);
        EXPECT_EQ(st.st_uid, ALTRO);
        EXPECT_EQ(st.st_mode & 07777, c.dopo) << std::oct << c.modo;
    }
}

TEST(Permessi, RootKeepsTheOwnerGroupAndModeOfAnotherUsersRegister) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root");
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
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to run two users");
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

// ---- the register's links ----

const std::string INSERISCI_150_E_FINE = "1\n150\nNeri\nLuca\n950\n7\nx\n0\nx\n";
const std::string AL_APPOGGIO =
    "\tERRORE: Il file dei dipendenti (dipendenti.txt) porta al file di appoggio "
    "(dipendenti_appo.txt)\n";
const std::string ESTRANEO =
    "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' un collegamento creato da un utente che "
    "non puo' modificare il file a cui porta\n";
const std::string CON_150 =
    Registro({"100|Rossi|Mario|1000.00|6", "150|Neri|Luca|950.00|7", "200|Bianchi|Anna|1200.00|9"});

// A folder below `base` whose path is longer than the system's limit,
// made a step at a time; the path.
std::string CartellaProfonda(const std::string& base) {
    std::string percorso = base;
    const std::string nome(200, 'd');
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    while (percorso.size() <= 4200 && fd >= 0) {
        mkdirat(fd, nome.c_str(), 0755);
        const int dentro = openat(fd, nome.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = dentro;
        percorso += "/" + nome;
    }
    if (fd >= 0) {
        const int file = openat(fd, "registro.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(file, DUE.data(), DUE.size()), static_cast<ssize_t>(DUE.size()));
        close(file);
        close(fd);
    }
    return percorso;
}

struct CasoCollegamento {
    const char* nome;
    bool root;  // runs as root, the links some other user's
    // Makes the register's folder (the working one) and what it leads to;
    // returns the file the register is, as the test then reads it.
    std::string (*prepara)(const std::string& cartella);
    std::string input;
    std::string uscita;                   // the transcript after the menu and the title
    std::optional<std::string> registro;  // the register's bytes afterwards
};

void PrintTo(const CasoCollegamento& c, std::ostream* os) {
    *os << c.nome;
}

class CollegamentoTest : public ::testing::TestWithParam<CasoCollegamento> {};

// The names in the folder of `file`, in order.
std::vector<std::string> Nomi(const std::string& file) {
    std::vector<std::string> nomi;
    std::error_code err;
    const auto cartella = std::filesystem::path(file).parent_path();
    for (const auto& voce : std::filesystem::directory_iterator(cartella, err)) {
        nomi.push_back(voce.path().filename().string());
    }
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

TEST_P(CollegamentoTest, TheRegisterAndTheTextsAfterwards) {
    const CasoCollegamento& c = GetParam();
    if (c.root && geteuid() != 0) SALTA_FUORI_DA_CI("needs root, with another user's links");
    CartellaTemporanea cartella;
    const std::string registro = c.prepara(cartella.Percorso());
    const std::vector<std::string> qui = Nomi(cartella / REGISTRO), la = Nomi(registro);
    const Esecuzione e = Esegui(cartella.Percorso(), c.input);
    EXPECT_EQ(e.uscita.substr(0, std::min(e.uscita.size(), MENU.size())), MENU);
    EXPECT_NE(e.uscita.find(c.uscita), std::string::npos) << e.uscita;
    EXPECT_EQ(LeggiFile(registro), c.registro);
    // The link is still a link, and no file came or went in either folder.
    struct stat st;
    EXPECT_EQ(lstat(REGISTRO, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Nomi(cartella / REGISTRO), qui);
    EXPECT_EQ(Nomi(registro), la);
}

// The register a link to a file named like the scratch file, in its own
// folder or in another.
std::string AlAppoggioQui(const std::string& c) {
    ScriviFile("dipendenti_appo.txt", DUE);
    symlink("dipendenti_appo.txt", REGISTRO);
    return c + "/dipendenti_appo.txt";
}

std::string AlAppoggioAltrove(const std::string& c) {
    mkdir("altrove", 0755);
    ScriviFile("altrove/dipendenti_appo.txt", DUE);
    symlink("altrove/dipendenti_appo.txt", REGISTRO);
    return c + "/altrove/dipendenti_appo.txt";
}

INSTANTIATE_TEST_SUITE_P(
    Collegamenti, CollegamentoTest,
    ::testing::Values(
        CasoCollegamento{"insert_onto_a_file_named_like_the_scratch", false, AlAppoggioQui,
                         INSERISCI_150_E_FINE, INS + AL_APPOGGIO + INTATTO + PAUSA, DUE},
        CasoCollegamento{"insert_onto_a_file_named_like_the_scratch_in_another_folder", false,
                         AlAppoggioAltrove, INSERISCI_150_E_FINE,
                         INS + AL_APPOGGIO + INTATTO + PAUSA, DUE},
        CasoCollegamento{"delete_onto_a_file_named_like_the_scratch", false, AlAppoggioAltrove,
                         "3\n100\nx\n0\nx\n", CAN + AL_APPOGGIO + INTATTO + PAUSA, DUE},
        CasoCollegamento{"insert_abandoned_onto_a_file_named_like_the_scratch", false,
                         AlAppoggioQui, "1\n150\nNeri\n", INS + AL_APPOGGIO + INTATTO + PAUSA, DUE},
        CasoCollegamento{"a_scratch_name_linked_to_the_register", false,
                         [](const std::string& c) {
                             ScriviFile("registro.txt", DUE);
                             symlink("registro.txt", REGISTRO);
                             symlink("registro.txt", "dipendenti_appo.txt");
                             return c + "/registro.txt";
                         },
                         INSERISCI_150_E_FINE, INS + AL_APPOGGIO + INTATTO + PAUSA, DUE},
        CasoCollegamento{"a_chain_of_links_is_followed_to_its_end", false,
                         [](const std::string& c) {
                             mkdir("a", 0755);
                             mkdir("b", 0755);
                             ScriviFile("b/registro.txt", DUE);
                             symlink("a/primo", REGISTRO);
                             symlink("../b/secondo", "a/primo");
                             symlink("registro.txt", "b/secondo");
                             return c + "/b/registro.txt";
                         },
                         INSERISCI_150_E_FINE, INS + CAMPI + Inserito(150) + PAUSA, CON_150},
        CasoCollegamento{"a_broken_link_is_a_missing_register", false,
                         [](const std::string& c) {
                             symlink("manca.txt", REGISTRO);
                             return c + "/manca.txt";
                         },
                         INSERISCI_150_E_FINE, INS + MANCANTE + PAUSA, std::nullopt},
        CasoCollegamento{"a_loop_of_links_is_a_read_failure", false,
                         [](const std::string& c) {
                             symlink("altro.txt", REGISTRO);
                             symlink(REGISTRO, "altro.txt");
                             return c + "/manca.txt";
                         },
                         INSERISCI_150_E_FINE,
                         INS +
                             "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non "
                             "riuscita: Too many levels of symbolic links\n" +
                             INTATTO + PAUSA,
                         std::nullopt},
        CasoCollegamento{"a_link_whose_path_is_too_long_is_refused_and_stays", false,
                         [](const std::string& c) {
                             // Each link within the limit, the path they make beyond it.
                             const std::string profonda = CartellaProfonda(c);
                             const std::string meta = profonda.substr(0, profonda.size() / 2);
                             const std::size_t barra = meta.rfind('/');
                             symlink(profonda.substr(barra + 1).c_str(),
                                     (meta.substr(0, barra) + "/oltre").c_str());
                             symlink((meta.substr(0, barra) + "/oltre/registro.txt").c_str(),
                                     REGISTRO);
                             return c + "/" + REGISTRO;
                         },
                         INSERISCI_150_E_FINE,
                         INS +
                             "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non "
                             "riuscita: File name too long\n" +
                             INTATTO + PAUSA,
                         DUE},
        CasoCollegamento{"another_users_link_onto_a_file_they_may_not_write", true,
                         [](const std::string& c) {
                             // The other user's folder and link, a root-only file.
                             mkdir("riservato", 0700);
                             ScriviFile("riservato/segreto.txt", DUE);
                             chmod("riservato/segreto.txt", 0600);
                             chown(c.c_str(), ALTRO, ALTRO);
                             symlink((c + "/riservato/segreto.txt").c_str(), REGISTRO);
                             lchown(REGISTRO, ALTRO, ALTRO);
                             return c + "/riservato/segreto.txt";
                         },
                         "3\n100\nx\n0\nx\n", CAN + ESTRANEO + INTATTO + PAUSA, DUE},
        CasoCollegamento{"another_users_folder_link_on_the_way_to_a_file_they_may_not_write", true,
                         [](const std::string& c) {
                             // This user's own link, through a folder link of the
                             // other user's that leads into a root-only folder.
                             mkdir("riservato", 0700);
                             ScriviFile("riservato/segreto.txt", DUE);
                             chmod("riservato/segreto.txt", 0600);
                             symlink("riservato", "passaggio");
                             lchown("passaggio", ALTRO, ALTRO);
                             symlink("passaggio/segreto.txt", REGISTRO);
                             return c + "/riservato/segreto.txt";
                         },
                         "3\n100\nx\n0\nx\n", CAN + ESTRANEO + INTATTO + PAUSA, DUE},
        CasoCollegamento{"another_users_folder_link_on_the_way_to_a_file_their_group_may_write",
                         true,
                         [](const std::string& c) {
                             mkdir("dati", 0755);
                             ScriviFile("dati/registro.txt", DUE);
                             chown("dati/registro.txt", 0, ALTRO);
                             chmod("dati/registro.txt", 0660);
                             symlink("dati", "passaggio");
                             lchown("passaggio", ALTRO, ALTRO);
                             symlink("./passaggio/../passaggio/registro.txt", REGISTRO);
                             return c + "/dati/registro.txt";
                         },
                         INSERISCI_150_E_FINE, INS + CAMPI + Inserito(150) + PAUSA, CON_150},
        CasoCollegamento{"another_users_link_onto_a_file_their_group_may_write", true,
                         [](const std::string& c) {
                             // nobody's primary group is nogroup (65534).
                             mkdir("dati", 0755);
                             ScriviFile("dati/registro.txt", DUE);
                             chown("dati/registro.txt", 0, ALTRO);
                             chmod("dati/registro.txt", 0660);
                             symlink("dati/registro.txt", REGISTRO);
                             lchown(REGISTRO, ALTRO, ALTRO);
                             return c + "/dati/registro.txt";
                         },
                         INSERISCI_150_E_FINE, INS + CAMPI + Inserito(150) + PAUSA, CON_150}),
    [](const auto& info) { return std::string(info.param.nome); });

// Two desks, each with its own link to one register that both may write:
// one user through the link of their own, root through a link of that user's.
TEST(Collegamento, TwoDesksLinksToOneRegisterTheirGroupMayWriteBothLand) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to run as another user");
    CartellaTemporanea cartella;
    for (const char* d : {"dati", "banco1", "banco2"}) ASSERT_EQ(mkdir(d, 0777), 0);
    ASSERT_EQ(chmod("dati", 0777), 0);
    ScriviFile("dati/registro.txt", DUE);
    ASSERT_EQ(chown("dati/registro.txt", 0, ALTRO), 0);
    ASSERT_EQ(chmod("dati/registro.txt", 0660), 0);
    for (const char* l : {"banco1/dipendenti.txt", "banco2/dipendenti.txt"}) {
        ASSERT_EQ(symlink("../dati/registro.txt", l), 0);
        ASSERT_EQ(lchown(l, ALTRO, ALTRO), 0);
    }
    ASSERT_EQ(chmod(cartella.Percorso().c_str(), 0755), 0);
    Opzioni come_altro;
    come_altro.utente = ALTRO;
    const Esecuzione uno = Esegui(cartella / "banco1", INSERISCI_150_E_FINE, come_altro);
    const Esecuzione due = Esegui(cartella / "banco2", "1\n250\nVerdi\nPaola\n900\n8\nx\n0\nx\n");
    EXPECT_EQ(uno.stato, 0) << uno.uscita;
    EXPECT_EQ(due.stato, 0) << due.uscita;
    EXPECT_EQ(LeggiFile("dati/registro.txt"), CON_150 + A_CAPO + "250|Verdi|Paola|900.00|8");
    EXPECT_EQ(Stato("dati/registro.txt").st_gid, ALTRO);
    EXPECT_EQ(Stato("dati/registro.txt").st_mode & 07777, 0660u);
    for (const char* l : {"banco1/dipendenti.txt", "banco2/dipendenti.txt"}) {
        struct stat st;
        EXPECT_EQ(lstat(l, &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
    }
}

// ---- another user watching the scratch file ----

// Another user's process that tries, in a tight loop, to open the scratch
// file for reading and for writing while changes run. It runs in a child
// made as that user; what it saw is counted in memory shared with the test.
class Spia {
  public:
    struct Conteggi {
        std::atomic<int> giro{0};        // set by the test: the round under way
        std::atomic<bool> fine{false};   // set by the test: stop
        std::atomic<int> visto[64];      // per round: the name was there (open refused)
        std::atomic<long> letture{0};    // descriptors for reading obtained
        std::atomic<long> scritture{0};  // descriptors for writing obtained
        std::atomic<long> byte_letti{0};
    };

    Spia(const std::string& appoggio, uid_t utente, std::vector<gid_t> gruppi) {
        void* m = mmap(nullptr, sizeof(Conteggi), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            ADD_FAILURE() << "mmap: " << std::strerror(errno);
            return;
        }
        c_ = new (m) Conteggi();
        for (auto& v : c_->visto) v = 0;
        pid_ = fork();
        if (pid_ != 0) return;
        if (setgid(utente) != 0 || setgroups(gruppi.size(), gruppi.data()) != 0 ||
            setuid(utente) != 0) {
            _exit(125);
        }
        while (!c_->fine) {
            for (const int modo : {O_RDONLY, O_WRONLY}) {
                const int fd = open(appoggio.c_str(), modo | O_NOFOLLOW | O_NONBLOCK);
                if (fd < 0) {
                    if (errno == EACCES) c_->visto[c_->giro % 64] = 1;
                    continue;
                }
                c_->visto[c_->giro % 64] = 1;
                ++(modo == O_RDONLY ? c_->letture : c_->scritture);
                char buf[4096];
                const ssize_t n = modo == O_RDONLY ? read(fd, buf, sizeof buf) : 0;
                if (n > 0) c_->byte_letti += n;
                close(fd);
            }
        }
        _exit(0);
    }
    ~Spia() { Ferma(); }

    void Giro(int n) { c_->giro = n; }
    bool HaVisto(int giro) const { return c_->visto[giro % 64] != 0; }
    // Waits up to `ms` for the spy to have seen the name in this round.
    bool AttendiVisto(int giro, int ms) const {
        for (int i = 0; i < ms && !HaVisto(giro); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return HaVisto(giro);
    }
    void Ferma() {
        if (pid_ <= 0) return;
        c_->fine = true;
        int stato = 0;
        waitpid(pid_, &stato, 0);
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << "the spy could not start";
        pid_ = -1;
    }
    const Conteggi& Visti() const { return *c_; }

  private:
    Conteggi* c_ = nullptr;
    pid_t pid_ = -1;
};

constexpr int GIRI_SPIA = 20;

// A series of inserts by root on the register, each holding its scratch file
// at a field prompt until the spy has met it (or for 300 ms); every one must
// land. Gives how many rounds the spy saw the name in.
int InserimentiSottoLaSpia(const std::string& cartella, Spia& spia) {
    int visti = 0;
    std::string atteso = DUE;
    for (int giro = 0; giro < GIRI_SPIA; ++giro) {
        spia.Giro(giro);
        Processo p(cartella);
        const int codice = 300 + giro;
        p.Scrivi("1\n" + N(codice) + "\n");
        EXPECT_TRUE(p.Attendi("\tInserisci Cognome: ")) << p.Uscita();
        if (spia.AttendiVisto(giro, 300)) ++visti;
        p.Scrivi("Neri\nLuca\n950\n7\nx\n0\nx\n");
        const Esecuzione e = p.Fine();
        EXPECT_EQ(e.stato, 0) << e.uscita;
        EXPECT_NE(e.uscita.find(Inserito(codice)), std::string::npos) << e.uscita;
        atteso += A_CAPO + N(codice) + "|Neri|Luca|950.00|7";
    }
    EXPECT_EQ(LeggiFile(REGISTRO), atteso);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
    return visti;
}

// The register of mode 0600 in a folder every user may enter and write, as
// in a sticky shared folder.
void RegistroInCartellaComune(const std::string& cartella, gid_t gruppo, mode_t modo) {
    ScriviFile(REGISTRO, DUE);
    ASSERT_EQ(chown(REGISTRO, 0, gruppo), 0);
    ASSERT_EQ(chmod(REGISTRO, modo), 0);
    ASSERT_EQ(chmod(cartella.c_str(), 01777), 0);
}

TEST(Spia, AnotherUserNeverOpensTheScratchFileOfARegisterOfMode0600) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to watch as another user");
    CartellaTemporanea cartella;
    RegistroInCartellaComune(cartella.Percorso(), 0, 0600);
    Spia spia(cartella / "dipendenti_appo.txt", ALTRO, {});
    const int visti = InserimentiSottoLaSpia(cartella.Percorso(), spia);
    spia.Ferma();
    EXPECT_GE(visti, GIRI_SPIA * 3 / 4) << "the spy seldom met the scratch file: it proves little";
    EXPECT_EQ(spia.Visti().letture, 0);
    EXPECT_EQ(spia.Visti().scritture, 0);
    EXPECT_EQ(spia.Visti().byte_letti, 0);
    EXPECT_EQ(Stato(REGISTRO).st_mode & 07777, 0600u);
}

TEST(Spia, TheRegistersGroupMayReadTheScratchFileOfA0640RegisterAndNoOneElseOpensIt) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to watch as other users");
    CartellaTemporanea cartella;
    RegistroInCartellaComune(cartella.Percorso(), GRUPPO, 0640);
    Spia del_gruppo(cartella / "dipendenti_appo.txt", ALTRO, {GRUPPO});
    Spia estranea(cartella / "dipendenti_appo.txt", ALTRO - 1, {});
    // In the group of the user who changes (root's), not the register's.
    Spia del_gruppo_di_chi_cambia(cartella / "dipendenti_appo.txt", ALTRO - 2, {0});
    const int visti = InserimentiSottoLaSpia(cartella.Percorso(), estranea);
    del_gruppo.Ferma();
    estranea.Ferma();
    del_gruppo_di_chi_cambia.Ferma();
    EXPECT_EQ(del_gruppo_di_chi_cambia.Visti().letture, 0);
    EXPECT_EQ(del_gruppo_di_chi_cambia.Visti().scritture, 0);
    EXPECT_GE(visti, GIRI_SPIA * 3 / 4) << "the spy seldom met the scratch file: it proves little";
    EXPECT_EQ(del_gruppo.Visti().scritture, 0);
    EXPECT_EQ(estranea.Visti().letture, 0);
    EXPECT_EQ(estranea.Visti().scritture, 0);
    const struct stat st = Stato(REGISTRO);
    EXPECT_EQ(st.st_gid, GRUPPO);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The register's access ACL as the system stores it; empty when it has none.
std::string Acl(const char* percorso) {
    char buf[1024];
    const ssize_t n = getxattr(percorso, "system.posix_acl_access", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Runs setfacl with these arguments; false when it cannot be run here.
bool Setfacl(const std::string& argomenti) {
    return std::system(("setfacl " + argomenti + " 2>/dev/null").c_str()) == 0;
}

TEST(Spia, AFoldersDefaultAclGivesTheScratchFileNothingAndTheRegistersOwnAclIsKept) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to watch as another user");
    CartellaTemporanea cartella;
    RegistroInCartellaComune(cartella.Percorso(), 0, 0600);
    // Every new file of the folder would let the other user read and write it.
    if (!Setfacl("-d -m u:" + N(ALTRO) + ":rw " + cartella.Percorso())) {
        SALTA_FUORI_DA_CI("setfacl (Debian package acl) cannot set ACLs here");
    }
    {
        Spia spia(cartella / "dipendenti_appo.txt", ALTRO, {});
        const int visti = InserimentiSottoLaSpia(cartella.Percorso(), spia);
        spia.Ferma();
        EXPECT_GE(visti, GIRI_SPIA * 3 / 4) << "the spy seldom met the scratch file";
        EXPECT_EQ(spia.Visti().letture, 0);
        EXPECT_EQ(spia.Visti().scritture, 0);
        EXPECT_EQ(Acl(REGISTRO), "") << "the register took the folder's default ACL";
        EXPECT_EQ(Stato(REGISTRO).st_mode & 07777, 0600u);
    }
    // A register with an ACL of its own that lets the other user read it:
    // the new register has the same, and the other user never writes.
    ScriviFile(REGISTRO, DUE);
    ASSERT_TRUE(Setfacl("-m u:" + N(ALTRO) + ":r " + cartella / REGISTRO));
    const std::string acl = Acl(REGISTRO);
    ASSERT_NE(acl, "");
    Spia spia(cartella / "dipendenti_appo.txt", ALTRO, {});
    InserimentiSottoLaSpia(cartella.Percorso(), spia);
    spia.Ferma();
    EXPECT_EQ(spia.Visti().scritture, 0);
    EXPECT_EQ(Acl(REGISTRO), acl);
}

// ---- permissions tightened while a change waits at a prompt ----

// The register's owner shuts a user out while that user's insert waits at a
// field prompt: the change keeps the permissions the register had when it
// began, and is refused at its last check (the change time tells), its
// scratch file removed.
TEST(Permessi, PermissionsTightenedAtAFieldPromptRefuseTheChangeAndRemoveItsScratch) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, to run as a member of another group");
    struct Caso {
        const char* nome;
        std::string prima;    // setfacl's arguments before the run, or none
        std::string durante;  // the shell command run at the prompt
    };
    const Caso casi[] = {
        {"chmod", "", "chmod 600 dipendenti.txt"},
        {"chgrp", "", "chgrp " + N(GRUPPO + 1) + " dipendenti.txt"},
        {"setfacl", "-m u:" + N(ALTRO - 1) + ":rw",
         "setfacl -x u:" + N(ALTRO - 1) + " dipendenti.txt"},
    };
    const std::string RIFIUTO =
        "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' stato riscritto da un altro "
        "programma durante l'operazione\n"
        "\tLa modifica non e' stata eseguita: il file resta come l'ha lasciato l'altro "
        "programma\n";
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        CartellaTemporanea cartella;
        RegistroCondiviso(cartella.Percorso(), 0, GRUPPO, 0664);
        if (!c.prima.empty() && !Setfacl(c.prima + " " + REGISTRO)) {
            SALTA_FUORI_DA_CI("setfacl (Debian package acl) cannot set ACLs here");
        }
        Opzioni opz;
        opz.utente = ALTRO;
        opz.altri_gruppi = {GRUPPO};
        Processo p(cartella.Percorso(), opz);
        p.Scrivi("1\n150\n");
        ASSERT_TRUE(p.Attendi("\tInserisci Cognome: ")) << p.Uscita();
        ASSERT_TRUE(Esiste("dipendenti_appo.txt"));
        ASSERT_EQ(std::system(c.durante.c_str()), 0) << c.durante;
        p.Scrivi("Neri\nLuca\n950\n7\nx\n0\nx\n");
        const Esecuzione e = p.Fine();
        EXPECT_NE(e.uscita.find(CAMPI + RIFIUTO), std::string::npos) << e.uscita;
        EXPECT_EQ(e.uscita.find("INSERITO"), std::string::npos) << e.uscita;
        EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
        EXPECT_EQ(LeggiFile(REGISTRO), DUE);
    }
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
