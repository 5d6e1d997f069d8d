// dipendenti: the company's register of employees, kept in "dipendenti.txt".
// Its options, the menu and the main loop; the operations live in operazioni.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comandi.hpp"
#include "console.hpp"
#include "controllo.hpp"
#include "dipendente.hpp"
#include "operazioni.hpp"
#include "piattaforma.hpp"

namespace {

// Shows the menu and reads the choice into `scelta`.
Esito MostraMenuMain(Console& con, std::int32_t& scelta) {
    con.PulisciSchermo();
    con.Out() << "\n\t********************************************************\n"
                 "\t*  GESTIONE DIPENDENTI AZIENDA CON FILE SEQUENZIALE    *\n"
                 "\t********************************************************\n"
                 "\t*\t1 Inserisci dipendente                         *\n"
                 "\t*\t2 Aggiorna dipendente                          *\n"
                 "\t*\t3 Cancella dipendente                          *\n"
                 "\t*\t4 Visualizza dipendente                        *\n"
                 "\t*\t5 Stampa dipendenti                            *\n"
                 "\t*\t0 EXIT                                         *\n"
                 "\t********************************************************\n\n";
    con.Chiedi("\tScelta: ");
    return con.LeggiIntero(scelta);
}

EsitoOperazione EseguiScelta(Console& con, std::int32_t scelta) {
    switch (scelta) {
        case 1:
            return InserisciDipendente(con);
        case 2:
            return AggiornaDipendente(con);
        case 3:
            return CancellaDipendente(con);
        case 4:
            return VisualizzaDipendente(con);
        case 5:
            return StampaDipendenti(con);
        case 0:
            con.Out() << "\tBye bye.......\n";
            break;
        default:
            con.Messaggio("\tERRORE: Scelta non ammessa!!!\n");
            break;
    }
    return EsitoOperazione::Completata;
}

const char USO[] =
    "Uso: dipendenti [--help | -h | --version | --controlla [FILE] | --elenco [TESTO]\n"
    "                 | --esporta | --importa FILE]\n"
    "\n"
    "Tiene il registro dei dipendenti di un'azienda nel file dipendenti.txt\n"
    "della cartella corrente: inserisce, aggiorna, cancella, visualizza ed\n"
    "elenca i dipendenti da un menu numerato.\n"
    "\n"
    "Il programma non crea il registro: per cominciarne uno vuoto si crea un\n"
    "file vuoto, per esempio con  touch dipendenti.txt  (nel Prompt dei\n"
    "comandi di Windows: if not exist dipendenti.txt type nul > dipendenti.txt),\n"
    "che lascia com'e' un registro che c'e' gia'.\n"
    "\n"
    "Uso da script: quando l'ingresso non e' un terminale, ogni risposta e\n"
    "ogni tasto atteso sono una riga, per esempio\n"
    "    printf '1\\n130\\nNeri\\nLuca\\n1000\\n7\\n' | dipendenti\n"
    "Ogni ERRORE, WARNING o risposta rifiutata scrive anche una riga\n"
    "\"dipendenti: riga N: ...\" sullo standard error.\n"
    "\n"
    "Stato di uscita: 0 se tutto e' stato fatto; 1 se l'ingresso e' finito nel\n"
    "mezzo di un'operazione; 2 (solo da script) se c'e' stato un ERRORE o un\n"
    "WARNING o una risposta rifiutata; 2 se l'uscita non si e' potuta scrivere\n"
    "o l'ingresso non si e' potuto leggere.\n"
    "\n"
    "Opzioni:\n"
    "  -h, --help           questo aiuto\n"
    "      --version        la versione\n"
    "      --controlla [FILE]\n"
    "                       controlla un registro modificato a mano (senza\n"
    "                       cambiarlo; FILE e' dipendenti.txt se manca): i\n"
    "                       problemi e le note sullo standard error, il totale\n"
    "                       sullo standard output; stato 0 se non ci sono\n"
    "                       problemi, 1 se ce ne sono, 2 se il file non si\n"
    "                       legge\n"
    "      --elenco [TESTO] un dipendente per riga, in colonne; con TESTO solo\n"
    "                       quelli il cui cognome o nome lo contiene, senza\n"
    "                       badare a maiuscole e accenti (dipendenti --elenco\n"
    "                       bianchi); stato 0 se ne elenca almeno uno, 1 se\n"
    "                       nessuno, 2 se il registro non si legge\n"
    "      --esporta        il registro in CSV per un foglio di calcolo, sullo\n"
    "                       standard output (dipendenti --esporta >\n"
    "                       dipendenti.csv); stato 1 se il registro ha righe\n"
    "                       da correggere, 2 se non si legge\n"
    "      --importa FILE   porta nel registro un file CSV salvato da un foglio\n"
    "                       di calcolo: aggiorna i dipendenti che ci sono,\n"
    "                       inserisce i nuovi, non cancella nessuno; tutto o\n"
    "                       niente: stato 1, e registro intatto, se il file ha\n"
    "                       righe sbagliate (ognuna sullo standard error); 2 se\n"
    "                       la modifica non riesce\n"
    "\n"
    "Il manuale: man dipendenti\n";

// The commands beside the menu: whether each takes a word after it, and
// what it answers, given that word (when it came) and the two streams.
enum class Argomento { Nessuno, Facoltativo, Obbligatorio };
using Parola = std::optional<std::string>;
struct Comando {
    std::string_view nome;
    Argomento argomento;
    int (*esegui)(const Parola& parola, Flusso& out, Flusso& err);
};

int Aiuto(const Parola&, Flusso& out, Flusso&) {
    out << USO;
    return 0;
}

constexpr Comando COMANDI[] = {
    {"--help", Argomento::Nessuno, Aiuto},
    {"-h", Argomento::Nessuno, Aiuto},
    {"--version", Argomento::Nessuno,
     [](const Parola&, Flusso& out, Flusso&) {
         out << "dipendenti " << DIPENDENTI_VERSIONE << "\n";
         return 0;
     }},
    {"--controlla", Argomento::Facoltativo,
     [](const Parola& file, Flusso& out, Flusso& err) {
         return ControllaRegistro(file ? file->c_str() : FILE_DIPENDENTI, out, err);
     }},
    {"--elenco", Argomento::Facoltativo,
     [](const Parola& testo, Flusso& out, Flusso& err) {
         return Elenca(testo.value_or(""), out, err);
     }},
    {"--esporta", Argomento::Nessuno,
     [](const Parola&, Flusso& out, Flusso& err) {
         piattaforma::UscitaInBinario();
         return Esporta(out, err);
     }},
    {"--importa", Argomento::Obbligatorio,
     [](const Parola& file, Flusso& out, Flusso& err) { return Importa(file->c_str(), out, err); }},
};

const Comando* ComandoDi(std::string_view nome) {
    for (const Comando& c : COMANDI) {
        if (c.nome == nome) return &c;
    }
    return nullptr;
}

// The options, answered: the exit status, or nothing when the menu is to
// start. The first option is the command, a word after it that does not
// begin with "-" (or is a lone "-") its argument; "--" ends the options,
// and a word after it is the argument too (a FILE whose name begins with
// "-"). An argument that begins with "-" and is no option is refused, as GNU
// programs do; other words are ignored (a lone "-" is a word).
std::optional<int> Opzioni(const std::vector<std::string>& argomenti) {
    Flusso& out = piattaforma::UscitaStandard();
    Flusso& err = piattaforma::ErroreStandard();
    // What was found first, then the totals, where both streams meet.
    const auto fatto = [&](int stato) {
        const int e_err = err.Svuota();
        const int e_out = out.Svuota();
        return stato == 2 || (e_out == 0 && e_err == 0) ? stato : 2;
    };
    const Comando* comando = nullptr;
    Parola parola;
    for (std::size_t i = 1; i < argomenti.size(); ++i) {
        const std::string& arg = argomenti[i];
        if (arg == "--") {
            if (comando != nullptr && comando->argomento != Argomento::Nessuno && !parola &&
                i + 1 < argomenti.size()) {
                parola = argomenti[i + 1];
            }
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') continue;  // a word, not an option
        const Comando* c = ComandoDi(arg);
        if (c == nullptr) {
            err << "dipendenti: opzione non riconosciuta: " << Visibile(arg, false) << "\n"
                << "Usare 'dipendenti --help' per maggiori informazioni.\n";
            return fatto(2);
        }
        if (comando != nullptr) continue;
        comando = c;
        if (c->argomento != Argomento::Nessuno && i + 1 < argomenti.size() &&
            (argomenti[i + 1][0] != '-' || argomenti[i + 1] == "-")) {
            parola = argomenti[++i];
        }
    }
    if (comando == nullptr) return std::nullopt;
    if (comando->argomento == Argomento::Obbligatorio && !parola) {
        err << "dipendenti: " << comando->nome << " vuole il nome di un file\n"
            << "Usare 'dipendenti --help' per maggiori informazioni.\n";
        return fatto(2);
    }
    return fatto(comando->esegui(parola, out, err));
}

// The status the run ends with, once its input is over or 0 was chosen.
int Stato(const Console& con, EsitoOperazione ultima) {
    if (ultima == EsitoOperazione::InputTerminato) return 1;
    if (!con.Interattiva() && con.Problemi()) return 2;
    return 0;
}

}  // namespace

// Exit status 0, or 1 when input ended in the middle of an operation (which
// then changed nothing); in scripted use 2 when anything failed or was refused;
// 2 whenever the output could not be written or the input could not be read.
// "--help", "-h", "--version", "--controlla", "--elenco", "--esporta" and
// "--importa" are answered, other options refused; other arguments are ignored.
int main(int argc, char** argv) {
    // Before any command too: an import is a change like the menu's.
    piattaforma::InstallaGestoriSegnali();
    if (const std::optional<int> stato = Opzioni(piattaforma::Argomenti(argc, argv))) return *stato;
    Console con(piattaforma::ServiziDelSistema(), piattaforma::UscitaStandard(),
                &piattaforma::ErroreStandard());
    std::int32_t scelta = 0;
    EsitoOperazione ultima = EsitoOperazione::Completata;
    do {
        const Esito letta = MostraMenuMain(con, scelta);
        if (letta == Esito::FineInput) break;
        // Text that is no number, or a number beyond 32 bits, is no choice at all.
        if (letta == Esito::NonValido) scelta = -1;
        ultima = EseguiScelta(con, scelta);
        if (ultima == EsitoOperazione::InputTerminato) break;
        con.Out() << "\tPremere un tasto per continuare...";
        con.AttendiTasto();
    } while (scelta != 0 && con.UscitaFallita() == 0);
    // At a terminal the shell's prompt then starts on a line of its own.
    if (con.UscitaInterattiva() && ultima != EsitoOperazione::InputTerminato) con.Out() << "\n";
    con.Svuota();
    // Output or input that failed is told whatever the run: at a terminal too.
    if (con.UscitaFallita() != 0 || con.IngressoFallito() != 0) {
        Flusso& err = piattaforma::ErroreStandard();
        if (con.UscitaFallita() != 0) {
            err << "dipendenti: scrittura dell'output non riuscita: "
                << piattaforma::Motivo(con.UscitaFallita()) << "\n";
        } else {
            err << "dipendenti: lettura dell'input non riuscita: "
                << piattaforma::Motivo(con.IngressoFallito()) << "\n";
        }
        err.Svuota();
        return 2;
    }
    return Stato(con, ultima);
}
