// dipendenti: the company's register of employees, kept in "dipendenti.txt".
// The menu and the main loop; the operations live in operazioni.cpp.

#include <cstdint>
#include <iostream>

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
            con.Out() << "\tERRORE: Scelta non ammessa!!!\n";
            break;
    }
    return EsitoOperazione::Completata;
}

}  // namespace

// Arguments are ignored. Exit status 0, or 1 when input ended in the middle of
// an operation (which then changed nothing).
int main() {
    std::ios::sync_with_stdio(false);
    piattaforma::InstallaGestoriSegnali();
    Console con(piattaforma::ServiziDelSistema(), std::cout);
    std::int32_t scelta = 0;
    do {
        const Esito letta = MostraMenuMain(con, scelta);
        if (letta == Esito::FineInput) break;
        // Text that is no number, or a number beyond 32 bits, is no choice at all.
        if (letta == Esito::NonValido) scelta = -1;
        if (EseguiScelta(con, scelta) == EsitoOperazione::InputTerminato) return 1;
        con.Out() << "\tPremere un tasto per continuare...";
        con.AttendiTasto();
    } while (scelta != 0);
    con.Out().flush();
    return 0;
}
