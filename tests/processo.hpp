#pragma once
// Runs the real program, through pipes or (POSIX only) on a pseudo-terminal.
// processo.cpp does it on POSIX, processo_windows.cpp on Windows.

#include <optional>
#include <string>
#include <string_view>

struct Esecuzione {
    std::string uscita;  // all the program wrote on standard output
    int stato = -1;      // exit status, or -1 when ended by a signal
    int segnale = 0;     // the signal that ended it
};

#ifdef _WIN32
struct Opzioni {};  // a file-size limit and a change of user exist on POSIX only
#else
#include <sys/types.h>
#include <termios.h>

struct Opzioni {
    std::optional<long> limite_file;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    std::optional<uid_t> utente;      // run as this user (needs root)
};
#endif

// Runs the program in `cartella` with `input` as its whole standard input.
// Fails the calling test (and kills the program) if it runs over 30 s.
Esecuzione Esegui(const std::string& cartella, const std::string& input, const Opzioni& opz = {});

#ifndef _WIN32
// The program on a pseudo-terminal, as a person at the keyboard would run it.
class Terminale {
  public:
    explicit Terminale(const std::string& cartella);
    ~Terminale();
    Terminale(const Terminale&) = delete;
    Terminale& operator=(const Terminale&) = delete;

    void Scrivi(std::string_view byte);
    // Waits until the output since the last mark holds `testo`; false after `ms`.
    bool Attendi(std::string_view testo, int ms = 5000);
    // Forgets the output so far: later waits look only at what comes next.
    void Segna();
    const std::string& Uscita() const { return uscita_; }
    std::string DallaMarca() const { return uscita_.substr(marca_); }
    // The terminal's settings as the program left them.
    struct termios Modo() const;
    // Waits until the program has turned canonical mode off (a key wait).
    bool AttendiModoGrezzo(int ms = 5000);
    void Segnale(int sig);
    // Waits for the end of the program; the status as waitpid gives it.
    int Fine(int ms = 5000);
    pid_t Pid() const { return pid_; }

  private:
    void LeggiDisponibile(int ms);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string uscita_;
    std::size_t marca_ = 0;
};
#endif
