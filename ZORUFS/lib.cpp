// The library object: opening and closing an image, the current directory, mounting
// further images, file objects and data blocks over entries, and the queries.
#define ZOR_SOURCE_NAME "lib"
#include <zor/error.h>
#include <zor/file.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/ufs.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "file_open.h"
#include "path_parts.h"
#include "ufs_internal.h"
#include "zor_platform.h"

using namespace zor_ufs;

HClass<ZORUFSLib> ZORUFSLib::Lib;

namespace zor_ufs {

bool Verbose() {
    // False while no library is installed in Lib, so messages can be requested at any stage of
    // start-up or shutdown.
    const ZORUFSLib* lib = ZORUFSLib::Lib.isValid() ? ZORUFSLib::Lib.getPtr() : nullptr;
    return lib && lib->verbose;
}

void Message(const char* a, const char* b, const char* c, const char* d, const char* e) {
    // Null pieces are skipped, which lets callers pass fewer than five.
    for (const char* s : {a, b, c, d, e})
        if (s) std::fputs(s, stderr);
    std::fflush(stderr);
}

// Depth-first search for `target` below `dir`, appending "/" and each name on the way
// (within `capacity` bytes of the buffer).
bool PathTo(Handle dir, Handle target, char* buffer, size_t length, size_t capacity) {
    const int n = Dir(dir) ? Dir(dir)->count() : 0;
    for (int i = 0; i < n; ++i) {
        Handle c = ChildAt(dir, i);
        const ZORUFSDir* d = Dir(c);
        if (!d) continue;
        size_t used = std::strlen(d->name);
        // The 2 covers the slash and the terminator: with 4 bytes used and a name of 4, the path
        // needs 10 bytes. A directory that does not fit is skipped together with everything below
        // it.
        if (length + used + 2 > capacity) continue;
        buffer[length] = '/';
        std::memcpy(buffer + length + 1, d->name, used + 1);
        // On success the buffer is left as it is, holding the full path. Otherwise it is cut back
        // to the prefix this call was given, so the next sibling starts from the same place.
        if (c == target || PathTo(c, target, buffer, length + 1 + used, capacity)) return true;
        buffer[length] = '\0';
    }
    return false;
}

} // namespace zor_ufs

namespace {

// One fewer use of a file entry's data; the block goes when the count drops from 1 to 0.
// An entry whose only copy is in memory (never saved) keeps its data.
void Release(Handle eh) {
    ZORUFSEntry* e = FileEntry(eh);
    if (!e) return;
    // The post-decrement keeps the old count, so the block is freed exactly on the step from 1 to
    // 0 and not while other users remain. The entry itself stays in its directory with its
    // position and size, from which LoadData can read the block again.
    const unsigned char before = e->access--;
    if (before == 1 && e->isLoaded() && e->size != 0 && e->position != ZORUFSEntry::NotSet) {
        ZORMemHandles::FreePtr(e->data);
        ZORMemHandles::RemoveHandle(e->data);
    }
}

// A file object over a file entry of directory `dirH`: a memory file when asked for and
// the entry fits in the largest free block, otherwise a disk file on the image's stream.
HClass<ZORFile> OpenEntry(Handle eh, Handle dirH, signed char memory) {
    const ZORUFSEntry* e = FileEntry(eh);
    const ZORUFSDir* d = Dir(dirH);
    // An entry without a place in the image cannot be opened as a file, even if its data is in
    // memory, because both kinds of file object below read from the stream.
    if (!e || !d || !d->stream || e->position == ZORUFSEntry::NotSet) return HClass<ZORFile>();
    FILE* stream = d->stream;
    const unsigned size = e->size, position = e->position;
    // InsideImage keeps a record that claims more than the image holds from causing a large
    // allocation; such an entry falls through to the disk file.
    if (memory && ZORMEMTmp::GetLargestBlock() >= size && InsideImage(*e, stream)) {
        ZORMemFile* mf = new ZORMemFile;
        ZORMem::SetPtrData(mf, "ZORMemFile");
        HClass<ZORFile> file(static_cast<ZORFile*>(mf));
        if (size > 0 && mf->data.insert(0, int(size))) {
            mf = static_cast<ZORMemFile*>(file.getPtr());
            long got = zor_platform::ReadAt(stream, mf->data.data(), size, position);
            // After a short read the unread tail is cut off, so the memory file ends where the
            // data ended. For size 100 and 60 bytes read, 40 bytes are removed from index 60; a
            // failed read (negative) removes all 100.
            if (got < long(size))
                mf->data.remove(int(got < 0 ? 0 : got), int(size - (got < 0 ? 0 : got)));
        }
        mf = static_cast<ZORMemFile*>(file.getPtr());
        mf->pos = mf->start = 0;
        return file;
    }
    // The disk file shares the image's stream and is told only where the entry starts; the entry's
    // size is not passed on.
    ZORDiskFile* df = new ZORDiskFile(stream, int64_t(position));
    ZORMem::SetPtrData(df, "ZORDiskFile");
    return HClass<ZORFile>(static_cast<ZORFile*>(df));
}

// The n-th file entry (directories and parent links skipped) of a directory, or Null.
Handle NthFile(Handle dirH, int n) {
    const ZORUFSDir* d = Dir(dirH);
    if (!d || n < 0) return Null;
    for (int i = 0; i < d->count(); ++i) {
        Handle c = ChildAt(dirH, i);
        // The counter drops only for file entries, because && skips it for the others. With a
        // directory, then A, then B, and n = 1, A lowers the counter to 0 and B is returned.
        if (FileEntry(c) && n-- == 0) return c;
    }
    return Null;
}

void CheckDir(Handle dirH) {
    const ZORUFSDir* d = Dir(dirH);
    // The check compares the sizes of the heap blocks with what the tree claims about them, and
    // calls the debugger on a mismatch without repairing anything. The handle must lead to a
    // directory, since its count is read next.
    if (ZORMem::GetPtrSize(d) < sizeof(ZORUFSDir)) ZORMem::CallDebugger();
    const int n = d->count();
    if (n == 0) return;
    const void* slots = ZORMemHandles::GetPtr(d->entries);
    // Each slot takes 4 bytes, so 10 entries need a table of at least 40. With a smaller table the
    // walk stops here, because reading the slots would run past the block.
    if (!slots || ZORMem::GetPtrSize(slots) < unsigned(n) * 4) {
        ZORMem::CallDebugger();
        return;
    }
    for (int i = 0; i < n; ++i) {
        Handle c = ChildAt(dirH, i);
        const ZORUFSEntry* e = ZORMemHandles::IsValid(c) ? Entry(c) : nullptr;
        if (!e) {
            ZORMem::CallDebugger();
            continue;
        }
        if (e->type == ZORUFSEntry::Directory) {
            CheckDir(c);
        } else if (e->type == ZORUFSEntry::File) {
            if (ZORMem::GetPtrSize(e) < sizeof(ZORUFSEntry)) ZORMem::CallDebugger();
            if (e->isLoaded()) {
                const void* p = ZORMemHandles::GetPtr(e->data);
                // A block larger than the entry is accepted, a smaller one is not. setSize changes
                // the number and leaves the block alone, so raising the size of a loaded entry can
                // trigger this.
                if (p && ZORMem::GetPtrSize(p) < Entry(c)->size) ZORMem::CallDebugger();
            }
        }
    }
}

} // namespace

ZORUFSLib::~ZORUFSLib() {
    // Destroying the root takes the whole tree with it, including mounted directories and the
    // streams they own. The current directory's handle then leads nowhere and is cleared.
    if (root.isValid()) root.destroy();
    current = HClass<ZORUFSDir>();
}

signed char ZORUFSLib::open(const char* path) {
    if (!path) path = "";
    if (root.isValid()) {
        if (Verbose()) Message("Closing library: '", root->name, "'.\n");
        root.destroy();
        current = HClass<ZORUFSDir>();
        ClearSwappableExtensions();
    }
    if (Verbose()) Message("Opening library: '", path, "'.\n");

    // The root is named after the file: upper case, cut at the first ".".
    const char* file = zor_paths::FileNamePart(path);
    char name[ZORUFSEntry::NameField + 1] = {};
    for (int i = 0; i < ZORUFSEntry::MaxName && file[i] && file[i] != '.'; ++i)
        name[i] = char(std::toupper((unsigned char)file[i]));
    root.h = NewDir(name, nullptr);
    if (imageName != path) {
        std::strncpy(imageName, path, sizeof imageName - 1);
        imageName[sizeof imageName - 1] = '\0';
    }

    FILE* f = zor_file_detail::OpenByMode(path, 4, nullptr);
    if (!f) f = zor_file_detail::OpenByMode(path, 5, nullptr);
    if (!f) f = zor_file_detail::OpenByMode(path, 1, nullptr);
    if (!f) {
        std::fprintf(ZORReportStream(),
                     "\n\nERROR: Can not create or open the library image: '%s'.\n\n", path);
        std::fflush(ZORReportStream());
        current = root; // the empty root: every operation finds nothing
        return 0;
    }
    root->stream = f;
    root->ownsStream = true;
    ReadImage(root.h, Null);
    current = root;
    return -1;
}

void ZORUFSLib::close() {
    if (root.isValid()) {
        if (Verbose()) Message("Closing library: '", root->name, "'.\n");
        root.destroy();
    }
    // The current directory went with the tree.
    current = HClass<ZORUFSDir>();
    // The list is rebuilt by SwappableName the next time it is needed.
    ClearSwappableExtensions();
}

void ZORUFSLib::check() {
    if (Dir(root.h)) CheckDir(root.h);
}

void ZORUFSLib::cd(const char* path) {
    if (!current.isValid()) return;
    Handle h = ResolveDir(*this, current.h, path);
    // A path that does not resolve leaves the current directory unchanged.
    if (h == Null) return;
    current.h = h;
    if (Verbose()) Message("Changing directory to: '", Dir(h)->name, "'.\n");
}

void ZORUFSLib::getDirName(char* buffer) {
    if (!current.isValid() || !buffer) return;
    if (current == root) {
        std::strcpy(buffer, "/");
        return;
    }
    buffer[0] = '\0';
    // SIZE_MAX switches off the length limit in PathTo, so the caller's buffer must have room for
    // the whole path and its terminator. If the directory is not found in the tree, the result is
    // an empty string.
    if (!PathTo(root.h, current.h, buffer, 0, SIZE_MAX)) buffer[0] = '\0';
}

int ZORUFSLib::getDirEntries(const char* dir) {
    if (!current.isValid()) return 0;
    CurrentScope scope(*this, dir);
    const ZORUFSDir* d = Dir(current.h);
    int n = 0;
    for (int i = 0; d && i < d->count(); ++i)
        if (FileEntry(ChildAt(current.h, i))) ++n;
    // Only file entries are counted, in the same way as NthFile counts them, so the indexes that
    // openBin accepts for this directory run from 0 to n - 1.
    return n;
}

void ZORUFSLib::addFix(const char* path, const char* name) {
    if (!path) return;
    Handle mount = NewDir(name ? name : path, nullptr);
    FILE* f = zor_file_detail::OpenByMode(path, 1, nullptr);
    if (!f) {
        std::fprintf(ZORReportStream(), "\n\nERROR: Can not open the library image: '%s'.\n\n",
                     path);
        std::fflush(ZORReportStream());
        HClass<ZORUFSEntry>(mount).destroy();
        return;
    }
    ZORUFSDir* d = Dir(mount);
    d->stream = f;
    d->ownsStream = true; // the mounted image's stream goes with its directory
    if (!Dir(current.h)) {
        HClass<ZORUFSEntry>(mount).destroy();
        return;
    }
    Insert(current.h, mount);
    ReadImage(mount, current.h);
}

HClass<ZORFile> ZORUFSLib::openBin(const char* name, const char* dir, signed char memory) {
    if (!current.isValid()) return HClass<ZORFile>();
    CurrentScope scope(*this, dir, true);
    Handle parent = Null;
    // The parent is needed as well as the entry, because the stream belongs to the directory: an
    // entry below a mounted image is read from that image's file, not from the main one.
    Handle eh = ResolveEntry(*this, current.h, name, &parent);
    return OpenEntry(eh, parent, memory);
}

HClass<ZORFile> ZORUFSLib::openBin(int index, const char* dir, signed char memory) {
    if (!current.isValid()) return HClass<ZORFile>();
    CurrentScope scope(*this, dir, true);
    return OpenEntry(NthFile(current.h, index), current.h, memory);
}

HAny<void> ZORUFSLib::getData(const char* name, const char* dir) {
    if (!current.isValid()) return HAny<void>();
    CurrentScope scope(*this, dir);
    Handle parent = Null;
    Handle eh = ResolveEntry(*this, current.h, name, &parent);
    if (!FileEntry(eh)) return HAny<void>();
    LoadData(eh, Dir(parent)->stream);
    ZORUFSEntry* e = Entry(eh);
    // Each call counts as one use, to be balanced by one unload or unloadName. The use is counted
    // even if LoadData loaded nothing, for example for an entry of size 0.
    ++e->access;
    return HAny<void>(e->data);
}

HAny<void> ZORUFSLib::copyData(const char* name, const char* dir) {
    if (!current.isValid()) return HAny<void>();
    CurrentScope scope(*this, dir);
    Handle parent = Null;
    Handle eh = ResolveEntry(*this, current.h, name, &parent);
    ZORUFSEntry* e = FileEntry(eh);
    if (!e) return HAny<void>();
    if (!e->isLoaded()) {
        // Loaded and handed over: the entry stays unloaded.
        LoadData(eh, Dir(parent)->stream);
        e = Entry(eh);
        HAny<void> block(e->data);
        // Detaching the block passes ownership to the caller; if the entry kept the handle, its
        // destructor would free the same block. No use is counted, so unload plays no part for
        // copies.
        e->data = Null;
        return block;
    }
    const unsigned size = e->size;
    Handle h = Null;
    ZORMemHandles::MallocPtr(h, size);
    if (!ZORMemHandles::GetPtr(h)) {
        ZORMemHandles::RemoveHandle(h);
        return HAny<void>();
    }
    ZORMem::SetPtrData(ZORMemHandles::GetPtr(h), "UFS Data");
    const void* src = ZORMemHandles::GetPtr(Entry(eh)->data); // may swap the source in
    void* dst = ZORMemHandles::GetPtr(h);
    if (src && dst && size) std::memcpy(dst, src, size);
    return HAny<void>(h);
}

void ZORUFSLib::unload(HAny<void> data, const char* dir) {
    if (!current.isValid() || !data.isValid()) return;
    if (dir) {
        Handle d = ResolveDir(*this, current.h, dir);
        if (d != Null) {
            int k = FindByData(d, data.h);
            // Once the directory resolves, only its direct children are searched, and a miss ends
            // the call without effect. A directory that does not resolve falls through to the
            // search of the whole tree.
            if (k >= 0) Release(ChildAt(d, k));
            return;
        }
    }
    // Starting at the root also covers mounted images, because their directories are inserted into
    // the same tree.
    WalkFiles(root.h, [&](Handle eh, Handle) {
        if (Entry(eh)->data != data.h) return false;
        Release(eh);
        return true;
    });
}

void ZORUFSLib::unloadName(const char* name, const char* dir) {
    if (!name || !current.isValid()) return;
    CurrentScope scope(*this, dir);
    // The name is looked up directly in the directory, whereas getData resolves it through
    // ResolveEntry.
    int k = FindChild(current.h, name);
    if (k >= 0) Release(ChildAt(current.h, k));
}

namespace {
// The file entry an entry path names, or the first direct child holding a data block.
ZORUFSEntry* ByName(ZORUFSLib& lib, const char* name) {
    return FileEntry(ResolveEntry(lib, lib.current.h, name, nullptr));
}
ZORUFSEntry* ByData(ZORUFSLib& lib, HAny<void> data) {
    int k = FindByData(lib.current.h, data.h);
    return k < 0 ? nullptr : FileEntry(ChildAt(lib.current.h, k));
}
} // namespace

unsigned char ZORUFSLib::getAccess(const char* name, const char* dir) {
    if (!current.isValid()) return 0;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByName(*this, name);
    // A result of 0 can mean either an entry without users or no such entry.
    return e ? e->access : 0;
}

unsigned char ZORUFSLib::getAccess(HAny<void> data, const char* dir) {
    if (!current.isValid()) return 0;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByData(*this, data);
    return e ? e->access : 0;
}

unsigned ZORUFSLib::getSize(const char* name, const char* dir) {
    if (!current.isValid()) return 0;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByName(*this, name);
    return e ? e->size : 0;
}

unsigned ZORUFSLib::getSize(HAny<void> data, const char* dir) {
    if (!current.isValid()) return 0;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByData(*this, data);
    return e ? e->size : 0;
}

unsigned ZORUFSLib::setSize(const char* name, unsigned size, const char* dir) {
    if (!current.isValid()) return 0;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByName(*this, name);
    if (!e) return 0;
    unsigned old = e->size;
    // Only the recorded size changes; a loaded block is neither resized nor freed. If the size
    // goes from 100 to 60, the call returns 100, and the next save of the loaded entry writes its
    // first 60 bytes.
    e->size = size;
    return old;
}

unsigned ZORUFSLib::setSize(HAny<void> data, unsigned size, const char* dir) {
    if (!current.isValid()) return 0;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByData(*this, data);
    if (!e) return 0;
    unsigned old = e->size;
    e->size = size;
    return old;
}

const char* ZORUFSLib::getName(const char* name, const char* dir) {
    if (!current.isValid()) return nullptr;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByName(*this, name);
    // The pointer leads into the entry itself, so it is valid only as long as the entry exists,
    // and a later setName changes the text behind it.
    return e ? e->name : nullptr;
}

const char* ZORUFSLib::getName(HAny<void> data, const char* dir) {
    if (!current.isValid()) return nullptr;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = ByData(*this, data);
    return e ? e->name : nullptr;
}

void ZORUFSLib::loadAllIn(unsigned position, unsigned length) const {
    if (length == 0) return;
    // LoadRegion takes an inclusive end: position 100 and length 50 give 149. The sum is formed in
    // 64 bits and capped, so a range running past the 32-bit limit does not wrap round to a small
    // offset.
    uint64_t last = uint64_t(position) + length - 1;
    LoadRegion(root.h, nullptr, position, last > 0xFFFFFFFFu ? 0xFFFFFFFFu : unsigned(last));
}
