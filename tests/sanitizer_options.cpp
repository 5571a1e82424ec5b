// Linked into the sanitizer builds only: a report must not be mistaken for
// the programs' own exit status 1.
extern "C" const char* __asan_default_options()
{
    return "exitcode=98";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:exitcode=98";
}
