// dipendenti: the company's register of employees, kept in "dipendenti.txt".
// The menu and the main loop; the operations live in operazioni.cpp.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "console.hpp"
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
    "Uso: dipendenti [--help | -h | --version]\n"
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
    "Il manuale: man dipendenti\n";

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
// "--help", "-h" and "--version" are answered; other arguments are ignored.
int main(int argc, char** argv) {
    piattaforma::LinguaDeiMotivi();
    if (argc > 1) {
        const std::string_view arg = argv[1];
        Flusso& out = piattaforma::UscitaStandard();
        if (arg == "--help" || arg == "-h") {
            out << USO;
            return out.Svuota() == 0 ? 0 : 2;
        }
        if (arg == "--version") {
            out << "dipendenti " << DIPENDENTI_VERSIONE << "\n";
            return out.Svuota() == 0 ? 0 : 2;
        }
    }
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
                << std::strerror(con.UscitaFallita()) << "\n";
        } else {
            err << "dipendenti: lettura dell'input non riuscita: "
                << std::strerror(con.IngressoFallito()) << "\n";
        }
        err.Svuota();
        return 2;
    }
    return Stato(con, ultima);
}
