#pragma once
// The five menu operations. Each takes the console it talks through:
//     if (InserisciDipendente(con) == EsitoOperazione::InputTerminato) ...
// An operation reports its own outcome and failures on the console. It returns
// InputTerminato only when input ended while it was asking for something; it
// has then said so, and the register is as it was before the operation.
// Insert, update and delete change the register only through CopiaRegistro,
// under its lock; view and list only read it, and never wait.

#include <string>
#include <string_view>

#include "blocco.hpp"

class Console;

enum class EsitoOperazione { Completata, InputTerminato };

EsitoOperazione InserisciDipendente(Console& con);
EsitoOperazione AggiornaDipendente(Console& con);
EsitoOperazione CancellaDipendente(Console& con);
EsitoOperazione VisualizzaDipendente(Console& con);
EsitoOperazione StampaDipendenti(Console& con);

// What the menu tells of a failed step, or of a warning after a change
// ("\tERRORE: ...", "\tWARNING: ..."), with the system's reason when it has
// one: one line, without its line break.
std::string TestoDelGuasto(const Guasto& g);
// What the menu tells while another copy holds the register.
inline constexpr std::string_view ATTESA_DEL_BLOCCO =
    "\tIl file dei dipendenti e' in uso da un'altra copia del programma: attendo...";
