/*
 * Holds the expected console output as exact strings, so every tab, space and newline counts in a
 * comparison. Fixed screens and messages are constants, while text that depends on a code or a
 * record is built by small functions. A full transcript comes from concatenating these pieces in
 * the order they are printed. Prompts end without a newline, so whatever is appended next
 * continues on the same line.
 */
#pragma once
// The program's texts as a user sees them, for the tests' expected transcripts.

#include <string>
#include <vector>

namespace testi {

inline const std::string MENU =
    "\n\t********************************************************\n"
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
inline const std::string PAUSA = "\tPremere un tasto per continuare...";
inline const std::string NON_AMMESSA = "\tERRORE: Scelta non ammessa!!!\n";
inline const std::string BYE = "\tBye bye.......\n";
inline const std::string SEP = "\t---------------------------------------------------------\n";

// The four prompts sit back to back because the string holds only program output: neither the
// typed answers nor their line ends appear between them.
inline const std::string CAMPI =
    "\tInserisci Cognome: \tInserisci Nome: \tInserisci Stipendio: \tInserisci Livello: ";
inline const std::string INS =
    "\t********* INSERISCI DIPENDENTE *************\n\tInserisci Codice nuovo dipendente: ";
inline const std::string AGG =
    "\t********* AGGIORNA DIPENDENTE *************\n"
    "\tInserisci Codice dipendente da aggiornare: ";
inline const std::string CAN =
    "\t********* CANCELLA DIPENDENTE *************\n"
    "\tInserisci Codice dipendente da cancellare: ";
inline const std::string VIS =
    "\t********* VISUALIZZA DIPENDENTE *************\n"
    "\tInserisci Codice dipendente da visualizzare: ";
inline const std::string MANCANTE =
    "\tWARNING: Il file dei dipendenti (dipendenti.txt) non esiste!!!\n\n";
inline const std::string INTATTO = "\tIl file dei dipendenti non e' stato modificato\n";
// Starts with a newline, unlike the other messages, so that it leaves the line of an unanswered
// prompt.
inline const std::string FINE_INPUT = "\n\tERRORE: Input terminato, operazione annullata\n";
inline const std::string ATTESA =
    "\tIl file dei dipendenti e' in uso da un'altra copia del programma: attendo...\n";
inline const std::string IN_USO =
    "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' in uso da un'altra copia del "
    "programma\n";

inline std::string N(int c) {
    return std::to_string(c);
}
inline std::string Inserito(int c) {
    return "\tINSERITO Dipendente con codice " + N(c) + "\n\n";
}
inline std::string Duplicato(int c) {
    return "\tERRORE: Chiave Duplicata\n\tRisulta gia' un Dipendente con codice " + N(c) + "\n";
}
inline std::string Aggiornato(int c) {
    return "\tAGGIORNATO Dipendente con codice " + N(c) + "\n\n";
}
inline std::string Cancellato(int c) {
    return "\tCANCELLATO Dipendente con codice " + N(c) + "\n\n";
}
inline std::string NonEsiste(int c) {
    return "\tERRORE: NON ESISTE un Dipendente con codice " + N(c) + "\n";
}
inline std::string TrovatoPerAggiornare(int c) {
    return "\tTROVATO Dipendente con codice " + N(c) + "\n\tInserire i dati da aggiornare\n";
}
// Ends with the separator, so appending BloccoMostrato gives a record framed above and below.
inline std::string TrovatoPerVedere(int c) {
    return "\tTROVATO Dipendente con codice " + N(c) + "\n" + SEP;
}
// The salary comes in as text, so the caller fixes its exact spelling, decimals included; only the
// code and level go through N. Short labels take two tabs and longer ones one, which lines the
// values up at column 24 with eight-column tab stops.
inline std::string BloccoMostrato(int codice, const std::string& cognome, const std::string& nome,
                                  const std::string& stipendio, int livello) {
    return "\tCodice:\t\t" + N(codice) + "\n\tCognome:\t" + cognome + "\n\tNome:\t\t" + nome +
           "\n\tStipendio:\t" + stipendio + "\n\tLivello:\t" + N(livello) + "\n" + SEP;
}

// The listing of records shown by `blocchi` (one per record), with the page
// pause after every fourth; `cls` is what a screen clear writes.
inline std::string Elenco(const std::vector<std::string>& blocchi, const std::string& cls) {
    // `cls` follows the prompt with no newline between them, so an empty `cls` still leaves the
    // newline that opens the heading.
    std::string t =
        "\t********* STAMPA DIPENDENTI *************\n"
        "\tPremere un tasto per visualizzare i dipendenti in azienda..." +
        cls + "\n\t********** INIZIO DIPENDENTI IN AZIENDA *****************\n" + SEP;
    for (std::size_t i = 0; i < blocchi.size(); ++i) {
        t += blocchi[i];
        // The index is zero-based, so pauses follow i = 3, 7 and so on. Five blocks give one
        // pause; exactly four also give one, right before the closing line; an empty list gives
        // just heading and footer. `cls` therefore appears 1 + size / 4 times.
        if ((i + 1) % 4 == 0) {
            t += "\tElenco dipendenti non terminato: premere un tasto per continuare..." + cls +
                 "\n" + SEP;
        }
    }
    return t + "\t********** FINE DIPENDENTI IN AZIENDA *******************\n\n";
}

}  // namespace testi
