// The platform's file calls on real files: the bytes go through untouched, and
// each failure a user can meet comes back as the errno the messages explain.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "cartella_tenuta.hpp"
#include "piattaforma.hpp"
#include "supporto.hpp"

namespace {

// Takes the platform's calls through whole sequences on real files in a temporary folder. One test
// carries a register from opening to its replacement by a locked scratch copy, a second locks,
// removes and locks again, and a parameterized one provokes failures and compares errno. A lock
// yields a descriptor and fills an `Identita`; both go into the later calls that copy attributes,
// replace or remove, so the two have to come from the same lock.
piattaforma::ChiamateDiSistema& sys = piattaforma::Sistema();

// What a lock gives where a folder stands at the scratch file's name.
#ifdef _WIN32
constexpr int ERRORE_DI_UNA_CARTELLA = EACCES;
#else
// Only the lock differs by platform: opening a folder for reading is expected to give EISDIR
// everywhere.
constexpr int ERRORE_DI_UNA_CARTELLA = EISDIR;
#endif

// A register as the lock is taken for: readable by all, writable by its owner.
piattaforma::Identita Registro0644() {
    piattaforma::Identita id;
    id.modo = 0644;
    return id;
}

// Every byte value a register line may hold, line breaks of both kinds and a
// Ctrl-Z (which ends a text-mode read on Windows) among them.
std::string OgniByte() {
    // The bar after `\x1a` also ends the escape: a hex digit there, such as the c, would be read
    // as part of it. These 16 bytes and the 256 below make 272.
    std::string b = "1|a\r\n2|b\n3|\x1a|c\r\n";
    for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
    return b;
}

// Reads until `Leggi` gives 0, the end, or a negative value, which the check after the loop
// reports. With full reads, 272 bytes arrive as 100, 100 and 72.
std::string LeggiTutto(piattaforma::Descrittore fd) {
    std::string letto;
    char buf[100];
    long n;
    while ((n = sys.Leggi(fd, buf, sizeof buf)) > 0) letto.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0);
    return letto;
}

TEST(ChiamateFile, ACopyWrittenAndPutInPlaceReadsBackByteForByte) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", "old");
    ScriviFile("copia.txt", "a leftover, emptied when the lock is taken");
    piattaforma::Posto posto;
    piattaforma::Identita risolto, letto;
    ASSERT_EQ(sys.Risolvi("registro.txt", posto, risolto, true), piattaforma::Risoluzione::Ok);
    EXPECT_EQ(posto.nome, "registro.txt");
    const piattaforma::Descrittore vecchio = sys.ApriIn(posto.cartella, "registro.txt", letto);
    ASSERT_NE(vecchio, piattaforma::NESSUN_FILE);
    EXPECT_TRUE(letto.StessoStato(risolto));
    EXPECT_EQ(LeggiTutto(vecchio), "old");

    piattaforma::Identita appoggio;
    const piattaforma::Descrittore copia =
        sys.BloccaAppoggio(posto.cartella, "copia.txt", Registro0644(), appoggio, false);
    ASSERT_NE(copia, piattaforma::NESSUN_FILE);
    // Owner first: on POSIX a change of owner may clear the set-user-ID and set-group-ID bits,
    // which the copy of the permissions can then put back.
    EXPECT_EQ(sys.CopiaProprietario(copia, appoggio, letto), 0);
    EXPECT_EQ(sys.CopiaPermessi(copia, appoggio, vecchio, letto, true), 0);
    const std::string dati = OgniByte();
    std::size_t scritti = 0;
    // A write may take only part: if 200 of 272 bytes went, the next one starts at 200 with 72
    // left. The assertion on n keeps a zero or a failure from looping for ever.
    while (scritti < dati.size()) {
        const long n = sys.Scrivi(copia, dati.data() + scritti, dati.size() - scritti);
        ASSERT_GT(n, 0);
        scritti += static_cast<std::size_t>(n);
    }
    // Synced before the replacement, so that the register's name does not pass to data still
    // unwritten; the folder's own sync then covers the change of name.
    EXPECT_EQ(sys.Sincronizza(copia), 0);
    EXPECT_EQ(sys.Chiudi(vecchio), 0);
    EXPECT_EQ(sys.Sostituisci(copia, appoggio, posto.cartella, "copia.txt", "registro.txt"), 0);
    EXPECT_EQ(sys.Chiudi(copia), 0);
    EXPECT_EQ(sys.SincronizzaCartella(posto.cartella), 0);
    EXPECT_EQ(sys.Chiudi(posto.cartella), 0);
    EXPECT_FALSE(Esiste("copia.txt"));
    const piattaforma::Descrittore nuovo = sys.ApriLettura("registro.txt", letto);
    ASSERT_NE(nuovo, piattaforma::NESSUN_FILE);
    EXPECT_EQ(letto.dimensione, dati.size());
    EXPECT_EQ(LeggiTutto(nuovo), dati);
    EXPECT_EQ(sys.Chiudi(nuovo), 0);
}

TEST(ChiamateFile, ALockedScratchFileRemovedGoesAwayAndTheLockCanBeTakenAgain) {
    CartellaTemporanea cartella;
    CartellaTenuta qui;
    piattaforma::Identita appoggio;
    piattaforma::Descrittore fd =
        sys.BloccaAppoggio(qui.fd(), "appoggio.txt", Registro0644(), appoggio, false);
    ASSERT_NE(fd, piattaforma::NESSUN_FILE);
    // Removed while still locked: after a close another process could take the name before the
    // removal.
    EXPECT_EQ(sys.RimuoviAppoggio(fd, qui.fd(), "appoggio.txt", appoggio), 0);
    EXPECT_EQ(sys.Chiudi(fd), 0);
    EXPECT_FALSE(Esiste("appoggio.txt"));
    fd = sys.BloccaAppoggio(qui.fd(), "appoggio.txt", Registro0644(), appoggio, false);
    ASSERT_NE(fd, piattaforma::NESSUN_FILE);
    EXPECT_EQ(sys.RimuoviAppoggio(fd, qui.fd(), "appoggio.txt", appoggio), 0);
    EXPECT_EQ(sys.Chiudi(fd), 0);
}

// The call is kept as a function so that it runs inside the test, once the temporary folder
// exists, and not when the cases are listed.
struct CasoErrore {
    const char* nome;
    std::function<bool()> fallisce;  // prepares the folder, makes the call: true if it failed
    int errore;
};

class ErroreTest : public ::testing::TestWithParam<CasoErrore> {};

TEST_P(ErroreTest, FailsWithTheErrnoOfTheCause) {
    CartellaTemporanea cartella;
    errno = 0;
    EXPECT_TRUE(GetParam().fallisce());
    EXPECT_EQ(errno, GetParam().errore);
}

bool NonAperto(const char* percorso) {
    piattaforma::Identita id;
    return sys.ApriLettura(percorso, id) == piattaforma::NESSUN_FILE;
}

// On failure the destructor of `qui` runs before the test looks at errno, so it must leave errno
// as the lock set it. An unexpected success is undone and gives false.
bool NonBloccato(const char* nome) {
    CartellaTenuta qui;
    piattaforma::Identita appoggio;
    const piattaforma::Descrittore fd =
        sys.BloccaAppoggio(qui.fd(), nome, Registro0644(), appoggio, false);
    if (fd == piattaforma::NESSUN_FILE) return true;
    sys.RimuoviAppoggio(fd, qui.fd(), nome, appoggio);
    sys.Chiudi(fd);
    return false;
}

INSTANTIATE_TEST_SUITE_P(
    ChiamateFile, ErroreTest,
    ::testing::Values(CasoErrore{"open_a_missing_file", [] { return NonAperto("manca.txt"); },
                                 ENOENT},
                      CasoErrore{"open_in_a_missing_folder",
                                 [] { return NonAperto("manca/dipendenti.txt"); }, ENOENT},
                      CasoErrore{"open_a_folder",
                                 [] {
                                     std::filesystem::create_directory("cartella");
                                     return NonAperto("cartella");
                                 },
                                 EISDIR},
                      CasoErrore{"lock_where_a_folder_stands",
                                 [] {
                                     std::filesystem::create_directory("appoggio.txt");
                                     return NonBloccato("appoggio.txt");
                                 },
                                 ERRORE_DI_UNA_CARTELLA}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
