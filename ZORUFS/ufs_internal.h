// What the archive library's source files share: typed access to the tree through
// handles, the image reader and writer, lookups and paths, insertion and deletion.
// Invariant of the tree: a child of type 1 is always a ZORUFSDir object; a directory's
// `size` / 24 is the number of slots of its children table.
#pragma once
#include <zor/handles.h>
#include <zor/ufs.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace zor_ufs {

using Handle = unsigned short;
constexpr Handle Null = ZORMemHandles::Null;

inline ZORUFSEntry* Entry(Handle h) {
    return static_cast<ZORUFSEntry*>(ZORMemHandles::GetPtr(h));
}
inline ZORUFSDir* Dir(Handle h) {
    ZORUFSEntry* e = Entry(h);
    return e && e->type == ZORUFSEntry::Directory ? static_cast<ZORUFSDir*>(e) : nullptr;
}
inline ZORUFSEntry* FileEntry(Handle h) {
    ZORUFSEntry* e = Entry(h);
    return e && e->type == ZORUFSEntry::File ? e : nullptr;
}
// Handle of child i of a directory, Null when out of range.
Handle ChildAt(Handle dir, int i);

// Progress messages follow the verbose byte of the library Lib designates.
bool Verbose();
// Writes the pieces to the error stream and flushes it (when verbose).
void Message(const char* a, const char* b, const char* c = nullptr, const char* d = nullptr,
             const char* e = nullptr);

// Deepest directory nesting an image may hold (the root is level 0): the reader refuses
// deeper tables, so the writer refuses to write them.
constexpr int MaxDepth = 256;
// The largest image the format can address: every position is an unsigned 32-bit value
// and 0xFFFFFFFF means "not set".
constexpr uint64_t MaxImageBytes = 0xFFFFFFFFull;

// --- entry.cpp: the image format ---
// The 24 bytes of a record (access written as 0), little-endian.
void EncodeRecord(unsigned char out[24], const ZORUFSEntry& e, unsigned position, unsigned size);
// Names an object that is in no directory yet (setName without the index upkeep).
void NameNew(ZORUFSEntry& e, const char* text);
// The disk path an entry added with addFromDisk copies its data from; null otherwise.
const char* SourcePath(const ZORUFSEntry& e);
// True when the extension of `name` is exactly one of "PIC", "HIG", "TOP".
bool SwappableName(const char* name);
// Drops the list of swappable extensions (rebuilt on the next use).
void ClearSwappableExtensions();
// Reads an image's header and table from `dir`'s stream into `dir` (a root or a mounted
// image); `parent` (Null for a root) gets a parent link in it.
void ReadImage(Handle dir, Handle parent);
// Loads a file entry's data from `stream` (from its disk file for an entry added with
// addFromDisk) unless it is loaded or empty. Positions that are unset or lie outside the
// image are reported and nothing is loaded.
void LoadData(Handle entry, FILE* stream);
// True when [position, position + size - 1] of the entry lies inside the stream's file.
bool InsideImage(const ZORUFSEntry& e, FILE* stream);
// The listing line of an entry without indentation (no line end).
void ListingLine(char* buffer, size_t size, const ZORUFSEntry& e);
// Writes the tree of `lib` into its root's stream: header, tables and data in depth-first
// order, then truncates the file. Mounted directories must have been removed before.
// Afterwards no entry holds data and the parent links are dropped: the caller destroys
// the tree.
void WriteImage(ZORUFSLib& lib);

// --- edit_write.cpp: the save through a new image ---
enum class SaveResult { Saved, NoCopy, Failed };
// Checks what a save would write: nesting depth, the image's length, data that can be
// read. False with a message (no line end) when the save cannot be done; `length`
// receives the new image's length.
bool PlanImage(const ZORUFSLib& lib, uint64_t& length, std::string& problem);
// Writes the tree of `lib` into a new file beside the image and renames it over the
// image. The tree is not changed. NoCopy when no file can be made beside the image (the
// image untouched); Failed, with the reason in `problem`, when the new image could not be
// written or put in place (the image untouched, the new file removed).
SaveResult WriteNewImage(ZORUFSLib& lib, uint64_t length, std::string& problem);
// Reserves `length` bytes for an in-place save; false with the reason when the device
// has no room.
bool ReserveInPlace(FILE* image, uint64_t length, std::string& problem);

// --- tree.cpp: lookups, paths, insertion, deletion, walks ---
// Drops the name index of big directories (after any change to names or tables that
// does not go through Insert).
void ForgetNameIndex();
// Index of the child named `name` (exact comparison first, then ignoring case), or -1.
int FindChild(Handle dir, const char* name);
int FindChildIn(const ZORUFSDir* dir, const char* name);
// A new directory (type 1, access 1, position unset, no children) on `stream`.
Handle NewDir(const char* name, FILE* stream);
// A parent link ("..", type 2, access 1, size 4) to `parent`.
Handle NewParentLink(Handle parent);
// Inserts `child` into `dir`: a child of the same name is destroyed and replaced in place,
// otherwise the child is appended (with the verbose messages of file entries).
void Insert(Handle dir, Handle child);
// Deletes child k of `dir` (directories with everything below them) with the verbose
// messages, and closes the gap.
void DeleteChild(Handle dir, int k);
// Directory path from `start` (a leading separator starts at lib's root); Null if the
// path names no directory.
Handle ResolveDir(const ZORUFSLib& lib, Handle start, const char* path);
// Entry path from `start`: the child itself whatever its kind; a file entry met on the way
// ends the walk. `parent` receives the directory that holds the result. Null if not found.
Handle ResolveEntry(const ZORUFSLib& lib, Handle start, const char* path, Handle* parent);
// First direct child of `dir` whose data handle is `data` (a valid handle), or -1.
int FindByData(Handle dir, Handle data);

// Calls f(entry, dir) for every file entry below `dir`, depth first in table order;
// stops when f returns true and then returns true.
template <class F> bool WalkFiles(Handle dir, F&& f) {
    ZORUFSDir* d = Dir(dir);
    if (!d) return false;
    int n = d->count();
    for (int i = 0; i < n; ++i) {
        Handle c = ChildAt(dir, i);
        ZORUFSEntry* e = Entry(c);
        if (!e) continue;
        if (e->type == ZORUFSEntry::File) {
            if (f(c, dir)) return true;
        } else if (e->type == ZORUFSEntry::Directory) {
            if (WalkFiles(c, f)) return true;
        }
        if (!Dir(dir)) return false; // the walk's own directory went away
        n = Dir(dir)->count();
    }
    return false;
}

// Loads every file entry below `dir` on `stream` (any stream when null) that is not
// loaded, has a position and a size, and whose first or last byte lies in [a, b].
void LoadRegion(Handle dir, FILE* stream, unsigned a, unsigned b);

// Appends "/name" for each directory from below `dir` down to `target` (within `capacity`
// bytes of the buffer); false, with the buffer as it was, when `target` is not below `dir`.
bool PathTo(Handle dir, Handle target, char* buffer, size_t length, size_t capacity);

// Switches lib.current to the directory named by `dir` (when it names one) for the
// lifetime of the object.
class CurrentScope {
  public:
    CurrentScope(ZORUFSLib& lib, const char* dir, bool announce = false);
    ~CurrentScope() { lib_.current = saved_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

  private:
    ZORUFSLib& lib_;
    HClass<ZORUFSDir> saved_;
};

} // namespace zor_ufs
