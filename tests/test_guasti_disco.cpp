// A disk that fills up under the scratch copy, for real: a small tmpfs mounted
// for the test (root only), and a file-size limit everywhere. Each changing
// operation reports the failed write, changes nothing and leaves no scratch
// file; one that decides nothing writes nothing, and a full disk cannot hide
// its answer.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

const std::string REGISTRO = "dipendenti.txt";
const std::string APPOGGIO = "dipendenti_appo.txt";

struct CasoDisco {
    const char* nome;
    std::string input;
    std::string successo;
};

void PrintTo(const CasoDisco& c, std::ostream* os) {
    *os << c.nome;
}

const CasoDisco CASI[] = {
    {"insert", "1\n501\nNeri\nLuca\n950\n7\n", Inserito(501)},
    {"update", "2\n500\nNeri\nLuca\n950\n7\n", Aggiornato(500)},
    {"delete", "3\n500\n", Cancellato(500)},
};

// About `byte` bytes of register, codes 0, 2, 4, ...
std::string RegistroDi(std::size_t byte) {
    std::string r;
    for (int i = 0; r.size() < byte; ++i) {
        if (i > 0) r += "\n";
        r += N(i * 2) + "|Cognome" + N(i) + "|Nome|1000.00|6";
    }
    return r;
}

void VerificaFallita(const Esecuzione& e, const CasoDisco& c, const std::string& errore,
                     const std::string& vecchio) {
    EXPECT_NE(e.uscita.find("\tERRORE: Scrittura del file di appoggio (dipendenti_appo.txt) "
                            "non riuscita: " +
                            errore + "\n" + INTATTO),
              std::string::npos)
        << e.uscita;
    EXPECT_EQ(e.uscita.find(c.successo), std::string::npos) << e.uscita;
    EXPECT_EQ(LeggiFile(REGISTRO), vecchio);
    EXPECT_FALSE(Esiste(APPOGGIO));
}

class DiscoPienoTest : public ::testing::TestWithParam<CasoDisco> {};

TEST_P(DiscoPienoTest, ASmallTmpfsRunsOutUnderTheScratchCopy) {
    if (geteuid() != 0)
        SALTA_FUORI_DA_CI("mounting a tmpfs needs root: the full disk is not tried");
    CartellaTemporanea cartella;
    const std::string punto = cartella / "piccolo";
    std::filesystem::create_directory(punto);
    if (mount("tmpfs", punto.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "): the full disk is not tried";
    }
    struct Smonta {
        std::string punto;
        ~Smonta() { umount2(punto.c_str(), MNT_DETACH); }
    } smonta{punto};
    // The register fills most of the space, so its copy cannot fit.
    const std::string vecchio = RegistroDi(160 * 1024);
    ScriviFile(punto + "/" + REGISTRO, vecchio);
    const Esecuzione e = Esegui(punto, GetParam().input);
    EXPECT_EQ(e.stato, 2);  // a script is told that something failed
    std::filesystem::current_path(punto);
    VerificaFallita(e, GetParam(), "No space left on device", vecchio);
    // A register small enough to leave room for its copy goes through.
    ScriviFile(REGISTRO, RegistroDi(60 * 1024));
    const Esecuzione ancora = Esegui(punto, GetParam().input);
    EXPECT_NE(ancora.uscita.find(GetParam().successo), std::string::npos) << ancora.uscita;
    std::filesystem::current_path(cartella.Percorso());
}

TEST_P(DiscoPienoTest, AFileSizeLimitStopsTheScratchCopy) {
    CartellaTemporanea cartella;
    const std::string vecchio = RegistroDi(64 * 1024);
    ScriviFile(REGISTRO, vecchio);
    Opzioni opz;
    opz.limite_file = 16 * 1024;
    const Esecuzione e = Esegui(cartella.Percorso(), GetParam().input, opz);
    EXPECT_EQ(e.stato, 2);
    VerificaFallita(e, GetParam(), "File too large", vecchio);
}

INSTANTIATE_TEST_SUITE_P(Disco, DiscoPienoTest, ::testing::ValuesIn(CASI),
                         [](const auto& info) { return std::string(info.param.nome); });

// Under a file-size limit of one byte, an insert of a code already there,
// and an update or a delete of a code that is not, give their own answer:
// nothing is decided, so nothing is written, and the register's file is
// the same, with its times.
TEST(Disco, AChangeThatDecidesNothingIsAnsweredUnderAFileSizeLimitOfOneByte) {
    CartellaTemporanea cartella;
    const std::string vecchio = RegistroDi(200 * 1024);  // more than one write block
    ScriviFile(REGISTRO, vecchio);
    struct Caso {
        const char* nome;
        std::string input;
        std::string risposta;
    };
    for (const Caso& c :
         {Caso{"insert", "1\n500\n", Duplicato(500)}, Caso{"update", "2\n501\n", NonEsiste(501)},
          Caso{"delete", "3\n501\n", NonEsiste(501)}}) {
        SCOPED_TRACE(c.nome);
        struct stat prima {
        }, dopo{};
        ASSERT_EQ(stat(REGISTRO.c_str(), &prima), 0);
        Opzioni opz;
        opz.limite_file = 1;
        const Esecuzione e = Esegui(cartella.Percorso(), c.input + "x\n0\nx\n", opz);
        EXPECT_NE(e.uscita.find(c.risposta), std::string::npos) << e.uscita;
        EXPECT_EQ(e.uscita.find("Scrittura"), std::string::npos) << e.uscita;
        ASSERT_EQ(stat(REGISTRO.c_str(), &dopo), 0);
        EXPECT_EQ(dopo.st_ino, prima.st_ino);
        EXPECT_EQ(dopo.st_mtim.tv_sec, prima.st_mtim.tv_sec);
        EXPECT_EQ(dopo.st_mtim.tv_nsec, prima.st_mtim.tv_nsec);
        EXPECT_EQ(LeggiFile(REGISTRO), vecchio);
        EXPECT_FALSE(Esiste(APPOGGIO));
    }
}

}  // namespace
