// The order of the system calls of one insert, as strace sees them: the
// register's folder held open from the start, the scratch file created anew
// there (a leftover that is no regular file is removed, never opened) and
// locked, the register's identity taken before its first byte is read, the
// scratch's writes, its sync, the rename over the register while the lock is
// held, then its close and the held folder's sync; the register itself is
// never unlinked. Then a signal sent at every system call of a change: the
// scratch file never stays. In CI, where strace is installed, a trace that
// cannot be made is a failure, not a reason to skip.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "processo.hpp"
#include "supporto.hpp"

namespace {

struct Chiamata {
    std::string nome;
    std::string argomenti;
    long esito;
    std::string riga;
    // Its number among the calls of its name since the start, which is how
    // strace's inject counts them.
    int numero;
};

std::vector<Chiamata> LeggiTraccia(const std::string& percorso) {
    static const std::regex forma(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+))");
    std::vector<Chiamata> chiamate;
    std::map<std::string, int> volte;
    std::ifstream in(percorso);
    std::string riga;
    std::smatch m;
    while (std::getline(in, riga)) {
        if (std::regex_search(riga, m, forma)) {
            chiamate.push_back({m[1], m[2], std::stol(m[3]), riga, ++volte[m[1]]});
        }
    }
    return chiamate;
}

// The program run under strace, its trace written to `traccia`, with
// strace's `opzioni` besides.
std::vector<std::string> SottoStrace(const std::string& strace, const std::string& traccia,
                                     const std::vector<std::string>& opzioni) {
    std::vector<std::string> comando = {strace, "-o", traccia, "-E", "ASAN_OPTIONS=detect_leaks=0"};
    comando.insert(comando.end(), opzioni.begin(), opzioni.end());
    return comando;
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

// What stands at the scratch file's name before the insert: never opened.
struct Avanzo {
    const char* nome;
    void (*prepara)();
};

void PrintTo(const Avanzo& a, std::ostream* os) {
    *os << a.nome;
}

class OrdineChiamate : public ::testing::TestWithParam<Avanzo> {};

TEST_P(OrdineChiamate, OneInsertCreatesLocksWritesSyncsRenamesClosesAndSyncsTheFolder) {
    const std::string strace = Strace();
    if (strace.empty())
        SALTA_FUORI_DA_CI("strace is not installed: the order of calls is not checked");
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6\n200|Bianchi|Anna|1200.00|9");
    ScriviFile("altro.txt", "must stay");
    GetParam().prepara();
    const std::string traccia = cartella / "traccia.txt";
    Opzioni opz;
    opz.prima = SottoStrace(strace, traccia,
                            {"-f", "-e",
                             "trace=open,openat,creat,fcntl,read,write,fsync,fdatasync,close,"
                             "rename,renameat,renameat2,unlink,unlinkat,fstat,newfstatat,statx"});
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
    const auto su_fd = [&](const std::string& fd, const char* nome) {
        return [fd, nome](const Chiamata& x) {
            return x.nome == nome && x.argomenti.rfind(fd, 0) == 0 &&
                   (x.argomenti.size() == fd.size() || x.argomenti[fd.size()] == ',');
        };
    };
    for (const auto& x : c) {
        EXPECT_FALSE(Contiene(x.nome, "unlink") && Contiene(x.argomenti, "\"dipendenti.txt\""))
            << "the register was unlinked: " << x.riga;
    }
    // The register's folder, held from the start: every later call on it goes
    // through that descriptor.
    const std::size_t cartella_aperta = trova(0, [](const Chiamata& x) {
        return Contiene(x.nome, "open") && Contiene(x.argomenti, "O_DIRECTORY") && x.esito >= 0;
    });
    ASSERT_LT(cartella_aperta, c.size()) << elenco;
    const std::string fd_cartella = std::to_string(c[cartella_aperta].esito);
    // The leftover goes first, looked at but never opened; the scratch file
    // is then made new, and would not be opened through a link.
    const std::size_t via = trova(0, [&](const Chiamata& x) {
        return Contiene(x.nome, "unlink") &&
               Contiene(x.argomenti, fd_cartella + ", \"dipendenti_appo.txt\"");
    });
    ASSERT_LT(via, c.size()) << elenco;
    for (std::size_t i = 0; i < via; ++i) {
        if (!Contiene(c[i].nome, "open") || !Contiene(c[i].argomenti, "dipendenti_appo.txt"))
            continue;
        EXPECT_TRUE(Contiene(c[i].argomenti, "O_CREAT") && Contiene(c[i].argomenti, "O_EXCL"))
            << "the leftover was opened: " << c[i].riga;
    }
    const std::size_t crea = trova(via, [&](const Chiamata& x) {
        return Contiene(x.nome, "open") &&
               Contiene(x.argomenti, fd_cartella + ", \"dipendenti_appo.txt\"") && x.esito >= 0;
    });
    ASSERT_LT(crea, c.size()) << elenco;
    const Chiamata& apertura = c[crea];
    for (const char* flag : {"O_CREAT", "O_EXCL", "O_NOFOLLOW"}) {
        EXPECT_TRUE(Contiene(apertura.argomenti, flag)) << flag << " missing: " << apertura.riga;
    }
    const std::string fd = std::to_string(apertura.esito);
    const std::size_t blocco = trova(crea, su_fd(fd, "fcntl"));
    ASSERT_LT(blocco, c.size()) << elenco;
    EXPECT_TRUE(Contiene(c[blocco].argomenti, "F_SETLK") &&
                Contiene(c[blocco].argomenti, "F_WRLCK"))
        << c[blocco].riga;
    EXPECT_EQ(c[blocco].esito, 0) << c[blocco].riga;
    // The register, opened through the folder held: its identity first, then its bytes.
    const std::size_t registro = trova(blocco, [&](const Chiamata& x) {
        return Contiene(x.nome, "open") &&
               Contiene(x.argomenti, fd_cartella + ", \"dipendenti.txt\"") && x.esito >= 0;
    });
    ASSERT_LT(registro, c.size()) << elenco;
    const std::string fd_registro = std::to_string(c[registro].esito);
    EXPECT_TRUE(Contiene(c[registro].argomenti, "O_NOFOLLOW")) << c[registro].riga;
    const std::size_t identita = trova(registro, [&](const Chiamata& x) {
        return (x.nome == "fstat" && su_fd(fd_registro, "fstat")(x)) ||
               (x.nome == "newfstatat" && x.argomenti.rfind(fd_registro + ", \"\"", 0) == 0) ||
               (x.nome == "statx" && x.argomenti.rfind(fd_registro + ", \"\"", 0) == 0);
    });
    const std::size_t lettura = trova(registro, su_fd(fd_registro, "read"));
    ASSERT_LT(lettura, c.size()) << elenco;
    EXPECT_LT(identita, lettura) << "the register was read before its identity was taken\n"
                                 << elenco;

    const std::size_t prima_scrittura = trova(crea, su_fd(fd, "write"));
    const std::size_t sync = trova(crea, su_fd(fd, "fsync"));
    const std::size_t chiusura = trova(crea, su_fd(fd, "close"));
    ASSERT_LT(blocco, prima_scrittura) << elenco;
    ASSERT_LT(prima_scrittura, sync) << elenco;
    EXPECT_EQ(trova(sync, su_fd(fd, "write")), c.size()) << "a write after the sync\n" << elenco;
    const std::size_t rinomina = trova(crea, [&](const Chiamata& x) {
        return Contiene(x.nome, "rename") &&
               Contiene(x.argomenti, fd_cartella + ", \"dipendenti_appo.txt\", " + fd_cartella +
                                         ", \"dipendenti.txt\"");
    });
    ASSERT_LT(sync, rinomina) << elenco;
    EXPECT_EQ(c[rinomina].esito, 0) << c[rinomina].riga;
    // The lock goes with the close, once the register has been replaced.
    ASSERT_LT(rinomina, chiusura) << elenco;
    const std::size_t sync_cartella = trova(rinomina, su_fd(fd_cartella, "fsync"));
    ASSERT_LT(sync_cartella, c.size()) << elenco;
    EXPECT_EQ(c[sync_cartella].esito, 0) << c[sync_cartella].riga;
}

INSTANTIATE_TEST_SUITE_P(
    Avanzi, OrdineChiamate,
    ::testing::Values(
        Avanzo{"a_link", [] { ASSERT_EQ(symlink("altro.txt", "dipendenti_appo.txt"), 0); }},
        Avanzo{"a_named_pipe", [] { ASSERT_EQ(mkfifo("dipendenti_appo.txt", 0666), 0); }}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- a signal at every system call of a change ----

// The system calls of a change in one run of `input`, as strace sees them:
// from the first that names the register to the close of its folder. Each
// as its name and its number among the calls of that name.
std::vector<std::pair<std::string, int>> ChiamateDellaModifica(
    const std::string& strace, const std::string& cartella, const std::string& input,
    const std::vector<std::string>& argomenti) {
    const std::string traccia = cartella + "/conto.txt";
    Opzioni opz;
    opz.prima = SottoStrace(strace, traccia, {});
    Esegui(cartella, input, opz, argomenti);
    const std::vector<Chiamata> c = LeggiTraccia(traccia);
    std::remove(traccia.c_str());
    std::vector<std::pair<std::string, int>> modifica;
    std::string fd_cartella;
    bool dentro = false;
    for (const Chiamata& x : c) {
        if (!dentro && Contiene(x.argomenti, "\"dipendenti.txt\"")) dentro = true;
        if (!dentro) continue;
        modifica.emplace_back(x.nome, x.numero);
        if (fd_cartella.empty() && Contiene(x.argomenti, "O_DIRECTORY") && x.esito >= 0) {
            fd_cartella = std::to_string(x.esito);
        }
        if (!fd_cartella.empty() && x.nome == "close" && x.argomenti == fd_cartella) break;
    }
    return modifica;
}

// Each of the signals a user or the system sends to end a program, at each
// system call an insert, a delete and an import make (strace's inject
// delivers it as the call starts, inside the lock's own calls too): the
// register is the old one or the new one, and no scratch file is left.
TEST(SegnaleAdOgniChiamata, NoSignalLeavesTheScratchFile) {
    const std::string strace = Strace();
    if (strace.empty()) SALTA_FUORI_DA_CI("strace is not installed: the signals are not sent");
    CartellaTemporanea cartella;
    const std::string vecchio = "100|Rossi|Mario|1000.00|6\n200|Bianchi|Anna|1200.00|9";
    struct Caso {
        const char* nome;
        std::string input;
        std::string nuovo;
        std::vector<std::string> argomenti;
    };
    const Caso casi[] = {
        {"insert", "1\n150\nNeri\nLuca\n950\n7\nx\n0\nx\n",
         "100|Rossi|Mario|1000.00|6\n150|Neri|Luca|950.00|7\n200|Bianchi|Anna|1200.00|9", {}},
        {"delete", "3\n200\nx\n0\nx\n", "100|Rossi|Mario|1000.00|6", {}},
        {"import", "",
         "100|Rossi|Mario|1000.00|6\n150|Neri|Luca|950.00|7\n200|Bianchi|Anna|1200.00|9",
         {"--importa", "foglio.csv"}},
    };
    ScriviFile("foglio.csv", "Codice;Cognome;Nome;Stipendio;Livello\r\n150;Neri;Luca;950;7\r\n");
    int prove = 0;
    for (const Caso& caso : casi) {
        ScriviFile("dipendenti.txt", vecchio);
        const auto chiamate =
            ChiamateDellaModifica(strace, cartella.Percorso(), caso.input, caso.argomenti);
        if (chiamate.empty()) SALTA_FUORI_DA_CI("strace cannot trace processes here");
        ASSERT_EQ(LeggiFile("dipendenti.txt"), caso.nuovo);
        for (const auto& [chiamata, n] : chiamate) {
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                ScriviFile("dipendenti.txt", vecchio);
                Opzioni opz;
                opz.prima = SottoStrace(strace, "/dev/null",
                                        {"-e", "inject=" + chiamata + ":signal=" +
                                                   std::to_string(sig) + ":when=" +
                                                   std::to_string(n)});
                const Esecuzione e = Esegui(cartella.Percorso(), caso.input, opz, caso.argomenti);
                const std::string dove = std::string(caso.nome) + ": signal " +
                                         std::to_string(sig) + " at " + chiamata + " #" +
                                         std::to_string(n);
                ++prove;
                EXPECT_FALSE(Esiste("dipendenti_appo.txt")) << dove << "\n" << e.uscita;
                const auto ora = LeggiFile("dipendenti.txt");
                EXPECT_TRUE(ora == vecchio || ora == caso.nuovo) << dove;
                if (HasFailure()) return;
            }
        }
    }
    std::cout << "[ figures  ] " << prove << " signals sent, none left the scratch file\n";
}

// ---- the program stopped at a chosen call ----

// Where a run stops: the first call named `chiamata` that holds `parte`,
// once a call has opened `aperto`.
struct Fermata {
    std::string aperto, chiamata, parte;
};

// That call's number among the calls of its name since the start, in a run
// of `input` and `argomenti` (how strace's inject counts): 0 when the run
// makes none, or cannot be traced.
int NumeroDellaFermata(const std::string& strace, const std::string& cartella,
                       const std::string& input, const std::vector<std::string>& argomenti,
                       const Fermata& f) {
    const std::string traccia = cartella + "/conto.txt";
    Opzioni conta;
    conta.prima = SottoStrace(strace, traccia, {"-e", "trace=" + f.chiamata + ",openat"});
    Esegui(cartella, input, conta, argomenti);
    const std::vector<Chiamata> chiamate = LeggiTraccia(traccia);
    std::remove(traccia.c_str());
    bool aperto = false;
    for (const Chiamata& c : chiamate) {
        if (c.nome == "openat" && Contiene(c.argomenti, "\"" + f.aperto + "\"") && c.esito >= 0)
            aperto = true;
        if (c.nome == f.chiamata && aperto && Contiene(c.argomenti, f.parte)) return c.numero;
    }
    return 0;
}

// The program's process under strace, once it runs.
pid_t ProgrammaSotto(pid_t strace) {
    const std::string figli =
        "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children";
    pid_t pid = 0;
    std::ifstream(figli) >> pid;
    return pid;
}

// A run stopped at that call: strace injects a SIGSTOP there (it comes once
// the call is made) and says so in its trace, which is waited for; then
// `mentre` runs, and the program goes on.
Esecuzione FermatoAllaChiamata(const std::string& strace, const std::string& cartella,
                               const std::string& input, const std::vector<std::string>& argomenti,
                               const std::string& chiamata, int n,
                               const std::function<void()>& mentre) {
    const std::string traccia = cartella + "/fermata.txt";
    Opzioni opz;
    opz.prima = SottoStrace(strace, traccia,
                            {"-e", "trace=" + chiamata, "-e",
                             "inject=" + chiamata + ":signal=SIGSTOP:when=" + std::to_string(n)});
    Processo p(cartella, opz, argomenti);
    p.Scrivi(input);
    const auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool fermo = false;
    while (!fermo && std::chrono::steady_clock::now() < fine) {
        fermo = Contiene(LeggiFile(traccia).value_or(""), "--- stopped by SIGSTOP ---");
        if (!fermo) p.Attendi("\x01", 20);  // meanwhile the output is taken and the input given
    }
    EXPECT_TRUE(fermo) << "never stopped at " << chiamata << " #" << n;
    const pid_t programma = ProgrammaSotto(p.Pid());
    EXPECT_NE(programma, 0);
    if (fermo) mentre();
    if (programma != 0) kill(programma, SIGCONT);
    const Esecuzione e = p.Fine();
    std::remove(traccia.c_str());
    return e;
}

// Between the scratch file's creation and its lock, another copy's scratch
// file takes its name (this one's is gone, as a copy that took it for a
// leftover would leave it): the lock, once taken, is found to be on a file
// that is no longer at the name, and is taken again, on the file that is;
// the insert lands, and the other file's bytes never become the register.
TEST(SostituitoPrimaDelBlocco, TheLockIsTakenAgainOnTheFileAtTheName) {
    const std::string strace = Strace();
    if (strace.empty()) SALTA_FUORI_DA_CI("strace is not installed: the program is not stopped");
    CartellaTemporanea cartella;
    const std::string input = "1\n150\nNeri\nLuca\n950\n7\nx\n0\nx\n";
    ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6");
    const int blocco = NumeroDellaFermata(strace, cartella.Percorso(), input, {},
                                          {"dipendenti_appo.txt", "fcntl", "F_SETLK"});
    if (blocco == 0) SALTA_FUORI_DA_CI("strace cannot trace processes here");
    ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6");
    const Esecuzione e =
        FermatoAllaChiamata(strace, cartella.Percorso(), input, {}, "fcntl", blocco, [] {
            ASSERT_TRUE(Esiste("dipendenti_appo.txt"));
            ASSERT_EQ(std::remove("dipendenti_appo.txt"), 0);
            ScriviFile("dipendenti_appo.txt", "ALTRO");
        });
    EXPECT_EQ(e.stato, 0) << e.uscita;
    EXPECT_EQ(LeggiFile("dipendenti.txt"), "100|Rossi|Mario|1000.00|6\n150|Neri|Luca|950.00|7");
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// A command that reads the register twice (--elenco for its columns, then
// its lines; --esporta for the check, then the file) finds out when another
// program rewrote it in place between the two: it says so and ends with
// status 2, having printed nothing, and never a register it did not check.
TEST(RiscrittoTraDueLetture, TheCommandSaysSoAndPrintsNothing) {
    const std::string strace = Strace();
    if (strace.empty()) SALTA_FUORI_DA_CI("strace is not installed: the program is not stopped");
    CartellaTemporanea cartella;
    const std::string registro = "100|Rossi|Mario|1000.00|6\n200|Bianchi|Anna|1200.00|9";
    // Longer names, a code twice and bytes that are no UTF-8: what the second
    // reading would meet.
    const std::string riscritto = "100|Rossiiiiiiiiiiiii|Mario|1000.00|6\n100|Bi\xE0nchi|Anna|1200.00|9";
    for (const char* comando : {"--elenco", "--esporta"}) {
        ScriviFile("dipendenti.txt", registro);
        const int riavvolgi = NumeroDellaFermata(strace, cartella.Percorso(), "", {comando},
                                                 {"dipendenti.txt", "lseek", ", 0, SEEK_SET"});
        if (riavvolgi == 0) SALTA_FUORI_DA_CI("strace cannot trace processes here");
        ScriviFile("dipendenti.txt", registro);
        const Esecuzione e =
            FermatoAllaChiamata(strace, cartella.Percorso(), "", {comando}, "lseek", riavvolgi,
                                [&] { ScriviFile("dipendenti.txt", riscritto); });
        EXPECT_EQ(e.stato, 2) << comando;
        EXPECT_EQ(e.uscita, "") << comando;
        EXPECT_EQ(e.errori, "dipendenti: ERRORE: Il file dei dipendenti (dipendenti.txt) e' stato "
                            "riscritto da un altro programma durante l'operazione\n")
            << comando;
    }
}

}  // namespace
