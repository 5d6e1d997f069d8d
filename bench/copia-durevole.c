/* copia-durevole: the least a durable replacement of a file does, the
 * reference every change of the register is measured against.
 *
 *     copia-durevole FILE
 *
 * Reads FILE, writes it whole to a new file beside it, syncs that file,
 * renames it over FILE and syncs the folder. Exit status 0, or 1 with a
 * message on standard error. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int fallito(const char* cosa) {
    fprintf(stderr, "copia-durevole: %s: %s\n", cosa, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    static char buf[1 << 16];
    char nuovo[4096];
    if (argc != 2) {
        fprintf(stderr, "usage: copia-durevole FILE\n");
        return 2;
    }
    snprintf(nuovo, sizeof nuovo, "%s.nuovo", argv[1]);
    const int da = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (da < 0) return fallito("open");
    const int a = open(nuovo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (a < 0) return fallito("create");
    for (;;) {
        ssize_t n = read(da, buf, sizeof buf);
        if (n < 0) return fallito("read");
        if (n == 0) break;
        for (char* p = buf; n > 0;) {
            const ssize_t w = write(a, p, (size_t)n);
            if (w < 0) return fallito("write");
            p += w;
            n -= w;
        }
    }
    if (fsync(a) != 0) return fallito("fsync");
    if (close(a) != 0) return fallito("close");
    close(da);
    if (rename(nuovo, argv[1]) != 0) return fallito("rename");
    const int cartella = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cartella < 0 || fsync(cartella) != 0) return fallito("folder sync");
    close(cartella);
    return 0;
}
