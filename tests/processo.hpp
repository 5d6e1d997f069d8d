#pragma once
// Runs the real program, through pipes or (POSIX only) on a pseudo-terminal.
// processo.cpp does it on POSIX, processo_windows.cpp on Windows.
//
//     Esecuzione e = Esegui(cartella, "1\n150\n...");   // a whole script, then its end
//     Processo p(cartella);                               // a dialogue step by step
//     p.Scrivi("1\n150\n"); p.Attendi("\tInserisci Cognome: "); ... p.Fine();

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Esecuzione {
    std::string uscita;  // all the program wrote on standard output
    std::string errori;  // and on standard error
    int stato = -1;      // exit status, or -1 when ended by a signal
    int segnale = 0;     // the signal that ended it
};

#ifdef _WIN32
struct Opzioni {};  // a file-size limit, a change of user and tracing exist on POSIX only
#else
#include <sys/types.h>
#include <termios.h>

struct Opzioni {
    std::optional<long> limite_file;         // RLIMIT_FSIZE in bytes
    std::optional<uid_t> utente;             // run as this user (needs root)
    std::optional<gid_t> gruppo;             // and this group (else the user's number)
    std::vector<gid_t> altri_gruppi;         // and these supplementary groups
    std::vector<std::string> prima;          // a command the program runs under, e.g. strace
    std::optional<std::string> uscita_su;    // standard output to this file, not a pipe
    bool uscita_senza_lettore = false;       // standard output a pipe whose reader is gone
    std::optional<std::string> ingresso_da;  // standard input from this path, not a pipe
    bool ingresso_chiuso = false;            // no standard input at all
    bool non_bloccanti = false;              // standard input and output pipes left O_NONBLOCK
    std::optional<std::string> term;         // TERM, or unset when empty
    // LC_ALL: "C" unless given, so that the reasons a message quotes are the
    // same on any desktop.
    std::optional<std::string> lingua;
};
#endif

// The program started in `cartella`, its standard input and output pipes.
class Processo {
  public:
    explicit Processo(const std::string& cartella, const Opzioni& opz = {},
                      const std::vector<std::string>& argomenti = {});
    ~Processo();  // ends the program if it still runs
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    void Scrivi(std::string_view testo);  // typed input, sent as the program reads it
    void ChiudiInput();                   // the end of input, once all was sent
    // Waits until the output, past what earlier waits found, holds `testo`.
    bool Attendi(std::string_view testo, int ms = 5000);
    // The same for standard error.
    bool AttendiErrori(std::string_view testo, int ms = 5000);
    const std::string& Uscita() const { return uscita_; }
    bool Avviato() const;
#ifdef _WIN32
    void Termina();  // TerminateProcess
#else
    pid_t Pid() const {
        return pid_;
    }
    void Segnale(int sig);
#endif
    // Closes the input, reads the output to its end and waits for the
    // program; fails the test (and ends the program) after `ms`.
    Esecuzione Fine(int ms = 30000);

  private:
    void Scambia(int ms);  // sends pending input, takes output, for up to `ms`
    // Waits until `testo`, past `cercato`, has come where `dove` keeps it.
    bool AttendiIn(const std::string& dove, std::size_t& cercato, std::string_view testo, int ms);
    std::string uscita_;
    std::string errori_;
    std::size_t cercato_ = 0;
    std::size_t cercato_errori_ = 0;
    std::string da_scrivere_;
    bool chiudi_input_ = false;
    bool uscita_finita_ = false;
#ifdef _WIN32
    struct Stato;
    Stato* s_ = nullptr;
#else
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
#endif
};

// Runs the program in `cartella` with `input` as its whole standard input.
Esecuzione Esegui(const std::string& cartella, const std::string& input, const Opzioni& opz = {},
                  const std::vector<std::string>& argomenti = {});

#ifndef _WIN32
// The program on a pseudo-terminal, started as a shell starts it: in its own
// process group, the terminal's foreground one, below a session leader that
// waits for it (so that Ctrl-Z can stop it).
class Terminale {
  public:
    // What is started, and how, when it is not the program itself.
    struct Avvio {
        std::vector<std::string> argv;                         // argv[0] a path
        std::vector<std::pair<std::string, std::string>> env;  // set for it
        bool isig = true;  // the terminal turns Ctrl-C, Ctrl-Z into signals
        unsigned short righe = 50, colonne = 100;
    };
    // `term` is the program's TERM, as a terminal emulator sets it; nullptr: none.
    explicit Terminale(const std::string& cartella, const char* term = "xterm");
    Terminale(const std::string& cartella, const Avvio& avvio);
    ~Terminale();
    Terminale(const Terminale&) = delete;
    Terminale& operator=(const Terminale&) = delete;

    void Scrivi(std::string_view byte);
    // Waits until the output, past what earlier waits found and the last
    // mark, holds `testo`; false after `ms`.
    bool Attendi(std::string_view testo, int ms = 5000);
    // Forgets the output so far: later waits look only at what comes next.
    void Segna();
    const std::string& Uscita() const { return uscita_; }
    std::string DallaMarca() const { return uscita_.substr(marca_); }
    // The terminal's settings as the program left them, and in the form of `stty -g`.
    struct termios Modo() const;
    std::string Stty() const;
    // Waits until the program has turned canonical mode off (a key wait).
    bool AttendiModoGrezzo(int ms = 5000);
    // Waits until the program is stopped (Ctrl-Z).
    bool AttendiFermo(int ms = 5000);
    void Segnale(int sig);  // to the program
    // Waits for the end of the program; the status as waitpid gives it.
    int Fine(int ms = 5000);
    pid_t Pid() const { return programma_; }
    // Reads what the program writes until `vera()` holds; false after `ms`.
    template <typename Condizione>
    bool AttendiChe(Condizione vera, int ms);

  private:
    void LeggiDisponibile(int ms);

    int master_ = -1;
    pid_t capo_ = -1;
    pid_t programma_ = -1;
    std::string uscita_;
    std::size_t marca_ = 0;
    std::size_t cercato_ = 0;
};

template <typename Condizione>
bool Terminale::AttendiChe(Condizione vera, int ms) {
    const auto scadenza = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!vera()) {
        const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(
            scadenza - std::chrono::steady_clock::now());
        if (resto.count() <= 0) return false;
        LeggiDisponibile(std::min<int>(static_cast<int>(resto.count()), 10));
    }
    return true;
}
#endif
