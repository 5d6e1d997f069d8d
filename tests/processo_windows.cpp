// Runs the real program through pipes on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "processo.hpp"

namespace {

// Made absolute at start, before any test changes the working folder (a path
// without a drive names one on the current drive).
const std::string programma = std::filesystem::absolute(PROGRAMMA).string();

// A pipe whose one end (`figlio`) the program inherits.
struct Tubo {
    HANDLE nostro = nullptr;
    HANDLE figlio = nullptr;
};

// Both ends are created inheritable, then ours is withdrawn: a program holding a copy of the write
// end of its own standard input would never see its end. With `figlio_legge` true the program gets
// the reading end, as for standard input.
bool CreaTubo(Tubo& t, bool figlio_legge) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE lettura = nullptr;
    HANDLE scrittura = nullptr;
    if (!CreatePipe(&lettura, &scrittura, &sa, 0)) return false;
    t.figlio = figlio_legge ? lettura : scrittura;
    t.nostro = figlio_legge ? scrittura : lettura;
    SetHandleInformation(t.nostro, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Resetting to null makes a second call harmless, which Fine followed by the destructor relies on.
void Chiudi(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

}  // namespace

// The output is taken on a thread of its own, so that neither side waits for the other.
struct Processo::Stato {
    // Null when the program was not started or Fine has collected it; the other methods test this.
    HANDLE processo = nullptr;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    std::thread lettore;
    std::thread lettore_errori;
    // Guards `uscita` and `errori`, which the reader threads extend while Scambia copies them.
    std::mutex guardia;
    std::string uscita;
    std::string errori;
    // Set by the reader of standard output alone, after its last append.
    std::atomic<bool> finita{false};
};

Processo::Processo(const std::string& cartella, const Opzioni&,
                   const std::vector<std::string>& argomenti)
    : s_(new Stato) {
    Tubo in, out, err;
    if (!CreaTubo(in, true) || !CreaTubo(out, false) || !CreaTubo(err, false)) {
        ADD_FAILURE() << "CreatePipe: error " << GetLastError();
        return;
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.figlio;
    si.hStdOutput = out.figlio;
    si.hStdError = err.figlio;
    PROCESS_INFORMATION pi{};
    std::string riga_comando = "\"" + programma + "\"";
    for (const std::string& a : argomenti) riga_comando += " " + a;
    const BOOL avviato =
        CreateProcessA(programma.c_str(), riga_comando.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, cartella.c_str(), &si, &pi);
    // The program has its own copies now. If ours stayed open, ReadFile would never report the end
    // of the outputs and the reader threads would not finish.
    Chiudi(in.figlio);
    Chiudi(out.figlio);
    Chiudi(err.figlio);
    if (!avviato) {
        ADD_FAILURE() << "CreateProcess " << programma << ": error " << GetLastError();
        // `processo` stays null and no reader is started, so Avviato gives false and the
        // destructor has no thread to join.
        Chiudi(in.nostro);
        Chiudi(out.nostro);
        Chiudi(err.nostro);
        return;
    }
    Chiudi(pi.hThread);
    s_->processo = pi.hProcess;
    s_->in = in.nostro;
    s_->out = out.nostro;
    s_->err = err.nostro;
    // One thread for each of the program's outputs.
    const auto leggi = [s = s_](HANDLE h, std::string& dove, bool finita) {
        char buf[65536];
        DWORD letti = 0;
        // ReadFile fails once every write end is closed, which ends the thread. The lock is taken
        // only for the append, so a read that waits for output does not hold up Scambia.
        while (ReadFile(h, buf, sizeof buf, &letti, nullptr) && letti > 0) {
            std::lock_guard<std::mutex> g(s->guardia);
            dove.append(buf, letti);
        }
        if (finita) s->finita = true;
    };
    s_->lettore = std::thread(leggi, s_->out, std::ref(s_->uscita), true);
    s_->lettore_errori = std::thread(leggi, s_->err, std::ref(s_->errori), false);
}

// The order matters: ending the program breaks the pipes, which lets the readers leave ReadFile
// and be joined; only then can the handles and the state they use be released.
Processo::~Processo() {
    if (s_->processo != nullptr) {
        TerminateProcess(s_->processo, 255);
        // TerminateProcess only requests the end, so the wait is needed.
        WaitForSingleObject(s_->processo, INFINITE);
    }
    Chiudi(s_->in);
    if (s_->lettore.joinable()) s_->lettore.join();
    if (s_->lettore_errori.joinable()) s_->lettore_errori.join();
    Chiudi(s_->out);
    Chiudi(s_->err);
    Chiudi(s_->processo);
    delete s_;
}

bool Processo::Avviato() const {
    return s_->processo != nullptr;
}

// Unlike the POSIX version this keeps no queue: it returns when all was written, or when a write
// fails or the input is closed.
void Processo::Scrivi(std::string_view testo) {
    while (!testo.empty() && s_->in != nullptr) {
        DWORD n = 0;
        if (!WriteFile(s_->in, testo.data(), static_cast<DWORD>(testo.size()), &n, nullptr)) break;
        testo.remove_prefix(n);
    }
}

void Processo::ChiudiInput() {
    Chiudi(s_->in);
}

void Processo::Termina() {
    if (s_->processo != nullptr) TerminateProcess(s_->processo, 255);
}

// Moves no bytes itself; it sleeps, then copies what the threads have gathered. As `finita` is
// read under the same lock as the text, a true value goes with a complete `uscita_`.
void Processo::Scambia(int ms) {
    Sleep(static_cast<DWORD>(ms));
    std::lock_guard<std::mutex> g(s_->guardia);
    uscita_ = s_->uscita;
    errori_ = s_->errori;
    uscita_finita_ = s_->finita;
}

bool Processo::AttendiIn(const std::string& dove_cercare, std::size_t& cercato,
                         std::string_view testo, int ms) {
    const auto scadenza = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Refreshes the copies before the first search, so that even `ms` 0 sees output already
        // taken.
        Scambia(0);
        const std::size_t dove = dove_cercare.find(testo, cercato);
        if (dove != std::string::npos) {
            cercato = dove + testo.size();
            return true;
        }
        if (std::chrono::steady_clock::now() >= scadenza || uscita_finita_) return false;
        Scambia(10);
    }
}

bool Processo::Attendi(std::string_view testo, int ms) {
    return AttendiIn(uscita_, cercato_, testo, ms);
}

bool Processo::AttendiErrori(std::string_view testo, int ms) {
    return AttendiIn(errori_, cercato_errori_, testo, ms);
}

// Waits for the process itself, not for its outputs. A program ended at the timeout gives `stato`
// 255, and `segnale` keeps its default 0.
Esecuzione Processo::Fine(int ms) {
    Esecuzione e;
    if (s_->processo == nullptr) return e;
    ChiudiInput();
    if (WaitForSingleObject(s_->processo, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) {
        ADD_FAILURE() << "the program ran over " << ms << " ms; output so far:\n" << s_->uscita;
        TerminateProcess(s_->processo, 255);
        WaitForSingleObject(s_->processo, INFINITE);
    }
    // Output may still lie in the pipes after the program's end; joining the readers first makes
    // the copies below complete.
    if (s_->lettore.joinable()) s_->lettore.join();
    if (s_->lettore_errori.joinable()) s_->lettore_errori.join();
    Scambia(0);
    e.errori = s_->errori;
    DWORD stato = 0;
    if (GetExitCodeProcess(s_->processo, &stato)) e.stato = static_cast<int>(stato);
    // Now null, so the destructor skips the termination and a second call returns the default
    // values.
    Chiudi(s_->processo);
    e.uscita = uscita_;
    return e;
}

Esecuzione Esegui(const std::string& cartella, const std::string& input, const Opzioni& opz,
                  const std::vector<std::string>& argomenti) {
    Processo p(cartella, opz, argomenti);
    // The input goes on its own thread, so that a long script never waits on the output.
    std::thread scrittore([&] {
        p.Scrivi(input);
        p.ChiudiInput();
    });
    // Must come before Fine, which closes the input too: both threads would otherwise work on the
    // same handle.
    scrittore.join();
    return p.Fine();
}
