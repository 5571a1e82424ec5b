// writelog: the first half of a lesson on file descriptors and the file
// position.
//
// It asks for a text, takes exactly one read of standard input (at most 1024
// bytes) and stores the bytes that read returned, unchanged, in the file "log"
// in the current directory, replacing what the file held. readlog then opens
// that file three ways.
//
// Only the plain descriptor calls are used, nothing buffered, so that strace
// shows the whole program: write the prompt, read, open, write.
//
// Exit status: 0 when the text is stored; 1, with a line on standard error,
// when it could not be read or stored whole.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main()
{
    // 30 bytes of UTF-8 without the terminating zero: "enter text... ".
    static const char prompt[] = "введите текст... \n";

    // Straight to descriptor 1, so the prompt is on the screen before the
    // program waits. A prompt that cannot be shown (standard output closed or
    // on a full device) is no reason to lose the text: its result is ignored.
    [[maybe_unused]] ssize_t shown = write(1, prompt, sizeof prompt - 1);

    // One read and no loop: whatever this call returns is the whole input.
    // From a terminal that is one line; the rest of a pipe stays unread.
    char text[1024];
    ssize_t n = read(0, text, sizeof text);
    int status = 0;
    if (n == -1) {
        std::fprintf(stderr, "writelog: не удалось прочитать стандартный ввод: %s\n",
                     std::strerror(errno));
        status = 1;
    }

    // Opened, and so truncated, only after the read has returned: while the
    // program waits for input the previous log stays as it was.
    int log = open("log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log == -1) {
        std::fprintf(stderr, "writelog: не удалось открыть log для записи: %s\n",
                     std::strerror(errno));
        return 1;
    }
    if (n == -1)
        return status; // nothing was read, so nothing is written

    // One write, not retried: after a short one the log keeps what it stored.
    // The descriptor is released when the process ends.
    ssize_t stored = write(log, text, static_cast<size_t>(n));
    if (stored == -1) {
        std::fprintf(stderr, "writelog: не удалось записать в log: %s\n", std::strerror(errno));
        return 1;
    }
    if (stored < n) {
        std::fprintf(stderr, "writelog: в log записано только %zd байт из %zd\n", stored, n);
        return 1;
    }
    return 0;
}
