// The save through a new image: the checks made before anything is written (nesting
// depth, the 4 GiB the format can address, data that can be read), and the writer that
// lays the tree out in a new file beside the image and renames it over the old one.
// The layout is the in-place writer's (depth-first, each table followed by the contents
// of its children), so both give the same bytes; the old image is only read, and the
// tree is not changed, so that a save that fails or is interrupted leaves both whole.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <zor/ufs.h>

#include "ufs_internal.h"
#include "zor_platform.h"

using namespace zor_ufs;

namespace {

std::string PathOf(const std::string& outer, const char* name) {
    return (outer == "/" ? std::string() : outer) + "/" + name;
}

// True when the entry's data goes into the new image: it is in memory, on disk, or
// stored inside the old image (of `imageLength` bytes).
bool Placed(const ZORUFSEntry& e, uint64_t imageLength) {
    return e.size > 0 &&
           (e.isLoaded() || SourcePath(e) ||
            (e.position != ZORUFSEntry::NotSet && uint64_t(e.position) + e.size <= imageLength));
}

uint64_t LengthOf(FILE* image) {
    long n = image ? zor_platform::FileLength(image) : -1;
    return n > 0 ? uint64_t(n) : 0;
}

bool PlanDir(Handle dh, uint64_t image, int depth, const std::string& path, uint64_t& length,
             std::string& problem) {
    const ZORUFSDir* d = Dir(dh);
    if (!d) return true;
    if (depth > MaxDepth) {
        problem = "'" + path + "': folders nested deeper than " + std::to_string(MaxDepth) +
                  " levels cannot be read back";
        return false;
    }
    length += d->size;
    const int n = d->count();
    for (int i = 0; i < n; ++i) {
        Handle c = ChildAt(dh, i);
        const ZORUFSEntry* e = Entry(c);
        if (!e) continue;
        if (e->type == ZORUFSEntry::Directory) {
            if (!PlanDir(c, image, depth + 1, PathOf(path, e->name), length, problem)) return false;
        } else if (e->type == ZORUFSEntry::File && e->size > 0) {
            if (Placed(*e, image)) {
                length += e->size;
            } else if (e->position != ZORUFSEntry::NotSet) {
                problem = "'" + PathOf(path, e->name) +
                          "': its data lies outside the image (damaged image)";
                return false;
            }
        }
    }
    return true;
}

// --- removing the new file when the process is stopped by a signal mid-save ---

char gPartial[PATH_MAX + 1];
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];
bool gInstalled[sizeof kSignals / sizeof kSignals[0]];

extern "C" void RemovePartialAndResignal(int sig) {
    if (gPartial[0]) ::unlink(gPartial);
    gPartial[0] = '\0';
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == sig && gInstalled[i]) {
            ::sigaction(sig, &gPrevious[i], nullptr);
            gInstalled[i] = false;
        }
    ::raise(sig);
}

// While it lives, the signals that end a process remove the new file (once it is named
// with arm) before they take their course. Installed before the file is made, so that no
// moment is left in which the file exists unguarded.
class PartialGuard {
  public:
    void arm(const std::string& path) {
        std::snprintf(gPartial, sizeof gPartial, "%s", path.c_str());
    }
    PartialGuard() {
        gPartial[0] = '\0';
        for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            struct sigaction now;
            gInstalled[i] = false;
            if (::sigaction(kSignals[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
            struct sigaction mine;
            std::memset(&mine, 0, sizeof mine);
            mine.sa_handler = RemovePartialAndResignal;
            sigemptyset(&mine.sa_mask);
            if (::sigaction(kSignals[i], &mine, &gPrevious[i]) == 0) gInstalled[i] = true;
        }
    }
    ~PartialGuard() {
        for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            if (gInstalled[i]) {
                ::sigaction(kSignals[i], &gPrevious[i], nullptr);
                gInstalled[i] = false;
            }
        gPartial[0] = '\0';
    }
    PartialGuard(const PartialGuard&) = delete;
    PartialGuard& operator=(const PartialGuard&) = delete;
};

// --- the writer ---

struct Writer {
    int in = -1;  // the old image
    int out = -1; // the new one
    FILE* image = nullptr;
    uint64_t imageLength = 0;
    std::string problem;
    std::vector<unsigned char> buffer;

    bool fail(const std::string& what, int err) {
        if (problem.empty()) problem = what + (err ? std::string(": ") + std::strerror(err) : "");
        return false;
    }

    // Written bytes are sent to the device in the background every few MiB, so that the
    // final flush that makes the new image durable has little left to wait for.
    uint64_t unsent = 0;
    void written(uint64_t n) {
        unsent += n;
        if (unsent < (8u << 20)) return;
        ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
        unsent = 0;
    }

    bool put(const void* p, uint64_t n, uint64_t at) {
        const char* b = static_cast<const char*>(p);
        written(n);
        while (n > 0) {
            ssize_t k = ::pwrite(out, b, size_t(n), off_t(at));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return fail("writing the new image", k < 0 ? errno : ENOSPC);
            b += k;
            n -= uint64_t(k);
            at += uint64_t(k);
        }
        return true;
    }

    // n bytes of `from` at `at` to the new image at `to`; the kernel copies where it can.
    bool copy(int from, uint64_t at, uint64_t n, uint64_t to, const std::string& what) {
        off_t src = off_t(at), dst = off_t(to);
        written(n);
        bool plain = false;
        while (n > 0) {
            if (!plain) {
                ssize_t k = ::copy_file_range(from, &src, out, &dst, size_t(n), 0);
                if (k > 0) {
                    n -= uint64_t(k);
                    continue;
                }
                if (k == 0) return fail(what + ": it ends early", 0);
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                    errno != EBADF)
                    return fail(errno == ENOSPC ? std::string("writing the new image") : what,
                                errno);
                plain = true;
            }
            if (buffer.empty()) buffer.resize(1 << 20);
            size_t want = size_t(n < buffer.size() ? n : buffer.size());
            ssize_t r = ::pread(from, buffer.data(), want, src);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail(what, errno);
            if (r == 0) return fail(what + ": it ends early", 0);
            if (!put(buffer.data(), uint64_t(r), uint64_t(dst))) return false;
            src += r;
            dst += r;
            n -= uint64_t(r);
        }
        return true;
    }

    bool data(const ZORUFSEntry& e, uint64_t q) {
        if (e.isLoaded()) {
            const void* p = ZORMemHandles::GetPtr(e.data);
            return p ? put(p, e.size, q) : fail(std::string("'") + e.name + "': no data", 0);
        }
        if (const char* path = SourcePath(e)) {
            std::string what = std::string("reading '") + path + "'";
            int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) return fail(what, errno);
            struct stat st;
            bool ok = ::fstat(fd, &st) == 0 && uint64_t(st.st_size) == e.size;
            if (!ok) fail(what + ": it changed since it was added", 0);
            ok = ok && copy(fd, 0, e.size, q, what);
            ::close(fd);
            return ok;
        }
        return copy(in, e.position, e.size, q, "reading the image");
    }

    // Directory `dh` with its table at p: returns the offset after its contents.
    bool dir(Handle dh, uint64_t p, uint64_t& end) {
        const ZORUFSDir* d = Dir(dh);
        const int n = d->count();
        std::vector<unsigned char> table(size_t(n) * ZORUFSEntry::RecordSize);
        uint64_t q = p + d->size;
        for (int i = 0; i < n; ++i) {
            Handle c = ChildAt(dh, i);
            const ZORUFSEntry* e = Entry(c);
            unsigned char* rec = table.data() + size_t(i) * ZORUFSEntry::RecordSize;
            if (!e) continue;
            if (e->type == ZORUFSEntry::File) {
                unsigned position = e->position;
                if (e->size > 0) {
                    if (Placed(*e, imageLength)) {
                        if (!data(*Entry(c), q)) return false;
                        position = unsigned(q);
                        q += Entry(c)->size;
                    } else {
                        // Unset position and no data: reported, and it keeps no place.
                        LoadData(c, image);
                        position = ZORUFSEntry::NotSet;
                    }
                }
                EncodeRecord(rec, *Entry(c), position, Entry(c)->size);
            } else if (e->type == ZORUFSEntry::Directory) {
                uint64_t sub = q;
                if (!dir(c, sub, q)) return false;
                EncodeRecord(rec, *Entry(c), unsigned(sub), Entry(c)->size);
            } else {
                EncodeRecord(rec, *e, unsigned(q), 0);
            }
        }
        end = q;
        return table.empty() || put(table.data(), table.size(), p);
    }
};

// The path that names the open image (links resolved), empty when there is none.
std::string NamedPath(int fd, struct stat& st) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return std::string();
    target[n] = '\0';
    struct stat named;
    if (::stat(target, &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev)
        return std::string();
    return target;
}

void SyncFolderOf(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/') + 1);
    int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace

namespace zor_ufs {

bool PlanImage(const ZORUFSLib& lib, uint64_t& length, std::string& problem) {
    const ZORUFSDir* r = Dir(lib.root.h);
    length = 4;
    if (!r) return true;
    if (!PlanDir(lib.root.h, LengthOf(r->stream), 0, "/", length, problem)) return false;
    if (length > MaxImageBytes) {
        problem = "the image would hold " + std::to_string(length) +
                  " bytes; an image holds at most 4 GiB - 1 (4294967295) bytes";
        return false;
    }
    return true;
}

SaveResult WriteNewImage(ZORUFSLib& lib, uint64_t length, std::string& problem) {
    ZORUFSDir* r = Dir(lib.root.h);
    if (!r || !r->stream) return SaveResult::NoCopy;
    FILE* image = r->stream;
    std::fflush(image);
    const int in = ::fileno(image);
    const int mode = ::fcntl(in, F_GETFL);
    struct stat st;
    if (mode < 0 || (mode & O_ACCMODE) != O_RDWR || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        return SaveResult::NoCopy;
    const std::string target = NamedPath(in, st);
    if (target.empty()) return SaveResult::NoCopy;
    std::string name = target + ".saveXXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    PartialGuard guard;
    // Signals wait while the file is made and named for the guard.
    sigset_t all, old;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &old);
    const int out = ::mkostemp(buf.data(), O_CLOEXEC);
    const int made = errno;
    if (out >= 0) guard.arm(buf.data());
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (out < 0 && (made == EACCES || made == EPERM || made == EROFS)) return SaveResult::NoCopy;
    if (out < 0) {
        problem = std::string("making the new image beside it: ") + std::strerror(made);
        return SaveResult::Failed;
    }
    name = buf.data();

    Writer w;
    w.in = in;
    w.out = out;
    w.image = image;
    w.imageLength = LengthOf(image);
    if (::fchmod(out, st.st_mode & 07777) != 0) {
        // A copy we own with our default permissions is still a whole image.
    }
    if (::fchown(out, st.st_uid, st.st_gid) != 0) {
        // Only the owner's own files can be given away; keeping ours is harmless.
    }
    bool ok = true;
    // Room for the whole image first: a full device stops the save here, not half-way.
    int err = ::posix_fallocate(out, 0, off_t(length));
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL && err != ENOSYS)
        ok = w.fail("reserving " + std::to_string(length) + " bytes for the new image", err);
    unsigned char header[4];
    const unsigned rootSize = r->size;
    header[0] = (unsigned char)rootSize;
    header[1] = (unsigned char)(rootSize >> 8);
    header[2] = (unsigned char)(rootSize >> 16);
    header[3] = (unsigned char)(rootSize >> 24);
    ok = ok && w.put(header, 4, 0);
    if (ok && Verbose()) Message("Saving library: '", lib.imageName, "'.\n");
    uint64_t end = 4;
    ok = ok && w.dir(lib.root.h, 4, end);
    if (ok && ::ftruncate(out, off_t(end)) != 0) ok = w.fail("writing the new image", errno);
    if (ok && ::fsync(out) != 0) ok = w.fail("writing the new image", errno);
    if (::close(out) != 0 && ok) ok = w.fail("writing the new image", errno);
    if (ok && gPartial[0] == '\0') ok = w.fail("the save was interrupted", 0);
    if (ok && ::rename(name.c_str(), target.c_str()) != 0)
        ok = w.fail("putting the new image in place", errno);
    if (!ok) {
        ::unlink(name.c_str());
        problem = w.problem;
        return SaveResult::Failed;
    }
    SyncFolderOf(target);
    return SaveResult::Saved;
}

bool ReserveInPlace(FILE* image, uint64_t length, std::string& problem) {
    std::fflush(image);
    int fd = ::fileno(image);
    struct stat st;
    if (::fstat(fd, &st) != 0) return true;
    if (uint64_t(st.st_size) >= length) return true;
    int err = ::posix_fallocate(fd, 0, off_t(length));
    if (err == 0 || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) return true;
    problem = "reserving " + std::to_string(length) + " bytes: " + std::strerror(err);
    // Whatever was reserved goes again: the image keeps its old length.
    if (::ftruncate(fd, st.st_size) != 0) {
    }
    return false;
}

} // namespace zor_ufs
