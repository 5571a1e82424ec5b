// A test fixture for fdstep -f: one open file description in two
// processes. It opens "log", forks, and the child reads seven bytes through
// the descriptor it inherited; then the parent reads seven more through its
// own, and goes on where the child stopped.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    char text[7];
    int fd = open("log", O_RDONLY);
    if (fd == -1)
        return 2;
    pid_t child = fork();
    if (child == -1)
        return 2;
    if (child == 0)
        _exit(read(fd, text, sizeof text) == 7 ? 0 : 2);
    int status = 0;
    if (waitpid(child, &status, 0) != child || status != 0)
        return 2;
    if (read(fd, text, sizeof text) != 7)
        return 2;
    return close(fd) == 0 ? 0 : 2;
}
