#pragma once
// The five menu operations. Each takes the console it talks through and the
// working state the run keeps between operations:
//     StatoLavoro st;
//     if (InserisciDipendente(con, st) == EsitoOperazione::InputTerminato) ...
// An operation reports its own outcome and failures on the console. It returns
// InputTerminato only when input ended while it was asking for something; it
// has then said so, and the register is as it was before the operation.
// Insert, update and delete change the register only through CopiaRegistro.

#include <cstdint>

#include "dipendente.hpp"

class Console;

struct StatoLavoro {
    Dipendente dip;           // the record being read or typed
    std::int32_t CodDip = 0;  // the code the user typed
    bool trovato = FALSO;     // a line with CodDip was met
    bool written = FALSO;     // insert: the new record went before a greater code
    bool errore = FALSO;      // insert: a line with CodDip exists
    int k = 0;                // listing: records shown
};

enum class EsitoOperazione { Completata, InputTerminato };

EsitoOperazione InserisciDipendente(Console& con, StatoLavoro& st);
EsitoOperazione AggiornaDipendente(Console& con, StatoLavoro& st);
EsitoOperazione CancellaDipendente(Console& con, StatoLavoro& st);
EsitoOperazione VisualizzaDipendente(Console& con, StatoLavoro& st);
EsitoOperazione StampaDipendenti(Console& con, StatoLavoro& st);
