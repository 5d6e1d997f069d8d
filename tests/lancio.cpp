/*
 * Forks a child whose standard input is a pipe, feeds it the whole input from the parent and
 * returns its pid, which the second function later reaps.
 */
#include "lancio.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

pid_t Lancia(const std::vector<std::string>& argomenti, const std::string& cartella,
             const std::string& input) {
    int in[2];
    if (pipe(in) != 0) return -1;
    std::vector<char*> argv;
    for (const auto& a : argomenti) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]), close(in[1]);
        const int nulla = open("/dev/null", O_WRONLY);
        dup2(nulla, STDOUT_FILENO);
        dup2(nulla, STDERR_FILENO);
        if (chdir(cartella.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    // If the child ends before reading its input, write must fail with EPIPE rather than kill this
    // process.
    signal(SIGPIPE, SIG_IGN);
    // The scripts are far smaller than a pipe's buffer: written at once.
    std::size_t scritti = 0;
    while (pid > 0 && scritti < input.size()) {
        const ssize_t w = write(in[1], input.data() + scritti, input.size() - scritti);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        scritti += static_cast<std::size_t>(w);
    }
    // The child closed its own copy of the write end, so this close is what lets it see end of
    // file.
    close(in[1]);
    return pid;
}

int AttendiFine(pid_t pid) {
    int stato = 0;
    while (waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
    }
    return stato;
}
