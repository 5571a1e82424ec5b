/* The floor for readlog: the same calls, and one write a line through C's
 * standard output stream, from a minimal static C program. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    char text[8];
    ssize_t n;
    sigset_t quiet;
    int h1, h2, h3;

    sigemptyset(&quiet);
    sigaddset(&quiet, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &quiet, NULL);
    h1 = open("log", O_RDONLY);
    h2 = dup(h1);
    h3 = open("log", O_RDONLY);

    lseek(h1, 10, SEEK_SET);
    printf("1 хэндл %d\n", h1);
    fflush(stdout);
    printf("2 ( дублированный от 1 ) хэндл %d\n", h2);
    fflush(stdout);
    printf("3 хэндл %d\n", h3);
    fflush(stdout);

    n = read(h1, text, 7);
    text[n > 0 ? n : 0] = '\0';
    printf("\n");
    fflush(stdout);
    printf("текст 1 хэндла: %s\n", text);
    fflush(stdout);
    n = read(h2, text, 7);
    text[n > 0 ? n : 0] = '\0';
    printf("текст 2 хэндла: %s\n", text);
    fflush(stdout);
    n = read(h3, text, 7);
    text[n > 0 ? n : 0] = '\0';
    printf("текст 3 хэндла: %s\n", text);
    fflush(stdout);

    close(h1);
    close(h2);
    close(h3);
    return 0;
}
