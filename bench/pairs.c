/* Times two commands against each other: runs them in turn, pair after
 * pair, so that whatever else the machine does falls on both alike, and
 * prints the median wall time of each in microseconds, the median of the
 * pairs' ratios, and each one's peak resident memory in KiB.
 *
 *   pairs ROUNDS INPUT PROGRAM FLOOR
 *   pairs ROUNDS INPUT PROGRAM [ARG...] -- FLOOR [ARG...]
 *
 * The second form runs two command lines (a program under a tracer, say);
 * each program is a path, not looked up in PATH. A command's peak memory
 * is the greatest of its own and its children's. Both run in the current directory with standard input from INPUT and
 * standard output and error to /dev/null. They are started by a launcher
 * forked before this process allocates its tables: a child's peak memory
 * counts the pages of the process it was forked from, and would otherwise
 * grow with the number of rounds. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct measure {
    double us; /* wall time */
    long rss;  /* peak resident memory, KiB */
};

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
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
    if (wait4(pid, &status, 0, &use) == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "pairs: %s did not end with status 0\n", argv[0]);
        exit(1);
    }
    return (struct measure){now_us() - start, use.ru_maxrss};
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
    long prog_rss = 0, floor_rss = 0;
    if (!prog || !floor || !ratio) {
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
        prog_rss = p.rss > prog_rss ? p.rss : prog_rss;
        floor_rss = f.rss > floor_rss ? f.rss : floor_rss;
    }
    close(to_launcher[1]);
    waitpid(pid, NULL, 0);
    for (int i = 0; i < rounds; ++i)
        ratio[i] = prog[i] / floor[i];
    printf("%.1f %.1f %.3f %ld %ld\n", median(prog, rounds), median(floor, rounds),
           median(ratio, rounds), prog_rss, floor_rss);
    return 0;
}
