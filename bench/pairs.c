/* Times two commands against each other: runs them in turn, pair after
 * pair, so that whatever else the machine does falls on both alike, and
 * prints the median wall time of each in microseconds, the median of the
 * pairs' ratios, each one's peak resident memory in KiB, and the median
 * CPU time (user and system) of each in microseconds with the median of
 * the pairs' ratios:
 *
 *   WALL FLOOR_WALL RATIO RSS FLOOR_RSS CPU FLOOR_CPU CPU_RATIO
 *
 *   pairs ROUNDS INPUT PROGRAM FLOOR
 *   pairs ROUNDS INPUT PROGRAM [ARG...] -- FLOOR [ARG...]
 *
 * The second form runs two command lines (a program under a tracer, say);
 * each program is a path, not looked up in PATH. Both run in the current
 * directory with standard input from INPUT and standard output and error
 * to /dev/null.
 *
 * A run is the whole tree of processes the command makes, not the one
 * process started: each command runs under a subreaper, which every
 * process the command leaves behind falls to, and which waits for all of
 * them. The run ends when the last of them has; its CPU time is theirs
 * together, and its memory the greatest peak among them. (A program that
 * splits in two, a tracer whose first process only stands in for the
 * command, would otherwise be measured by the process that waits.)
 *
 * The commands are started by a launcher forked before this process
 * allocates its tables: a child's peak memory counts the pages of the
 * process it was forked from, and would otherwise grow with the number of
 * rounds. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct measure {
    double us;  /* wall time */
    long rss;   /* peak resident memory, KiB */
    double cpu; /* user and system time, µs */
};

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

/* The subreaper of one run: starts the command and waits for every
 * process of its tree; ends with 0 when the command itself ended with 0. */
static void reaper(char **argv, const char *input)
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) == -1)
        _exit(125);
    pid_t pid = fork();
    if (pid == -1)
        _exit(125);
    if (pid == 0) {
        int in = open(input, O_RDONLY);
        int null = open("/dev/null", O_WRONLY);
        if (in == -1 || null == -1 || dup2(in, 0) == -1 || dup2(null, 1) == -1 ||
            dup2(null, 2) == -1)
            _exit(126);
        close(in);
        close(null);
        execv(argv[0], argv);
        _exit(127);
    }
    int result = 1;
    for (;;) {
        int status;
        pid_t done = wait(&status);
        if (done == -1) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (done == pid)
            result = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    _exit(errno == ECHILD ? result : 125);
}

/* One run of the command line argv, measured. */
static struct measure run(char **argv, const char *input)
{
    struct rusage use;
    int status;
    double start = now_us();
    pid_t pid = fork();
    if (pid == -1) {
        perror("fork");
        exit(1);
    }
    if (pid == 0)
        reaper(argv, input);
    if (wait4(pid, &status, 0, &use) == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairs: %s did not end with status 0\n", argv[0]);
        exit(1);
    }
    double cpu = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 + use.ru_utime.tv_usec +
                 use.ru_stime.tv_usec;
    return (struct measure){now_us() - start, use.ru_maxrss, cpu};
}

/* The launcher: for each byte on requests (0 the program, 1 the floor) one
 * run, its measure on replies; ends at the end of requests. */
static void launcher(int requests, int replies, char **commands[2], const char *input)
{
    char which;
    while (read(requests, &which, 1) == 1) {
        struct measure m = run(commands[which == 1], input);
        if (write(replies, &m, sizeof m) != sizeof m)
            _exit(1);
    }
    _exit(0);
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
    /* The two command lines, each ended by a null pointer: the "--" that
     * parts them becomes the first one's end. */
    char *one[] = {argc > 3 ? argv[3] : NULL, NULL}, *other[] = {argc > 4 ? argv[4] : NULL, NULL};
    char **commands[2] = {one, other};
    int sep = 0;
    for (int i = 4; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) {
            sep = i;
            break;
        }
    if (sep) {
        argv[sep] = NULL;
        commands[0] = argv + 3;
        commands[1] = argv + sep + 1;
    }
    if (atoi(argc > 1 ? argv[1] : "0") < 1 || (sep ? sep + 1 >= argc : argc != 5)) {
        fprintf(stderr, "usage: pairs ROUNDS INPUT PROGRAM FLOOR\n"
                        "       pairs ROUNDS INPUT PROGRAM [ARG...] -- FLOOR [ARG...]\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    int to_launcher[2], from_launcher[2];
    /* Close-on-exec: the programs measured start with no descriptor but
     * their standard three. */
    if (pipe2(to_launcher, O_CLOEXEC) == -1 || pipe2(from_launcher, O_CLOEXEC) == -1) {
        perror("pairs: pipe");
        return 1;
    }
    pid_t pid = fork();
    if (pid == -1) {
        perror("pairs: fork");
        return 1;
    }
    if (pid == 0) {
        close(to_launcher[1]);
        close(from_launcher[0]);
        launcher(to_launcher[0], from_launcher[1], commands, argv[2]);
    }
    close(to_launcher[0]);
    close(from_launcher[1]);

    double *prog = malloc(sizeof(double) * (size_t)rounds);
    double *floor = malloc(sizeof(double) * (size_t)rounds);
    double *ratio = malloc(sizeof(double) * (size_t)rounds);
    double *prog_cpu = malloc(sizeof(double) * (size_t)rounds);
    double *floor_cpu = malloc(sizeof(double) * (size_t)rounds);
    double *cpu_ratio = malloc(sizeof(double) * (size_t)rounds);
    long prog_rss = 0, floor_rss = 0;
    if (!prog || !floor || !ratio || !prog_cpu || !floor_cpu || !cpu_ratio) {
        perror("pairs");
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        /* Alternate which one goes first, so neither always follows the other. */
        char order[2] = {i % 2 ? 0 : 1, i % 2 ? 1 : 0};
        struct measure m[2];
        for (int k = 0; k < 2; ++k)
            if (write(to_launcher[1], &order[k], 1) != 1 ||
                read(from_launcher[0], &m[k], sizeof m[k]) != sizeof m[k]) {
                fprintf(stderr, "pairs: the launcher has gone\n");
                return 1;
            }
        struct measure p = m[order[0] == 0 ? 0 : 1], f = m[order[0] == 0 ? 1 : 0];
        prog[i] = p.us;
        floor[i] = f.us;
        prog_cpu[i] = p.cpu;
        floor_cpu[i] = f.cpu;
        prog_rss = p.rss > prog_rss ? p.rss : prog_rss;
        floor_rss = f.rss > floor_rss ? f.rss : floor_rss;
    }
    close(to_launcher[1]);
    waitpid(pid, NULL, 0);
    for (int i = 0; i < rounds; ++i) {
        ratio[i] = prog[i] / floor[i];
        /* A run too short for the clock's tick may show no CPU at all. */
        cpu_ratio[i] = floor_cpu[i] > 0 ? prog_cpu[i] / floor_cpu[i] : 1;
    }
    printf("%.1f %.1f %.3f %ld %ld %.1f %.1f %.3f\n", median(prog, rounds), median(floor, rounds),
           median(ratio, rounds), prog_rss, floor_rss, median(prog_cpu, rounds),
           median(floor_cpu, rounds), median(cpu_ratio, rounds));
    return 0;
}
