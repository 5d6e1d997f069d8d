// The register's lock and its replacement on Windows: the scratch file held
// without write or delete sharing, and a register another process holds open,
// as a virus scanner or an indexer does for a moment.

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>

#include "cartella_tenuta.hpp"
#include "piattaforma.hpp"
#include "supporto.hpp"

namespace {

piattaforma::ChiamateDiSistema& sys = piattaforma::Sistema();
piattaforma::Identita appoggio;  // of the scratch file locked last

// The file opened with no sharing at all: nobody may replace or delete it.
HANDLE Trattieni(const char* percorso) {
    return CreateFileA(percorso, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The scratch file "copia.txt" of the folder held, locked, holding "new".
piattaforma::Descrittore CopiaNuova(const CartellaTenuta& qui) {
    const piattaforma::Descrittore fd =
        sys.BloccaAppoggio(qui.fd(), "copia.txt", piattaforma::Identita{}, appoggio, false);
    EXPECT_NE(fd, piattaforma::NESSUN_FILE);
    EXPECT_EQ(sys.Scrivi(fd, "new", 3), 3);
    return fd;
}

// ---- the console's UTF-16 and the program's UTF-8 ----

TEST(ConsoleWindows, TypedTextBecomesUtf8AndBack) {
    EXPECT_EQ(piattaforma::InUtf8(L"Nicol\u00F2 \u20AC"), "Nicol\xC3\xB2 \xE2\x82\xAC");
    EXPECT_EQ(piattaforma::InUtf8(L""), "");
    struct Caso {
        std::string utf8;
        std::wstring utf16;
        std::size_t usati;
    };
    for (const Caso& c : {Caso{"Nicol\xC3\xB2", L"Nicol\u00F2", 7},
                          Caso{"ab\xC3", L"ab", 2},  // the rest of "ò" to come
                          Caso{"\xE2\x82", L"", 0},  // the rest of a euro sign to come
                          Caso{std::string("a\xFF") + "b", L"a\uFFFDb", 3}}) {  // no UTF-8: U+FFFD
        std::size_t usati = 99;
        EXPECT_EQ(piattaforma::DaUtf8(c.utf8, usati), c.utf16) << c.utf8;
        EXPECT_EQ(usati, c.usati) << c.utf8;
    }
}

// A console read's result, as the reads of typed input take it.
TEST(ConsoleWindows, AReadsResultIsTextTheEndCtrlCOrAFailure) {
    using piattaforma::LetturaConsole;
    struct Caso {
        const char* nome;
        bool riuscita;
        DWORD letti, errore;
        bool ctrl_z;
        LetturaConsole atteso;
    };
    for (const Caso& c : {
             Caso{"a line typed", true, 7, 0, false, LetturaConsole::Testo},
             Caso{"a line typed, an old error left", true, 7, ERROR_OPERATION_ABORTED, false,
                  LetturaConsole::Testo},
             Caso{"ctrl_z at the start of a line", true, 3, 0, true, LetturaConsole::Fine},
             Caso{"nothing read", true, 0, 0, false, LetturaConsole::Fine},
             Caso{"ctrl_c: true, nothing read, aborted", true, 0, ERROR_OPERATION_ABORTED, false,
                  LetturaConsole::Interrotta},
             Caso{"ctrl_c: the call failed, aborted", false, 0, ERROR_OPERATION_ABORTED, false,
                  LetturaConsole::Interrotta},
             Caso{"a pipe whose writer is gone", false, 0, ERROR_BROKEN_PIPE, false,
                  LetturaConsole::Fine},
             Caso{"a failure", false, 0, ERROR_INVALID_HANDLE, false, LetturaConsole::Guasto},
         }) {
        EXPECT_EQ(piattaforma::EsitoLettura(c.riuscita, c.letti, c.errore, c.ctrl_z), c.atteso)
            << c.nome;
    }
}

TEST(BloccoWindows, AHeldScratchFileCannotBeTakenRemovedOrRenamed) {
    CartellaTemporanea cartella;
    CartellaTenuta qui;
    const piattaforma::Descrittore fd = CopiaNuova(qui);
    errno = 0;
    EXPECT_EQ(sys.BloccaAppoggio(qui.fd(), "copia.txt", piattaforma::Identita{}, appoggio, false),
              piattaforma::NESSUN_FILE);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(DeleteFileA("copia.txt"));
    EXPECT_FALSE(MoveFileExA("copia.txt", "altro.txt", 0));
    EXPECT_EQ(sys.RimuoviAppoggio(fd, qui.fd(), "copia.txt", piattaforma::Identita{}), 0);
    EXPECT_EQ(sys.Chiudi(fd), 0);
    EXPECT_FALSE(Esiste("copia.txt"));
}

TEST(BloccoWindows, ARegisterWithTheReadOnlyAttributeMayNotBeWritten) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", "old");
    CartellaTenuta qui;
    EXPECT_EQ(sys.Scrivibile(qui.fd(), "registro.txt"), 0);
    ASSERT_TRUE(SetFileAttributesA("registro.txt", FILE_ATTRIBUTE_READONLY));
    errno = 0;
    EXPECT_EQ(sys.Scrivibile(qui.fd(), "registro.txt"), -1);
    EXPECT_EQ(errno, EACCES);
    SetFileAttributesA("registro.txt", FILE_ATTRIBUTE_NORMAL);
}

// The pauses between the replacement's attempts, counted; the first may end
// a hold (it closes `trattenuto`). Put back however the scope is left.
class PauseContate {
  public:
    static inline int pause = 0;
    static inline HANDLE trattenuto = INVALID_HANDLE_VALUE;
    PauseContate() : prima_(piattaforma::PausaDellaSostituzione()) {
        pause = 0;
        piattaforma::PausaDellaSostituzione() = [](unsigned long) {
            if (++pause == 1 && trattenuto != INVALID_HANDLE_VALUE) {
                CloseHandle(trattenuto);
                trattenuto = INVALID_HANDLE_VALUE;
            }
        };
    }
    ~PauseContate() { piattaforma::PausaDellaSostituzione() = prima_; }

  private:
    piattaforma::PausaTraTentativi prima_;
};

// Another program holds the register without delete sharing until the
// replacement has been refused once: the replacement waits, and its next
// attempt goes through.
TEST(SostituzioneWindows, WaitsForAShortHoldToEnd) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", "old");
    CartellaTenuta qui;
    const piattaforma::Descrittore fd = CopiaNuova(qui);
    PauseContate contate;
    PauseContate::trattenuto = Trattieni("registro.txt");
    ASSERT_NE(PauseContate::trattenuto, INVALID_HANDLE_VALUE);
    const int esito = sys.Sostituisci(fd, appoggio, qui.fd(), "copia.txt", "registro.txt");
    sys.Chiudi(fd);
    EXPECT_EQ(esito, 0);
    EXPECT_EQ(PauseContate::pause, 1);
    EXPECT_EQ(LeggiFile("registro.txt"), "new");
    EXPECT_FALSE(Esiste("copia.txt"));
}

TEST(SostituzioneWindows, AHoldThatLastsIsReportedAsPermissionDenied) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", "old");
    CartellaTenuta qui;
    const piattaforma::Descrittore fd = CopiaNuova(qui);
    const HANDLE h = Trattieni("registro.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PauseContate contate;  // none ends the hold
    errno = 0;
    const int esito = sys.Sostituisci(fd, appoggio, qui.fd(), "copia.txt", "registro.txt");
    const int err = errno;
    CloseHandle(h);
    EXPECT_EQ(esito, -1);
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(PauseContate::pause, 9);  // ten attempts
    EXPECT_EQ(LeggiFile("registro.txt"), "old");
    sys.RimuoviAppoggio(fd, qui.fd(), "copia.txt", piattaforma::Identita{});
    sys.Chiudi(fd);
    EXPECT_FALSE(Esiste("copia.txt"));
}

// A view or a listing holds the register open with delete sharing. Where the
// system renames with POSIX semantics the change goes through; elsewhere
// (Wine, older Windows) it fails as a whole: never a register half replaced.
TEST(SostituzioneWindows, AReaderOfTheOldRegisterSeesItWholeOrTheChangeFails) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", "old");
    piattaforma::Identita letto;
    const piattaforma::Descrittore lettore = sys.ApriLettura("registro.txt", letto);
    ASSERT_NE(lettore, piattaforma::NESSUN_FILE);
    CartellaTenuta qui;
    const piattaforma::Descrittore fd = CopiaNuova(qui);
    const int esito = sys.Sostituisci(fd, appoggio, qui.fd(), "copia.txt", "registro.txt");
    if (esito != 0) sys.RimuoviAppoggio(fd, qui.fd(), "copia.txt", piattaforma::Identita{});
    sys.Chiudi(fd);
    char buf[8];
    EXPECT_EQ(sys.Leggi(lettore, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "old");
    sys.Chiudi(lettore);
    EXPECT_EQ(LeggiFile("registro.txt"), esito == 0 ? "new" : "old");
    EXPECT_FALSE(Esiste("copia.txt"));
    std::cout << "[ figures  ] replace under an open reader: " << (esito == 0 ? "done" : "refused")
              << "\n";
}

}  // namespace
