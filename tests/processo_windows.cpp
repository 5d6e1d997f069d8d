// Runs the real program through pipes on Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "processo.hpp"

namespace {

// Made absolute at start, before any test changes the working folder (a path
// without a drive names one on the current drive).
const std::string programma = std::filesystem::absolute(PROGRAMMA).string();

constexpr DWORD LIMITE_MS = 30000;

// A pipe whose one end (`figlio`) the program inherits.
struct Tubo {
    HANDLE nostro = nullptr;
    HANDLE figlio = nullptr;
};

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

void Chiudi(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

}  // namespace

Esecuzione Esegui(const std::string& cartella, const std::string& input, const Opzioni&) {
    Esecuzione e;
    Tubo in, out;
    if (!CreaTubo(in, true) || !CreaTubo(out, false)) {
        ADD_FAILURE() << "CreatePipe: error " << GetLastError();
        return e;
    }
    HANDLE errori = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                    &errori, 0, TRUE, DUPLICATE_SAME_ACCESS);

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.figlio;
    si.hStdOutput = out.figlio;
    si.hStdError = errori;
    PROCESS_INFORMATION pi{};
    std::string riga_comando = "\"" + programma + "\"";
    const BOOL avviato =
        CreateProcessA(programma.c_str(), riga_comando.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, cartella.c_str(), &si, &pi);
    Chiudi(in.figlio);
    Chiudi(out.figlio);
    Chiudi(errori);
    if (!avviato) {
        ADD_FAILURE() << "CreateProcess " << programma << ": error " << GetLastError();
        Chiudi(in.nostro);
        Chiudi(out.nostro);
        return e;
    }
    Chiudi(pi.hThread);

    // The input goes on its own thread, so that neither side waits for the other.
    std::thread scrittore([&] {
        std::size_t scritti = 0;
        while (scritti < input.size()) {
            DWORD n = 0;
            const DWORD blocco =
                static_cast<DWORD>(std::min<std::size_t>(input.size() - scritti, 65536));
            if (!WriteFile(in.nostro, input.data() + scritti, blocco, &n, nullptr)) break;
            scritti += n;
        }
        Chiudi(in.nostro);
    });
    // A program that runs over the limit is ended, which closes its pipes.
    std::atomic<bool> scaduto{false};
    std::thread guardia([&] {
        if (WaitForSingleObject(pi.hProcess, LIMITE_MS) == WAIT_TIMEOUT) {
            scaduto = true;
            TerminateProcess(pi.hProcess, 255);
        }
    });

    char buf[65536];
    DWORD letti = 0;
    while (ReadFile(out.nostro, buf, sizeof buf, &letti, nullptr) && letti > 0) {
        e.uscita.append(buf, letti);
    }
    Chiudi(out.nostro);
    scrittore.join();
    guardia.join();
    if (scaduto) ADD_FAILURE() << "the program ran over 30 s; output so far:\n" << e.uscita;
    DWORD stato = 0;
    if (GetExitCodeProcess(pi.hProcess, &stato)) e.stato = static_cast<int>(stato);
    Chiudi(pi.hProcess);
    return e;
}
