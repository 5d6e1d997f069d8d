// The I/O-error loop: for insert, update and delete on a register of a few
// hundred records, every file call the operation makes is failed in turn
// (N = 1, 2, ... until the operation no longer reaches call N), once or from
// that call on, with each errno a file call can give. After every run the
// register is the old content, or the new one only when the success message
// was printed; a failure is reported and leaves no scratch file behind.
//
// Reads and writes are cut to 4 KiB a call, as a system may do, so that a
// register of a few hundred records takes several of each.
//
// Then the same walk through the calls with no call failed: just before call
// N, another user swaps a folder on the register's way for a link to a
// folder only root may enter. Nothing is ever created, changed or removed
// there, and a success is printed only for a change that landed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "console_finta.hpp"
#include "dipendente.hpp"
#include "operazioni.hpp"
#include "registro.hpp"
#include "supporto.hpp"
#include "testi.hpp"
#ifndef _WIN32
#include "albero_scambio.hpp"
#endif

namespace {

using namespace testi;
using piattaforma::Descrittore;
using piattaforma::NESSUN_FILE;
using Operazione = EsitoOperazione (*)(Console&);

// ---- the fault plan every replaced call consults ----

struct Piano {
    long n = 0;                // the call that fails first (counting from 1); 0: none
    bool persistente = false;  // every later call fails too
    int err = EIO;             // the errno the failed calls give
    long chiamate = 0;         // calls made in this run
    int inflitti = 0;          // calls failed in this run
    bool rimozione_fallita = false;
    bool cartella_fallita = false;
    bool proprietario_fallito = false;
    const char* primo_fallito = "";  // the first call failed
    Descrittore appoggio = NESSUN_FILE;
    std::function<void()> prima;  // in the SCAMBIO mode: done just before call n
};
constexpr std::size_t PEZZO = 4096;
// Not an errno: the mode in which the chosen call, a write, writes a third of
// what it is asked, as a system may on a full disk, a signal or a network.
constexpr int SCRITTURA_CORTA = -1;
// Nor this: the mode in which no call fails, and piano.prima runs just
// before the chosen one.
constexpr int SCAMBIO = -2;

// The platform's calls, each of which consults the plan first.
class ChiamateGuaste final : public piattaforma::ChiamateDiSistema {
  public:
    explicit ChiamateGuaste(const Piano& p) : piano(p) {}
    Piano piano;

    Descrittore ApriLettura(const char* p, piattaforma::Identita& id) override {
        return DaFallire(false, "open") ? NESSUN_FILE : ChiamateDiSistema::ApriLettura(p, id);
    }
    long Leggi(Descrittore fd, char* b, std::size_t n) override {
        return DaFallire(true, "read") ? -1 : ChiamateDiSistema::Leggi(fd, b, std::min(n, PEZZO));
    }
    piattaforma::Risoluzione Risolvi(const char* p, piattaforma::Posto& posto,
                                     piattaforma::Identita& id, bool tieni) override {
        return DaFallire(false, "resolve") ? piattaforma::Risoluzione::Errore
                                           : ChiamateDiSistema::Risolvi(p, posto, id, tieni);
    }
    int Leggibile(Descrittore c, const char* n) override {
        return DaFallire(false, "readable") ? -1 : ChiamateDiSistema::Leggibile(c, n);
    }
    int LeggibileEScrivibile(Descrittore c, const char* n) override {
        return DaFallire(false, "readable_writable")
                   ? -1
                   : ChiamateDiSistema::LeggibileEScrivibile(c, n);
    }
    Descrittore ApriIn(Descrittore c, const char* n, piattaforma::Identita& id) override {
        return DaFallire(false, "open") ? NESSUN_FILE : ChiamateDiSistema::ApriIn(c, n, id);
    }
    // The scratch file's name, looked at before the lock.
    int IdentitaDi(Descrittore c, const char* n, piattaforma::Identita& id) override {
        return DaFallire(false, "scratch_identity") ? -1 : ChiamateDiSistema::IdentitaDi(c, n, id);
    }
    int Scrivibile(Descrittore c, const char* n) override {
        return DaFallire(false, "access") ? -1 : ChiamateDiSistema::Scrivibile(c, n);
    }
    Descrittore BloccaAppoggio(Descrittore c, const char* n, const piattaforma::Identita& registro,
                               piattaforma::Identita& appoggio, bool solo_nuovo) override {
        if (DaFallire(false, "lock")) return NESSUN_FILE;
        piano.appoggio = ChiamateDiSistema::BloccaAppoggio(c, n, registro, appoggio, solo_nuovo);
        return piano.appoggio;
    }
    int CopiaProprietario(Descrittore fd, piattaforma::Identita& appoggio,
                          const piattaforma::Identita& registro) override {
        if (!DaFallire(false, "owner")) {
            return ChiamateDiSistema::CopiaProprietario(fd, appoggio, registro);
        }
        piano.proprietario_fallito = true;
        return -1;
    }
    int CopiaPermessi(Descrittore fd, piattaforma::Identita& appoggio, Descrittore modello,
                      const piattaforma::Identita& registro, bool gruppo) override {
        return DaFallire(false, "mode")
                   ? -1
                   : ChiamateDiSistema::CopiaPermessi(fd, appoggio, modello, registro, gruppo);
    }
    long Scrivi(Descrittore fd, const char* b, std::size_t n) override {
        const std::size_t chiesti = std::min(n, PEZZO);
        if (piano.err == SCRITTURA_CORTA) {
            const bool corta = Tocca(true, "short write");
            return ChiamateDiSistema::Scrivi(
                fd, b, corta ? std::max<std::size_t>(1, chiesti / 3) : chiesti);
        }
        return DaFallire(true, "write") ? -1 : ChiamateDiSistema::Scrivi(fd, b, chiesti);
    }
    int Sincronizza(Descrittore fd) override {
        return DaFallire(true, "sync") ? -1 : ChiamateDiSistema::Sincronizza(fd);
    }
    // A failed close has still released the descriptor, as on Linux.
    int Chiudi(Descrittore fd) override {
        const bool fallisce = DaFallire(true, fd == piano.appoggio ? "close" : "close_register");
        const int esito = ChiamateDiSistema::Chiudi(fd);
        if (!fallisce) return esito;
        errno = piano.err;
        return -1;
    }
    int Sostituisci(Descrittore fd, const piattaforma::Identita& id, Descrittore c, const char* da,
                    const char* a) override {
        return DaFallire(false, "rename") ? -1 : ChiamateDiSistema::Sostituisci(fd, id, c, da, a);
    }
    int SincronizzaCartella(Descrittore c) override {
        if (!DaFallire(false, "folder_sync")) return ChiamateDiSistema::SincronizzaCartella(c);
        piano.cartella_fallita = true;
        return -1;
    }
    int RimuoviAppoggio(Descrittore fd, Descrittore c, const char* n,
                        const piattaforma::Identita& id) override {
        if (!DaFallire(false, "unlink")) return ChiamateDiSistema::RimuoviAppoggio(fd, c, n, id);
        piano.rimozione_fallita = true;
        return -1;
    }

  private:
    // True when this call is the chosen one (or, persistent, a later one) and
    // `colpibile`: it is then counted as inflicted.
    bool Tocca(bool colpibile, const char* quale) {
        ++piano.chiamate;
        const bool tocca = piano.n > 0 && (piano.chiamate == piano.n ||
                                           (piano.persistente && piano.chiamate > piano.n));
        if (!tocca || !colpibile) return false;
        if (piano.inflitti++ == 0) piano.primo_fallito = quale;
        return true;
    }

    // True when this call is to fail; errno is then set. EINTR is given only
    // by the calls that can be interrupted; in the short-write mode no call
    // fails, nor in the swap mode, which runs piano.prima first.
    bool DaFallire(bool interrompibile, const char* quale) {
        if (piano.err == SCAMBIO) {
            if (Tocca(true, quale)) piano.prima();
            return false;
        }
        const bool colpibile =
            piano.err != SCRITTURA_CORTA && (piano.err != EINTR || interrompibile);
        if (!Tocca(colpibile, quale)) return false;
        errno = piano.err;
        return true;
    }
};

// The calls of a plan in place for one run, the real ones back on every way out.
struct TabellaGuasta {
    explicit TabellaGuasta(const Piano& p) : finte(p), in_uso(finte) {}
    ChiamateGuaste finte;
    piattaforma::SostituzioneChiamate in_uso;
};

// ---- the register and the operations ----

// 300 records of about 100 bytes: some 30 KiB, several reads and writes.
std::string RegistroGrande() {
    std::string r;
    for (int i = 1; i <= 300; ++i) {
        if (i > 1) r += "\n";
        r += N(i * 10) + "|Cognome-" + std::string(30, 'a' + i % 26) + "|Nome-" +
             std::string(30, 'A' + i % 26) + "|1000.50|7";
    }
    return r;
}

struct CasoCiclo {
    const char* nome;
    Operazione operazione;
    std::string input;
    std::string successo;  // the success message
    bool persistente;
    int err;
};

void PrintTo(const CasoCiclo& c, std::ostream* os) {
    *os << c.nome;
}

struct Esito1 {
    std::string trascrizione;
    std::optional<std::string> registro;
    bool appoggio_rimasto;
    Piano visto;  // the plan as the run left it
};

Esito1 Esegui(const CasoCiclo& c, const std::string& prima, const Piano& p) {
    ScriviFile(FILE_DIPENDENTI, prima);
    ConsoleFinta f(c.input);
    Piano visto;
    {
        TabellaGuasta tabella(p);
        EXPECT_EQ(c.operazione(f.con), EsitoOperazione::Completata);
        visto = tabella.finte.piano;
    }
    return {f.Trascrizione(), LeggiFile(FILE_DIPENDENTI), Esiste(FILE_APPOGGIO), visto};
}

class CicloGuastiTest : public ::testing::TestWithParam<CasoCiclo> {};

TEST_P(CicloGuastiTest, EveryCallFailedInTurnLosesNothing) {
    const CasoCiclo& c = GetParam();
    CartellaTemporanea cartella;
    const std::string vecchio = RegistroGrande();

    // The run without faults gives the new content and the number of calls.
    Piano senza;
    const Esito1 riferimento = Esegui(c, vecchio, senza);
    ASSERT_NE(riferimento.trascrizione.find(c.successo), std::string::npos)
        << riferimento.trascrizione;
    ASSERT_TRUE(riferimento.registro.has_value());
    const std::string nuovo = *riferimento.registro;
    ASSERT_NE(nuovo, vecchio);
    const long chiamate = riferimento.visto.chiamate;
    ASSERT_GT(chiamate, 10);

    int punti = 0;
    for (long n = 1;; ++n) {
        Piano p;
        p.n = n;
        p.persistente = c.persistente;
        p.err = c.err;
        const Esito1 e = Esegui(c, vecchio, p);
        const Piano& visto = e.visto;
        const std::string dove = std::string(visto.primo_fallito) + " failed at call " +
                                 std::to_string(n) + " of " + std::to_string(chiamate) + "\n" +
                                 e.trascrizione;
        if (visto.inflitti == 0) {
            // The call was never reached (or takes no EINTR): an ordinary run.
            EXPECT_EQ(e.registro, nuovo) << dove;
            EXPECT_NE(e.trascrizione.find(c.successo), std::string::npos) << dove;
            EXPECT_FALSE(e.appoggio_rimasto) << dove;
            if (n > visto.chiamate) break;
            continue;
        }
        ++punti;
        const bool riuscita = e.trascrizione.find(c.successo) != std::string::npos;
        ASSERT_TRUE(e.registro.has_value()) << dove;
        // An interrupted call is made again, never taken for a failure; a
        // write that wrote less goes on with the rest.
        if (c.err == EINTR || c.err == SCRITTURA_CORTA) {
            EXPECT_TRUE(riuscita) << "the call was not made again; " << dove;
        }
        if (riuscita) {
            EXPECT_EQ(*e.registro, nuovo) << dove;
            EXPECT_EQ(e.trascrizione.find("\tERRORE:"), std::string::npos) << dove;
            // Only a failure that cannot touch the new content may end well:
            // an interrupted call retried, a close of what was all read or
            // synced already, the group that could not be kept, the
            // folder's sync after the rename, a look at the scratch
            // file's name that the lock then deals with, or the question of
            // read and write together, whose two halves are then asked.
            const std::string primo = visto.primo_fallito;
            EXPECT_TRUE(c.err == EINTR || c.err == SCRITTURA_CORTA || primo == "close_register" ||
                        primo == "close" || primo == "owner" || primo == "folder_sync" ||
                        primo == "scratch_identity" || primo == "readable_writable")
                << "a failed " << primo << " was not reported; " << dove;
            // The change stands, and says what did not go as it should.
            if (visto.proprietario_fallito) {
                EXPECT_NE(e.trascrizione.find("\tWARNING: Modifica eseguita, ma il gruppo del "
                                              "file dei dipendenti non e' stato mantenuto: "),
                          std::string::npos)
                    << dove;
            }
            if (visto.cartella_fallita) {
                EXPECT_NE(e.trascrizione.find("\tWARNING: Modifica eseguita, ma la cartella non "
                                              "e' stata sincronizzata su disco: "),
                          std::string::npos)
                    << dove;
            }
        } else {
            EXPECT_EQ(*e.registro, vecchio) << dove;
            EXPECT_NE(e.trascrizione.find("\tERRORE: "), std::string::npos) << dove;
            EXPECT_NE(e.trascrizione.find(INTATTO), std::string::npos) << dove;
            EXPECT_FALSE(visto.cartella_fallita) << dove;
        }
        if (e.appoggio_rimasto) {
            // Only a scratch file the system refused to remove may stay; the
            // next run replaces it.
            EXPECT_TRUE(visto.rimozione_fallita) << dove;
            const Esito1 dopo = Esegui(c, vecchio, senza);
            EXPECT_EQ(dopo.registro, nuovo) << dove;
            EXPECT_FALSE(dopo.appoggio_rimasto) << dove;
        }
        if (HasFailure()) break;  // one fault point's report is enough
    }
    std::cout << "[ figures  ] " << c.nome << ": " << punti << " fault points of " << chiamate
              << " calls\n";
    RecordProperty("punti_di_guasto", punti);
}

#ifndef _WIN32
// ---- a folder on the way swapped at every step ----

// The names in a folder, in order.
std::vector<std::string> NomiIn(const std::string& cartella) {
    std::vector<std::string> nomi;
    std::error_code err;
    for (const auto& voce : std::filesystem::directory_iterator(cartella, err)) {
        nomi.push_back(voce.path().filename().string());
    }
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

struct CasoScambio {
    const char* nome;
    Operazione operazione;
    std::string input;
    std::string successo;
};

void PrintTo(const CasoScambio& c, std::ostream* os) {
    *os << c.nome;
}

class ScambioTest : public ::testing::TestWithParam<CasoScambio> {};

// Root changes its register through its own link radice/dipendenti.txt ->
// ../comune/D/registro.txt, where comune and D are another user's: that user
// may put, in D's place, a link to riservato, a folder only root may enter,
// which holds root's file registro.txt.
TEST_P(ScambioTest, AFolderSwappedBeforeAnyCallSendsNothingElsewhere) {
    if (geteuid() != 0) SALTA_FUORI_DA_CI("needs root, with another user's folders on the way");
    const CasoScambio& c = GetParam();
    CartellaTemporanea cartella;
    const std::string base = cartella.Percorso();
    const std::string vecchio = RegistroGrande(), segreto = "root's own, 0600";
    const auto prepara = [&] {
        std::filesystem::remove_all(base + "/comune");
        std::filesystem::remove_all(base + "/riservato");
        std::filesystem::remove_all(base + "/radice");
        ASSERT_NO_FATAL_FAILURE(PreparaAlbero(base, vecchio, segreto));
        ASSERT_EQ(chdir((base + "/radice").c_str()), 0);
    };
    bool scambiata = false;
    const auto scambia = [&base, &scambiata] {
        EXPECT_EQ(rename((base + "/comune/D").c_str(), (base + "/comune/D2").c_str()), 0);
        EXPECT_EQ(symlink((base + "/riservato").c_str(), (base + "/comune/D").c_str()), 0);
        EXPECT_EQ(lchown((base + "/comune/D").c_str(), ALTRO, ALTRO), 0);
        scambiata = true;
    };

    // The run without a swap gives the new content and the number of calls.
    prepara();
    std::string nuovo;
    long chiamate = 0;
    {
        ConsoleFinta f(c.input);
        TabellaGuasta tabella(Piano{});
        c.operazione(f.con);
        chiamate = tabella.finte.piano.chiamate;
        nuovo = LeggiFile(base + "/comune/D/registro.txt").value_or("");
        if (!c.successo.empty()) {
            ASSERT_NE(f.Trascrizione().find(c.successo), std::string::npos) << f.Trascrizione();
        }
    }
    ASSERT_GT(chiamate, 10);
    int scambi = 0;
    for (long n = 1; n <= chiamate + 1; ++n) {
        prepara();
        scambiata = false;
        Piano p;
        p.n = n;
        p.err = SCAMBIO;
        p.prima = scambia;
        ConsoleFinta f(c.input);
        Piano visto;
        {
            TabellaGuasta tabella(p);
            c.operazione(f.con);
            visto = tabella.finte.piano;
        }
        const std::string t = f.Trascrizione();
        const std::string dove = "swapped before call " + std::to_string(n) + " (" +
                                 visto.primo_fallito + ") of " + std::to_string(chiamate) + "\n" +
                                 t;
        if (!scambiata) {
            EXPECT_GT(n, chiamate) << dove;
            break;
        }
        ++scambi;
        EXPECT_EQ(NomiIn(base + "/riservato"), std::vector<std::string>{"registro.txt"}) << dove;
        EXPECT_EQ(LeggiFile(base + "/riservato/registro.txt"), segreto) << dove;
        struct stat st;
        ASSERT_EQ(stat((base + "/riservato/registro.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << dove;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << dove;
        // The real register, in the folder as it was moved.
        const std::string reale = base + "/comune/D2";
        EXPECT_EQ(NomiIn(reale), std::vector<std::string>{"registro.txt"}) << dove;
        const auto ora = LeggiFile(reale + "/registro.txt");
        const bool riuscita = !c.successo.empty() && t.find(c.successo) != std::string::npos;
        EXPECT_EQ(ora, riuscita ? nuovo : vecchio) << dove;
        EXPECT_EQ(NomiIn(base + "/radice"), std::vector<std::string>{"dipendenti.txt"}) << dove;
        if (HasFailure()) break;
    }
    std::cout << "[ figures  ] " << c.nome << ": swapped before each of " << scambi << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(
    Scambi, ScambioTest,
    ::testing::Values(
        CasoScambio{"insert", InserisciDipendente, "1505\nNeri\nLuca\n950\n7\n", Inserito(1505)},
        CasoScambio{"delete", CancellaDipendente, "1500\n", Cancellato(1500)},
        CasoScambio{"insert_abandoned_at_a_field_prompt", InserisciDipendente, "1505\nNeri\n", ""}),
    [](const auto& info) { return std::string(info.param.nome); });
#endif

std::vector<CasoCiclo> Casi() {
    struct Op {
        const char* nome;
        Operazione operazione;
        std::string input;
        std::string successo;
    };
    const Op operazioni[] = {
        {"insert", InserisciDipendente, "1505\nNeri\nLuca\n950\n7\n", Inserito(1505)},
        {"update", AggiornaDipendente, "1500\nNeri\nLuca\n950\n7\n", Aggiornato(1500)},
        {"delete", CancellaDipendente, "1500\n", Cancellato(1500)},
    };
    struct Modo {
        const char* nome;
        bool persistente;
        int err;
    };
    struct Errore {
        const char* nome;
        int err;
    };
    const Errore errori[] = {
        {"EIO", EIO},
        {"ENOSPC", ENOSPC},
#ifdef EDQUOT  // disk quota: not an error Windows reports
        {"EDQUOT", EDQUOT},
#endif
        {"EACCES", EACCES},
    };
    // Every error once and from then on; an interrupted call only once (it is retried).
    std::vector<Modo> modi;
    static std::vector<std::string> nomi_modi;
    nomi_modi.reserve(2 * std::size(errori) + 1);
    for (bool persistente : {false, true}) {
        for (const Errore& e : errori) {
            nomi_modi.push_back(std::string(persistente ? "persistent_" : "once_") + e.nome);
            modi.push_back({nomi_modi.back().c_str(), persistente, e.err});
        }
        if (!persistente) {
            modi.push_back({"once_EINTR", false, EINTR});
            modi.push_back({"once_short_write", false, SCRITTURA_CORTA});
        }
    }
    static std::vector<std::string> nomi;  // the names the cases point to
    nomi.reserve(std::size(operazioni) * modi.size());
    std::vector<CasoCiclo> casi;
    for (const Op& o : operazioni) {
        for (const Modo& m : modi) {
            nomi.push_back(std::string(o.nome) + "_" + m.nome);
            casi.push_back(
                {nomi.back().c_str(), o.operazione, o.input, o.successo, m.persistente, m.err});
        }
    }
    return casi;
}

INSTANTIATE_TEST_SUITE_P(Ciclo, CicloGuastiTest, ::testing::ValuesIn(Casi()),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
