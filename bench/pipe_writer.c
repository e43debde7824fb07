/* Writes `frames` pictures of `bytes` each to standard output, a pipe, the way a decode
 * does, by plain write(2) or by vmsplice(2) of page-aligned buffers. pipe_bench.sh times
 * the two to find out what handing pages to the pipe instead of copying them would save.
 *
 * vmsplice leaves the pages in the pipe until the reader has taken them, so a buffer may
 * only be filled again once the pipe has drained it. Two buffers take turns here: each
 * picture is larger than the 1 MiB pipe, so when one has gone into the pipe whole, the
 * one before it has been read. (The helper could not rely on that: its reader may
 * enlarge the pipe.) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[1], "write") != 0 && strcmp(argv[1], "vmsplice") != 0)) {
        fprintf(stderr, "usage: pipe_writer write|vmsplice FRAMES BYTES\n");
        return 2;
    }
    const int splice = strcmp(argv[1], "vmsplice") == 0;
    const long frames = atol(argv[2]);
    const size_t bytes = strtoul(argv[3], NULL, 10);
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    if (fcntl(1, F_SETPIPE_SZ, 1 << 20) < 0 || bytes <= (1u << 20)) {
        fprintf(stderr, "standard output must be a pipe, and pictures larger than 1 MiB\n");
        return 2;
    }
    unsigned char *buffers[2];
    for (int i = 0; i < 2; ++i) {
        buffers[i] = aligned_alloc(page, (bytes + page - 1) / page * page);
        if (!buffers[i]) return 1;
        memset(buffers[i], 16 + i, bytes);
    }
    for (long frame = 0; frame < frames; ++frame) {
        unsigned char *picture = buffers[frame & 1];
        /* A new picture is written into the buffer, as the decoder would. */
        memset(picture, (int)(frame & 0xff), page);
        size_t done = 0;
        while (done < bytes) {
            ssize_t sent;
            if (splice) {
                struct iovec piece = {picture + done, bytes - done};
                sent = vmsplice(1, &piece, 1, 0);
            } else {
                sent = write(1, picture + done, bytes - done);
            }
            if (sent <= 0) {
                perror(splice ? "vmsplice" : "write");
                return 1;
            }
            done += (size_t)sent;
        }
    }
    return 0;
}
