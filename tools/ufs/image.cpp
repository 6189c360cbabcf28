// The image a command works on: opening it (with the checks made before the library
// reads it), the lock of an editing command and the copies a killed save left, lookups in
// the tree, reading stored bytes, and the save.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zor/handles.h>
#include <zor/ufs.h>

#include "file_lock.h"
#include "ufs_tool.h"

namespace ufs_tool {

[[noreturn]] void Fail(const std::string& message) {
    throw Failure{message};
}

bool verboseFlag = false;
bool inPlaceFlag = false;
std::string gImage;
const char* gFatalMeaning = "damaged image";

bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void Warn(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "ufs: %s\n", message.c_str());
}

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

Kind Lookup(const std::string& path, Child* found) {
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

namespace {

// The advisory lock of an editing command (tools/common/file_lock.h), held until the
// process ends.
int gLock = -1;

void LockImage(const std::string& image) {
    std::string error;
    gLock = zor_tools::LockFile(
        image, [&] { Warn("waiting for another program that is editing '" + image + "'"); }, error);
    if (gLock < 0) Fail(error);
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

} // namespace

size_t FreeHandles() {
    const ZORMemHandles::Array& t = ZORMemHandles::Handles;
    size_t free = 0xFFFE - size_t(t.count);
    for (unsigned i = 0; i < t.count; ++i)
        if (t.items[i].entry & ZORMemHandles::FreeBit) ++free;
    return free;
}

namespace {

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

} // namespace

// Opens the image for the command; `create` allows a new file. Only a missing or empty
// file is a new image: anything else too short to hold the 4-byte header is refused.
void OpenImage(const std::string& image, bool writable, bool create) {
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

namespace {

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

} // namespace

void CheckStored(const Child& c, const std::string& where) {
    if (c.size == 0) return;
    if (c.position == ZORUFSEntry::NotSet || uint64_t(c.position) + c.size > ImageLength())
        Fail("'" + gImage + "': damaged image ('" + where + "' lies outside it)");
}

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

} // namespace ufs_tool
