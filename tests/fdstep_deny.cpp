// A test fixture: runs a command under a seccomp filter that refuses one
// system call, as a container's profile or a hardened kernel does.
//
//   fdstep_deny ptrace|kcmp|container|syscall-info|query-kill|query-trap COMMAND [ARG...]
//
// ptrace and kcmp fail with EPERM; container refuses kcmp,
// process_vm_readv and process_vm_writev, as Docker's default profile does
// without CAP_SYS_PTRACE; syscall-info makes only the request
// PTRACE_GET_SYSCALL_INFO fail, with EIO, as on a kernel older than 5.3.
// query-kill and query-trap are a program's own filter against
// fcntl(F_DUPFD_QUERY): the process is killed for it, or sent SIGSYS.
#include <seccomp.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fdstep_deny ptrace|kcmp|container|syscall-info|query-kill|query-trap "
                             "COMMAND [ARG...]\n");
        return 2;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return 2;
    int rc = -EINVAL;
#if defined(__x86_64__)
    // A 32-bit call (int $0x80) is let through as a container's profile
    // lets it, not killed as another arch's would be by default.
    if (seccomp_arch_add(filter, SCMP_ARCH_X86) != 0)
        return 2;
#endif
    if (std::strcmp(argv[1], "ptrace") == 0) {
        // LeakSanitizer stops a process with ptrace to look at it: in a
        // sanitized fdstep it would fail where fdstep itself is right.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ptrace), 0);
    } else if (std::strcmp(argv[1], "kcmp") == 0) {
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kcmp), 0);
    } else if (std::strcmp(argv[1], "container") == 0) {
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kcmp), 0);
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(process_vm_readv), 0);
        if (rc == 0)
            rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(process_vm_writev), 0);
    } else if (std::strcmp(argv[1], "syscall-info") == 0) {
        // libseccomp's SCMP_A0 is a C compound literal, which C++ lacks.
        const scmp_arg_cmp info = {0, SCMP_CMP_EQ, PTRACE_GET_SYSCALL_INFO, 0};
        rc = seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EIO), SCMP_SYS(ptrace), 1, &info);
    } else if (std::strcmp(argv[1], "query-kill") == 0 || std::strcmp(argv[1], "query-trap") == 0) {
        const scmp_arg_cmp query = {1, SCMP_CMP_EQ, 1024 + 3, 0}; // F_DUPFD_QUERY
        const uint32_t action = argv[1][6] == 'k' ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_TRAP;
        rc = seccomp_rule_add_array(filter, action, SCMP_SYS(fcntl), 1, &query);
    }
    if (rc == 0)
        rc = seccomp_load(filter);
    seccomp_release(filter);
    if (rc != 0) {
        std::fprintf(stderr, "fdstep_deny: %s\n", std::strerror(-rc));
        return 2;
    }
    execvp(argv[2], argv + 2);
    std::perror("fdstep_deny: exec");
    return 2;
}
