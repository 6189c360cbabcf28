// Adding disk files and whole disk folders to the archive tree (ZORUFSLib::add with a
// path). A folder is added with everything below it; a folder that contains itself
// through a symbolic link is added once, its looping link skipped.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zor/error.h>
#include <zor/file.h>
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/ufs.h>

#include "ufs_internal.h"
#include "zor_platform.h"

using namespace zor_ufs;

namespace {

// The folders being added around the current one, innermost first, identified by
// device and inode so that a link back to any of them is recognised.
struct Ancestor {
    uint64_t device;
    uint64_t inode;
    const Ancestor* outer;
};

bool IsAncestor(const Ancestor* a, const zor_platform::FileStat& st) {
    for (; a; a = a->outer)
        if (a->device == st.device && a->inode == st.inode) return true;
    return false;
}

// Fills a new file entry from a disk file: name, size and the whole contents in memory.
void FillFromDisk(ZORUFSEntry* e, Handle h, const char* path, const char* name) {
    ZORDiskFile file;
    bool opened = file.open(path, 1);
    if (!opened) {
        std::string msg = std::string("Cannot open file: '") + path + "'";
        ReportEngineError(ZOR_FILE_NOT_FOUND, msg.c_str(), __LINE__, "entry");
    }
    e = Entry(h);
    NameNew(*e, name);
    e->type = ZORUFSEntry::File;
    int64_t length = opened ? file.length() : -1;
    e->size = unsigned(length);
    if (opened && length > 0) {
        unsigned short data = ZORMemHandles::Null;
        ZORMemHandles::MallocPtr(data, unsigned(length));
        void* p = ZORMemHandles::GetPtr(data);
        if (p) ZORMem::SetPtrData(p, "UFS Data");
        e = Entry(h);
        e->data = data;
        if (!p || file.read(p, int(length), 1) != 1) {
            std::string msg = std::string("While reading file: '") + path + "'";
            ReportEngineError(ZOR_FILE_READ, msg.c_str(), __LINE__, "entry");
        }
        e = Entry(h);
        if (ZORMemHandles::IsValid(e->data) && SwappableName(e->name))
            ZORMem::SetSwapable(HAny<void>(e->data));
    }
    e = Entry(h);
    e->access = 0;
    if (opened) file.close();
}

void AddPath(ZORUFSLib& lib, const char* path, const char* name, unsigned flags,
             const Ancestor* outer) {
    if (flags != 0)
        ReportEngineError(ZOR_NOT_IMPLEMENTED, "Flags not supported now", __LINE__, "lib");
    zor_platform::FileStat st;
    if (!path || !zor_platform::StatPath(path, st)) {
        std::fprintf(ZORReportStream(), "\n\nERROR: File(s) or directory: '%s' not found.\n\n",
                     path ? path : "");
        std::fflush(ZORReportStream());
        return;
    }
    if (!name) name = path;
    // Keep room for the data and the work around it: write what is held in memory first.
    if (uint64_t(ZORMEMTmp::Memfree()) < st.size + 0x200000u) lib.save();
    ZORUFSDir* cur = Dir(lib.current.h);
    if (!cur) return;

    if (!st.isDirectory) {
        if (!st.isRegular) {
            // Devices, pipes and sockets have no contents to store (a pipe would block).
            if (Verbose()) Message("Skipping: '", path, "': not a file or a directory.\n");
            return;
        }
        ZORUFSEntry* e = new ZORUFSEntry;
        ZORMem::SetPtrData(e, "ZORUFSEntry");
        e->position = ZORUFSEntry::NotSet;
        Handle h = ZORMemHandles::AddPtr(e);
        FillFromDisk(e, h, path, name);
        Insert(lib.current.h, h);
        return;
    }

    if (IsAncestor(outer, st)) {
        if (Verbose()) Message("Skipping directory: '", path, "': it contains itself.\n");
        return;
    }
    Handle d = NewDir(name, cur->stream);
    Insert(d, NewParentLink(lib.current.h));
    Insert(lib.current.h, d);
    lib.current = HClass<ZORUFSDir>(d);

    // Every entry of the folder (the "*.*" pattern matches them all), in name order so that
    // the same folder always gives the same image.
    std::vector<zor_platform::DirEntry> entries;
    zor_platform::ListDir(path, entries);
    std::sort(entries.begin(), entries.end(),
              [](const zor_platform::DirEntry& a, const zor_platform::DirEntry& b) {
                  return a.name < b.name;
              });
    Ancestor self{st.device, st.inode, outer};
    for (const zor_platform::DirEntry& entry : entries) {
        std::string child = std::string(path) + "/" + entry.name;
        AddPath(lib, child.c_str(), entry.name.c_str(), 0, &self);
    }
    lib.cd("..");
}

} // namespace

void ZORUFSLib::add(const char* path, const char* name, unsigned flags) {
    AddPath(*this, path, name, flags, nullptr);
}

signed char ZORUFSLib::addFromDisk(const char* path, const char* name) {
    if (!Dir(current.h) || !path || !*path) return 0;
    // The path as given, else as it matches ignoring case; it must open for reading.
    std::string resolved = path;
    zor_platform::FileStat st;
    if (!zor_platform::StatReadable(resolved.c_str(), st)) {
        resolved = zor_platform::ResolvePath(path);
        if (!zor_platform::StatReadable(resolved.c_str(), st)) return 0;
    }
    if (!st.isRegular || st.size > 0xFFFFFFFFull) return 0;
    Handle text = Null;
    ZORMemHandles::MallocPtr(text, unsigned(resolved.size() + 1));
    char* p = static_cast<char*>(ZORMemHandles::GetPtr(text));
    if (!p) {
        ZORMemHandles::RemoveHandle(text);
        return 0;
    }
    std::memcpy(p, resolved.c_str(), resolved.size() + 1);
    ZORMem::SetPtrData(p, "UFS Source");
    ZORUFSEntry* e = new ZORUFSEntry;
    if (!e) {
        ZORMemHandles::FreePtr(text);
        ZORMemHandles::RemoveHandle(text);
        return 0;
    }
    ZORMem::SetPtrData(e, "ZORUFSEntry");
    NameNew(*e, name ? name : path);
    e->type = ZORUFSEntry::File;
    e->size = unsigned(st.size);
    e->position = ZORUFSEntry::NotSet;
    e->source = text;
    Handle h = ZORMemHandles::AddPtr(e);
    if (h == Null) {
        delete e;
        return 0;
    }
    Insert(current.h, h);
    return -1;
}
