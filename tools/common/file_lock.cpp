// The advisory lock of an editing tool (file_lock.h).
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zor_tools {

int LockFile(const std::string& path, const std::function<void()>& waiting, std::string& error) {
    bool told = false;
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "'" + path + "': " + std::strerror(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Kept before waiting() runs, since the callback may change errno.
            bool ok = errno == EWOULDBLOCK;
            if (ok && !told && waiting) waiting();
            told = true;
            // Blocks until the holder lets go; a signal that interrupts the wait (EINTR) only
            // restarts it, while another error ends it.
            while (ok && ::flock(fd, LOCK_EX) != 0)
                ok = errno == EINTR;
            if (!ok) {
                error = "'" + path + "': cannot be locked: " + std::strerror(errno);
                ::close(fd);
                return -1;
            }
        }
        struct stat held, named;
        // Device and inode together identify a file. On a mismatch or a failed stat the descriptor
        // is closed, which drops the lock, and the loop opens the path afresh.
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
}

} // namespace zor_tools
