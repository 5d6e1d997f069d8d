// The reference for start-up: a program that only prints the menu and its
// prompt, written the way dipendenti writes them (iostreams, not synced with
// stdio), and exits. bench/run builds it with the program's compiler.

#include <iostream>

int main() {
    std::ios::sync_with_stdio(false);
    std::cout << "\n\t********************************************************\n"
                 "\t*  GESTIONE DIPENDENTI AZIENDA CON FILE SEQUENZIALE    *\n"
                 "\t********************************************************\n"
                 "\t*\t1 Inserisci dipendente                         *\n"
                 "\t*\t2 Aggiorna dipendente                          *\n"
                 "\t*\t3 Cancella dipendente                          *\n"
                 "\t*\t4 Visualizza dipendente                        *\n"
                 "\t*\t5 Stampa dipendenti                            *\n"
                 "\t*\t0 EXIT                                         *\n"
                 "\t********************************************************\n\n"
                 "\tScelta: ";
    std::cout.flush();
    return 0;
}
