/* A load for fdstep: opens FILE COUNT times, each open a description of
 * its own, and then makes 10,000 descriptor calls, every one of which
 * changes the table or a position, so that every one makes a frame:
 *
 *   dup(fd) = copy      a descriptor more, on fd's description
 *   read(copy, 1 byte)  the shared position from 0 to 1
 *   lseek(fd, 0)        and back to 0
 *   close(copy)         the descriptor gone again
 *
 * fd goes round all COUNT descriptions, so a tracer that kept only the
 * last one or two in view gains nothing.
 *
 *   fdcalls COUNT FILE
 *
 * FILE must have at least one byte. Any call that does not do what it
 * should ends the program with status 1. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { calls = 10000, per_round = 4 };

static void fail(const char *what)
{
    fprintf(stderr, "fdcalls: %s: %s\n", what, strerror(errno));
    exit(1);
}

int main(int argc, char **argv)
{
    char *end;
    long count = argc == 3 ? strtol(argv[1], &end, 10) : 0;
    if (argc != 3 || *end || count < 1 || count > 100000) {
        fprintf(stderr, "usage: fdcalls COUNT FILE\n");
        return 2;
    }
    int *fds = malloc(sizeof *fds * (size_t)count);
    if (!fds)
        fail("malloc");
    for (long i = 0; i < count; ++i)
        if ((fds[i] = open(argv[2], O_RDONLY)) == -1)
            fail(argv[2]);
    for (long i = 0; i < calls / per_round; ++i) {
        int fd = fds[i % count];
        char byte;
        int copy = dup(fd);
        if (copy == -1)
            fail("dup");
        errno = EIO; /* what a short read is told as */
        if (read(copy, &byte, 1) != 1)
            fail("read");
        if (lseek(fd, 0, SEEK_SET) != 0)
            fail("lseek");
        if (close(copy) == -1)
            fail("close");
    }
    return 0;
}
