/*
 * Writes prefixed messages straight to descriptor 2, unbuffered.
 */
#include "say.h"

#include <unistd.h>

namespace fdstep {

void say(const std::string& text)
{
    const std::string line = "fdstep: " + text + "\n";
    // A short write is not retried.
    [[maybe_unused]] const ssize_t n = write(2, line.data(), line.size());
}

} // namespace fdstep
