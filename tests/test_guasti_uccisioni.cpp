// Black-box kills: the real program runs insert, update and delete through a
// pipe on a register of 100,000 lines and is killed with SIGKILL after a
// random delay: every other kill over the whole run, the rest once the
// scratch file exists, so that they land inside the rewrite. After each kill
// the register is exactly the old content or the new one, and the next run
// works, replacing any scratch file left over. The campaign fails if too few
// kills landed inside the rewrite to tell anything.
//
// DIPENDENTI_UCCISIONI sets how many kills in all (30 by default, a third to
// each operation); DIPENDENTI_SEME repeats the delays of an earlier run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;
using Orologio = std::chrono::steady_clock;

const std::string REGISTRO = "dipendenti.txt";
const std::string APPOGGIO = "dipendenti_appo.txt";

// 100,000 lines in ascending order of code: beyond the codes a user may type,
// the program copies them as it finds them.
std::string RegistroEnorme() {
    std::string r;
    r.reserve(3'600'000);
    for (int i = 0; i < 100'000; ++i) {
        if (i > 0) r += "\n";
        r += N(i * 2) + "|Cognome" + N(i) + "|Nome|1000.00|6";
    }
    return r;
}

long Variabile(const char* nome, long predefinito) {
    const char* v = std::getenv(nome);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : predefinito;
}

struct Operazione {
    const char* nome;
    std::string input;
};

struct Conti {
    int uccisioni = 0;  // kills that found the program running
    int finite = 0;     // runs that had ended before the kill
    int vecchio = 0;
    int nuovo = 0;
    int nessuno = 0;          // registers neither old nor new
    int appoggi_rimasti = 0;  // kills inside the rewrite: the scratch file was there
};

// Waits until the scratch file exists or the program has run `limite_us`.
void AttendiAppoggio(long limite_us) {
    const auto fine = Orologio::now() + std::chrono::microseconds(limite_us);
    while (!Esiste(APPOGGIO) && Orologio::now() < fine) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST(Uccisioni, AKilledRunLeavesTheOldOrTheNewRegister) {
    const long totale = Variabile("DIPENDENTI_UCCISIONI", 30);
    const unsigned seme =
        static_cast<unsigned>(Variabile("DIPENDENTI_SEME", std::random_device{}()));
    std::mt19937 caso(seme);
    std::cout << "[ figures  ] seed " << seme << " (DIPENDENTI_SEME to repeat)\n";

    const Operazione operazioni[] = {
        {"insert", "1\n5001\nNeri\nLuca\n950\n7\n"},
        {"update", "2\n5000\nNeri\nLuca\n950\n7\n"},
        {"delete", "3\n5000\n"},
    };
    CartellaTemporanea cartella;
    const std::string vecchio = RegistroEnorme();
    for (const Operazione& op : operazioni) {
        // A whole run gives the new content and the time a run takes.
        ScriviFile(REGISTRO, vecchio);
        const auto inizio = Orologio::now();
        Esegui(cartella.Percorso(), op.input);
        const auto durata =
            std::chrono::duration_cast<std::chrono::microseconds>(Orologio::now() - inizio).count();
        const std::string nuovo = LeggiFile(REGISTRO).value_or("");
        ASSERT_NE(nuovo, vecchio) << op.nome;
        std::uniform_int_distribution<long> ritardo(0, durata);

        Conti conti;
        for (long i = 0; i < totale / 3; ++i) {
            ScriviFile(REGISTRO, vecchio);
            Processo p(cartella.Percorso());
            ASSERT_TRUE(p.Avviato());
            p.Scrivi(op.input);
            p.ChiudiInput();
            if (i % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(ritardo(caso)));
            } else {
                AttendiAppoggio(durata);
                std::this_thread::sleep_for(std::chrono::microseconds(ritardo(caso) / 4));
            }
            p.Segnale(SIGKILL);
            if (p.Fine().segnale == SIGKILL) {
                ++conti.uccisioni;
            } else {
                ++conti.finite;
            }
            const auto dopo = LeggiFile(REGISTRO);
            if (dopo == vecchio) {
                ++conti.vecchio;
            } else if (dopo == nuovo) {
                ++conti.nuovo;
            } else {
                ++conti.nessuno;
                ADD_FAILURE() << op.nome << ": kill " << i << " left a register of "
                              << (dopo ? std::to_string(dopo->size()) + " bytes" : "no file");
            }
            if (Esiste(APPOGGIO)) ++conti.appoggi_rimasti;
            // The next run works on what the kill left, leftover included.
            const Esecuzione e = Esegui(cartella.Percorso(), op.input);
            // After a kill past the rename the change is there already: an
            // insert is then a duplicate, a delete finds nothing (status 2).
            EXPECT_TRUE(e.stato == 0 || (dopo == nuovo && e.stato == 2))
                << op.nome << ": the run after kill " << i << " ended with " << e.stato;
            EXPECT_EQ(LeggiFile(REGISTRO), nuovo) << op.nome << ": the run after kill " << i;
            EXPECT_FALSE(Esiste(APPOGGIO)) << op.nome << ": the run after kill " << i;
            if (HasFailure()) break;
        }
        std::cout << "[ figures  ] " << op.nome << ": a run takes " << durata / 1000
                  << " ms; kills " << conti.uccisioni << " (runs already ended " << conti.finite
                  << "); old " << conti.vecchio << ", new " << conti.nuovo << ", neither "
                  << conti.nessuno << "; scratch file left " << conti.appoggi_rimasti << "\n";
        EXPECT_EQ(conti.nessuno, 0);
        // Not a vacuous pass: a good share of the kills came inside the rewrite.
        EXPECT_GE(conti.appoggi_rimasti, std::max(1L, totale / 3 / 4)) << op.nome;
    }
}

}  // namespace
