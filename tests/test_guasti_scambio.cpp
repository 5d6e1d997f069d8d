// A folder on the register's way swapped while changes run: root changes its
// register through its own link radice/dipendenti.txt ->
// ../comune/D/registro.txt, where comune and D are another user's, and that
// user, in a tight loop, exchanges D with a link to riservato, a folder only
// root may enter that holds root's own registro.txt. After every change
// riservato holds exactly its file as it was, the real register is what the
// changes that said they landed made of it, and no scratch file is left.
// The number of rounds: DIPENDENTI_SCAMBI (300 by default).

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "albero_scambio.hpp"
#include "processo.hpp"
#include "supporto.hpp"

namespace {

// The names in the folder open on `fd`, in order.
std::vector<std::string> NomiIn(int fd) {
    std::vector<std::string> nomi;
    const int copia = dup(fd);
    DIR* d = copia < 0 ? nullptr : fdopendir(copia);
    if (d == nullptr) return nomi;
    rewinddir(d);
    while (const dirent* voce = readdir(d)) {
        const std::string nome = voce->d_name;
        if (nome != "." && nome != "..") nomi.push_back(nome);
    }
    closedir(d);
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

std::string LeggiIn(int cartella, const char* nome) {
    std::string testo;
    const int fd = openat(cartella, nome, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return "(" + std::string(std::strerror(errno)) + ")";
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) testo.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return testo;
}

std::string Contenuto(const std::map<int, std::string>& righe) {
    std::string r;
    for (const auto& [codice, riga] : righe) r += (r.empty() ? "" : "\n") + riga;
    return r;
}

// The other user's loop, in a child of its own: D and the link exchanged
// until `basta` is set; how many times, in `scambi`.
pid_t AvviaScambi(const std::string& comune, std::atomic<bool>* basta, std::atomic<long>* scambi) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (setgid(ALTRO) != 0 || setuid(ALTRO) != 0) _exit(1);
    const std::string d = comune + "/D", l = comune + "/L";
    while (!basta->load()) {
        if (renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE) == 0) ++*scambi;
    }
    _exit(0);
}

TEST(Scambio, AFolderSwappedInATightLoopWhileRootChangesSendsNothingElsewhere) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, with another user's folders on the way");
    const char* quanti = std::getenv("DIPENDENTI_SCAMBI");
    const int giri = quanti != nullptr ? std::atoi(quanti) : 300;
    CartellaTemporanea cartella;
    const std::string base = cartella.Percorso(), segreto = "root's own, 0600";
    std::map<int, std::string> atteso = {{100, "100|Rossi|Mario|1000.00|6"},
                                         {200, "200|Bianchi|Anna|1200.00|9"}};
    ASSERT_NO_FATAL_FAILURE(PreparaAlbero(base, Contenuto(atteso), segreto));
    // The other user's link to the root-only folder, which it exchanges with D.
    ASSERT_EQ(symlink((base + "/riservato").c_str(), "comune/L"), 0);
    ASSERT_EQ(lchown("comune/L", ALTRO, ALTRO), 0);
    // The real folder and the root-only one, held by the test whatever their names.
    const int reale = open("comune/D", O_RDONLY | O_DIRECTORY);
    const int riservato = open("riservato", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(reale, 0);
    ASSERT_GE(riservato, 0);

    auto* condivisi = static_cast<std::atomic<long>*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(condivisi, MAP_FAILED);
    auto* basta = new (condivisi) std::atomic<bool>(false);
    auto* scambi = new (condivisi + 1) std::atomic<long>(0);
    const pid_t scambiatore = AvviaScambi(base + "/comune", basta, scambi);
    ASSERT_GT(scambiatore, 0);

    // What went wrong, counted over every round; the first time each is shown.
    int riuscite = 0, rifiutate = 0, riservato_toccato = 0, appoggi_rimasti = 0, successi_falsi = 0;
    for (int giro = 0; giro < giri; ++giro) {
        // Inserts, each followed by the delete of what it inserted.
        const int codice = 1000 + giro / 2;
        const bool inserisci = giro % 2 == 0;
        if (!inserisci && atteso.count(codice) == 0) continue;
        const std::string input =
            inserisci ? "1\n" + std::to_string(codice) + "\nNeri\nLuca\n950\n7\nx\n0\nx\n"
                      : "3\n" + std::to_string(codice) + "\nx\n0\nx\n";
        const Esecuzione e = Esegui(base + "/radice", input);
        const bool riuscita =
            e.uscita.find(inserisci ? "\tINSERITO" : "\tCANCELLATO") != std::string::npos;
        std::map<int, std::string> dopo = atteso;
        if (riuscita && inserisci) dopo[codice] = std::to_string(codice) + "|Neri|Luca|950.00|7";
        if (riuscita && !inserisci) dopo.erase(codice);
        const std::string dove = "round " + std::to_string(giro) + "\n" + e.uscita;
        (riuscita ? riuscite : rifiutate)++;
        if (!riuscita) {
            EXPECT_NE(e.uscita.find("\tERRORE: "), std::string::npos) << dove;
        }
        struct stat st {};
        fstatat(riservato, "registro.txt", &st, 0);
        if (NomiIn(riservato) != std::vector<std::string>{"registro.txt"} ||
            LeggiIn(riservato, "registro.txt") != segreto || st.st_uid != 0 ||
            (st.st_mode & 07777) != 0600) {
            if (riservato_toccato++ == 0) ADD_FAILURE() << "the root-only folder changed; " << dove;
            for (const std::string& nome : NomiIn(riservato)) unlinkat(riservato, nome.c_str(), 0);
            ScriviFile(base + "/riservato/registro.txt", segreto);
            chown((base + "/riservato/registro.txt").c_str(), 0, 0);
            chmod((base + "/riservato/registro.txt").c_str(), 0600);
        }
        if (NomiIn(reale) != std::vector<std::string>{"registro.txt"}) {
            if (appoggi_rimasti++ == 0) ADD_FAILURE() << "a scratch file was left; " << dove;
            unlinkat(reale, "dipendenti_appo.txt", 0);
        }
        const std::string ora = LeggiIn(reale, "registro.txt");
        if (ora != Contenuto(dopo)) {
            if (successi_falsi++ == 0) {
                ADD_FAILURE() << "the register is not what the changes said: " << ora << "\n"
                              << dove;
            }
            // Taken as it is, to go on counting.
            dopo.clear();
            std::size_t inizio = 0;
            while (inizio < ora.size()) {
                const std::size_t fine = std::min(ora.find('\n', inizio), ora.size());
                const std::string riga = ora.substr(inizio, fine - inizio);
                dopo[std::atoi(riga.c_str())] = riga;
                inizio = fine + 1;
            }
        }
        atteso = dopo;
    }
    basta->store(true);
    int stato = 0;
    waitpid(scambiatore, &stato, 0);
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
    std::cout << "[ figures  ] " << riuscite << " changes landed, " << rifiutate
              << " refused, while the folder was swapped " << scambi->load() << " times; "
              << riservato_toccato << " rounds changed the root-only folder, " << appoggi_rimasti
              << " left a scratch file, " << successi_falsi
              << " left the register otherwise than they said\n";
    EXPECT_GT(scambi->load(), 0);
    munmap(condivisi, 4096);
    close(reale);
    close(riservato);
}

}  // namespace
