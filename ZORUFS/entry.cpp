// Entries and the image format: the entry and directory objects, the list of swappable
// extensions, reading an image into the tree, loading entry data on demand, and writing
// the tree back (tables and data in depth-first order, protecting data that is about to
// be overwritten). Every record and header is read and written field by field,
// little-endian.
#define ZOR_SOURCE_NAME "entry"
#include <zor/error.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/objects.h>
#include <zor/ufs.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "byte_order.h"
#include "path_parts.h"
#include "ufs_internal.h"
#include "zor_platform.h"

using namespace zor_ufs;

namespace {

// MaxDepth (ufs_internal.h) is far beyond any real image and keeps the recursive reader
// clear of the stack's end on a damaged one.
const char* const Corrupt = "UFS File is corrupt";
// Entries above this size are checked against the file's length before loading.
constexpr unsigned LargeEntry = 1u << 20;

// The three extensions whose data may be swapped out, built on first use.
HClass<ObjList> extensions;

using zor_bytes::Get32;
using zor_bytes::Put32;

// One record from the `avail` bytes read at `b`, in its three pieces: size, position,
// then name, access and type together. A piece that is not there completely leaves its
// fields as they were.
bool DecodeRecord(const unsigned char* b, size_t avail, ZORUFSEntry& e) {
    if (avail < 4) return false;
    e.size = Get32(b);
    if (avail < 8) return false;
    e.position = Get32(b + 4);
    if (avail < ZORUFSEntry::RecordSize) return false;
    std::memcpy(e.name, b + 8, ZORUFSEntry::NameField);
    e.name[ZORUFSEntry::NameField] = '\0';
    e.access = b[22];
    e.type = b[23];
    return true;
}

// The same three pieces; access is written as 0.
bool WriteRecord(FILE* f, ZORUFSEntry& e) {
    e.access = 0;
    unsigned char b[16];
    Put32(b, e.size);
    bool ok = std::fwrite(b, 4, 1, f) == 1;
    Put32(b, e.position);
    ok = std::fwrite(b, 4, 1, f) == 1 && ok;
    std::memcpy(b, e.name, ZORUFSEntry::NameField);
    b[14] = e.access;
    b[15] = e.type;
    ok = std::fwrite(b, 16, 1, f) == 1 && ok;
    return ok;
}

void ReportWriteFailure(const ZORUFSEntry& e, int line) {
    char listing[160];
    ListingLine(listing, sizeof listing, e);
    char message[256];
    std::snprintf(message, sizeof message, "While writing entry: %s\n\tUFS File will be corrupt",
                  listing);
    ReportEngineError(ZOR_FILE_WRITE, message, line, ZOR_SOURCE_NAME);
}

// What one image read keeps: the file's length and the table regions read so far, so
// that a table pointing into another one (a directory inside itself, or shared tables
// that would multiply the tree) is refused.
struct ReadContext {
    uint64_t length = 0;
    struct Region {
        unsigned first, end; // [first, end)
    };
    ZORArray<Region, 16> regions;

    bool claim(unsigned first, unsigned end) {
        for (int i = 0; i < regions.size(); ++i) {
            const Region& r = regions[i];
            if (first < r.end && r.first < end) return false;
        }
        int n = regions.size();
        if (!regions.insert(n, 1)) return false;
        regions[n] = Region{first, end};
        return true;
    }
};

// Step 2 to 5 of reading: the table of directory `dirH` (read in one positioned read, so
// the stream's own position is left alone), its subdirectories recursively, then its
// parent link.
void ReadTable(Handle dirH, Handle parentH, ReadContext& ctx, int depth) {
    ZORUFSDir* d = Dir(dirH);
    if (!d || !d->stream) return;
    FILE* f = d->stream;
    unsigned n = d->size / ZORUFSEntry::RecordSize;
    const unsigned position = d->position;
    unsigned code = ZOR_NO_ERROR;
    if (n > 0) {
        if (depth > MaxDepth) {
            code = ZOR_DATA_CORRUPT;
            n = 0;
        } else if (position == ZORUFSEntry::NotSet || position >= ctx.length) {
            code = ZOR_FILE_READ;
            n = 0;
        } else {
            // Only records that start inside the file are read; an incomplete last one
            // is reported when it is read.
            uint64_t avail = ctx.length - position;
            uint64_t complete = avail / ZORUFSEntry::RecordSize;
            bool partial = avail % ZORUFSEntry::RecordSize != 0;
            if (n > complete) {
                if (partial) {
                    n = unsigned(complete) + 1;
                } else {
                    n = unsigned(complete);
                    code = ZOR_FILE_READ;
                }
            }
            uint64_t end = uint64_t(position) + uint64_t(n) * ZORUFSEntry::RecordSize;
            if (!ctx.claim(position, unsigned(end > 0xFFFFFFFFu ? 0xFFFFFFFFu : end))) {
                code = ZOR_DATA_CORRUPT;
                n = 0;
            }
        }
        if (n != d->size / ZORUFSEntry::RecordSize) d->size = n * ZORUFSEntry::RecordSize;
        if (code != ZOR_NO_ERROR) ReportEngineError(code, Corrupt, __LINE__, ZOR_SOURCE_NAME);
    }

    d = Dir(dirH);
    if (n > 0) {
        ZORMemHandles::MallocPtr(d->entries, n * 4);
        unsigned* slots = static_cast<unsigned*>(ZORMemHandles::GetPtr(d->entries));
        if (!slots) {
            ZORMemHandles::RemoveHandle(d->entries);
            d->size = 0;
            return;
        }
        ZORMem::SetPtrData(slots, "UFSDir entries");
        for (unsigned i = 0; i < n; ++i)
            slots[i] = Null;
    }
    std::vector<unsigned char> table(size_t(n) * ZORUFSEntry::RecordSize);
    long got = n > 0 ? zor_platform::ReadAt(f, table.data(), table.size(), position) : 0;
    const size_t have = got > 0 ? size_t(got) : 0;
    for (unsigned i = 0; i < n; ++i) {
        ZORUFSEntry* e = new ZORUFSEntry;
        ZORMem::SetPtrData(e, "ZORUFSEntry");
        Handle eh = ZORMemHandles::AddPtr(e);
        const size_t at = size_t(i) * ZORUFSEntry::RecordSize;
        bool complete = DecodeRecord(table.data() + at, have > at ? have - at : 0, *e);
        e->access = 0;
        if (!complete) ReportEngineError(ZOR_FILE_READ, Corrupt, __LINE__, ZOR_SOURCE_NAME);
        Handle slot = eh;
        if (Entry(eh) && Entry(eh)->type == ZORUFSEntry::Directory) {
            ZORUFSDir* sub = new ZORUFSDir;
            e = Entry(eh);
            if (!e) {
                delete sub;
                break;
            }
            std::memcpy(sub->name, e->name, sizeof sub->name);
            sub->size = e->size;
            sub->position = e->position;
            sub->access = 1;
            sub->stream = f;
            ZORMem::SetPtrData(sub, "ZORUFSDir");
            slot = ZORMemHandles::AddPtr(sub);
            HClass<ZORUFSEntry>(eh).destroy();
        }
        static_cast<unsigned*>(ZORMemHandles::GetPtr(Dir(dirH)->entries))[i] = slot;
        if (slot != eh) ReadTable(slot, dirH, ctx, depth + 1);
    }
    if (parentH != Null) Insert(dirH, NewParentLink(parentH));
}

// The data of an entry added with addFromDisk, read from its disk file; a file that no
// longer has the size it had when it was added is reported and not loaded.
void LoadFromSource(Handle eh) {
    std::string path = SourcePath(*Entry(eh));
    const unsigned size = Entry(eh)->size;
    FILE* f = zor_platform::OpenFile(path.c_str(), "rb");
    long length = f ? zor_platform::FileLength(f) : -1;
    Handle h = Null;
    void* p = nullptr;
    if (f && length == long(size)) {
        ZORMemHandles::MallocPtr(h, size);
        p = ZORMemHandles::GetPtr(h);
    }
    if (p && zor_platform::ReadAt(f, p, size, 0) == long(size)) {
        ZORMem::SetPtrData(p, "UFS Data");
        Entry(eh)->data = h;
        if (SwappableName(Entry(eh)->name)) ZORMem::SetSwapable(HAny<void>(h));
    } else {
        if (ZORMemHandles::IsValid(h)) {
            ZORMemHandles::FreePtr(h);
            ZORMemHandles::RemoveHandle(h);
        }
        std::string msg = "While reading file: '" + path + "'";
        if (f && length != long(size)) msg += ": it changed since it was added";
        ReportEngineError(ZOR_FILE_READ, msg.c_str(), __LINE__, ZOR_SOURCE_NAME);
    }
    if (f) std::fclose(f);
}

// The writer's state: the library whose entries are protected and the image stream.
struct WriteContext {
    Handle root;
    FILE* f;
};

unsigned Offset(FILE* f) {
    return unsigned(std::ftell(f));
}

// Before [a, b] is written, every entry stored there that is not in memory is loaded.
void Protect(const WriteContext& w, unsigned a, unsigned b) {
    std::fflush(w.f);
    LoadRegion(w.root, w.f, a, b);
}

void WriteData(const WriteContext& w, Handle eh) {
    ZORUFSEntry* e = Entry(eh);
    e->access = 0;
    if (e->size == 0) return;
    const unsigned q = Offset(w.f);
    if (!e->isLoaded() && e->position == q && InsideImage(*e, w.f)) {
        // Already where it belongs.
        std::fseek(w.f, long(q) + long(e->size), SEEK_SET);
        return;
    }
    if (!e->isLoaded()) {
        std::fflush(w.f);
        LoadData(eh, w.f);
        std::fseek(w.f, long(q), SEEK_SET);
        e = Entry(eh);
        if (!e->isLoaded()) {
            // Nothing readable to write: the entry keeps no place in the image.
            e->position = ZORUFSEntry::NotSet;
            return;
        }
    }
    Protect(w, q, unsigned(uint64_t(q) + e->size - 1));
    std::fseek(w.f, long(q), SEEK_SET);
    e = Entry(eh);
    e->position = q;
    const void* p = ZORMemHandles::GetPtr(e->data);
    e = Entry(eh);
    if (!p || std::fwrite(p, e->size, 1, w.f) != 1) ReportWriteFailure(*Entry(eh), __LINE__);
    e = Entry(eh);
    ZORMemHandles::FreePtr(e->data);
    ZORMemHandles::RemoveHandle(e->data);
}

void WriteDirectory(const WriteContext& w, Handle dh) {
    const unsigned p = Offset(w.f);
    ZORUFSDir* d = Dir(dh);
    d->position = p;
    if (d->size > 0) Protect(w, p, unsigned(uint64_t(p) + Dir(dh)->size - 1));
    std::fseek(w.f, long(p) + long(Dir(dh)->size), SEEK_SET);
    int n = Dir(dh)->count();
    for (int i = 0; i < n; ++i) {
        Handle c = ChildAt(dh, i);
        ZORUFSEntry* e = Entry(c);
        if (!e) continue;
        if (e->type == ZORUFSEntry::File) {
            WriteData(w, c);
        } else if (e->type == ZORUFSEntry::Directory) {
            WriteDirectory(w, c);
        } else if (e->type == ZORUFSEntry::ParentLink) {
            // The link is written as a record only; it no longer leads anywhere.
            e->position = Offset(w.f);
            e->size = 0;
            e->data = Null;
        }
    }
    const long end = std::ftell(w.f);
    std::fseek(w.f, long(p), SEEK_SET);
    for (int i = 0; i < n; ++i) {
        ZORUFSEntry* e = Entry(ChildAt(dh, i));
        if (e && !WriteRecord(w.f, *e)) ReportWriteFailure(*Entry(ChildAt(dh, i)), __LINE__);
    }
    std::fseek(w.f, end, SEEK_SET);
}

} // namespace

// --- the objects ---

ZORUFSEntry::~ZORUFSEntry() {
    if (type == File && ZORMemHandles::IsValid(data)) {
        ZORMemHandles::FreePtr(data);
        ZORMemHandles::RemoveHandle(data);
    }
    if (type == File && ZORMemHandles::IsValid(source)) {
        ZORMemHandles::FreePtr(source);
        ZORMemHandles::RemoveHandle(source);
    }
}

void ZORUFSEntry::setName(const char* text) {
    // The entry may sit in an indexed directory.
    ForgetNameIndex();
    NameNew(*this, text);
}

ZORUFSDir::~ZORUFSDir() {
    ForgetNameIndex();
    for (int i = count() - 1; i >= 0; --i) {
        const unsigned* slots = static_cast<const unsigned*>(ZORMemHandles::GetPtr(entries));
        if (!slots) break;
        HClass<ZORUFSEntry>(static_cast<unsigned short>(slots[i] & 0xFFFF)).destroy();
    }
    if (ZORMemHandles::IsValid(entries)) {
        ZORMemHandles::FreePtr(entries);
        ZORMemHandles::RemoveHandle(entries);
    }
    if (ownsStream && stream) std::fclose(stream);
    stream = nullptr;
}

int ZORUFSDir::find(const char* name) const {
    return FindChildIn(this, name);
}

HClass<ZORUFSEntry> ZORUFSDir::child(int i) const {
    if (i < 0 || i >= count()) return HClass<ZORUFSEntry>();
    const unsigned* slots = static_cast<const unsigned*>(ZORMemHandles::GetPtr(entries));
    if (!slots) return HClass<ZORUFSEntry>();
    return HClass<ZORUFSEntry>(static_cast<unsigned short>(slots[i] & 0xFFFF));
}

namespace zor_ufs {

void EncodeRecord(unsigned char out[24], const ZORUFSEntry& e, unsigned position, unsigned size) {
    Put32(out, size);
    Put32(out + 4, position);
    std::memcpy(out + 8, e.name, ZORUFSEntry::NameField);
    out[22] = 0;
    out[23] = e.type;
}

void NameNew(ZORUFSEntry& e, const char* text) {
    std::memset(e.name, 0, sizeof e.name);
    if (text) std::strncpy(e.name, text, ZORUFSEntry::MaxName);
}

const char* SourcePath(const ZORUFSEntry& e) {
    if (e.type != ZORUFSEntry::File || !ZORMemHandles::IsValid(e.source)) return nullptr;
    return static_cast<const char*>(ZORMemHandles::GetPtr(e.source));
}

// --- swappable data ---

bool SwappableName(const char* name) {
    const char* file = zor_paths::FileNamePart(name);
    const char* dot = std::strchr(file, '.');
    const char* ext = dot ? dot + 1 : "";
    if (!extensions.isValid()) {
        ObjList* list = new ObjList;
        ZORMem::SetPtrData(list, "ObjList");
        extensions = HClass<ObjList>(list);
        for (const char* text : {"PIC", "HIG", "TOP"}) {
            HClass<Obj> s(static_cast<Obj*>(new String(text)));
            extensions->add(s);
        }
    }
    const ObjList* list = extensions.getPtr();
    for (int i = 0; list && i < list->size(); ++i) {
        const String* s = static_cast<const String*>(list->at(i).getPtr());
        const char* t = s ? s->c_str() : nullptr;
        if (t && std::strcmp(t, ext) == 0) return true;
    }
    return false;
}

void ClearSwappableExtensions() {
    extensions.destroy();
}

// --- reading ---

void ReadImage(Handle dirH, Handle parentH) {
    ZORUFSDir* d = Dir(dirH);
    if (!d || !d->stream) return;
    FILE* f = d->stream;
    std::fseek(f, 0, SEEK_SET);
    unsigned char b[4];
    d->size = std::fread(b, 4, 1, f) == 1 ? Get32(b) : 0;
    d->position = 4;
    ReadContext ctx;
    long length = zor_platform::FileLength(f);
    ctx.length = length > 0 ? uint64_t(length) : 0;
    ReadTable(dirH, parentH, ctx, 0);
}

bool InsideImage(const ZORUFSEntry& e, FILE* stream) {
    if (e.position == ZORUFSEntry::NotSet || !stream) return false;
    long length = zor_platform::FileLength(stream);
    return length >= 0 && uint64_t(e.position) + e.size <= uint64_t(length);
}

void LoadData(Handle eh, FILE* stream) {
    ZORUFSEntry* e = FileEntry(eh);
    if (!e || e->isLoaded() || e->size == 0) return;
    if (e->position == ZORUFSEntry::NotSet && SourcePath(*e)) {
        LoadFromSource(eh);
        return;
    }
    if (e->position == ZORUFSEntry::NotSet) {
        // Reported; with no place to read from nothing is loaded.
        ReportEngineError(ZOR_WRONG_INIT, "File position is incorrect", __LINE__, ZOR_SOURCE_NAME);
        return;
    }
    if (!stream) return;
    // Sizes a damaged record may claim are checked against the file before the block is
    // taken; smaller entries are checked by the read itself.
    if (e->size > LargeEntry && !InsideImage(*e, stream)) {
        ReportEngineError(ZOR_FILE_READ, Corrupt, __LINE__, ZOR_SOURCE_NAME);
        return;
    }
    const unsigned size = e->size, position = e->position;
    Handle h = Null;
    ZORMemHandles::MallocPtr(h, size);
    void* p = ZORMemHandles::GetPtr(h);
    if (!p) {
        ZORMemHandles::RemoveHandle(h);
        return;
    }
    ZORMem::SetPtrData(p, "UFS Data");
    // One positioned read: the stream's own position stays where it was.
    if (zor_platform::ReadAt(stream, p, size, position) != long(size)) {
        ZORMemHandles::FreePtr(h);
        ZORMemHandles::RemoveHandle(h);
        ReportEngineError(ZOR_FILE_READ, Corrupt, __LINE__, ZOR_SOURCE_NAME);
        return;
    }
    Entry(eh)->data = h;
    if (SwappableName(Entry(eh)->name)) ZORMem::SetSwapable(HAny<void>(h));
}

// --- listing and writing ---

void ListingLine(char* buffer, size_t size, const ZORUFSEntry& e) {
    if (e.type != ZORUFSEntry::File) {
        long entries =
            e.type == ZORUFSEntry::ParentLink ? 0 : long(e.size / ZORUFSEntry::RecordSize);
        std::snprintf(buffer, size, "DIRECTORY: '%s', nEntries: %ld.", e.name, entries);
        return;
    }
    char pos[24];
    if (e.position == ZORUFSEntry::NotSet)
        std::snprintf(pos, sizeof pos, "NOT SET");
    else
        std::snprintf(pos, sizeof pos, "%7ld", long(e.position));
    uintptr_t address =
        e.isLoaded() ? reinterpret_cast<uintptr_t>(ZORMemHandles::GetPtr(e.data)) : 0;
    std::snprintf(buffer, size, "%-14s, size: %7ld, pos: %s, data: 0x%08" PRIXPTR ", access: %ld",
                  e.name, long(e.size), pos, address, long(e.access));
}

void WriteImage(ZORUFSLib& lib) {
    ZORUFSDir* r = Dir(lib.root.h);
    if (!r || !r->stream) return;
    WriteContext w{lib.root.h, r->stream};
    std::fseek(w.f, 0, SEEK_SET);
    unsigned char b[4];
    Put32(b, r->size);
    if (std::fwrite(b, 4, 1, w.f) != 1) ReportWriteFailure(*Dir(lib.root.h), __LINE__);
    if (Verbose()) Message("Saving library: '", lib.imageName, "'.\n");
    WriteDirectory(w, lib.root.h);
    std::fflush(w.f);
    zor_platform::Truncate(w.f, std::ftell(w.f));
}

} // namespace zor_ufs
