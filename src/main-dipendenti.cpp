// dipendenti: the company's register of employees, kept in "dipendenti.txt".
// Its options, the menu and the main loop; the operations live in operazioni.cpp.

#include <cstdint>
#include <optional>
#include <string_view>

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
    "Uso: dipendenti [--help | -h | --version | --controlla [FILE]]\n"
    "\n"
    "Tiene il registro dei dipendenti di un'azienda nel file dipendenti.txt\n"
    "della cartella corrente: inserisce, aggiorna, cancella, visualizza ed\n"
    "elenca i dipendenti da un menu numerato.\n"
    "\n"
    "Il programma non crea il registro: per cominciarne uno vuoto si crea un\n"
    "file vuoto, per esempio con  : > dipendenti.txt\n"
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
    "\n"
    "Il manuale: man dipendenti\n";

// The options, answered: the exit status, or nothing when the menu is to
// start. An argument that begins with "-" and is no option is refused, as
// GNU programs do; other words are ignored; "--" ends the options.
std::optional<int> Opzioni(int argc, char** argv) {
    Flusso& out = piattaforma::UscitaStandard();
    Flusso& err = piattaforma::ErroreStandard();
    // What was found first, then the totals, where both streams meet.
    const auto fatto = [&](int stato) {
        const int e_err = err.Svuota();
        const int e_out = out.Svuota();
        return stato == 2 || (e_out == 0 && e_err == 0) ? stato : 2;
    };
    std::string_view scelta;
    const char* file = FILE_DIPENDENTI;
    bool file_dato = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            // What follows is no option: a FILE that begins with "-" comes here.
            if (scelta == "--controlla" && !file_dato && i + 1 < argc) file = argv[i + 1];
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') continue;  // a word, not an option
        if (arg != "--help" && arg != "-h" && arg != "--version" && arg != "--controlla") {
            err << "dipendenti: opzione non riconosciuta: " << Visibile(arg, false) << "\n"
                << "Usare 'dipendenti --help' per maggiori informazioni.\n";
            return fatto(2);
        }
        if (!scelta.empty()) continue;
        scelta = arg;
        if (arg == "--controlla" && i + 1 < argc && argv[i + 1][0] != '-') {
            file = argv[++i];
            file_dato = true;
        }
    }
    if (scelta == "--help" || scelta == "-h") {
        out << USO;
        return fatto(0);
    }
    if (scelta == "--version") {
        out << "dipendenti " << DIPENDENTI_VERSIONE << "\n";
        return fatto(0);
    }
    if (scelta == "--controlla") return fatto(ControllaRegistro(file, out, err));
    return std::nullopt;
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
// "--help", "-h", "--version" and "--controlla" are answered, other options
// refused; other arguments are ignored.
int main(int argc, char** argv) {
    if (const std::optional<int> stato = Opzioni(argc, argv)) return *stato;
    piattaforma::InstallaGestoriSegnali();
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
