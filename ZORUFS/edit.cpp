// Editing the archive tree in memory and the console operations: mkdir, list, type,
// add of a ready entry, newEntry, del and extract. Adding disk files lives in
// edit_add.cpp, writing the image back in edit_save.cpp.
#include <cstdio>
#include <cstring>

#include <zor/error.h>
#include <zor/mem.h>
#include <zor/system.h>
#include <zor/ufs.h>
#include <zor/ufs_dump.h>

#include "ufs_internal.h"
#include "zor_platform.h"

using namespace zor_ufs;

namespace {

// Every directory below `dir` (itself included) that carries no stream takes `stream`: a
// directory built by hand has no image of its own and must not count as mounted.
void AdoptStream(Handle dir, FILE* stream) {
    ZORUFSDir* d = Dir(dir);
    if (!d || d->stream) return;
    d->stream = stream;
    d->ownsStream = false;
    int n = d->count();
    for (int i = 0; i < n; ++i)
        AdoptStream(ChildAt(dir, i), stream);
}

// True when `target` is `dir` or lies anywhere below it.
bool Contains(Handle dir, Handle target) {
    if (dir == target) return true;
    ZORUFSDir* d = Dir(dir);
    if (!d) return false;
    int n = d->count();
    for (int i = 0; i < n; ++i) {
        Handle c = ChildAt(dir, i);
        ZORUFSEntry* e = Entry(c);
        if (e && e->type == ZORUFSEntry::Directory && Contains(c, target)) return true;
    }
    return false;
}

// The paging of list and type: a counter that prompts when the value taken is 24. False
// when the user ends the output with any key but the space bar.
class Pager {
  public:
    explicit Pager(FILE* prompt) : prompt_(prompt) {}
    bool next() {
        int taken = counter_++;
        if (taken != 24) return true;
        std::fflush(stdout);
        std::fputs("Press space to continue...", prompt_);
        std::fflush(prompt_);
        int key = zor_platform::GetKey();
        std::fputs("\n", prompt_);
        std::fflush(prompt_);
        if (key != ' ') return false;
        counter_ = 1;
        return true;
    }

  private:
    FILE* prompt_;
    int counter_ = 1;
};

} // namespace

void ZORUFSLib::mkdir(const char* name) {
    ZORUFSDir* cur = Dir(current.h);
    if (!cur || !name) return;
    Handle d = NewDir(name, cur->stream);
    Insert(d, NewParentLink(current.h));
    Insert(current.h, d);
}

void ZORUFSLib::list() const {
    ZORUFSDir* cur = Dir(current.h);
    if (!cur) return;
    std::printf("DIRECTORY: '%s', nEntries: %ld.\n", cur->name, long(cur->size / 24));
    Pager pager(stdout);
    int n = cur->count();
    for (int i = 0; i < n; ++i) {
        if (!pager.next()) break;
        ZORUFSEntry* e = Entry(ChildAt(current.h, i));
        if (!e) continue;
        if (e->type == ZORUFSEntry::File) {
            char line[200];
            ListingLine(line, sizeof line, *e);
            std::printf("   %s\n", line);
        } else {
            long entries = e->type == ZORUFSEntry::Directory ? long(e->size / 24) : 0;
            std::printf("   DIRECTORY: '%s', nEntries: %ld.\n", e->name, entries);
        }
    }
    std::fflush(stdout);
}

void ZORUFSLib::type(const char* path) {
    if (!Dir(current.h)) return;
    Handle holder = Null;
    Handle h = path ? ResolveEntry(*this, current.h, path, &holder) : Null;
    if (FileEntry(h) && Dir(holder)) {
        LoadData(h, Dir(holder)->stream);
        ZORUFSEntry* e = FileEntry(h);
        std::printf("Hex dump from entry: '%s'.\n", e->name);
        unsigned size = e->size;
        Pager pager(stderr);
        for (unsigned off = 0; off < size; off += 16) {
            if (!pager.next()) break;
            e = FileEntry(h);
            const unsigned char* bytes =
                static_cast<const unsigned char*>(ZORMemHandles::GetPtr(e->data));
            if (!bytes) break; // nothing could be loaded (already reported)
            unsigned n = size - off < 16 ? size - off : 16;
            std::fputs(zor_ufs_format::HexLine(off, bytes + off, n).c_str(), stdout);
        }
    } else if (path && *path) {
        std::fprintf(ZORReportStream(),
                     "\n\nERROR: ZORUFSDir::type, Entry: '%s' is not member of this directory.\n\n",
                     path);
        std::fflush(ZORReportStream());
    }
    std::fflush(stdout);
}

void ZORUFSLib::add(HClass<ZORUFSEntry> entry) {
    ZORUFSDir* cur = Dir(current.h);
    if (!cur) {
        entry.destroy();
        return;
    }
    if (!entry.isValid()) return;
    AdoptStream(entry.h, cur->stream);
    Insert(current.h, entry.h);
}

void ZORUFSLib::newEntry(HAny<void> data, int size, const char* name, const char* dir) {
    if (!Dir(current.h) || !name) return;
    CurrentScope scope(*this, dir);
    ZORUFSEntry* e = new ZORUFSEntry;
    ZORMem::SetPtrData(e, "ZORUFSEntry");
    NameNew(*e, name);
    e->size = unsigned(size);
    e->position = ZORUFSEntry::NotSet;
    e->type = ZORUFSEntry::File;
    e->access = 1;
    e->data = data.h;
    Insert(current.h, ZORMemHandles::AddPtr(e));
}

void ZORUFSLib::del(const char* name, const char* dir) {
    if (!Dir(current.h) || !name) return;
    Handle where = current.h;
    if (dir) {
        Handle d = ResolveDir(*this, current.h, dir);
        if (Dir(d)) where = d;
    }
    int k = FindChild(where, name);
    if (k < 0) return;
    // When the current directory goes with the deleted one, the directory that held it
    // becomes current instead of a handle that no longer exists.
    bool losesCurrent = Contains(ChildAt(where, k), current.h);
    DeleteChild(where, k);
    if (losesCurrent) current = HClass<ZORUFSDir>(where);
}

void ZORUFSLib::extract(const char* name, const char* target) {
    if (!Dir(current.h) || !name) return;
    Handle holder = Null;
    Handle h = ResolveEntry(*this, current.h, name, &holder);
    if (!FileEntry(h) || !Dir(holder)) return;
    const char* t = target ? target : name;
    // SearchPath needs room for the longest search-path entry and the file name.
    char where[sizeof ZORSystem::AppendPath + 300];
    ZORSystem::SearchPath(where, t);
    FILE* out = zor_platform::OpenFile(where, "wb");
    if (!out) {
        std::fprintf(ZORReportStream(), "\n\nERROR: Cannot create file: '%s'.\n\n", t);
        std::fflush(ZORReportStream());
        return;
    }
    LoadData(h, Dir(holder)->stream);
    ZORUFSEntry* e = FileEntry(h);
    const void* bytes = ZORMemHandles::GetPtr(e->data);
    if (e->size > 0 && !bytes) {
        // The data could not be loaded (already reported): leave no empty file behind.
        std::fclose(out);
        zor_platform::DeleteFile(where);
        return;
    }
    bool ok = true;
    if (e->size > 0) ok = std::fwrite(bytes, e->size, 1, out) == 1;
    // Buffered bytes reach the disk at close: a full disk shows up there too.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(ZORReportStream(),
                     "\n\nERROR: Not enough space on device while writing file: '%s'.\n\n", t);
        std::fflush(ZORReportStream());
        if (ZORSystem::IsNT) ZORMem::CallDebugger();
    }
    e = FileEntry(h);
    if (e && Verbose()) Message("Extracting file: '", e->name, "' as file: '", t, "'.\n");
}
