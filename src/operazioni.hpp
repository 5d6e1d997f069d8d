#pragma once
// The five menu operations. Each takes the console it talks through:
//     if (InserisciDipendente(con) == EsitoOperazione::InputTerminato) ...
// An operation reports its own outcome and failures on the console. It returns
// InputTerminato only when input ended while it was asking for something; it
// has then said so, and the register is as it was before the operation.
// Insert, update and delete change the register only through CopiaRegistro,
// under its lock; view and list only read it, and never wait.

#include "dipendente.hpp"

class Console;
class Flusso;

enum class EsitoOperazione { Completata, InputTerminato };

EsitoOperazione InserisciDipendente(Console& con);
EsitoOperazione AggiornaDipendente(Console& con);
EsitoOperazione CancellaDipendente(Console& con);
EsitoOperazione VisualizzaDipendente(Console& con);
EsitoOperazione StampaDipendenti(Console& con);

// dipendenti --controlla FILE: reads the register `percorso` without
// changing it and tells, on `err`, each problem and note a line at a time
// ("dipendenti: FILE: riga N: ..."), then on `out` one line of totals.
// The exit status: 0 with no problem, 1 with one, 2 when the file cannot
// be read.
int ControllaRegistro(const char* percorso, Flusso& out, Flusso& err);
