/* A load for fdstep's filter: a million calls that no frame shows
 * (getppid, clock_gettime and fstat, made as system calls, not through
 * the vDSO) among a thousand descriptor calls that each change the table
 * or a position (dup, read, lseek, close, as fdcalls makes them). A tracer
 * that stops at every call pays for the million; one that stops only at
 * the calls that matter pays for the thousand.
 *
 *   othercalls FILE
 *
 * FILE must have at least one byte. Any call that does not do what it
 * should ends the program with status 1. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { others = 1000000, descriptor_calls = 1000, per_round = 4 };

static void fail(const char *what)
{
    fprintf(stderr, "othercalls: %s: %s\n", what, strerror(errno));
    exit(1);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: othercalls FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd == -1)
        fail(argv[1]);
    const long rounds = descriptor_calls / per_round;
    const long between = others / rounds;
    for (long i = 0; i < rounds; ++i) {
        for (long j = 0; j < between; ++j) {
            struct timespec t;
            struct stat st;
            switch (j % 3) {
            case 0:
                if (syscall(SYS_getppid) <= 0)
                    fail("getppid");
                break;
            case 1:
                if (syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t) != 0)
                    fail("clock_gettime");
                break;
            default:
                if (fstat(fd, &st) != 0)
                    fail("fstat");
            }
        }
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
