// A large run for the page of fdstep --html: 1,000 descriptors (600
// openings of one file and 400 duplicates of them), then seeks, one frame
// each, to 10,000 frames in all, counting the first.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 1100) {
        limit.rlim_cur = limit.rlim_max < 1100 ? limit.rlim_max : 1100;
        if (setrlimit(RLIMIT_NOFILE, &limit) == -1)
            std::perror("page_large: setrlimit");
    }
    const int openings = 600, duplicates = 400, frames = 10000;
    int fds[openings];
    for (int i = 0; i < openings; ++i) {
        fds[i] = open("big", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fds[i] == -1) {
            std::perror("page_large: open big");
            return 1;
        }
    }
    for (int i = 0; i < duplicates; ++i) {
        if (dup(fds[i]) == -1) {
            std::perror("page_large: dup");
            return 1;
        }
    }
    // Each seek moves a description to a position it has not had.
    for (int i = 0; i < frames - 1 - openings - duplicates; ++i) {
        if (lseek(fds[i % openings], i + 1, SEEK_SET) == -1) {
            std::perror("page_large: lseek");
            return 1;
        }
    }
    return 0;
}
