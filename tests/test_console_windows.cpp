// The program in a console of its own on Windows: Ctrl-C in the middle of a
// change ends it and leaves the register as it was.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "supporto.hpp"

namespace {

const std::string programma = std::filesystem::absolute(PROGRAMMA).string();
const std::string TRE = Registro(
    {"100|Rossi|Mario|1000.00|6", "200|Bianchi|Anna|1200.00|9", "300|Verdi|Paola|900.00|8"});

bool AttendiFile(const char* percorso, bool esiste) {
    for (int i = 0; i < 500; ++i) {
        if (Esiste(percorso) == esiste) return true;
        Sleep(10);
    }
    return false;
}

TEST(Interruzione, CtrlCInTheMiddleOfAnInsertRemovesTheScratchFile) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", TRE);

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE lettura = nullptr, scrittura = nullptr;
    ASSERT_TRUE(CreatePipe(&lettura, &scrittura, &sa, 0));
    SetHandleInformation(scrittura, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nulla = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                     OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = lettura;
    si.hStdOutput = nulla;
    si.hStdError = nulla;
    PROCESS_INFORMATION pi{};
    std::string riga_comando = "\"" + programma + "\"";
    ASSERT_TRUE(CreateProcessA(programma.c_str(), riga_comando.data(), nullptr, nullptr, TRUE,
                               CREATE_NEW_CONSOLE, nullptr, cartella.Percorso().c_str(), &si, &pi))
        << GetLastError();
    CloseHandle(lettura);
    CloseHandle(nulla);
    CloseHandle(pi.hThread);

    // The code is given: the scratch file is open and the surname is awaited.
    DWORD scritti = 0;
    WriteFile(scrittura, "1\n150\n", 6, &scritti, nullptr);
    EXPECT_TRUE(AttendiFile("dipendenti_appo.txt", true));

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

    EXPECT_EQ(attesa, WAIT_OBJECT_0);
    EXPECT_EQ(stato, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
    EXPECT_EQ(LeggiFile("dipendenti.txt"), TRE);
}

}  // namespace
