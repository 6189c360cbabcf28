// File and folder services. Engine paths may use "\\" or "/"; Linux names are
// case-sensitive, so a name that does not exist as given is matched component by
// component without regard to case.
#include "zor_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zor_platform {

// Lets file names written with either separator and in any letter case reach files on Linux. Most
// functions send the name through ResolvePath, which converts it here and then searches folders
// with MatchInDir where the exact name is missing. MakeDir and MakeTempFile convert separators
// only, and StatReadable takes the name unchanged. Functions given a FILE* work on the descriptor
// beneath it, so those that change the length flush the stream first. A null path becomes an empty
// string here.
std::string NativePath(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

namespace {
bool Exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Finds the entry of `dir` whose name matches `name` ignoring case.
bool MatchInDir(const std::string& dir, const std::string& name, std::string& found) {
    // An empty folder name stands for the current folder. If several entries differ only in case,
    // the first one the system lists wins.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool ok = false;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            ok = true;
            break;
        }
    }
    ::closedir(d);
    return ok;
}
} // namespace

// The exact name has precedence; only a missing one is rebuilt piece by piece. With a file
// data/maps/A.TXT, "Data\MAPS\a.txt" grows through "data/" and "data/maps/" to "data/maps/A.TXT".
std::string ResolvePath(const char* path) {
    std::string p = NativePath(path);
    if (p.empty() || Exists(p)) return p;
    std::string out;
    size_t i = 0;
    if (p[0] == '/') {
        out = "/";
        i = 1;
    }
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string comp = p.substr(i, j - i);
        std::string next = out + comp;
        // Empty components, "." and ".." are copied without a search, so doubled and trailing
        // separators are preserved.
        if (!comp.empty() && comp != "." && comp != ".." && !Exists(next)) {
            std::string found;
            // One component without a match ends the search, and the whole converted name comes
            // back without the matches made so far.
            if (!MatchInDir(out.empty() ? "." : out, comp, found)) return p;
            next = out + found;
        }
        out = next;
        if (j < p.size()) out += '/';
        i = j + 1;
    }
    return out;
}

FILE* OpenFile(const char* path, const char* mode) {
    if (!path || !*path) return nullptr;
    std::string p = NativePath(path);
    // Reading and updating need the file to exist: look for it ignoring case. Creating
    // modes still place a new file in an existing folder matched ignoring case.
    std::string resolved = ResolvePath(path);
    FILE* f = std::fopen(resolved.c_str(), mode);
    if (!f && resolved != p) f = std::fopen(p.c_str(), mode);
    return f;
}

bool FileExists(const char* path) {
    struct stat st;
    // Only regular files count, after links are followed; a folder or device gives false.
    return path && ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads at an absolute offset without moving the file position or using the stream's buffer. The
// result is shorter than asked at the end of the file. An error after some bytes returns those
// bytes, and -1 appears only when nothing was read.
long ReadAt(FILE* f, void* buffer, unsigned long size, unsigned long offset) {
    if (!f) return -1;
    const int fd = ::fileno(f);
    unsigned long done = 0;
    while (done < size) {
        ssize_t n =
            ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? long(done) : -1;
        if (n == 0) break;
        done += static_cast<unsigned long>(n);
    }
    return long(done);
}

long FileLength(FILE* f) {
    struct stat st;
    // The descriptor's size does not include writes still waiting in the stream's buffer.
    if (!f || ::fstat(::fileno(f), &st) != 0) return -1;
    return long(st.st_size);
}

bool Truncate(FILE* f, long size) {
    if (!f) return false;
    // Pending writes must reach the file before the cut, or a later flush could lengthen it again.
    std::fflush(f);
    return ::ftruncate(::fileno(f), off_t(size)) == 0;
}

bool MakeDir(const char* path) {
    return ::mkdir(NativePath(path).c_str(), 0777) == 0;
}
bool ChangeDir(const char* path) {
    return ::chdir(ResolvePath(path).c_str()) == 0;
}
bool RemoveDir(const char* path) {
    return ::rmdir(ResolvePath(path).c_str()) == 0;
}
bool DeleteFile(const char* path) {
    return ::unlink(ResolvePath(path).c_str()) == 0;
}

bool IsDirectory(const char* path) {
    struct stat st;
    return path && ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends to `out` without clearing it, in the order the system lists the entries.
bool ListDir(const char* path, std::vector<DirEntry>& out) {
    std::string dir = ResolvePath(path);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + e->d_name;
        struct stat st;
        // Entry names are relative to the listed folder, hence the full path. A link to a folder
        // counts as a folder, and an entry that cannot be examined is listed as not being one.
        bool isDir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out.push_back({e->d_name, isDir});
    }
    ::closedir(d);
    return true;
}

namespace {
FileStat StatOf(const struct stat& st) {
    FileStat out;
    out.isDirectory = S_ISDIR(st.st_mode);
    out.isRegular = S_ISREG(st.st_mode);
    out.size = uint64_t(st.st_size);
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    out.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return out;
}
} // namespace

bool StatPath(const char* path, FileStat& out) {
    struct stat st;
    if (!path || !*path || ::stat(ResolvePath(path).c_str(), &st) != 0) return false;
    out = StatOf(st);
    return true;
}

bool StatReadable(const char* path, FileStat& out) {
    if (!path || !*path) return false;
    // Opening the file proves that it can be read, which stat alone would not. The details then
    // come from the same descriptor, so they describe the file that was opened.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) return false;
    out = StatOf(st);
    return true;
}

std::string WritablePathOf(FILE* f) {
    if (!f) return std::string();
    const int fd = ::fileno(f);
    const int mode = ::fcntl(fd, F_GETFL);
    struct stat st;
    // Only a regular file opened for both reading and writing gets a name.
    if (mode < 0 || (mode & O_ACCMODE) != O_RDWR || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return std::string();
    // readlink does not terminate the text, which is why one byte was held back above.
    target[n] = '\0';
    struct stat named;
    // The file may have been deleted or replaced since it was opened, so the name is returned only
    // if it still leads to the same device and inode.
    if (::stat(target, &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev)
        return std::string();
    return target;
}

bool ReserveRoom(FILE* f, uint64_t length, std::string& error) {
    if (!f) return true;
    std::fflush(f);
    const int fd = ::fileno(f);
    struct stat st;
    // A file already long enough needs nothing, so this function never shortens one that it did
    // not lengthen.
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) >= length) return true;
    int err = ::posix_fallocate(fd, 0, off_t(length));
    // posix_fallocate returns its error instead of setting errno. A file system that cannot
    // reserve space counts as success; a full disk, for example, does not.
    if (err == 0 || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) return true;
    error = "reserving " + std::to_string(length) + " bytes: " + std::strerror(err);
    // Whatever was reserved goes again: the file keeps its old length.
    if (::ftruncate(fd, st.st_size) != 0) {
    }
    return false;
}

bool IsTerminal(FILE* f) {
    return f && ::isatty(::fileno(f)) == 1;
}

std::string MakeTempFile(const char* directory) {
    std::string tmpl = (directory && *directory) ? NativePath(directory) : std::string(".");
    if (tmpl.back() != '/') tmpl += '/';
    tmpl += "zorXXXXXX";
    // mkstemp writes the chosen letters over the X's, so it needs a writable, terminated copy. For
    // folder "tmp" the pattern is "tmp/zorXXXXXX". The file is created and stays, empty and
    // closed, for the caller to use and delete.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return std::string();
    ::close(fd);
    return std::string(buf.data());
}

} // namespace zor_platform
