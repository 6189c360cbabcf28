// The directory tree: child lookup (exact, then ignoring case), directory and entry
// paths with both separators, insertion and deletion of children, and region loading.
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/ufs.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "path_parts.h"
#include "ufs_internal.h"

namespace zor_ufs {

namespace {

using zor_paths::IsSeparator;

// Lower case of the C locale (ASCII letters only), as a table: lookups compare every
// child's name, so this stays out of the locale functions.
struct FoldTable {
    unsigned char lower[256];
    FoldTable() {
        for (int c = 0; c < 256; ++c)
            lower[c] = (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : (unsigned char)c;
    }
};
const FoldTable kFold;

bool SameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = kFold.lower[(unsigned char)*a], y = kFold.lower[(unsigned char)*b];
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// What a name yields in a directory when it is one step of a directory path: the
// directory itself, the parent behind a parent link, otherwise Null.
Handle StepDir(Handle dir, const char* name) {
    int k = FindChild(dir, name);
    if (k < 0) return Null;
    Handle c = ChildAt(dir, k);
    ZORUFSEntry* e = Entry(c);
    if (!e) return Null;
    if (e->type == ZORUFSEntry::Directory) return c;
    if (e->type == ZORUFSEntry::ParentLink) return Dir(e->data) ? e->data : Null;
    return Null;
}

// Copies the next path component into `out` (empty components are skipped, as in a
// split on separators); false when no component is left or it is too long to be a name.
bool NextComponent(const char*& p, char* out, size_t size, bool& tooLong) {
    while (IsSeparator(*p))
        ++p;
    if (!*p) return false;
    size_t n = 0;
    tooLong = false;
    while (*p && !IsSeparator(*p)) {
        if (n + 1 < size)
            out[n++] = *p;
        else
            tooLong = true;
        ++p;
    }
    out[n] = '\0';
    return true;
}

bool HasSeparator(const char* p) {
    return std::strpbrk(p, "/\\") != nullptr;
}

// Makes room for one more slot at the end of the children table.
unsigned* GrowTable(ZORUFSDir* d, Handle dirH) {
    unsigned bytes = unsigned(d->count() + 1) * 4;
    if (ZORMemHandles::IsValid(d->entries))
        ZORMemHandles::ReallocPtr(d->entries, bytes);
    else
        ZORMemHandles::MallocPtr(Dir(dirH)->entries, bytes);
    d = Dir(dirH);
    unsigned* slots = static_cast<unsigned*>(ZORMemHandles::GetPtr(d->entries));
    if (slots) ZORMem::SetPtrData(slots, "UFSDir entries");
    return slots;
}

// An index of one big directory's children by folded name, beside its table: a lookup
// there reads the few children of that name instead of comparing every name, and finds
// the same first match (exact in table order, then ignoring case in table order). Kept
// for the directory looked up last; any change the library makes to a table other than
// appending drops it, and it is checked against the table's handle and length.
// (A table's handle names one directory while it lives: its directory's end drops the
// index.)
constexpr int IndexFrom = 64;

struct NameIndex {
    unsigned short entries = Null; // the indexed directory's table

    int count = 0;
    std::unordered_map<std::string, std::vector<int>> byName;
};
NameIndex gIndex;

std::string FoldedKey(const char* name) {
    std::string k;
    for (const char* p = name; *p; ++p)
        k += char(kFold.lower[(unsigned char)*p]);
    return k;
}

bool IndexValid(const ZORUFSDir* d) {
    return d->entries != Null && gIndex.entries == d->entries && gIndex.count == d->count();
}

void BuildIndex(const ZORUFSDir* d, const unsigned* slots) {
    gIndex.byName.clear();
    gIndex.entries = d->entries;
    gIndex.count = d->count();
    for (int i = 0; i < gIndex.count; ++i) {
        const ZORUFSEntry* e = Entry(Handle(slots[i] & 0xFFFF));
        if (e) gIndex.byName[FoldedKey(e->name)].push_back(i);
    }
}

} // namespace

void ForgetNameIndex() {
    gIndex.entries = Null;
    gIndex.byName.clear();
}

Handle ChildAt(Handle dir, int i) {
    ZORUFSDir* d = Dir(dir);
    if (!d || i < 0 || i >= d->count()) return Null;
    const unsigned* slots = static_cast<const unsigned*>(ZORMemHandles::GetPtr(d->entries));
    return slots ? Handle(slots[i] & 0xFFFF) : Null;
}

int FindChild(Handle dir, const char* name) {
    return FindChildIn(Dir(dir), name);
}

int FindChildIn(const ZORUFSDir* d, const char* name) {
    if (!d || !name) return -1;
    // A stored name has at most 14 characters: longer names match nothing.
    const size_t length = strnlen(name, ZORUFSEntry::NameField + 1);
    if (length > size_t(ZORUFSEntry::NameField)) return -1;
    const int n = d->count();
    const unsigned* slots = static_cast<const unsigned*>(ZORMemHandles::GetPtr(d->entries));
    if (!slots) return -1;
    if (n >= IndexFrom) {
        if (!IndexValid(d)) BuildIndex(d, slots);
        auto it = gIndex.byName.find(FoldedKey(name));
        if (it == gIndex.byName.end()) return -1;
        for (int i : it->second) {
            const ZORUFSEntry* e = Entry(Handle(slots[i] & 0xFFFF));
            if (e && std::strcmp(e->name, name) == 0) return i;
        }
        return it->second.front();
    }
    // One character is compared inline before the whole name: the first separator when
    // there is one (a whole path tried as one name), otherwise the first character.
    const char* sep = std::strpbrk(name, "/\\");
    const size_t probe = sep ? size_t(sep - name) : 0;
    const char at = name[probe];
    for (int i = 0; i < n; ++i) {
        const ZORUFSEntry* e = Entry(Handle(slots[i] & 0xFFFF));
        if (e && e->name[probe] == at && std::strcmp(e->name, name) == 0) return i;
    }
    const unsigned char folded = kFold.lower[(unsigned char)at];
    for (int i = 0; i < n; ++i) {
        const ZORUFSEntry* e = Entry(Handle(slots[i] & 0xFFFF));
        if (e && kFold.lower[(unsigned char)e->name[probe]] == folded &&
            SameIgnoringCase(e->name, name))
            return i;
    }
    return -1;
}

Handle NewDir(const char* name, FILE* stream) {
    ZORUFSDir* d = new ZORUFSDir;
    NameNew(*d, name);
    d->access = 1;
    d->stream = stream;
    ZORMem::SetPtrData(d, "ZORUFSDir");
    return ZORMemHandles::AddPtr(d);
}

Handle NewParentLink(Handle parent) {
    ZORUFSEntry* e = new ZORUFSEntry;
    NameNew(*e, "..");
    e->type = ZORUFSEntry::ParentLink;
    e->access = 1;
    e->size = 4;
    e->data = parent;
    ZORMem::SetPtrData(e, "ZORUFSEntry");
    return ZORMemHandles::AddPtr(e);
}

void Insert(Handle dirH, Handle child) {
    ZORUFSDir* d = Dir(dirH);
    ZORUFSEntry* c = Entry(child);
    if (!d || !c) return;
    int k = FindChild(dirH, c->name);
    if (k < 0) {
        if (Verbose() && c->type == ZORUFSEntry::File)
            Message("Adding entry: '", c->name, "' in directory: '", d->name, "'.\n");
        unsigned* slots = GrowTable(d, dirH);
        if (!slots) {
            HClass<ZORUFSEntry>(child).destroy();
            return;
        }
        d = Dir(dirH);
        const bool indexed = IndexValid(d);
        slots[d->count()] = child;
        d->size += ZORUFSEntry::RecordSize;
        if (indexed) {
            gIndex.byName[FoldedKey(Entry(child)->name)].push_back(gIndex.count++);
        } else if (gIndex.entries == d->entries) {
            ForgetNameIndex();
        }
        return;
    }
    ForgetNameIndex();
    Handle old = ChildAt(dirH, k);
    ZORUFSEntry* o = Entry(old);
    if (Verbose() && o && o->type == ZORUFSEntry::File)
        Message("Updating entry: '", c->name, "' in directory: '", d->name, "'.\n");
    HClass<ZORUFSEntry>(old).destroy();
    static_cast<unsigned*>(ZORMemHandles::GetPtr(Dir(dirH)->entries))[k] = child;
}

void DeleteChild(Handle dirH, int k) {
    ForgetNameIndex();
    Handle c = ChildAt(dirH, k);
    ZORUFSEntry* e = Entry(c);
    if (c == Null) return;
    if (e && e->type == ZORUFSEntry::Directory) {
        if (Verbose())
            Message("Deleting directrory: '", e->name, "' in directory: '", Dir(dirH)->name,
                    "'.\n");
        for (int i = Dir(c)->count() - 1; i >= 0; --i)
            DeleteChild(c, i);
    } else if (e && e->type == ZORUFSEntry::File) {
        if (Verbose())
            Message("Deleting entry: '", e->name, "' in directory: '", Dir(dirH)->name, "'.\n");
    }
    HClass<ZORUFSEntry>(c).destroy();

    ZORUFSDir* d = Dir(dirH);
    const int n = d->count();
    unsigned* slots = static_cast<unsigned*>(ZORMemHandles::GetPtr(d->entries));
    if (k + 1 < n) std::memmove(slots + k, slots + k + 1, size_t(n - k - 1) * 4);
    d->size -= ZORUFSEntry::RecordSize;
    if (n - 1 == 0) {
        ZORMemHandles::FreePtr(d->entries);
        ZORMemHandles::RemoveHandle(d->entries);
    } else {
        ZORMemHandles::ReallocPtr(d->entries, unsigned(n - 1) * 4);
        d = Dir(dirH);
        if (void* p = ZORMemHandles::GetPtr(d->entries)) ZORMem::SetPtrData(p, "UFSDir entries");
    }
}

Handle ResolveDir(const ZORUFSLib& lib, Handle start, const char* path) {
    if (!path) path = "";
    if (IsSeparator(*path)) {
        start = lib.root.h;
        ++path;
    }
    if (!Dir(start)) return Null;
    if (!*path) return start;
    Handle whole = StepDir(start, path);
    if (whole != Null || !HasSeparator(path)) return whole;
    Handle cur = start;
    char name[256];
    bool tooLong = false;
    const char* p = path;
    while (NextComponent(p, name, sizeof name, tooLong)) {
        cur = tooLong ? Null : StepDir(cur, name);
        if (cur == Null) return Null;
    }
    return cur;
}

Handle ResolveEntry(const ZORUFSLib& lib, Handle start, const char* path, Handle* parent) {
    if (parent) *parent = Null;
    if (!path) return Null;
    if (IsSeparator(*path)) {
        start = lib.root.h;
        ++path;
    }
    if (!Dir(start)) return Null;
    if (!*path) return start;
    int k = FindChild(start, path);
    if (k >= 0) {
        if (parent) *parent = start;
        return ChildAt(start, k);
    }
    if (!HasSeparator(path)) return Null;
    Handle cur = start;
    char name[256];
    bool tooLong = false;
    const char* p = path;
    while (NextComponent(p, name, sizeof name, tooLong)) {
        k = tooLong ? -1 : FindChild(cur, name);
        if (k < 0) return Null;
        Handle c = ChildAt(cur, k);
        ZORUFSEntry* e = Entry(c);
        if (!e) return Null;
        while (IsSeparator(*p))
            ++p;
        const bool last = *p == '\0';
        if (last || e->type == ZORUFSEntry::File) {
            if (parent) *parent = cur;
            return c;
        }
        if (e->type == ZORUFSEntry::Directory)
            cur = c;
        else if (e->type == ZORUFSEntry::ParentLink && Dir(e->data))
            cur = e->data;
        else
            return Null;
    }
    return Null;
}

int FindByData(Handle dir, Handle data) {
    if (!ZORMemHandles::IsValid(data)) return -1;
    ZORUFSDir* d = Dir(dir);
    if (!d) return -1;
    for (int i = 0; i < d->count(); ++i) {
        const ZORUFSEntry* e = Entry(ChildAt(dir, i));
        if (e && e->data == data) return i;
    }
    return -1;
}

void LoadRegion(Handle dir, FILE* stream, unsigned a, unsigned b) {
    WalkFiles(dir, [&](Handle eh, Handle dh) {
        const ZORUFSEntry* e = Entry(eh);
        const ZORUFSDir* d = Dir(dh);
        if (!e || !d || e->isLoaded() || e->position == ZORUFSEntry::NotSet || e->size == 0)
            return false;
        if (stream && d->stream != stream) return false;
        const unsigned first = e->position;
        const unsigned last = unsigned(uint64_t(e->position) + e->size - 1);
        if ((first >= a && first <= b) || (last >= a && last <= b)) LoadData(eh, d->stream);
        return false;
    });
}

CurrentScope::CurrentScope(ZORUFSLib& lib, const char* dir, bool announce)
    : lib_(lib), saved_(lib.current) {
    if (!dir) return;
    Handle h = ResolveDir(lib, lib.current.h, dir);
    if (h == Null) return;
    lib.current.h = h;
    if (announce && Verbose()) Message("Changing directory to: '", Dir(h)->name, "'.\n");
}

} // namespace zor_ufs
