/* Times two commands against each other: runs them in turn, pair after
 * pair, so that whatever else the machine does falls on both alike, and
 * prints the median wall time of each in microseconds, the median of the
 * pairs' ratios, and each one's peak resident memory in KiB.
 *
 *   pairs ROUNDS INPUT PROGRAM FLOOR
 *
 * Both run in the current directory with standard input from INPUT and
 * standard output and error to /dev/null. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* One run; its wall time in microseconds, its peak memory into *rss. */
static double run(const char *path, const char *input, long *rss)
{
    struct rusage use;
    int status;
    double start = now_us();
    pid_t pid = fork();
    if (pid == -1) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) {
        int in = open(input, O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        if (in == -1 || null == -1 || dup2(in, 0) == -1 || dup2(null, 1) == -1 ||
            dup2(null, 2) == -1)
            _exit(126);
        close(in);
        close(null);
        execl(path, path, (char *)NULL);
        _exit(127);
    }
    if (wait4(pid, &status, 0, &use) == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairs: %s did not end with status 0\n", path);
        exit(1);
    }
    *rss = use.ru_maxrss;
    return now_us() - start;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, by_value);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv)
{
    if (argc != 5 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: pairs ROUNDS INPUT PROGRAM FLOOR\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    double *prog = malloc(sizeof(double) * (size_t)rounds);
    double *floor = malloc(sizeof(double) * (size_t)rounds);
    double *ratio = malloc(sizeof(double) * (size_t)rounds);
    long prog_rss = 0, floor_rss = 0;
    if (!prog || !floor || !ratio) {
        perror("pairs");
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        long a, b;
        /* Alternate which one goes first, so neither always follows the other. */
        if (i % 2) {
            prog[i] = run(argv[3], argv[2], &a);
            floor[i] = run(argv[4], argv[2], &b);
        } else {
            floor[i] = run(argv[4], argv[2], &b);
            prog[i] = run(argv[3], argv[2], &a);
        }
        prog_rss = a > prog_rss ? a : prog_rss;
        floor_rss = b > floor_rss ? b : floor_rss;
    }
    for (int i = 0; i < rounds; ++i)
        ratio[i] = prog[i] / floor[i];
    printf("%.1f %.1f %.3f %ld %ld\n", median(prog, rounds), median(floor, rounds),
           median(ratio, rounds), prog_rss, floor_rss);
    return 0;
}
