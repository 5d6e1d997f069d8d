// misura: runs one command and writes what it cost to a file.
//
//     misura RESULT [--fino-a TEXT] -- COMMAND ARGS...
//
// RESULT gets one line: wall seconds, seconds until TEXT had appeared on the
// command's standard output (-1 without --fino-a), user seconds, system
// seconds, peak resident set in KiB, exit status (128 + signal when killed).
// Standard input, output and error are the command's own; with --fino-a its
// output goes through a pipe that misura reads and discards.
//
// The harness runs every command through misura, never straight from Python:
// a process's peak memory counts the process it was forked from, and misura is
// small where the Python interpreter is not.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double Adesso() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Secondi(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: misura RESULT [--fino-a TEXT] -- COMMAND ARGS...\n");
        return 2;
    }
    const char* risultato = argv[1];
    int primo = 2;
    std::string atteso;
    if (std::strcmp(argv[primo], "--fino-a") == 0 && primo + 1 < argc) {
        atteso = argv[primo + 1];
        primo += 2;
    }
    if (primo >= argc || std::strcmp(argv[primo], "--") != 0 || primo + 1 >= argc) {
        std::fprintf(stderr, "misura: expected -- COMMAND\n");
        return 2;
    }
    char** comando = argv + primo + 1;

    int uscita[2] = {-1, -1};
    if (!atteso.empty() && pipe(uscita) != 0) {
        std::perror("misura: pipe");
        return 2;
    }
    const double inizio = Adesso();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("misura: fork");
        return 2;
    }
    if (pid == 0) {
        if (uscita[1] >= 0) {
            dup2(uscita[1], STDOUT_FILENO);
            close(uscita[0]);
            close(uscita[1]);
        }
        execvp(comando[0], comando);
        std::fprintf(stderr, "misura: %s: %s\n", comando[0], std::strerror(errno));
        _exit(127);
    }
    double al_testo = -1;
    if (uscita[0] >= 0) {
        close(uscita[1]);
        std::string letto;
        char buf[65536];
        for (;;) {
            const ssize_t n = read(uscita[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (al_testo < 0) {
                letto.append(buf, static_cast<std::size_t>(n));
                if (letto.find(atteso) != std::string::npos) al_testo = Adesso() - inizio;
            }
        }
        close(uscita[0]);
    }
    int stato = 0;
    rusage uso{};
    while (wait4(pid, &stato, 0, &uso) < 0 && errno == EINTR) {
    }
    const double wall = Adesso() - inizio;
    const int esito = WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);

    std::FILE* f = std::fopen(risultato, "w");
    if (f == nullptr) {
        std::perror("misura: result file");
        return 2;
    }
    std::fprintf(f, "%.9f %.9f %.6f %.6f %ld %d\n", wall, al_testo, Secondi(uso.ru_utime),
                 Secondi(uso.ru_stime), uso.ru_maxrss, esito);
    std::fclose(f);
    return 0;
}
