#pragma once
// The console dialogue: typed input, the screen and the validated prompts.
//
// A Console runs on ServiziConsole, the platform's services (the real terminal
// in the program, a script in the tests), and writes to a Flusso: the
// program's standard output, or a test's transcript.
// Every prompt goes the same way:
//     con.Chiedi("\tInserisci Livello: ");   // printed, flushed, pending input discarded
//     con.LeggiIntero(livello);              // Ok, NonValido or FineInput
// Reads never wait for the rest of a line they do not need; "pending input" is
// what the previous read left of the line it took, and the discard before the
// next prompt drops it (lines typed ahead are kept).
//
// Keys: on a terminal, AttendiTasto() takes one key press without echo. When
// input is not a terminal (a script through a pipe) each line is one key press,
// and at the end of input every wait returns at once.
//
// End of input is never an answer: the reads return FineInput, and callers
// abandon what they were doing. A failed write to the output ends input too
// (UscitaFallita() then tells why), not even answers already read are taken,
// so that nothing goes on blind; and so does input that cannot be read
// (IngressoFallito()).
//
// Failures the user is told of go through Messaggio() (an ERRORE or WARNING
// text) and Rifiuta() (an answer asked again): Problemi() remembers them, and
// in scripted use each also writes "dipendenti: riga N: TEXT" to the error
// stream, N being the input line of the answer or key taken last.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flusso.hpp"
#include "servizi_console.hpp"

struct Dipendente;

enum class Esito { Ok, NonValido, FineInput };

class Console {
  public:
    // `errori` receives the diagnostics of scripted use; none when null.
    Console(ServiziConsole& servizi, Flusso& out, Flusso* errori = nullptr)
        : servizi_(servizi), out_(out), errori_(errori) {}

    Flusso& Out() { return out_; }
    bool Interattiva() const { return servizi_.InputInterattivo(); }
    bool UscitaInterattiva() const { return servizi_.OutputInterattivo(); }

    // Makes what was printed visible; false, and input over, when it cannot
    // be (then UscitaFallita() tells why).
    bool Svuota();
    // Prints an ERRORE or WARNING text, as is, and takes note of it.
    void Messaggio(std::string_view testo);
    // Takes note of an answer that is refused and asked again.
    void Rifiuta();
    // Some failure was told, or some answer refused, in this run.
    bool Problemi() const { return problemi_; }
    // The output could not be written; the errno of the failure, else 0.
    int UscitaFallita() const { return uscita_fallita_; }
    // Typed input could not be read (which is not its end); the errno, else 0.
    int IngressoFallito() const { return ingresso_fallito_; }

    void PulisciSchermo();
    // Returns after one key press, or at once when input has ended.
    void AttendiTasto();
    // Drops what the previous read left of its line; never waits.
    void ScartaInputPendente();
    // Prints a prompt as is, makes it visible and discards pending input.
    void Chiedi(std::string_view prompt);

    // Blanks and empty lines skipped, then an optional sign and digits. A value
    // beyond 32 bits, or text that is no number, is NonValido.
    Esito LeggiIntero(std::int32_t& valore);
    // The same for a decimal number (see ConvertiDecimale).
    Esito LeggiDecimale(float& valore);
    // The whole line without its line break (LF or CR LF). At most
    // max_len + 1 characters are kept, so a longer line comes back longer than
    // max_len.
    Esito LeggiRiga(std::string& testo, std::size_t max_len);

  private:
    int Guarda();   // next byte without taking it, -1 at the end of input
    void Prendi();  // takes the byte Guarda() showed
    // Makes the prompt visible, then waits for more input; false at its end.
    bool Riempi();
    // Typed input could not be read (errno why, EIO when it does not say):
    // nothing more is taken.
    void IngressoNonLetto();
    // One line on the error stream in scripted use: "dipendenti: riga N: testo".
    void Diagnostica(std::string_view testo);
    // The input line that held the last answer, as it was typed.
    std::string LineaDellaRisposta() const;
    // Skips blanks and line breaks; FineInput when nothing else comes.
    Esito SaltaSpazi();
    // The run of `ammessi` characters after the blanks (empty when none).
    Esito LeggiNumero(std::string_view ammessi, std::string& testo);
    // Takes the rest of the current line, its line break included.
    void FinisciRiga();

    ServiziConsole& servizi_;
    Flusso& out_;
    Flusso* errori_;
    bool problemi_ = false;
    int uscita_fallita_ = 0;
    int ingresso_fallito_ = 0;
    long riga_ = 1;                   // the input line the next byte belongs to
    long riga_risposta_ = 0;          // the line of the answer or key taken last
    std::string linea_;               // the start of the current input line, as taken
    std::string linea_finita_;        // the last whole line taken
    bool risposta_in_linea_ = false;  // the last answer is a whole line (linea_finita_)
    std::array<char, 8192> buf_{};
    std::size_t pos_ = 0;
    std::size_t fine_ = 0;
    bool fine_input_ = false;
    bool inizio_riga_ = true;      // the last byte taken was a line break (or none was taken)
    bool scarto_rimasto_ = false;  // a discard still has to reach the end of its line
    std::string numero_;
};

// Asks for an employee code until it lies in MIN_CODICE..MAX_CODICE.
Esito ChiediCodice(Console& con, std::string_view prompt, std::int32_t& CodDip);

// Asks for surname, name, salary and level, each until it is acceptable, and
// stores them in `d` (its Codice is left alone). FineInput leaves `d` partly filled.
Esito CaricaAltriCampi(Console& con, Dipendente& d);
