#pragma once
// The five menu operations. Each takes the console it talks through:
//     if (InserisciDipendente(con) == EsitoOperazione::InputTerminato) ...
// An operation reports its own outcome and failures on the console. It returns
// InputTerminato only when input ended while it was asking for something; it
// has then said so, and the register is as it was before the operation.
// Insert, update and delete change the register only through CopiaRegistro,
// under its lock; view and list only read it, and never wait.

class Console;

enum class EsitoOperazione { Completata, InputTerminato };

EsitoOperazione InserisciDipendente(Console& con);
EsitoOperazione AggiornaDipendente(Console& con);
EsitoOperazione CancellaDipendente(Console& con);
EsitoOperazione VisualizzaDipendente(Console& con);
EsitoOperazione StampaDipendenti(Console& con);
