// Replacing the register on Windows while another process holds it open, as a
// virus scanner or an indexer does for a moment.

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <thread>

#include "piattaforma.hpp"
#include "supporto.hpp"

namespace {

// The file opened with no sharing at all: nobody may replace or delete it.
HANDLE Trattieni(const char* percorso) {
    return CreateFileA(percorso, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST(SostituzioneWindows, WaitsForAShortHoldToEnd) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", "old");
    ScriviFile("copia.txt", "new");
    const HANDLE h = Trattieni("registro.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread rilascio([h] {
        Sleep(150);
        CloseHandle(h);
    });
    const int esito = piattaforma::chiamate_di_sistema.sostituisci("copia.txt", "registro.txt");
    rilascio.join();
    EXPECT_EQ(esito, 0);
    EXPECT_EQ(LeggiFile("registro.txt"), "new");
    EXPECT_FALSE(Esiste("copia.txt"));
}

TEST(SostituzioneWindows, AHoldThatLastsIsReportedAsPermissionDenied) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", "old");
    ScriviFile("copia.txt", "new");
    const HANDLE h = Trattieni("registro.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    errno = 0;
    const int esito = piattaforma::chiamate_di_sistema.sostituisci("copia.txt", "registro.txt");
    const int err = errno;
    CloseHandle(h);
    EXPECT_EQ(esito, -1);
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(LeggiFile("registro.txt"), "old");
    EXPECT_EQ(LeggiFile("copia.txt"), "new");
}

}  // namespace
