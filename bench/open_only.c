/* The least a program can do to describe a movie with libavformat: open it, read the
 * container's header and close it again. probe_bench.sh times it next to the helper's
 * probe to show how much of probe's time is process start-up and library loading. */
#include <libavformat/avformat.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: open_only FILE\n");
        return 2;
    }
    AVFormatContext *format = NULL;
    if (avformat_open_input(&format, argv[1], NULL, NULL) < 0) return 1;
    avformat_close_input(&format);
    return 0;
}
