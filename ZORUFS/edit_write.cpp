// The save through a new image: the checks made before anything is written (nesting
// depth, the 4 GiB the format can address, data that can be read), and the writer that
// lays the tree out in a new file beside the image and renames it over the old one.
// The layout is the in-place writer's (depth-first, each table followed by the contents
// of its children), so both give the same bytes; the old image is only read, and the
// tree is not changed, so that a save that fails or is interrupted leaves both whole.
#include <cerrno>
#include <cstdio>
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

// --- the writer: every byte goes into the new image through the platform's output file ---

struct Writer {
    zor_platform::OutputFile* out = nullptr;
    FILE* image = nullptr;
    uint64_t imageLength = 0;
    std::string problem;

    bool fail(const std::string& what) {
        if (problem.empty()) problem = what;
        return false;
    }

    bool put(const void* p, uint64_t n, uint64_t at) {
        return out->WriteAt(p, size_t(n), at) || fail(out->Error());
    }

    bool data(const ZORUFSEntry& e, uint64_t q) {
        if (e.isLoaded()) {
            const void* p = ZORMemHandles::GetPtr(e.data);
            return p ? put(p, e.size, q) : fail(std::string("'") + e.name + "': no data");
        }
        if (const char* path = SourcePath(e)) {
            const std::string what = std::string("reading '") + path + "'";
            FILE* f = std::fopen(path, "rb");
            if (!f) return fail(what + ": " + std::strerror(errno));
            bool ok = uint64_t(zor_platform::FileLength(f)) == e.size ||
                      fail(what + ": it changed since it was added");
            if (ok && !out->CopyAt(f, 0, e.size, q)) {
                // A failure to read the source names it; a failure to write is the image's.
                const bool reading = out->Error().find("reading its input") != std::string::npos;
                ok = fail(reading ? what + " (" + out->Error() + ")" : out->Error());
            }
            std::fclose(f);
            return ok;
        }
        return out->CopyAt(image, e.position, e.size, q) || fail(out->Error());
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
    const std::string target = zor_platform::WritablePathOf(image);
    if (target.empty()) return SaveResult::NoCopy;
    // The new file beside the image, with room for the whole image first: a full device
    // stops the save here, not half-way. A stopping signal removes it (the platform's guard).
    zor_platform::OutputFile out;
    if (!out.Open(target, length)) {
        const int err = out.ErrorNumber();
        if (err == EACCES || err == EPERM || err == EROFS) return SaveResult::NoCopy;
        problem = out.Error();
        return SaveResult::Failed;
    }
    Writer w;
    w.out = &out;
    w.image = image;
    w.imageLength = LengthOf(image);
    unsigned char header[4];
    const unsigned rootSize = r->size;
    header[0] = (unsigned char)rootSize;
    header[1] = (unsigned char)(rootSize >> 8);
    header[2] = (unsigned char)(rootSize >> 16);
    header[3] = (unsigned char)(rootSize >> 24);
    bool ok = w.put(header, 4, 0);
    if (ok && Verbose()) Message("Saving library: '", lib.imageName, "'.\n");
    uint64_t end = 4;
    ok = ok && w.dir(lib.root.h, 4, end);
    // The image ends after the last contents written (the room reserved beyond goes).
    ok = ok && w.put(header, 0, end);
    ok = ok && (out.Commit() || w.fail(out.Error()));
    if (!ok) {
        out.Abort();
        problem = w.problem;
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

bool ReserveInPlace(FILE* image, uint64_t length, std::string& problem) {
    return zor_platform::ReserveRoom(image, length, problem);
}

} // namespace zor_ufs
