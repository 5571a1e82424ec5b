// writelog: the first half of a lesson on file descriptors and the file
// position.
//
// It asks for a text, takes exactly one read of standard input (at most 1024
// bytes) and stores the bytes that read returned, unchanged, in the file "log"
// in the current directory, replacing what the file held. readlog then opens
// that file three ways.
//
// Only the plain descriptor calls are used, nothing buffered, so that strace
// shows the whole program: block two signals, write the prompt, read, open,
// write, close.
//
// Exit status: 0 when the text is stored; 1, with a line on standard error,
// when it could not be read or stored whole or a call on the way failed. A
// prompt that cannot be shown is no failure.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    int status = 0; // becomes 1 with the first failure

    // A reader of standard output that has gone (SIGPIPE) or a file-size
    // limit (SIGXFSZ) would kill the program, and lose the text, without a
    // word. Blocked, they come back as EPIPE and EFBIG from write and are
    // handled like any other failure. The program execs nothing, so the mask
    // reaches no one else.
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    if (sigprocmask(SIG_BLOCK, &quiet, nullptr) == -1) {
        std::perror("writelog: не удалось заблокировать SIGPIPE и SIGXFSZ");
        status = 1;
    }

    // 30 bytes of UTF-8 without the terminating zero: "enter text... ".
    static const char prompt[] = "введите текст... \n";

    // Straight to descriptor 1, so the prompt is on the screen before the
    // program waits. A prompt that cannot be shown (standard output closed,
    // full, or a pipe nobody reads) is no reason to lose the text: its result
    // is ignored.
    [[maybe_unused]] ssize_t shown = write(1, prompt, sizeof prompt - 1);

    // One read and no loop: whatever this call returns is the whole input.
    // From a terminal that is one line; the rest of a pipe stays unread.
    char text[1024];
    ssize_t n = read(0, text, sizeof text);
    if (n == -1) {
        std::perror("writelog: не удалось прочитать стандартный ввод");
        status = 1;
    }

    // Opened, and so truncated, only after the read has returned: while the
    // program waits for input the previous log stays as it was.
    int log = open("log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log == -1) {
        std::perror("writelog: не удалось открыть log для записи");
        return 1;
    }
    // Started with standard error closed, the log itself is descriptor 2,
    // and a message would be written into it: then only the exit status
    // tells.
    const bool can_tell = log != 2;

    // One write, not retried: after a short one the log keeps what it
    // stored. Nothing was read after a failed read, so nothing is written.
    if (n != -1) {
        ssize_t stored = write(log, text, static_cast<size_t>(n));
        if (stored == -1) {
            if (can_tell)
                std::perror("writelog: не удалось записать в log");
            status = 1;
        } else if (stored < n) {
            if (can_tell)
                std::fprintf(stderr, "writelog: в log записано только %zd из %zd байт\n", stored,
                             n);
            status = 1;
        }
    }

    // Some file systems (NFS, or a quota) report a failed write only here.
    if (close(log) == -1) {
        if (can_tell)
            std::perror("writelog: не удалось закрыть log");
        status = 1;
    }
    return status;
}
