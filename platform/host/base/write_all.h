// SPDX-License-Identifier: MIT
// One write of a whole text to a host descriptor, however the host splits it.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace bootward::vpc {

// Writes all of `text` to `fd`, going on after a signal; 0 when all of it
// was written, else the errno of the failure that stopped it (EIO for a
// write that stored nothing).
inline int WriteAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        done += static_cast<size_t>(put);
    }
    return 0;
}

}  // namespace bootward::vpc
