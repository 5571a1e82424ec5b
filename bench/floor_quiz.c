/* The floor for fdquiz -s SEED -l LEVEL -c, a problem of one process: the
 * same calls from a minimal static C program. It makes the run's directory
 * and the problem's files, forks a child that makes the program's calls in
 * it and reads the table after each (one read of /proc/self/fd, and for
 * each descriptor its flags, its position, its path and kcmp against the
 * others) and reports them through a pipe, then reads the files at the
 * end, removes the directory and writes the problem and its key. What
 * fdquiz adds to these calls is its own cost: making the problem, wording
 * the text, choosing the language, starting a C++ program.
 *
 * The problem and the text come from floor_quiz_problem.h, which bench/quiz
 * writes from fdquiz's own output. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

enum op { OPEN, DUP, DUP2, LSEEK, READ, WRITE, CLOSE, CLOEXEC };
struct step {
    enum op op;
    char var, fd, target;
    const char *file;
    int flags;
    long offset;
    int whence, count;
    const char *data;
    int length;
};
struct file {
    const char *name, *bytes;
    int length, made;
};

#include "floor_quiz_problem.h"

enum { REPORT = 100, PROC_FD = 103 };

static int vars[128];

static int same(pid_t pid, int a, int b)
{
    return syscall(SYS_kcmp, pid, pid, KCMP_FILE, a, b) == 0;
}

/* The table after a step, one line through the pipe. */
static void report(int step, long result)
{
    char line[4096], path[64], target[512], dents[4096];
    int fds[64], n = 0, at;
    long got;
    pid_t pid = getpid();

    lseek(PROC_FD, 0, SEEK_SET);
    while ((got = syscall(SYS_getdents64, PROC_FD, dents, sizeof dents)) > 0)
        for (long off = 0; off < got;) {
            struct dirent64 *d = (struct dirent64 *)(dents + off);
            int fd = atoi(d->d_name);
            if (d->d_name[0] != '.' && fd >= 3 && fd != REPORT && fd != PROC_FD && n < 64)
                fds[n++] = fd;
            off += d->d_reclen;
        }
    at = snprintf(line, sizeof line, "%d %ld", step, result);
    for (int i = 0; i < n; ++i) {
        int group = fds[i];
        ssize_t len;
        for (int j = 0; j < i; ++j)
            if (same(pid, fds[j], fds[i])) {
                group = fds[j];
                break;
            }
        snprintf(path, sizeof path, "/proc/self/fd/%d", fds[i]);
        len = readlink(path, target, sizeof target - 1);
        target[len > 0 ? len : 0] = '\0';
        at += snprintf(line + at, sizeof line - (size_t)at, " %d:%d:%d:%ld:%d:%s", fds[i],
                       fcntl(fds[i], F_GETFD), fcntl(fds[i], F_GETFL), lseek(fds[i], 0, SEEK_CUR), group,
                       target);
    }
    line[at++] = '\n';
    write(REPORT, line, (size_t)at);
}

static void play(void)
{
    char buffer[4096];
    for (int i = 0; i < (int)(sizeof steps / sizeof steps[0]); ++i) {
        const struct step *s = &steps[i];
        long r = 0;
        switch (s->op) {
        case OPEN: r = open(s->file, s->flags, 0644); if (r >= 0) vars[(int)s->var] = (int)r; break;
        case DUP: r = dup(vars[(int)s->fd]); if (r >= 0) vars[(int)s->var] = (int)r; break;
        case DUP2: r = dup2(vars[(int)s->fd], vars[(int)s->target]); break;
        case LSEEK: r = lseek(vars[(int)s->fd], s->offset, s->whence); break;
        case READ: r = read(vars[(int)s->fd], buffer, (size_t)s->count); break;
        case WRITE: r = write(vars[(int)s->fd], s->data, (size_t)s->length); break;
        case CLOSE: r = close(vars[(int)s->fd]); break;
        case CLOEXEC: r = fcntl(vars[(int)s->fd], F_SETFD, FD_CLOEXEC); break;
        }
        report(i, r);
    }
    _exit(0);
}

int main(void)
{
    char dir[] = "/tmp/fdquiz-floor.XXXXXX", path[256], buffer[4096], text[65536];
    int ends[2], status;
    size_t got = 0;
    ssize_t n;
    pid_t pid;

    for (int i = 0; i < 128; ++i)
        vars[i] = -1;
    if (!mkdtemp(dir))
        return 1;
    for (int i = 0; i < (int)(sizeof files / sizeof files[0]); ++i) {
        int fd;
        if (files[i].made)
            continue;
        snprintf(path, sizeof path, "%s/%s", dir, files[i].name);
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, files[i].bytes, (size_t)files[i].length) != files[i].length || close(fd) != 0)
            return 1;
    }
    if (pipe2(ends, O_CLOEXEC) != 0 || (pid = fork()) < 0)
        return 1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(ends[1], REPORT);
        if (chdir(dir) != 0)
            _exit(1);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        close_range(3, REPORT - 1, 0);
        close_range(REPORT + 1, ~0U, 0);
        dup3(open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC), PROC_FD, O_CLOEXEC);
        play();
    }
    close(ends[1]);
    while ((n = read(ends[0], text + got, sizeof text - got)) > 0)
        got += (size_t)n;
    close(ends[0]);
    waitpid(pid, &status, 0);
    for (int i = 0; i < (int)(sizeof files / sizeof files[0]); ++i) {
        int fd;
        snprintf(path, sizeof path, "%s/%s", dir, files[i].name);
        if ((fd = open(path, O_RDONLY | O_CLOEXEC)) < 0)
            continue;
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
        unlink(path);
    }
    rmdir(dir);
    return write(1, output, sizeof output - 1) == (ssize_t)(sizeof output - 1) && WIFEXITED(status) ? 0 : 1;
}
