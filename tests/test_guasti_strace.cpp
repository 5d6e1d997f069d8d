// The order of the system calls of one insert, as strace sees them: the
// scratch file created anew (a leftover link is removed, never followed) and
// locked, its writes, its sync, the rename over the register while the lock is
// held, then its close and the folder's sync; the register itself is never
// unlinked. In CI, where strace is installed, a trace that cannot be made is
// a failure, not a reason to skip.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "processo.hpp"
#include "supporto.hpp"

namespace {

struct Chiamata {
    std::string nome;
    std::string argomenti;
    long esito;
    std::string riga;
};

std::vector<Chiamata> LeggiTraccia(const std::string& percorso) {
    static const std::regex forma(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+))");
    std::vector<Chiamata> chiamate;
    std::ifstream in(percorso);
    std::string riga;
    std::smatch m;
    while (std::getline(in, riga)) {
        if (std::regex_search(riga, m, forma)) {
            chiamate.push_back({m[1], m[2], std::stol(m[3]), riga});
        }
    }
    return chiamate;
}

std::string Strace() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
        if (access(p, X_OK) == 0) return p;
    }
    return "";
}

bool Contiene(const std::string& testo, const std::string& parte) {
    return testo.find(parte) != std::string::npos;
}

TEST(OrdineChiamate, OneInsertCreatesLocksWritesSyncsRenamesClosesAndSyncsTheFolder) {
    const std::string strace = Strace();
    if (strace.empty())
        SALTA_FUORI_DA_CI("strace is not installed: the order of calls is not checked");
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6\n200|Bianchi|Anna|1200.00|9");
    ScriviFile("altro.txt", "must stay");
    ASSERT_EQ(symlink("altro.txt", "dipendenti_appo.txt"), 0);
    const std::string traccia = cartella / "traccia.txt";
    Opzioni opz;
    opz.prima = {strace,
                 "-f",
                 "-o",
                 traccia,
                 "-E",
                 "ASAN_OPTIONS=detect_leaks=0",
                 "-e",
                 "trace=open,openat,creat,fcntl,write,fsync,fdatasync,close,rename,"
                 "renameat,renameat2,unlink,unlinkat"};
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\n", opz);
    const std::vector<Chiamata> c = LeggiTraccia(traccia);
    if (c.empty()) SALTA_FUORI_DA_CI("strace cannot trace processes here (no trace written)");
    ASSERT_EQ(e.stato, 0) << e.uscita;
    EXPECT_EQ(LeggiFile("altro.txt"), "must stay");

    std::string elenco;
    for (const auto& x : c) elenco += x.riga + "\n";
    const auto trova = [&](std::size_t da, auto&& condizione) {
        for (std::size_t i = da; i < c.size(); ++i) {
            if (condizione(c[i])) return i;
        }
        return c.size();
    };
    for (const auto& x : c) {
        EXPECT_FALSE(Contiene(x.nome, "unlink") && Contiene(x.argomenti, "\"dipendenti.txt\""))
            << "the register was unlinked: " << x.riga;
    }
    // The leftover link goes first; the scratch file is then made new, and
    // would not be opened through a link.
    const std::size_t via = trova(0, [](const Chiamata& x) {
        return Contiene(x.nome, "unlink") && Contiene(x.argomenti, "\"dipendenti_appo.txt\"");
    });
    const std::size_t crea = trova(via, [](const Chiamata& x) {
        return Contiene(x.nome, "open") && Contiene(x.argomenti, "\"dipendenti_appo.txt\"") &&
               x.esito >= 0;
    });
    ASSERT_LT(via, c.size()) << elenco;
    ASSERT_LT(crea, c.size()) << elenco;
    const Chiamata& apertura = c[crea];
    for (const char* flag : {"O_CREAT", "O_EXCL", "O_NOFOLLOW"}) {
        EXPECT_TRUE(Contiene(apertura.argomenti, flag)) << flag << " missing: " << apertura.riga;
    }
    const std::string fd = std::to_string(apertura.esito);
    const auto su_fd = [&](const char* nome) {
        return [&, nome](const Chiamata& x) {
            return x.nome == nome && x.argomenti.rfind(fd, 0) == 0 &&
                   (x.argomenti.size() == fd.size() || x.argomenti[fd.size()] == ',');
        };
    };
    const std::size_t blocco = trova(crea, su_fd("fcntl"));
    ASSERT_LT(blocco, c.size()) << elenco;
    EXPECT_TRUE(Contiene(c[blocco].argomenti, "F_SETLK") &&
                Contiene(c[blocco].argomenti, "F_WRLCK"))
        << c[blocco].riga;
    EXPECT_EQ(c[blocco].esito, 0) << c[blocco].riga;
    const std::size_t prima_scrittura = trova(crea, su_fd("write"));
    const std::size_t sync = trova(crea, su_fd("fsync"));
    const std::size_t chiusura = trova(crea, su_fd("close"));
    ASSERT_LT(blocco, prima_scrittura) << elenco;
    ASSERT_LT(prima_scrittura, sync) << elenco;
    EXPECT_EQ(trova(sync, su_fd("write")), c.size()) << "a write after the sync\n" << elenco;
    const std::size_t rinomina = trova(crea, [](const Chiamata& x) {
        return Contiene(x.nome, "rename") && Contiene(x.argomenti, "\"dipendenti_appo.txt\"") &&
               Contiene(x.argomenti, "\"dipendenti.txt\"");
    });
    ASSERT_LT(sync, rinomina) << elenco;
    EXPECT_EQ(c[rinomina].esito, 0) << c[rinomina].riga;
    // The lock goes with the close, once the register has been replaced.
    ASSERT_LT(rinomina, chiusura) << elenco;
    const std::size_t cartella_aperta = trova(rinomina, [](const Chiamata& x) {
        return Contiene(x.nome, "open") && Contiene(x.argomenti, "O_DIRECTORY");
    });
    ASSERT_LT(cartella_aperta, c.size()) << elenco;
    const std::string fd_cartella = std::to_string(c[cartella_aperta].esito);
    const std::size_t sync_cartella = trova(cartella_aperta, [&](const Chiamata& x) {
        return x.nome == "fsync" && x.argomenti == fd_cartella;
    });
    ASSERT_LT(sync_cartella, c.size()) << elenco;
    EXPECT_EQ(c[sync_cartella].esito, 0) << c[sync_cartella].riga;
}

}  // namespace
