// ufs: the command-line tool for building and inspecting UFS library images.
//   ufs create  IMAGE                    new empty image
//   ufs list    IMAGE [FOLDER] [-r]      one folder, or the whole tree below it
//   ufs add     IMAGE SOURCE... [-t F]   disk files and folders into folder F
//   ufs extract IMAGE [PATH] [-o OUT]    one entry to a file, or a folder tree to a folder
//   ufs rm      IMAGE PATH...            delete entries or folders
//   ufs mkdir   IMAGE PATH... [-p]       make folders
//   ufs dump    IMAGE ENTRY              hex dump of an entry
// Every failure ends with a message on standard error and exit status 1 (2 for usage).
// Nothing is changed before every check has passed: an edit either saves whole or leaves
// the image as it was. Editing commands hold an advisory lock on the image, so that two
// of them never overwrite each other's change.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zor/platform.h>
#include <zor/system.h>
#include <zor/ufs.h>
#include <zor/ufs_dump.h>

#include "output_file.h"

// The engine's load banner stays off standard output when that is not a terminal, so
// that what the tool prints into a pipe is only what it was asked for (zor/heap.h).
extern "C" __attribute__((visibility("default"), used)) const int zor_quiet_load_banner = 1;
// The engine's report lines go to standard error, beside the tool's own (zor/error.h).
extern "C" __attribute__((visibility("default"), used)) const int zor_reports_to_stderr = 1;

namespace {

// ---------------------------------------------------------------------------------------
// Failures and terminal output

struct Failure {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) {
    throw Failure{message};
}

bool verboseFlag = false;
// The image the command works on, and what a fatal engine report means for it: the
// recovery point in main turns the report into the tool's own last line.
std::string gImage;
const char* gFatalMeaning = "damaged image";

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void Warn(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "ufs: %s\n", message.c_str());
}

// A one-line progress bar on standard error, drawn only when it is a terminal and the
// job is big enough to be worth watching.
class Progress {
  public:
    Progress(const char* what, size_t total, bool enabled)
        : what_(what), total_(total), on_(enabled && total >= 20 && StderrIsTerminal()) {}
    ~Progress() { finish(); }
    void step() {
        ++done_;
        if (!on_) return;
        unsigned pct = total_ ? unsigned(done_ * 100 / total_) : 100;
        if (pct == shown_ && done_ != total_) return;
        shown_ = pct;
        const int width = 30;
        int fill = int(pct * width / 100);
        std::fprintf(stderr, "\r%-10s [%.*s%*s] %3u%% %zu/%zu", what_, fill,
                     "##############################", width - fill, "", pct, done_, total_);
        std::fflush(stderr);
    }
    void finish() {
        if (on_ && shown_ != 1000) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
        shown_ = 1000;
    }

  private:
    const char* what_;
    size_t total_;
    size_t done_ = 0;
    unsigned shown_ = 1001;
    bool on_;
};

// ---------------------------------------------------------------------------------------
// Image paths: "/" or "\" separated, from the root

std::vector<std::string> SplitImagePath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::string JoinImagePath(const std::vector<std::string>& parts, size_t n) {
    std::string out;
    for (size_t i = 0; i < n && i < parts.size(); ++i)
        out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A stored name is a single component that fits the record's name field.
constexpr size_t MaxName = size_t(ZORUFSEntry::MaxName);
// Folders may nest this deep below the root; the reader refuses deeper ones.
constexpr int MaxDepth = 256;
// Every position in an image is an unsigned 32-bit value (0xFFFFFFFF: not set).
constexpr uint64_t MaxImageBytes = 0xFFFFFFFFull;

// Why a name cannot be stored as it is, or "" when it can.
std::string NameProblem(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return "cannot be stored under that name";
    if (name.size() > MaxName)
        return "is longer than " + std::to_string(MaxName) + " bytes, the most an image can hold";
    if (name.find_first_of("/\\") != std::string::npos)
        return "cannot be stored: a stored name cannot contain '/' or '\\'";
    return "";
}

void CheckStoredName(const std::string& name, const std::string& from) {
    std::string problem = NameProblem(name);
    if (!problem.empty()) Fail("'" + from + "': the name '" + name + "' " + problem);
}

// The library finds names ignoring the case of ASCII letters: two names that fold to
// the same text cannot both live in one folder.
std::string Folded(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

// A name read from an image is safe to create on disk: one plain component.
bool SafeDiskName(const char* name) {
    return *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           !std::strchr(name, '/') && !std::strchr(name, '\\');
}

// ---------------------------------------------------------------------------------------
// The open library

// A snapshot of one directory's children, taken from the tree.
struct Child {
    std::string name;
    unsigned char type; // 0 file, 1 directory, 2 parent link
    uint32_t size;
    uint32_t position;
};

ZORUFSLib& Lib() {
    return *ZORUFSLib::Lib.getPtr();
}

std::vector<Child> ChildrenOfCurrent() {
    std::vector<Child> out;
    ZORUFSDir* dir = Lib().current.getPtr();
    if (!dir) return out;
    unsigned n = dir->count();
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        ZORUFSEntry* e = dir->child(i).getPtr();
        if (!e) continue;
        out.push_back({e->name, e->type, e->size, e->position});
    }
    return out;
}

// What a path from the root names: nothing, a file entry, or a directory.
enum class Kind { None, File, Dir };

Kind Lookup(const std::string& path, Child* found = nullptr) {
    std::vector<std::string> parts = SplitImagePath(path);
    Lib().cd("/");
    for (size_t i = 0; i < parts.size(); ++i) {
        // The library's own child lookup: exact name first, then ignoring case.
        ZORUFSDir* dir = Lib().current.getPtr();
        int k = dir ? dir->find(parts[i].c_str()) : -1;
        ZORUFSEntry* e = k >= 0 ? dir->child(k).getPtr() : nullptr;
        if (!e || e->type == 2) return Kind::None;
        Child entry{e->name, e->type, e->size, e->position};
        const Child* hit = &entry;
        if (found) *found = *hit;
        if (hit->type == 0) return i + 1 == parts.size() ? Kind::File : Kind::None;
        Lib().cd(hit->name.c_str());
    }
    return Kind::Dir;
}

// The advisory lock of an editing command: an exclusive flock on the image file itself,
// held until the process ends. A save replaces the image by a rename, so after the lock
// is granted the path must still name the locked file; otherwise the lock is taken again
// on the file that replaced it. A second editor waits for the first one.
int gLock = -1;

void LockImage(const std::string& image) {
    bool told = false;
    for (;;) {
        int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail("'" + image + "': " + std::strerror(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                ::close(fd);
                Fail("'" + image + "': cannot be locked: " + std::strerror(errno));
            }
            if (!told) Warn("waiting for another program that is editing '" + image + "'");
            told = true;
            while (::flock(fd, LOCK_EX) != 0)
                if (errno != EINTR) {
                    ::close(fd);
                    Fail("'" + image + "': cannot be locked: " + std::strerror(errno));
                }
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(image.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            gLock = fd;
            return;
        }
        ::close(fd);
    }
}

// With the lock held, copies left beside the image by a save that was killed outright
// ("<image>.saveXXXXXX") belong to nobody and are removed.
void RemoveStaleCopies(const std::string& image) {
    size_t slash = image.rfind('/');
    std::string folder = slash == std::string::npos ? "." : image.substr(0, slash + 1);
    std::string prefix = BaseName(image) + ".save";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.size() != prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) continue;
        std::string full = (slash == std::string::npos ? "" : folder) + n;
        struct stat st;
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0 &&
            verboseFlag)
            Warn("removed '" + full + "', left by a save that was stopped");
    }
    ::closedir(d);
}

bool inPlaceFlag = false;

size_t FreeHandles();

// What loading an image takes of the engine's handles, counted from its tables before the
// library reads them: 1 per file and 3 per folder (its record, its table, its parent
// link), besides the root's 2. The library loads the whole tree at open and an image that
// needs more handles than are free would load only in part, so it is refused instead.
// Tables that lie outside the file or overlap one already counted are the library's to
// report, and a table is counted once, so that the count ends within the file's length.
void CheckHandlesForImage(const std::string& image, uint64_t length) {
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return; // the library's open reports it
    const size_t free = FreeHandles();
    size_t needed = 4, files = 0, folders = 0; // the library object and the root
    std::set<uint32_t> seen;
    std::vector<std::pair<uint32_t, uint32_t>> pending; // table position, size; depth
    std::vector<int> depths;
    unsigned char head[4];
    if (::pread(fd, head, 4, 0) == 4) {
        pending.push_back(
            {4, uint32_t(head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24)});
        depths.push_back(0);
    }
    std::vector<unsigned char> table;
    while (!pending.empty()) {
        auto [position, size] = pending.back();
        int depth = depths.back();
        pending.pop_back();
        depths.pop_back();
        const uint64_t n = size / ZORUFSEntry::RecordSize;
        if (n == 0 || depth > MaxDepth || position >= length || !seen.insert(position).second)
            continue;
        const uint64_t fits = std::min<uint64_t>(n, (length - position) / ZORUFSEntry::RecordSize);
        table.resize(size_t(fits) * ZORUFSEntry::RecordSize);
        if (::pread(fd, table.data(), table.size(), off_t(position)) != ssize_t(table.size()))
            continue;
        for (uint64_t i = 0; i < fits; ++i) {
            const unsigned char* r = table.data() + i * ZORUFSEntry::RecordSize;
            auto u32 = [](const unsigned char* b) {
                return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
            };
            if (r[23] == ZORUFSEntry::Directory) {
                ++folders;
                needed += 3;
                pending.push_back({u32(r + 4), u32(r)});
                depths.push_back(depth + 1);
            } else {
                files += r[23] == ZORUFSEntry::File;
                needed += 1;
            }
        }
    }
    ::close(fd);
    if (needed > free)
        Fail("'" + image + "': holds " + std::to_string(files) + " files and " +
             std::to_string(folders) + " folders, more than the engine can load at once (" +
             std::to_string(needed) + " of its 65,534 handles, 1 per file and 3 per folder; " +
             std::to_string(free) + " are free)");
}

// Opens the image for the command; `create` allows a new file. Only a missing or empty
// file is a new image: anything else too short to hold the 4-byte header is refused.
void OpenImage(const std::string& image, bool writable, bool create = false) {
    gImage = image;
    struct stat st;
    bool exists = ::stat(image.c_str(), &st) == 0;
    if (!exists && !create) Fail("'" + image + "': no such image");
    if (exists && S_ISDIR(st.st_mode)) Fail("'" + image + "': is a folder, not an image");
    if (exists && ::access(image.c_str(), writable ? (R_OK | W_OK) : R_OK) != 0)
        Fail("'" + image + "': " + std::strerror(errno));
    if (exists && writable) {
        LockImage(image);
        RemoveStaleCopies(image);
        if (::stat(image.c_str(), &st) != 0) Fail("'" + image + "': " + std::strerror(errno));
    }
    if (exists && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < 4)
        Fail("'" + image + "': not an image (" + std::to_string(st.st_size) +
             " bytes; an image starts with a 4-byte header)");
    if (exists && S_ISREG(st.st_mode) && st.st_size >= 4)
        CheckHandlesForImage(image, uint64_t(st.st_size));
    ZORUFSLib* lib = new ZORUFSLib;
    if (!lib) Fail("out of engine memory");
    ZORUFSLib::Lib = HClass<ZORUFSLib>(lib);
    Lib().verbose = verboseFlag ? 1 : 0;
    Lib().saveInPlace = inPlaceFlag ? 1 : 0;
    if (!Lib().open(image.c_str())) Fail("'" + image + "': cannot be opened");
}

void Save() {
    gFatalMeaning = "the image could not be saved and is left unchanged";
    Lib().save();
    gFatalMeaning = "damaged image";
}

void CdOrFail(const std::string& folder) {
    if (Lookup(folder) != Kind::Dir) Fail("'" + folder + "': no such folder in the image");
}

// The image's own file descriptor and length, for reading stored bytes directly.
int ImageFd() {
    ZORUFSDir* r = Lib().root.getPtr();
    return r && r->stream ? ::fileno(r->stream) : -1;
}

uint64_t ImageLength() {
    struct stat st;
    int fd = ImageFd();
    return fd >= 0 && ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Checks that an entry's stored bytes lie inside the image.
void CheckStored(const Child& c, const std::string& where) {
    if (c.size == 0) return;
    if (c.position == ZORUFSEntry::NotSet || uint64_t(c.position) + c.size > ImageLength())
        Fail("'" + gImage + "': damaged image ('" + where + "' lies outside it)");
}

// Reads an entry's stored bytes from the image in pieces and hands them on, so that big
// entries never have to fit in memory at once.
void StreamEntry(const Child& c, const std::string& where,
                 const std::function<void(const unsigned char*, size_t)>& sink) {
    CheckStored(c, where);
    std::vector<unsigned char> buf(1 << 16);
    uint64_t at = c.position, left = c.size;
    int fd = ImageFd();
    while (left > 0) {
        size_t want = size_t(std::min<uint64_t>(left, buf.size()));
        ssize_t got = ::pread(fd, buf.data(), want, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Fail("'" + gImage + "': cannot be read: " + std::strerror(got ? errno : EIO));
        sink(buf.data(), size_t(got));
        at += uint64_t(got);
        left -= uint64_t(got);
    }
}

// ---------------------------------------------------------------------------------------
// Commands

void CmdCreate(const std::string& image, bool force) {
    struct stat st;
    if (::stat(image.c_str(), &st) == 0) {
        if (!force) Fail("'" + image + "': already exists (use --force to replace it)");
        if (S_ISDIR(st.st_mode)) Fail("'" + image + "': is a folder");
        if (::unlink(image.c_str()) != 0) Fail("'" + image + "': " + std::strerror(errno));
    }
    OpenImage(image, true, true);
    Save();
    if (StdoutIsTerminal()) std::printf("Created empty image '%s'.\n", image.c_str());
}

void ListFolder(const std::string& path, bool recursive) {
    CdOrFail(path);
    std::vector<Child> kids = ChildrenOfCurrent();
    for (const Child& c : kids) {
        if (c.type == 2) continue;
        std::string full = (path == "/" ? "" : path) + "/" + c.name;
        if (c.type == 1)
            std::printf("%10s  %s/\n", "-", full.c_str());
        else
            std::printf("%10lu  %s\n", (unsigned long)c.size, full.c_str());
    }
    if (!recursive) return;
    for (const Child& c : kids) {
        if (c.type != 1) continue;
        std::string full = (path == "/" ? "" : path) + "/" + c.name;
        ListFolder(full, true);
    }
}

void CmdList(const std::string& image, std::string folder, bool recursive, bool engine) {
    OpenImage(image, false);
    folder = JoinImagePath(SplitImagePath(folder), size_t(-1));
    if (engine) {
        CdOrFail(folder);
        // Page only when a person is reading; otherwise every prompt is answered at once.
        if (!StdoutIsTerminal() || ::isatty(STDIN_FILENO) != 1)
            zor_platform::SetKeySource([] { return int(' '); });
        Lib().list();
        return;
    }
    ListFolder(folder, recursive);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// Adding: the disk tree is scanned and checked before the image is touched.

enum class LongNames { Refuse, Skip, Shorten };

struct DiskNode {
    std::string path, name;
    bool isDir = false;
    uint64_t size = 0;
    std::vector<DiskNode> children;
};

// The first `room` bytes of `text`, not cutting a UTF-8 sequence in two.
std::string CutBytes(const std::string& text, size_t room) {
    if (text.size() <= room) return text;
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

// A stored name for `name` that fits and is not in `taken` (folded): the start of the
// name, "~" and a number, and an extension of up to four bytes.
std::string ShortName(const std::string& name, const std::set<std::string>& taken) {
    std::string clean = name;
    for (char& c : clean)
        if (c == '/' || c == '\\') c = '_';
    std::string ext;
    size_t dot = clean.rfind('.');
    if (dot != std::string::npos && dot > 0 && clean.size() - dot <= 5) ext = clean.substr(dot);
    std::string base = ext.empty() ? clean : clean.substr(0, dot);
    for (unsigned n = 1;; ++n) {
        std::string suffix = "~" + std::to_string(n);
        size_t room = MaxName - ext.size() - suffix.size();
        std::string candidate = CutBytes(base, room);
        candidate += suffix;
        candidate += ext;
        if (!taken.count(Folded(candidate))) return candidate;
    }
}

struct DiskScan {
    LongNames policy = LongNames::Refuse;
    size_t files = 0, folders = 0;
    uint64_t bytes = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ancestors;

    // Gives every node of one folder its stored name: names that fit are kept (the first
    // of names equal but for case), the others are refused, skipped or shortened to a
    // name unique in the folder, each listed on standard error. `taken` holds the folded
    // names already in the image folder that a shortened name must not replace.
    void nameChildren(std::vector<DiskNode>& kids, std::set<std::string> taken, bool keepExisting) {
        std::set<std::string> mine;
        std::vector<bool> fits(kids.size());
        for (size_t i = 0; i < kids.size(); ++i) {
            fits[i] = NameProblem(kids[i].name).empty();
            if (!fits[i]) continue;
            std::string f = Folded(kids[i].name);
            if (mine.count(f)) {
                fits[i] = false;
                if (policy == LongNames::Refuse) {
                    std::string other;
                    for (size_t j = 0; j < i; ++j)
                        if (Folded(kids[j].name) == f) other = kids[j].path;
                    Fail("'" + other + "' and '" + kids[i].path +
                         "': names that differ only in case cannot both be stored in one "
                         "folder of an image (--long-names shorten stores the second under a "
                         "unique name, --long-names skip leaves it out)");
                }
                continue;
            }
            mine.insert(f);
        }
        if (!keepExisting) taken.clear();
        taken.insert(mine.begin(), mine.end());
        std::vector<DiskNode> kept;
        for (size_t i = 0; i < kids.size(); ++i) {
            DiskNode& k = kids[i];
            if (!fits[i]) {
                std::string problem = NameProblem(k.name);
                if (problem.empty()) problem = "differs only in case from another name";
                if (policy == LongNames::Refuse) CheckStoredName(k.name, k.path);
                if (policy == LongNames::Skip) {
                    Warn("skipped '" + k.path + "': its name " + problem);
                    uncount(k);
                    continue;
                }
                std::string stored = ShortName(k.name, taken);
                taken.insert(Folded(stored));
                Warn("'" + k.path + "' stored as '" + stored + "'");
                k.name = stored;
            }
            kept.push_back(std::move(k));
        }
        kids = std::move(kept);
    }

    void uncount(const DiskNode& n) {
        if (!n.isDir) {
            --files;
            bytes -= n.size;
            return;
        }
        --folders;
        for (const DiskNode& c : n.children)
            uncount(c);
    }

    // Scans `path`; false when it is to be skipped (a broken link, a folder containing
    // itself). `depth` is the level the node would have in the image.
    bool scan(const std::string& path, const std::string& name, int depth, DiskNode& out) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            struct stat link;
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                Warn("skipped '" + path + "': a symbolic link that leads nowhere");
                return false;
            }
            Fail("'" + path + "': no such file or folder");
        }
        out = DiskNode{path, name, S_ISDIR(st.st_mode), 0, {}};
        if (!out.isDir) {
            if (!S_ISREG(st.st_mode)) Fail("'" + path + "': not a plain file or a folder");
            if (uint64_t(st.st_size) > 0xFFFFFFFFull)
                Fail("'" + path + "': too big for an image entry (4 GiB - 1 bytes at most)");
            out.size = uint64_t(st.st_size);
            ++files;
            bytes += out.size;
            return true;
        }
        if (depth > MaxDepth)
            Fail("'" + path + "': folders nested deeper than " + std::to_string(MaxDepth) +
                 " levels in an image cannot be read back");
        std::pair<uint64_t, uint64_t> id{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
            Warn("skipped '" + path + "': it leads back to a folder that contains it");
            return false;
        }
        ++folders;
        ancestors.push_back(id);
        std::vector<std::string> names;
        DIR* d = ::opendir(path.c_str());
        if (!d) Fail("'" + path + "': cannot be read: " + std::strerror(errno));
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
        // Name order, so that the same folder always gives the same image.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            DiskNode child;
            std::string childPath = path;
            childPath += '/';
            childPath += n;
            if (scan(childPath, n, depth + 1, child)) out.children.push_back(std::move(child));
        }
        nameChildren(out.children, {}, false);
        ancestors.pop_back();
        return true;
    }
};

// Handles the engine can still hand out (the table holds at most 65,534).
size_t FreeHandles() {
    const ZORMemHandles::Array& t = ZORMemHandles::Handles;
    size_t free = 0xFFFE - size_t(t.count);
    for (unsigned i = 0; i < t.count; ++i)
        if (t.items[i].entry & ZORMemHandles::FreeBit) ++free;
    return free;
}

// What the tree below `dir` takes in an image as the save lays it out: the tables and
// the data, without the gaps an image written elsewhere may have.
uint64_t StoredBytes(const ZORUFSDir* dir, bool root = true) {
    if (!dir) return 0;
    uint64_t n = (root ? 4 : 0) + dir->size;
    for (int i = 0; i < dir->count(); ++i) {
        const ZORUFSEntry* e = dir->child(i).getPtr();
        if (!e) continue;
        if (e->type == ZORUFSEntry::File) n += e->size;
        if (e->type == ZORUFSEntry::Directory)
            n += StoredBytes(static_cast<const ZORUFSDir*>(e), false);
    }
    return n;
}

// Stores scanned nodes in the current directory of the library, moving down into each
// new folder and back.
void AddNodes(const std::vector<DiskNode>& nodes, Progress& bar) {
    for (const DiskNode& n : nodes) {
        if (!n.isDir) {
            if (!Lib().addFromDisk(n.path.c_str(), n.name.c_str()))
                Fail("'" + n.path + "': cannot be read: " + std::strerror(errno));
            bar.step();
            continue;
        }
        HClass<ZORUFSDir> outer = Lib().current;
        Lib().mkdir(n.name.c_str());
        Lib().cd(n.name.c_str());
        if (Lib().current == outer) Fail("'" + n.path + "': the folder could not be made");
        AddNodes(n.children, bar);
        Lib().current = outer;
    }
}

void CmdAdd(const std::string& image, const std::vector<std::string>& sources, std::string folder,
            const std::string& as, LongNames policy) {
    if (!as.empty() && sources.size() != 1) Fail("--as needs exactly one source");
    if (!as.empty()) CheckStoredName(as, sources[0]);
    folder = JoinImagePath(SplitImagePath(folder), size_t(-1));
    const int base = int(SplitImagePath(folder).size());
    DiskScan scan;
    scan.policy = policy;
    std::vector<DiskNode> nodes;
    for (const std::string& s : sources) {
        DiskNode n;
        if (scan.scan(s, as.empty() ? BaseName(s) : as, base + 1, n)) nodes.push_back(n);
    }
    OpenImage(image, true);
    CdOrFail(folder);
    // Names already in the folder may be replaced on purpose, but never by a shortened one.
    std::set<std::string> existing;
    for (const Child& c : ChildrenOfCurrent())
        existing.insert(Folded(c.name));
    scan.nameChildren(nodes, existing, true);

    // Limits, checked before anything changes.
    const size_t handles = 2 * scan.files + 3 * scan.folders + 16;
    if (handles > FreeHandles())
        Fail("this add needs " + std::to_string(handles) + " engine handles and " +
             std::to_string(FreeHandles()) +
             " are free (65,534 in all: about 2 per file and 3 per folder added, 1 per file "
             "and 3 per folder already in the image); add fewer files at once");
    const uint64_t grown = StoredBytes(Lib().root.getPtr()) + scan.bytes +
                           24 * (uint64_t(scan.files) + 2 * uint64_t(scan.folders));
    if (grown > MaxImageBytes)
        Fail("the image would hold about " + std::to_string(grown) +
             " bytes; an image holds at most 4 GiB - 1 (4294967295) bytes");

    Progress bar("adding", scan.files, !Lib().verbose);
    AddNodes(nodes, bar);
    bar.finish();
    Save();
    if (StdoutIsTerminal())
        std::printf("Added %zu file(s) to '%s' in '%s'.\n", scan.files, folder.c_str(),
                    image.c_str());
}

// ---------------------------------------------------------------------------------------
// Extracting

// One disk file or folder an extraction makes, planned before anything is written.
struct Planned {
    Child entry;        // for a file
    std::string where;  // its path in the image
    std::string target; // its path on disk
    bool isFolder = false;
};

// Makes the disk folder `target`; inside an extraction a symbolic link in its place is
// replaced by a real folder. True when the folder is new.
bool MakeTargetFolder(const std::string& target, bool replaceLink) {
    struct stat st;
    if (replaceLink && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        ::unlink(target.c_str()) != 0)
        Fail("'" + target + "': cannot be replaced: " + std::strerror(errno));
    if (::mkdir(target.c_str(), 0777) == 0) return true;
    if (errno == EEXIST && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    Fail("'" + target + "': cannot be created: " + std::strerror(errno));
}

// Writes one stored entry to a disk file, whole or not at all: the bytes go into a new
// file beside the target that replaces it (a symbolic link there too, never written
// through) once complete.
void ExtractFile(const Child& c, const std::string& where, const std::string& target) {
    CheckStored(c, where);
    zor_platform::OutputFile out;
    if (!out.Open(target, c.size)) Fail(out.Error());
    if (c.size > 0)
        StreamEntry(c, where, [&](const unsigned char* p, size_t n) {
            if (!out.Write(p, n)) Fail(out.Error());
        });
    if (!out.Commit()) Fail(out.Error());
}

// Refuses, before anything is written, an output that is the image being read (through
// any path or link) or that two entries of the run would both write.
void CheckTargets(const std::vector<Planned>& plan) {
    std::set<std::string> files;
    for (const Planned& p : plan) {
        std::string problem;
        if (!zor_platform::CheckOutputs({gImage}, {p.target}, problem)) Fail(problem);
        if (!p.isFolder && !files.insert(p.target).second)
            Fail("'" + p.target + "': two entries of the image would both be extracted to it ('" +
                 p.where + "')");
    }
}

void PlanTree(const std::string& path, const std::string& target, std::vector<Planned>& plan) {
    CdOrFail(path);
    std::vector<Child> kids = ChildrenOfCurrent();
    for (const Child& c : kids) {
        if (c.type == 2) continue;
        std::string full = (path == "/" ? "" : path) + "/" + c.name;
        if (!SafeDiskName(c.name.c_str())) Fail("'" + full + "': unsafe name, not extracted");
        if (c.type == 0) {
            CheckStored(c, full);
            plan.push_back({c, full, target + "/" + c.name, false});
        } else {
            plan.push_back({c, full, target + "/" + c.name, true});
            PlanTree(full, target + "/" + c.name, plan);
        }
    }
}

// Writes the planned tree below `top`. A failure removes what this run made (files and
// folders that were not there before), so that the disk is left as it was but for files
// replaced whole.
void ExtractTree(const std::string& top, const std::vector<Planned>& plan, Progress& bar) {
    std::vector<std::pair<std::string, bool>> made; // path, is a folder
    try {
        if (MakeTargetFolder(top, false)) made.push_back({top, true});
        for (const Planned& p : plan) {
            if (p.isFolder) {
                if (MakeTargetFolder(p.target, true)) made.push_back({p.target, true});
                continue;
            }
            struct stat st;
            const bool existed = ::lstat(p.target.c_str(), &st) == 0;
            ExtractFile(p.entry, p.where, p.target);
            if (!existed) made.push_back({p.target, false});
            bar.step();
        }
    } catch (const Failure&) {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (it->second ? ::rmdir(it->first.c_str()) != 0 : ::unlink(it->first.c_str()) != 0) {
                // Something else was put there meanwhile: it stays.
            }
        throw;
    }
}

void CmdExtract(const std::string& image, const std::string& path, std::string out) {
    OpenImage(image, false);
    Child c{};
    std::string norm = JoinImagePath(SplitImagePath(path), size_t(-1));
    Kind k = Lookup(norm, &c);
    if (k == Kind::None) Fail("'" + path + "': no such entry or folder in the image");
    if (k == Kind::File) {
        if (out.empty()) {
            if (!SafeDiskName(c.name.c_str())) Fail("'" + path + "': unsafe name; give -o");
            out = c.name;
        }
        CheckTargets({{c, norm, out, false}});
        ExtractFile(c, norm, out);
        return;
    }
    if (out.empty()) out = ".";
    std::vector<Planned> plan;
    PlanTree(norm, out, plan);
    CheckTargets(plan);
    size_t files = 0;
    for (const Planned& p : plan)
        files += !p.isFolder;
    Progress bar("extracting", files, true);
    ExtractTree(out, plan, bar);
    bar.finish();
    if (StdoutIsTerminal()) std::printf("Extracted '%s' to '%s'.\n", norm.c_str(), out.c_str());
}

void CmdRm(const std::string& image, const std::vector<std::string>& paths) {
    OpenImage(image, true);
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        if (parts.empty()) Fail("'" + p + "': the root cannot be deleted");
        Child c{};
        std::string norm = JoinImagePath(parts, parts.size());
        if (Lookup(norm, &c) == Kind::None)
            Fail("'" + p + "': no such entry or folder in the image");
        std::string dir = JoinImagePath(parts, parts.size() - 1);
        CdOrFail(dir);
        Lib().del(c.name.c_str(), nullptr);
    }
    Save();
}

void CmdMkdir(const std::string& image, const std::vector<std::string>& paths, bool parents) {
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        for (const std::string& part : parts)
            CheckStoredName(part, p);
        if (parts.size() > size_t(MaxDepth))
            Fail("'" + p + "': folders nested deeper than " + std::to_string(MaxDepth) +
                 " levels in an image cannot be read back");
    }
    OpenImage(image, true);
    for (const std::string& p : paths) {
        std::vector<std::string> parts = SplitImagePath(p);
        if (parts.empty()) {
            if (parents) continue;
            Fail("'/': already exists");
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            std::string upTo = JoinImagePath(parts, i + 1);
            Kind k = Lookup(upTo);
            bool last = i + 1 == parts.size();
            if (k == Kind::Dir) {
                if (last && !parents) Fail("'" + upTo + "': already exists");
                continue;
            }
            if (k == Kind::File) Fail("'" + upTo + "': is a file entry");
            if (!last && !parents)
                Fail("'" + JoinImagePath(parts, i + 1) + "': no such folder (use -p)");
            CdOrFail(JoinImagePath(parts, i));
            Lib().mkdir(parts[i].c_str());
        }
    }
    Save();
}

void CmdDump(const std::string& image, const std::string& path, bool page) {
    OpenImage(image, false);
    Child c{};
    std::string norm = JoinImagePath(SplitImagePath(path), size_t(-1));
    if (Lookup(norm, &c) != Kind::File) Fail("'" + path + "': no such file entry in the image");
    CheckStored(c, norm);
    if (page && StdoutIsTerminal() && ::isatty(STDIN_FILENO) == 1) {
        // The library's own dump, paged at the terminal.
        Lib().cd("/");
        Lib().type(norm.c_str() + 1);
        return;
    }
    std::printf("Hex dump from entry: '%s'.\n", c.name.c_str());
    uint32_t offset = 0;
    std::vector<unsigned char> pending;
    auto emit = [&](const unsigned char* p, size_t n) {
        pending.insert(pending.end(), p, p + n);
        size_t i = 0;
        for (; i + 16 <= pending.size(); i += 16, offset += 16)
            std::fputs(zor_ufs_format::HexLine(offset, pending.data() + i, 16).c_str(), stdout);
        pending.erase(pending.begin(), pending.begin() + long(i));
    };
    StreamEntry(c, norm, emit);
    if (!pending.empty())
        std::fputs(
            zor_ufs_format::HexLine(offset, pending.data(), unsigned(pending.size())).c_str(),
            stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"ufs: build and inspect UFS library images (game data archives).\n"
                 "Paths inside an image are separated by '/' (or '\\') and start at its root;\n"
                 "stored names hold at most 13 bytes."};
    app.require_subcommand(1);
    app.fallthrough();
    app.add_flag("-v,--verbose", verboseFlag,
                 "Print the library's progress messages on standard error");
    app.add_flag("--in-place", inPlaceFlag,
                 "When no new image can be written beside the image (a folder you cannot "
                 "write), save in place; a save in place that is interrupted can damage the "
                 "image");

    std::string image, folder = "/", out, as, entry;
    std::vector<std::string> items;
    bool force = false, recursive = false, engine = false, parents = false, noPager = false;

    CLI::App* create = app.add_subcommand("create", "Create a new, empty image");
    create->add_option("image", image, "Image file")->required();
    create->add_flag("-f,--force", force, "Replace an existing file");

    CLI::App* list =
        app.add_subcommand("list", "List one folder of an image, or the tree below it");
    list->add_option("image", image, "Image file")->required();
    list->add_option("folder", folder, "Folder in the image (default: the root)");
    list->add_flag("-r,--recursive", recursive, "Also list every folder below");
    list->add_flag("--engine", engine, "The engine's own listing (positions, use counts, paging)");

    CLI::App* add = app.add_subcommand(
        "add", "Add disk files and folders (recursively) to a folder of an image; an entry or "
               "folder of the same name is replaced");
    add->add_option("image", image, "Image file")->required();
    add->add_option("sources", items, "Disk files or folders")->required();
    add->add_option("-t,--to", folder, "Folder in the image to add into (default: the root)");
    add->add_option("--as", as, "Stored name for a single source (default: its file name)");
    std::string longNameWay = "refuse";
    add->add_option("--long-names", longNameWay,
                    "What to do with names an image cannot hold (longer than 13 bytes, or equal "
                    "but for case to another name in the same folder): refuse the add "
                    "(default), skip them, or shorten them to unique stored names; each name "
                    "skipped or shortened is listed on standard error")
        ->check(CLI::IsMember({"refuse", "skip", "shorten"}));

    CLI::App* extract = app.add_subcommand(
        "extract", "Extract one entry to a file, or a folder of an image (default: all of it) "
                   "into a disk folder");
    extract->add_option("image", image, "Image file")->required();
    extract->add_option("path", entry, "Entry or folder in the image (default: the root)");
    extract->add_option("-o,--output", out,
                        "Target file for an entry (default: its name), target folder for a "
                        "folder (default: the current folder)");

    CLI::App* rm = app.add_subcommand("rm", "Delete entries or folders (with their contents)");
    rm->add_option("image", image, "Image file")->required();
    rm->add_option("paths", items, "Entries or folders in the image")->required();

    CLI::App* mkdir = app.add_subcommand("mkdir", "Make folders in an image");
    mkdir->add_option("image", image, "Image file")->required();
    mkdir->add_option("paths", items, "Folders to make")->required();
    mkdir->add_flag("-p,--parents", parents, "Make missing parents; no error if a folder exists");

    CLI::App* dump = app.add_subcommand("dump", "Hex dump of an entry");
    dump->add_option("image", image, "Image file")->required();
    dump->add_option("entry", entry, "Entry in the image")->required();
    dump->add_flag("--no-pager", noPager, "Do not stop after every 23 lines at a terminal");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A first word that names no subcommand gets its own message; CLI11 would only
        // say that a subcommand is required.
        std::string names;
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + sub->get_name();
            known = known || (argc > 1 && sub->get_name() == argv[1]);
        }
        if (argc > 1 && argv[1][0] != '-' && !known) {
            std::fprintf(stderr, "ufs: error: unknown subcommand '%s' (one of: %s)\n", argv[1],
                         names.c_str());
        } else {
            std::fprintf(stderr, "ufs: error: %s\n", e.what());
        }
        std::fprintf(stderr, "Run with --help for more information.\n");
        return 2;
    }

    // A fatal engine report (a damaged image, a save that cannot be done) comes back here
    // at once instead of after the engine's five-second wait, and ends with the tool's
    // own line.
    zor_platform::SetFatalStopWait(0);
    ZORSystem::JumpSet = true;
    if (setjmp(ZORSystem::JumpBuf) != 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "ufs: error: '%s': %s\n", gImage.c_str(), gFatalMeaning);
        std::fflush(stderr);
        // The engine's state is not to be trusted any more: no clean-up.
        ::_exit(1);
    }

    try {
        if (*create)
            CmdCreate(image, force);
        else if (*list)
            CmdList(image, folder, recursive, engine);
        else if (*add)
            CmdAdd(image, items, folder, as,
                   longNameWay == "skip"      ? LongNames::Skip
                   : longNameWay == "shorten" ? LongNames::Shorten
                                              : LongNames::Refuse);
        else if (*extract)
            CmdExtract(image, entry, out);
        else if (*rm)
            CmdRm(image, items);
        else if (*mkdir)
            CmdMkdir(image, items, parents);
        else if (*dump)
            CmdDump(image, entry, !noPager);
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "ufs: error: %s\n", f.message.c_str());
        ZORUFSLib::Lib.destroy();
        return 1;
    }
    std::fflush(stdout);
    ZORUFSLib::Lib.destroy(); // closes the image
    return 0;
}
