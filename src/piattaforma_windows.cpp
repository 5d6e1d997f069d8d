// The platform layer on Windows: console, Ctrl-C and window close, files.
//
// Standard output and error to a pipe or a file go through the C runtime in its
// text mode, so every "\n" the program writes arrives as CR LF, the platform's
// line break; a console gets standard output as UTF-16 through its own call. Typed input is read as
// raw bytes (ReadFile): the console dialogue takes CR LF and LF alike. The register is read and
// written in binary through the file table, with its line breaks written explicitly.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "flusso.hpp"
#include "piattaforma.hpp"
#include "servizi_console.hpp"

#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace {

// ---- state the console control handler reads: it runs on a thread of its own ----

HANDLE console_ingresso = INVALID_HANDLE_VALUE;
DWORD modo_originale = 0;
std::atomic<bool> grezzo_attivo{false};

// The scratch file is held open without delete sharing, so only its own
// handle can remove it. The control handler takes it under this lock, which
// the main thread holds from just before the file is made until the
// handler knows it, and from just before it is renamed or removed until the
// handler has let it go: no Ctrl-C between.
std::atomic<HANDLE> appoggio_protetto{INVALID_HANDLE_VALUE};
SRWLOCK finestra_appoggio = SRWLOCK_INIT;

// The lock above, held for the object's lifetime.
class FinestraAppoggio {
  public:
    FinestraAppoggio() { AcquireSRWLockExclusive(&finestra_appoggio); }
    ~FinestraAppoggio() { ReleaseSRWLockExclusive(&finestra_appoggio); }
    FinestraAppoggio(const FinestraAppoggio&) = delete;
    FinestraAppoggio& operator=(const FinestraAppoggio&) = delete;
};

// Restoring twice is harmless.
void RipristinaConsole() {
    if (grezzo_attivo.exchange(false)) SetConsoleMode(console_ingresso, modo_originale);
}

bool EConsole(HANDLE h, DWORD& modo) {
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &modo) != 0;
}

// Line input and echo off for exactly one key wait, restored on every way out.
// Ctrl-C stays a signal to the control handler, not a key.
class ModoGrezzo {
  public:
    explicit ModoGrezzo(HANDLE ingresso) {
        DWORD modo = 0;
        if (!EConsole(ingresso, modo)) return;
        console_ingresso = ingresso;
        modo_originale = modo;
        const DWORD grezzo = (modo & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                         ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT |
                                                         ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                             ENABLE_PROCESSED_INPUT;
        grezzo_attivo = true;  // armed first: from here on the handler restores the console
        SetConsoleMode(ingresso, grezzo);
    }
    ~ModoGrezzo() { RipristinaConsole(); }
    ModoGrezzo(const ModoGrezzo&) = delete;
    ModoGrezzo& operator=(const ModoGrezzo&) = delete;
};

// Shift, Ctrl, Alt and the lock keys alone are no key press.
bool SoloModificatore(WORD tasto) {
    switch (tasto) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return true;
        default:
            return false;
    }
}

// One key going down is one press: the console hands over an arrow or a
// function key as a single event, where a character-level read sees two codes
// (0 or 0xE0, then the key's own).
bool ETastoPremuto(const INPUT_RECORD& evento) {
    if (evento.EventType != KEY_EVENT) return false;
    const KEY_EVENT_RECORD& tasto = evento.Event.KeyEvent;
    return tasto.bKeyDown && !SoloModificatore(tasto.wVirtualKeyCode);
}

// Ctrl-Z at the start of a typed line ends the input, as in every console program.
constexpr char FINE_TESTO = '\x1a';

// Standard output on a console: the program's UTF-8, written as the
// console's UTF-16, whatever its code page. A character cut between two
// writes waits for its end.
class UscitaConsole final : public Flusso {
  public:
    explicit UscitaConsole(HANDLE h) : h_(h) {}

    void Scrivi(std::string_view testo) override {
        if (errore_ != 0) return;
        buf_.append(testo);
        if (buf_.size() >= 4096) Svuota();
    }

    int Svuota() override {
        if (errore_ != 0) return errore_;
        std::size_t usati = 0;
        const std::wstring testo = piattaforma::DaUtf8(buf_, usati);
        buf_.erase(0, usati);
        std::size_t fatti = 0;
        while (fatti < testo.size()) {
            DWORD scritti = 0;
            const DWORD quanti =
                static_cast<DWORD>(std::min<std::size_t>(testo.size() - fatti, 8192));
            if (!WriteConsoleW(h_, testo.data() + fatti, quanti, &scritti, nullptr) ||
                scritti == 0) {
                errore_ = EIO;
                buf_.clear();
                break;
            }
            fatti += scritti;
        }
        return errore_;
    }

  private:
    HANDLE h_;
    std::string buf_;
    int errore_ = 0;
};

// Through the C runtime, in its text mode.
long ScriviTesto(int fd, const char* dati, std::size_t n) {
    return _write(fd, dati, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

int ErrnoDi(DWORD errore);

class ServiziWindows final : public ServiziConsole {
  public:
    ServiziWindows()
        : ingresso_(GetStdHandle(STD_INPUT_HANDLE)), uscita_(GetStdHandle(STD_OUTPUT_HANDLE)) {
        DWORD modo = 0;
        input_console_ = EConsole(ingresso_, modo);
        output_console_ = EConsole(uscita_, modo);
    }

    bool InputInterattivo() const override { return input_console_; }
    bool OutputInterattivo() const override { return output_console_; }

    long LeggiInput(char* buf, std::size_t n) override {
        if (input_console_) return LeggiDallaConsole(buf, n);
        const DWORD chiesti = n > 0xFFFF ? 0xFFFF : static_cast<DWORD>(n);
        for (;;) {
            DWORD letti = 0;
            SetLastError(0);
            const BOOL riuscita = ReadFile(ingresso_, buf, chiesti, &letti, nullptr);
            switch (piattaforma::EsitoLettura(riuscita, letti, GetLastError(), false)) {
                case piattaforma::LetturaConsole::Testo:
                    return static_cast<long>(letti);
                case piattaforma::LetturaConsole::Interrotta:
                    Sleep(10);
                    continue;
                case piattaforma::LetturaConsole::Fine:
                    return 0;
                case piattaforma::LetturaConsole::Guasto:
                    errno = ErrnoDi(GetLastError());
                    return -1;
            }
        }
    }

    int LeggiTasto() override {
        ModoGrezzo grezzo(ingresso_);
        for (;;) {
            INPUT_RECORD evento;
            DWORD letti = 0;
            if (!ReadConsoleInputW(ingresso_, &evento, 1, &letti)) {
                if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
                errno = ErrnoDi(GetLastError());
                return -1;
            }
            if (letti == 1 && ETastoPremuto(evento)) return 1;
        }
    }

    // Through the console's own calls: the whole buffer blanked, the cursor home.
    void PulisciSchermo(Flusso& out) override {
        if (!output_console_) return;
        out.Svuota();
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(uscita_, &info)) return;
        const DWORD celle = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        const COORD origine{0, 0};
        DWORD scritte = 0;
        FillConsoleOutputCharacterW(uscita_, L' ', celle, origine, &scritte);
        FillConsoleOutputAttribute(uscita_, info.wAttributes, celle, origine, &scritte);
        SetConsoleCursorPosition(uscita_, origine);
    }

  private:
    // A typed line as the console gives it, in UTF-16, handed over as UTF-8.
    long LeggiDallaConsole(char* buf, std::size_t n) {
        while (in_sospeso_.empty()) {
            wchar_t testo[1024];
            DWORD letti = 0;
            SetLastError(0);
            const BOOL riuscita = ReadConsoleW(ingresso_, testo, 1024, &letti, nullptr);
            const bool ctrl_z = riuscita && letti > 0 && testo[0] == FINE_TESTO;
            switch (piattaforma::EsitoLettura(riuscita, letti, GetLastError(), ctrl_z)) {
                case piattaforma::LetturaConsole::Testo:
                    in_sospeso_ = piattaforma::InUtf8({testo, letti});
                    break;
                case piattaforma::LetturaConsole::Interrotta:
                    // The control handler ends the program, on a thread of its own.
                    Sleep(10);
                    break;
                case piattaforma::LetturaConsole::Fine:
                    return 0;
                case piattaforma::LetturaConsole::Guasto:
                    errno = ErrnoDi(GetLastError());
                    return -1;
            }
        }
        const std::size_t quanti = std::min(n, in_sospeso_.size());
        std::memcpy(buf, in_sospeso_.data(), quanti);
        in_sospeso_.erase(0, quanti);
        return static_cast<long>(quanti);
    }

    HANDLE ingresso_;
    HANDLE uscita_;
    bool input_console_ = false;
    bool output_console_ = false;
    std::string in_sospeso_;
};

// ---- the scratch file's removal, through its own handle ----

// FILE_DISPOSITION_INFO_EX; not every SDK has it.
struct InfoEliminazione {
    DWORD Flags;
};
constexpr int CLASSE_ELIMINAZIONE_EX = 21;  // FileDispositionInfoEx
constexpr DWORD ELIMINA = 0x1;
constexpr DWORD ELIMINA_POSIX = 0x2;  // the name goes at once, not at the close

// Where the system has it, the name is freed at once, so that another copy
// never meets a file waiting to be deleted; else it goes at the close.
bool SegnaDaEliminare(HANDLE h) {
    InfoEliminazione posix{ELIMINA | ELIMINA_POSIX};
    if (SetFileInformationByHandle(h,
                                   static_cast<FILE_INFO_BY_HANDLE_CLASS>(CLASSE_ELIMINAZIONE_EX),
                                   &posix, sizeof posix)) {
        return true;
    }
    FILE_DISPOSITION_INFO elimina{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &elimina, sizeof elimina) != 0;
}

// ---- Ctrl-C, Ctrl-Break, the console window closed ----

BOOL WINAPI AlControlloConsole(DWORD evento) {
    switch (evento) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    RipristinaConsole();
    // Taken from the main thread, which then neither renames nor removes it,
    // and marked for deletion: it goes when the process ends and closes it.
    // The main thread's window, if it is in one, closes first.
    AcquireSRWLockExclusive(&finestra_appoggio);
    const HANDLE appoggio = appoggio_protetto.exchange(INVALID_HANDLE_VALUE);
    if (appoggio != INVALID_HANDLE_VALUE) SegnaDaEliminare(appoggio);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// ---- files: Windows errors as errno values, so that strerror() explains them ----

int ErrnoDi(DWORD errore) {
    switch (errore) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_BUSY:
        case ERROR_PATH_BUSY:
            return EBUSY;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        default:
            return EIO;
    }
}

template <typename T>
T ConErrno(T esito) {
    errno = ErrnoDi(GetLastError());
    return esito;
}

HANDLE Handle(piattaforma::Descrittore fd) {
    return reinterpret_cast<HANDLE>(fd);
}

piattaforma::Descrittore DescrittoreDi(HANDLE h) {
    return reinterpret_cast<piattaforma::Descrittore>(h);
}

// UTF-8 as the system's wide calls take it, all of it (a byte that is no
// UTF-8 becomes U+FFFD).
std::wstring InUtf16(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int lunghezza = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), lunghezza, nullptr, 0);
    if (n <= 0) return {};
    std::wstring utf16(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), lunghezza, utf16.data(), n);
    return utf16;
}

// ReadFile and WriteFile take at most a DWORD at a time.
DWORD AlPiu(std::size_t n) {
    constexpr std::size_t MASSIMO = 1u << 30;
    return static_cast<DWORD>(n < MASSIMO ? n : MASSIMO);
}

bool InfoDi(HANDLE h, BY_HANDLE_FILE_INFORMATION& info, piattaforma::Identita& id);

piattaforma::Identita IdentitaDi(const BY_HANDLE_FILE_INFORMATION& info,
                                 const FILE_BASIC_INFO& base) {
    const auto unisci = [](DWORD alto, DWORD basso) {
        return (static_cast<std::uint64_t>(alto) << 32) | basso;
    };
    piattaforma::Identita id;
    id.volume = info.dwVolumeSerialNumber;
    id.file = unisci(info.nFileIndexHigh, info.nFileIndexLow);
    id.dimensione = unisci(info.nFileSizeHigh, info.nFileSizeLow);
    id.modificato = static_cast<std::int64_t>(
        unisci(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    id.cambiato = base.ChangeTime.QuadPart;
    return id;
}

// What the system tells of an open file, and its identity, in one look;
// false with GetLastError() set.
bool InfoDi(HANDLE h, BY_HANDLE_FILE_INFORMATION& info, piattaforma::Identita& id) {
    FILE_BASIC_INFO base;
    if (!GetFileInformationByHandle(h, &info) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &base, sizeof base)) {
        return false;
    }
    id = IdentitaDi(info, base);
    return true;
}

// Through a handle that asks for no access: it stands in no one's way.
int IdentitaDelNome(const char* percorso, piattaforma::Identita& id) {
    const HANDLE h = CreateFileA(percorso, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ConErrno(-1);
    BY_HANDLE_FILE_INFORMATION info;
    const int esito = InfoDi(h, info, id) ? 0 : ConErrno(-1);
    const int err = errno;
    CloseHandle(h);
    errno = err;
    return esito;
}

// A virus scanner or an indexer may hold the register for a moment: a refusal
// for access or sharing is tried again a few times before it counts.
constexpr int TENTATIVI_SOSTITUZIONE = 10;
constexpr DWORD PAUSA_SOSTITUZIONE_MS = 50;

bool PassaggioMomentaneo(DWORD errore) {
    return errore == ERROR_ACCESS_DENIED || errore == ERROR_SHARING_VIOLATION ||
           errore == ERROR_LOCK_VIOLATION;
}

// FILE_RENAME_INFORMATION, with the flags of the newer form; not every SDK
// has both. The name is relative to RootDirectory.
struct InfoRinomina {
    union {
        BOOLEAN ReplaceIfExists;
        ULONG Flags;
    };
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[MAX_PATH];
};
struct StatoIo {
    union {
        LONG Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
constexpr ULONG CLASSE_RINOMINA = 10;     // FileRenameInformation
constexpr ULONG CLASSE_RINOMINA_EX = 65;  // FileRenameInformationEx
constexpr ULONG RINOMINA_SOSTITUISCE = 0x1;
constexpr ULONG RINOMINA_POSIX = 0x2;  // the old register may stay open for reading

// The system's own rename of an open file, which takes a name relative to a
// folder's handle; false with the last error set.
bool Rinomina(HANDLE h, const InfoRinomina& info, bool estesa) {
    using Imposta = LONG(NTAPI*)(HANDLE, StatoIo*, PVOID, ULONG, ULONG);
    using InErrore = ULONG(NTAPI*)(LONG);
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto imposta = reinterpret_cast<Imposta>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
    static const auto in_errore = reinterpret_cast<InErrore>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (imposta == nullptr || in_errore == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    StatoIo stato{};
    const LONG esito = imposta(h, &stato, const_cast<InfoRinomina*>(&info), sizeof info,
                               estesa ? CLASSE_RINOMINA_EX : CLASSE_RINOMINA);
    if (esito >= 0) return true;
    SetLastError(in_errore(esito));
    return false;
}

}  // namespace

namespace piattaforma {

Descrittore ChiamateDiSistema::ApriLettura(const char* percorso, Identita& id) {
    // By its name in UTF-8, as the program's arguments give it. Backup
    // semantics let a folder open too, so that it can be told apart.
    const HANDLE h =
        CreateFileW(InUtf16(percorso).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ConErrno(NESSUN_FILE);
    int err = 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        err = EINVAL;
    } else if (!InfoDi(h, info, id)) {
        err = ErrnoDi(GetLastError());
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        err = EISDIR;
    }
    if (err != 0) {
        CloseHandle(h);
        errno = err;
        return NESSUN_FILE;
    }
    return DescrittoreDi(h);
}

// The working directory is the folder of every change: the register
// follows no link here, and the process holds that folder, which no one can
// rename or remove meanwhile. Names are taken relative to it.
Descrittore ChiamateDiSistema::ApriIn(Descrittore, const char* nome, Identita& id) {
    return ChiamateDiSistema::ApriLettura(nome, id);
}

int ChiamateDiSistema::Leggibile(Descrittore, const char* nome) {
    Identita id;
    const Descrittore fd = ChiamateDiSistema::ApriLettura(nome, id);
    if (fd == NESSUN_FILE) return -1;
    CloseHandle(Handle(fd));
    return 0;
}

int ChiamateDiSistema::Riavvolgi(Descrittore fd) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(Handle(fd), zero, nullptr, FILE_BEGIN) ? 0 : ConErrno(-1);
}

int ChiamateDiSistema::IdentitaAperto(Descrittore fd, Identita& id) {
    BY_HANDLE_FILE_INFORMATION info;
    return InfoDi(Handle(fd), info, id) ? 0 : ConErrno(-1);
}

long ChiamateDiSistema::Leggi(Descrittore fd, char* buf, std::size_t n) {
    DWORD letti = 0;
    if (ReadFile(Handle(fd), buf, AlPiu(n), &letti, nullptr)) return static_cast<long>(letti);
    if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return ConErrno(-1L);
}

int ChiamateDiSistema::LeggibileEScrivibile(Descrittore cartella, const char* nome) {
    return ChiamateDiSistema::Leggibile(cartella, nome) != 0
               ? -1
               : ChiamateDiSistema::Scrivibile(cartella, nome);
}

int ChiamateDiSistema::Scrivibile(Descrittore, const char* percorso) {
    const DWORD attributi = GetFileAttributesA(percorso);
    if (attributi == INVALID_FILE_ATTRIBUTES) return ConErrno(-1);
    if ((attributi & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int ChiamateDiSistema::IdentitaDi(Descrittore, const char* nome, Identita& id) {
    return IdentitaDelNome(nome, id);
}

// The register's name is the file a change replaces, in the working
// directory; the rename through the scratch file's handle puts the new
// register under that name, relative to the folder held.
Risoluzione ChiamateDiSistema::Risolvi(const char* percorso, Posto& posto, Identita& id,
                                       bool tieni) {
    posto = {};
    if (IdentitaDelNome(percorso, id) != 0) return Risoluzione::Errore;
    posto.nome = posto.percorso = percorso;
    if (tieni) {
        const HANDLE h = CreateFileW(L".", FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return ConErrno(Risoluzione::Errore);
        posto.cartella = DescrittoreDi(h);
    }
    return Risoluzione::Ok;
}

// The scratch file is the lock: held open with read sharing only, so that no
// other copy can open it for writing, delete it or rename it until this
// handle is closed, as the system does when a process ends in any way. A
// leftover from a copy that has ended is opened and emptied; a name that is
// no plain leftover (a link, or one more name of a file that has others) is
// deleted, never emptied or written through, and the scratch file made
// anew; the register itself is refused.
Descrittore ChiamateDiSistema::BloccaAppoggio(Descrittore, const char* percorso,
                                              const Identita& registro, Identita& appoggio,
                                              bool solo_nuovo) {
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        // From its creation until the control handler knows it, or it is
        // gone again, no Ctrl-C.
        FinestraAppoggio finestra;
        const HANDLE h =
            CreateFileA(percorso, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                        solo_nuovo ? CREATE_NEW : OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD errore = GetLastError();
            // Something stands at the name, a copy's or a leftover.
            if (solo_nuovo &&
                (errore == ERROR_FILE_EXISTS || errore == ERROR_ALREADY_EXISTS ||
                 errore == ERROR_SHARING_VIOLATION || errore == ERROR_ACCESS_DENIED)) {
                errno = EEXIST;
                return NESSUN_FILE;
            }
            // Held by another copy; or about to go, deleted by a copy that has
            // not closed it yet (then not even its attributes can be read).
            if (errore == ERROR_SHARING_VIOLATION ||
                (errore == ERROR_ACCESS_DENIED &&
                 GetFileAttributesA(percorso) == INVALID_FILE_ATTRIBUTES &&
                 GetLastError() == ERROR_ACCESS_DENIED)) {
                errno = EAGAIN;
                return NESSUN_FILE;
            }
            errno = ErrnoDi(errore);
            return NESSUN_FILE;
        }
        const bool esisteva = GetLastError() == ERROR_ALREADY_EXISTS;
        BY_HANDLE_FILE_INFORMATION info;
        if (!InfoDi(h, info, appoggio)) {
            const int err = ErrnoDi(GetLastError());
            if (!esisteva) SegnaDaEliminare(h);
            CloseHandle(h);
            errno = err;
            return NESSUN_FILE;
        }
        if (esisteva && appoggio.StessoFile(registro)) {
            CloseHandle(h);  // its only name: the register itself, untouched
            errno = APPOGGIO_E_REGISTRO;
            return NESSUN_FILE;
        }
        if (esisteva && (info.nNumberOfLinks != 1 ||
                         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
            const bool eliminato = SegnaDaEliminare(h);
            const int err = ErrnoDi(GetLastError());
            CloseHandle(h);
            if (!eliminato) {
                errno = err;
                return NESSUN_FILE;
            }
            continue;
        }
        // A leftover is emptied; a file just made is empty already.
        LARGE_INTEGER zero{};
        if (esisteva && (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
                         !InfoDi(h, info, appoggio))) {
            const int err = ErrnoDi(GetLastError());
            SegnaDaEliminare(h);
            CloseHandle(h);
            errno = err;
            return NESSUN_FILE;
        }
        appoggio_protetto = h;
        return DescrittoreDi(h);
    }
    errno = EAGAIN;
    return NESSUN_FILE;
}

// Windows keeps no POSIX owner or group on a file: nothing to carry over.
int ChiamateDiSistema::CopiaProprietario(Descrittore, Identita&, const Identita&) {
    return 0;
}

// The new register gets the folder's inherited permissions; of the old one it
// takes the attributes a user sets (hidden, archive, not indexed).
int ChiamateDiSistema::CopiaPermessi(Descrittore fd, Identita&, Descrittore modello,
                                     const Identita&, bool) {
    constexpr DWORD ATTRIBUTI_COPIATI =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Handle(modello), &info)) return ConErrno(-1);
    FILE_BASIC_INFO base;
    if (!GetFileInformationByHandleEx(Handle(fd), FileBasicInfo, &base, sizeof base)) {
        return ConErrno(-1);
    }
    const DWORD attributi = info.dwFileAttributes & ATTRIBUTI_COPIATI;
    base.FileAttributes = attributi != 0 ? attributi : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(Handle(fd), FileBasicInfo, &base, sizeof base) ? 0
                                                                                     : ConErrno(-1);
}

long ChiamateDiSistema::Scrivi(Descrittore fd, const char* buf, std::size_t n) {
    DWORD scritti = 0;
    if (!WriteFile(Handle(fd), buf, AlPiu(n), &scritti, nullptr)) return ConErrno(-1L);
    return static_cast<long>(scritti);
}

// Windows has no call that starts writing back a file without waiting for it.
void ChiamateDiSistema::AvviaScrittura(Descrittore) {}

// A share's client on Windows keeps its own caches, which a listing is not
// known to refresh: nothing to do.
void ChiamateDiSistema::RinfrescaCartella(Descrittore) {}

int ChiamateDiSistema::Sincronizza(Descrittore fd) {
    return FlushFileBuffers(Handle(fd)) ? 0 : ConErrno(-1);
}

int ChiamateDiSistema::Chiudi(Descrittore fd) {
    return CloseHandle(Handle(fd)) ? 0 : ConErrno(-1);
}

// Through the scratch file's own handle, the only one that may move it, to
// the name `a` in the folder held (never a path built from its name).
int ChiamateDiSistema::Sostituisci(Descrittore fd, const Identita&, Descrittore cartella,
                                   const char*, const char* a) {
    InfoRinomina info{};
    // In the code page of the other calls that take a name.
    const int n = MultiByteToWideChar(CP_ACP, 0, a, -1, info.FileName, MAX_PATH);
    if (n == 0) return ConErrno(-1);
    info.FileNameLength = static_cast<ULONG>((n - 1) * sizeof(WCHAR));
    info.RootDirectory = Handle(cartella);
    bool estesa = true;
    for (int tentativo = 1;; ++tentativo) {
        info.Flags = estesa ? RINOMINA_SOSTITUISCE | RINOMINA_POSIX : 0;
        if (!estesa) info.ReplaceIfExists = TRUE;
        DWORD errore;
        {
            // One attempt at a time, not the waits between them.
            FinestraAppoggio finestra;
            // A control handler that took the file is ending the program: it
            // is its to remove, and nothing is renamed.
            if (appoggio_protetto.load() != Handle(fd)) {
                errno = EINTR;
                return -1;
            }
            if (Rinomina(Handle(fd), info, estesa)) {
                appoggio_protetto = INVALID_HANDLE_VALUE;  // the register now
                return 0;
            }
            errore = GetLastError();
        }
        if (estesa && (errore == ERROR_INVALID_PARAMETER || errore == ERROR_NOT_SUPPORTED ||
                       errore == ERROR_INVALID_FUNCTION || errore == ERROR_CALL_NOT_IMPLEMENTED)) {
            estesa = false;  // an older system: the plain form
            --tentativo;
            continue;
        }
        if (!PassaggioMomentaneo(errore) || tentativo == TENTATIVI_SOSTITUZIONE) {
            errno = ErrnoDi(errore);
            return -1;
        }
        PausaDellaSostituzione()(PAUSA_SOSTITUZIONE_MS);
    }
}

PausaTraTentativi& PausaDellaSostituzione() {
    static PausaTraTentativi pausa = [](unsigned long ms) { Sleep(static_cast<DWORD>(ms)); };
    return pausa;
}

// Windows has no call that syncs a folder: the rename is a metadata change of
// the file system's own journal.
int ChiamateDiSistema::SincronizzaCartella(Descrittore) {
    return 0;
}

// Through its own handle, the only one that may remove it.
int ChiamateDiSistema::RimuoviAppoggio(Descrittore fd, Descrittore, const char*, const Identita&) {
    FinestraAppoggio finestra;
    if (fd == NESSUN_FILE) return 0;                       // by its name: none but its handle can
    if (appoggio_protetto.load() != Handle(fd)) return 0;  // the control handler's now
    if (!SegnaDaEliminare(Handle(fd))) return ConErrno(-1);
    appoggio_protetto = INVALID_HANDLE_VALUE;
    return 0;
}

LetturaConsole EsitoLettura(bool riuscita, unsigned long letti, unsigned long errore,
                            bool inizia_con_ctrl_z) {
    // Ctrl-C during a console read: Windows returns TRUE with nothing read
    // and ERROR_OPERATION_ABORTED (Wine fails the call instead).
    if (errore == ERROR_OPERATION_ABORTED && letti == 0) return LetturaConsole::Interrotta;
    if (!riuscita) {
        return errore == ERROR_BROKEN_PIPE || errore == ERROR_HANDLE_EOF ? LetturaConsole::Fine
                                                                         : LetturaConsole::Guasto;
    }
    if (letti == 0 || inizia_con_ctrl_z) return LetturaConsole::Fine;
    return LetturaConsole::Testo;
}

std::string InUtf8(std::wstring_view testo) {
    if (testo.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), utf8.data(), n,
                        nullptr, nullptr);
    return utf8;
}

std::wstring DaUtf8(std::string_view testo, std::size_t& usati) {
    usati = testo.size();
    // A character whose first byte is among the last three, and whose other
    // bytes have not come yet, is kept for later.
    for (std::size_t k = 1; k <= 3 && k <= testo.size(); ++k) {
        const auto c = static_cast<unsigned char>(testo[testo.size() - k]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t lunghezza = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (lunghezza > k) usati = testo.size() - k;
        break;
    }
    return InUtf16(testo.substr(0, usati));
}

namespace {
// The stream of descriptor FD (1 or 2, whose handle is QUALE): written in
// UTF-16 to a console, as bytes to anything else.
template <int FD, DWORD QUALE>
Flusso& FlussoStandard() {
    static FlussoABlocchi file(ScriviTesto, FD);
    const HANDLE handle = GetStdHandle(QUALE);
    DWORD modo = 0;
    if (!EConsole(handle, modo)) return file;
    static UscitaConsole console(handle);
    return console;
}
}  // namespace

Flusso& UscitaStandard() {
    return FlussoStandard<1, STD_OUTPUT_HANDLE>();
}

Flusso& ErroreStandard() {
    return FlussoStandard<2, STD_ERROR_HANDLE>();
}

void UscitaInBinario() {
    UscitaStandard().Svuota();
    _setmode(1, _O_BINARY);
}

std::vector<std::string> Argomenti(int argc, char** argv) {
    int n = 0;
    LPWSTR* larghi = CommandLineToArgvW(GetCommandLineW(), &n);
    if (larghi == nullptr || n != argc) {
        if (larghi != nullptr) LocalFree(larghi);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> argomenti;
    for (int i = 0; i < n; ++i) argomenti.push_back(InUtf8(larghi[i]));
    LocalFree(larghi);
    return argomenti;
}

ChiamateDiSistema& Sistema() {
    static ChiamateDiSistema sistema;
    return sistema;
}

ServiziConsole& ServiziDelSistema() {
    static ServiziWindows servizi;
    return servizi;
}

// The C runtime's reasons stay as they are (in English).
const char* Motivo(int err) {
    return std::strerror(err);
}

void InstallaGestoriSegnali() {
    SetConsoleCtrlHandler(AlControlloConsole, TRUE);
}

bool RilasciaAppoggio() {
    FinestraAppoggio finestra;
    return appoggio_protetto.exchange(INVALID_HANDLE_VALUE) != INVALID_HANDLE_VALUE;
}

}  // namespace piattaforma
