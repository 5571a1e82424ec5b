/* The floor for writelog: the same six calls from a minimal static C
 * program, with nothing checked, to show what starting a process and making
 * those calls costs at the least. */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

int main(void)
{
    char text[1024];
    ssize_t n;
    int fd;
    sigset_t quiet;

    sigemptyset(&quiet);
    sigaddset(&quiet, SIGPIPE);
    sigaddset(&quiet, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &quiet, NULL);
    (void)!write(1, "\xd0\xb2\xd0\xb2\xd0\xb5\xd0\xb4\xd0\xb8\xd1\x82\xd0\xb5 "
                    "\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82... \n", 30);
    n = read(0, text, sizeof text);
    fd = open("log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!write(fd, text, n > 0 ? (size_t)n : 0);
    close(fd);
    return 0;
}
