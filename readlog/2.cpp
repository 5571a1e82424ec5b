// readlog: the second half of a lesson on file descriptors and the file
// position.
//
// It opens the file "log" three ways: handle 1 is an ordinary read-only
// opening, handle 2 a dup() of handle 1, handle 3 a second, independent
// opening. Only handle 1 is moved, to byte 10, and then seven bytes are read
// through each handle in turn:
//
//   handle 1 reads bytes 10 to 16;
//   handle 2 shares handle 1's open file description, and so its position,
//     and goes on with bytes 17 to 23;
//   handle 3 has an open file description of its own, still at 0, and reads
//     bytes 0 to 6.
//
// Each text is exactly the bytes its own read returned (up to a zero byte
// among them), so a short log gives short or empty texts. A handle that cannot
// be had is shown as -1 with an empty text. Whatever else fails, the report
// has its seven lines; every failure is also told on standard error and makes
// the exit status 1, a file-size limit on the report or the messages
// included. SIGPIPE keeps its default: when the reader of the report has
// gone, the program ends quietly, as others in a pipeline do. The log is only
// read, never changed.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

int main()
{
    int status = 0;    // becomes 1 with the first failure
    int out_error = 0; // errno of the first failed write of the report

    // A file-size limit on the file that takes the report or the messages
    // would kill the program with SIGXFSZ, without a word, and lose the
    // report even on a healthy standard output. Blocked, the limit comes
    // back as EFBIG from the write and is handled like any other failure.
    // SIGPIPE is left alone, so that the program ends quietly when the
    // reader of its report has gone, as others in a pipeline do.
    sigset_t quiet;
    sigemptyset(&quiet);
    sigaddset(&quiet, SIGXFSZ);
    if (sigprocmask(SIG_BLOCK, &quiet, nullptr) == -1) {
        std::perror("readlog: не удалось заблокировать SIGXFSZ");
        status = 1;
    }

    // A handle that could not be had is -1, and every later call on it (the
    // dup, the seek, a read, a close) fails with EBADF. That failure has been
    // told already, so only calls on a handle that was had are reported.
    int h1 = open("log", O_RDONLY);
    if (h1 == -1) {
        std::perror("readlog: не удалось открыть log (хэндл 1)");
        status = 1;
    }
    int h2 = dup(h1);
    if (h2 == -1 && h1 != -1) {
        std::perror("readlog: не удалось дублировать хэндл 1 (хэндл 2)");
        status = 1;
    }
    int h3 = open("log", O_RDONLY);
    if (h3 == -1) {
        std::perror("readlog: не удалось открыть log (хэндл 3)");
        status = 1;
    }

    // This moves handle 2 as well: the two share one position.
    if (lseek(h1, 10, SEEK_SET) == -1 && h1 != -1) {
        std::perror("readlog: не удалось перейти к байту 10 (хэндл 1)");
        status = 1;
    }

    // std::endl flushes, so each line leaves as one write the moment it is
    // complete. A failed write makes the stream fail for good; its errno is
    // kept before any later call can change it.
    std::cout << "1 хэндл " << h1 << std::endl;
    std::cout << "2 ( дублированный от 1 ) хэндл " << h2 << std::endl;
    std::cout << "3 хэндл " << h3 << std::endl;
    if (!std::cout)
        out_error = errno;

    // One buffer for all three reads, with room for the zero byte. The zero
    // goes right after the bytes this read returned, never after bytes left
    // over from an earlier read.
    char text[8];

    ssize_t n = read(h1, text, 7);
    if (n == -1 && h1 != -1) {
        std::perror("readlog: не удалось прочитать log (хэндл 1)");
        status = 1;
    }
    text[n > 0 ? n : 0] = '\0';
    std::cout << std::endl;
    std::cout << "текст 1 хэндла: " << text << std::endl;
    if (!std::cout && out_error == 0)
        out_error = errno;

    n = read(h2, text, 7);
    if (n == -1 && h2 != -1) {
        std::perror("readlog: не удалось прочитать log (хэндл 2)");
        status = 1;
    }
    text[n > 0 ? n : 0] = '\0';
    std::cout << "текст 2 хэндла: " << text << std::endl;
    if (!std::cout && out_error == 0)
        out_error = errno;

    n = read(h3, text, 7);
    if (n == -1 && h3 != -1) {
        std::perror("readlog: не удалось прочитать log (хэндл 3)");
        status = 1;
    }
    text[n > 0 ? n : 0] = '\0';
    std::cout << "текст 3 хэндла: " << text << std::endl;
    if (!std::cout && out_error == 0)
        out_error = errno;

    // Released in the order they were acquired.
    if (close(h1) == -1 && h1 != -1) {
        std::perror("readlog: не удалось закрыть хэндл 1");
        status = 1;
    }
    if (close(h2) == -1 && h2 != -1) {
        std::perror("readlog: не удалось закрыть хэндл 2");
        status = 1;
    }
    if (close(h3) == -1 && h3 != -1) {
        std::perror("readlog: не удалось закрыть хэндл 3");
        status = 1;
    }

    // The stream itself says whether the report went out; the errno kept
    // above only names the reason.
    if (!std::cout) {
        errno = out_error != 0 ? out_error : EIO;
        std::perror("readlog: не удалось записать отчёт в стандартный вывод");
        status = 1;
    }
    return status;
}
