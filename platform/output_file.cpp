// Crash-safe output (see output_file.h): the new file beside the target, the guard that
// removes it when a stopping signal arrives, and the checks that keep an output off the
// files a run reads.
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace zor_platform {

namespace {

// --- the signal guard: a fixed table of the new files that exist, so that the handler
// only reads plain memory and calls unlink ---

constexpr int kSlots = OutputFile::MaxOpen;
// A slot is free when its first byte is zero, so the static zero fill starts the table out empty.
// The extra byte leaves room for the terminator after a name of PATH_MAX characters.
char gPartial[kSlots][PATH_MAX + 1];
// Set by the handler and read by Commit. It matters when the program outlives the signal, for
// example because its own earlier handler returned. Open clears it only when no other output is
// open.
std::atomic<bool> gInterrupted{false};
int gOpen = 0; // outputs open; the handlers are installed while it is not 0
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction gPrevious[kSignalCount];
bool gInstalled[kSignalCount];

// Called from the handler as well as from Abort, so it must stay limited to sigaction and plain
// memory. Clearing the flag makes a second call do nothing.
void Restore() {
    for (int i = 0; i < kSignalCount; ++i)
        if (gInstalled[i]) {
            ::sigaction(kSignals[i], &gPrevious[i], nullptr);
            gInstalled[i] = false;
        }
}

// The old disposition goes back before the signal is raised again. The signal is blocked while its
// own handler runs, so the raised one is delivered after the return and then meets the program's
// earlier handler or the default action.
extern "C" void RemovePartialsAndResignal(int sig) {
    for (auto& p : gPartial)
        if (p[0]) {
            ::unlink(p);
            p[0] = '\0';
        }
    gInterrupted.store(true);
    Restore();
    ::raise(sig);
}

void Install() {
    // The current action is queried first, without changing it, so that an ignored signal is not
    // caught even for a moment. gInstalled records which entries of gPrevious are valid for
    // Restore.
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction now;
        gInstalled[i] = false;
        // A signal the program ignores stays ignored.
        if (::sigaction(kSignals[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        struct sigaction mine;
        std::memset(&mine, 0, sizeof mine);
        mine.sa_handler = RemovePartialsAndResignal;
        sigemptyset(&mine.sa_mask);
        if (::sigaction(kSignals[i], &mine, &gPrevious[i]) == 0) gInstalled[i] = true;
    }
}

// Signals wait while the table and the handlers change.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &old_);
    }
    // Puts back the mask found on entry instead of unblocking everything, so these objects may
    // nest: Abort makes one while Open still holds its own, and signals stay blocked until the
    // outer one ends.
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old_;
};

// Gives a folder that can be opened in every case: "a" gives ".", "/a" gives "/" and "d/a" gives
// "d".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rename is an entry in the folder, so the folder itself has to be flushed to make it last.
// Failures are ignored: the target already has its new content by then.
void SyncFolder(const std::string& folder) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// The absolute path of where `path` lands: its folder resolved, its last part kept.
std::string Canonical(const std::string& path) {
    char buf[PATH_MAX];
    // This succeeds only for a path that exists, and then follows a link in the last part too. For
    // a file yet to be made only the folder is resolved: with /work as the current folder,
    // "sub/../a" becomes "/work/a". If the folder is missing as well, the path comes back
    // unchanged.
    if (::realpath(path.c_str(), buf)) return buf;
    std::string folder = FolderOf(path);
    if (!::realpath(folder.c_str(), buf)) return path;
    return std::string(buf) + "/" + NameOf(path);
}

} // namespace

OutputFile::~OutputFile() {
    Abort();
}

// Keeps the first reason only, since later failures are mostly consequences of it. Returns false
// so that callers can report and leave in one statement. An `err` of 0 adds no system text.
bool OutputFile::Fail(const std::string& what, int err) {
    if (error_.empty()) {
        error_ = "'" + target_ + "': " + what + (err ? std::string(": ") + std::strerror(err) : "");
        errno_ = err;
    }
    return false;
}

bool OutputFile::Open(const std::string& target, uint64_t reserve) {
    // An object can be used again: whatever it still had open is dropped before the new target's
    // state is set up.
    Abort();
    error_.clear();
    errno_ = 0;
    target_ = target;
    end_ = 0;
    unsent_ = 0;
    if (target.empty()) return Fail("no file name", 0);
    struct stat st;
    mode_t mode = 0666; // the umask applies, as for any new file
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Fail("is a folder", 0);
    if (exists && !S_ISREG(st.st_mode)) return Fail("is not a regular file", 0);
    if (exists) mode = st.st_mode & 07777;

    // Held from before the file is created until its name is in the table and the handlers are
    // installed. Otherwise a signal in between would leave a file behind that the handler doesn't
    // know of, or show it a half-written name.
    SignalsHeld held;
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i)
        if (!gPartial[i][0]) slot = i;
    if (slot < 0) return Fail("too many outputs open at once", 0);
    std::string name = target + ".save";
    // Six random letters are still to come, and the full name must fit its table entry uncut, or
    // the handler would unlink a different name.
    if (name.size() + 6 > PATH_MAX) return Fail("cannot be created", ENAMETOOLONG);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::mt19937 gen(rd());
    int fd = -1, err = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = name;
        for (int k = 0; k < 6; ++k)
            temp_ += letters[gen() % (sizeof letters - 1)];
        // O_EXCL makes creation fail if the name is taken, so an existing file is not opened by
        // mistake. Only that case is worth another name; other errors end the loop at once.
        fd = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        err = errno;
        if (fd < 0 && err != EEXIST) break;
    }
    if (fd < 0) {
        temp_.clear();
        return Fail("cannot be created", err);
    }
    std::snprintf(gPartial[slot], sizeof gPartial[slot], "%s", temp_.c_str());
    if (gOpen++ == 0) {
        gInterrupted.store(false);
        Install();
    }
    fd_ = fd;
    slot_ = slot;
    if (exists) {
        // The umask was applied when the file was created, so the old target's exact permission
        // bits need this second step.
        if (::fchmod(fd, mode) != 0) {
            // A copy we own with the default permissions is still a whole file.
        }
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only one's own files can be given away; keeping ours is harmless.
        }
    }
    if (reserve > 0) {
        // posix_fallocate returns its error instead of setting errno. It also lengthens the file,
        // which is why Commit cuts it back to end_. A file system that can't reserve is accepted,
        // and a full device then shows up while writing.
        int r = ::posix_fallocate(fd, 0, off_t(reserve));
        if (r != 0 && r != EOPNOTSUPP && r != EINVAL && r != ENOSYS) {
            // The reason is recorded first; Abort removes the file but leaves error_ alone.
            Fail("reserving " + std::to_string(reserve) + " bytes", r);
            Abort();
            return false;
        }
    }
    return true;
}

bool OutputFile::WriteAt(const void* data, size_t size, uint64_t offset) {
    if (fd_ < 0) return Fail("not open", 0);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    // pwrite may take only part of the data, so the loop goes on from the bytes done. An
    // interrupted call is simply repeated.
    while (done < size) {
        ssize_t n = ::pwrite(fd_, p + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail("writing", errno);
        if (n == 0) return Fail("writing", ENOSPC);
        done += size_t(n);
    }
    // end_ is the furthest byte written, not the latest: rewriting a header at offset 0 doesn't
    // move where Write appends next.
    if (offset + size > end_) end_ = offset + size;
    return true;
}

bool OutputFile::CopyAt(FILE* from, uint64_t at, uint64_t size, uint64_t offset) {
    if (fd_ < 0) return Fail("not open", 0);
    if (!from) return Fail("reading its input", EBADF);
    // The copy works on the descriptor, so anything still buffered in the stream must reach the
    // file first.
    std::fflush(from);
    const int in = ::fileno(from);
    off_t src = off_t(at), dst = off_t(offset);
    uint64_t left = size;
    bool plain = false;
    std::vector<unsigned char> buffer;
    while (left > 0) {
        if (!plain) {
            // The kernel advances src and dst itself, so only `left` is updated here. If it gives
            // up midway, the plain loop carries on from the same offsets.
            ssize_t k = ::copy_file_range(in, &src, fd_, &dst, size_t(left), 0);
            if (k > 0) {
                left -= uint64_t(k);
                continue;
            }
            if (k == 0) return Fail("reading its input: it ends early", 0);
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG) return Fail("writing", errno);
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                errno != EBADF)
                return Fail("reading its input", errno);
            // Plain reads and writes where the kernel cannot copy between these files.
            plain = true;
            // At most 1 MiB, and not empty because `left` is above zero here.
            buffer.resize(size_t(std::min<uint64_t>(left, 1u << 20)));
        }
        size_t want = size_t(std::min<uint64_t>(left, buffer.size()));
        ssize_t r = ::pread(in, buffer.data(), want, src);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Fail("reading its input", errno);
        if (r == 0) return Fail("reading its input: it ends early", 0);
        if (!WriteAt(buffer.data(), size_t(r), uint64_t(dst))) return false;
        src += r;
        dst += r;
        left -= uint64_t(r);
    }
    if (offset + size > end_) end_ = offset + size;
    unsent_ += size;
    // After 8 MiB of copies, write-out is started without waiting for it. The zero length means up
    // to the end of the file. The result is not checked, as Commit's fsync decides.
    if (unsent_ >= (8u << 20)) {
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        unsent_ = 0;
    }
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    return WriteAt(data, size, end_);
}

bool OutputFile::Commit() {
    if (fd_ < 0) return Fail("not open", 0);
    // An earlier failed write makes Commit fail too: the steps below are skipped and the file is
    // only closed and removed.
    bool ok = error_.empty();
    // What was reserved beyond the end written goes again.
    struct stat st;
    if (ok && ::fstat(fd_, &st) == 0 && uint64_t(st.st_size) > end_ &&
        ::ftruncate(fd_, off_t(end_)) != 0)
        ok = Fail("writing", errno);
    // Must come before the rename, or a crash could leave the target's name on data that had not
    // reached the disk.
    if (ok && ::fsync(fd_) != 0) ok = Fail("writing", errno);
    if (::close(fd_) != 0 && ok) ok = Fail("writing", errno);
    fd_ = -1;
    // The handler has already unlinked the new file, so there is nothing left to rename.
    if (ok && gInterrupted.load()) ok = Fail("interrupted", 0);
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0)
        ok = Fail("putting it in place", errno);
    if (ok) {
        // The new name holds the data now; only the guard's entry goes.
        temp_.clear();
        SyncFolder(FolderOf(target_));
    }
    // Runs on both paths. After success temp_ is empty, so this only frees the table slot; after a
    // failure it also removes the file.
    Abort();
    return ok;
}

// May be called repeatedly, since each member is reset once dealt with. The file is unlinked
// before its table entry is cleared, so a signal in between still finds the name, and a second
// unlink does no harm.
void OutputFile::Abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (slot_ >= 0) {
        SignalsHeld held;
        gPartial[slot_][0] = '\0';
        slot_ = -1;
        if (--gOpen == 0) Restore();
    }
}

bool WriteWholeFile(const std::string& target, const void* data, size_t size, std::string& error) {
    OutputFile out;
    bool ok = out.Open(target, size) && out.Write(data, size) && out.Commit();
    if (!ok) error = out.Error();
    return ok;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool CheckOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                  std::string& error) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Both tests are needed: SameFile finds hard links, whose paths differ, and Canonical
        // finds equal paths whose files don't exist yet.
        for (const std::string& in : inputs)
            if (SameFile(outputs[i], in) || Canonical(outputs[i]) == Canonical(in)) {
                error = "'" + outputs[i] + "': the output would overwrite the input '" + in + "'";
                return false;
            }
        for (size_t j = 0; j < i; ++j)
            if (SameFile(outputs[i], outputs[j]) ||
                Canonical(outputs[i]) == Canonical(outputs[j])) {
                error = "'" + outputs[i] + "': two outputs of this run have the same name ('" +
                        outputs[j] + "')";
                return false;
            }
    }
    return true;
}

} // namespace zor_platform
