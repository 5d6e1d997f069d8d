// The program in a console of its own on Windows: Ctrl-C in the middle of a
// change ends it and leaves the register as it was.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "supporto.hpp"

namespace {

const std::string programma = std::filesystem::absolute(PROGRAMMA).string();
const std::string TRE = Registro(
    {"100|Rossi|Mario|1000.00|6", "200|Bianchi|Anna|1200.00|9", "300|Verdi|Paola|900.00|8"});

// Reads what the program writes on `uscita` until it holds `testo`; false after 10 s.
bool AttendiTesto(HANDLE uscita, const std::string& testo) {
    std::string letto;
    for (int i = 0; i < 1000 && letto.find(testo) == std::string::npos; ++i) {
        DWORD pronti = 0;
        if (!PeekNamedPipe(uscita, nullptr, 0, nullptr, &pronti, nullptr)) return false;
        if (pronti == 0) {
            Sleep(10);
            continue;
        }
        char buf[4096];
        DWORD letti = 0;
        if (!ReadFile(uscita, buf, std::min<DWORD>(pronti, sizeof buf), &letti, nullptr)) {
            return false;
        }
        letto.append(buf, letti);
    }
    return letto.find(testo) != std::string::npos;
}

TEST(Interruzione, CtrlCInTheMiddleOfAnInsertRemovesTheScratchFile) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", TRE);

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE lettura = nullptr, scrittura = nullptr, uscita = nullptr, uscita_figlio = nullptr;
    ASSERT_TRUE(CreatePipe(&lettura, &scrittura, &sa, 0));
    ASSERT_TRUE(CreatePipe(&uscita, &uscita_figlio, &sa, 1 << 16));
    SetHandleInformation(scrittura, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(uscita, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nulla = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                     OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = lettura;
    si.hStdOutput = uscita_figlio;
    si.hStdError = nulla;
    PROCESS_INFORMATION pi{};
    std::string riga_comando = "\"" + programma + "\"";
    ASSERT_TRUE(CreateProcessA(programma.c_str(), riga_comando.data(), nullptr, nullptr, TRUE,
                               CREATE_NEW_CONSOLE, nullptr, cartella.Percorso().c_str(), &si, &pi))
        << GetLastError();
    CloseHandle(lettura);
    CloseHandle(uscita_figlio);
    CloseHandle(nulla);
    CloseHandle(pi.hThread);

    // The code is given: the scratch file is open and the surname is awaited.
    DWORD scritti = 0;
    WriteFile(scrittura, "1\n150\n", 6, &scritti, nullptr);
    EXPECT_TRUE(AttendiTesto(uscita, "\tInserisci Cognome: "));
    EXPECT_TRUE(Esiste("dipendenti_appo.txt"));

    // The event reaches every process on the program's console; this one ignores it.
    FreeConsole();
    EXPECT_TRUE(AttachConsole(pi.dwProcessId)) << GetLastError();
    SetConsoleCtrlHandler(nullptr, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    const DWORD attesa = WaitForSingleObject(pi.hProcess, 10000);
    FreeConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);
    if (attesa != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 255);
    DWORD stato = 0;
    GetExitCodeProcess(pi.hProcess, &stato);
    CloseHandle(pi.hProcess);
    CloseHandle(scrittura);
    CloseHandle(uscita);

    EXPECT_EQ(attesa, WAIT_OBJECT_0);
    EXPECT_EQ(stato, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
    EXPECT_EQ(LeggiFile("dipendenti.txt"), TRE);
}

}  // namespace
