// save(): drop the mounted images, write the tree, reopen the image and return to the
// same current directory. The writer works on a copy of the image beside it, and the
// copy replaces the image in one rename once it is complete: a save that is interrupted
// (killed, power lost) leaves the old image whole, and the bytes of a completed save are
// exactly those of a save in place.
#include <cstring>
#include <string>

#include <zor/error.h>
#include <zor/ufs.h>

#include "ufs_internal.h"
#include "zor_platform.h"

using namespace zor_ufs;

namespace {

// Deletes every directory mounted from another image (its stream differs from its
// parent's) below `dirH`, with the deletion messages.
void RemoveMounted(Handle dirH) {
    for (int i = 0; Dir(dirH) && i < Dir(dirH)->count(); ++i) {
        Handle c = ChildAt(dirH, i);
        const ZORUFSDir* d = Dir(c);
        if (!d) continue;
        if (d->stream != Dir(dirH)->stream)
            DeleteChild(dirH, i--);
        else
            RemoveMounted(c);
    }
}

// Every directory below `dir` (itself included) read from `from` is now read from `to`.
void MoveStreams(Handle dir, FILE* from, FILE* to) {
    ZORUFSDir* d = Dir(dir);
    if (!d || d->stream != from) return;
    d->stream = to;
    int n = d->count();
    for (int i = 0; i < n; ++i)
        MoveStreams(ChildAt(dir, i), from, to);
}

// The image writer on a copy that then replaces the image; in place when no copy can be
// made beside it (a read-only folder, a full disk, an image that is no plain file).
void WriteThroughCopy(ZORUFSLib& lib) {
    ZORUFSDir* r = Dir(lib.root.h);
    if (!r || !r->stream) return;
    FILE* image = r->stream;
    zor_platform::Replacement copy;
    if (!zor_platform::BeginReplace(image, copy)) {
        WriteImage(lib);
        return;
    }
    MoveStreams(lib.root.h, image, copy.stream);
    WriteImage(lib);
    // The tree goes back to the image's own stream, which the root closes when it goes;
    // the commit closes the copy.
    MoveStreams(lib.root.h, copy.stream, image);
    if (!zor_platform::CommitReplace(copy)) {
        std::string msg = "While saving library: '" + std::string(lib.imageName) +
                          "'\n\tThe new image is kept in: '" + copy.path + "'";
        ReportEngineError(ZOR_FILE_WRITE, msg.c_str(), __LINE__, "entry");
    }
}

} // namespace

void ZORUFSLib::save() {
    // The current directory as a path, to return to after reopening.
    char path[8192] = "";
    if (Dir(current.h)) {
        if (current == root)
            std::strcpy(path, "/");
        else
            PathTo(root.h, current.h, path, 0, sizeof path);
        if (*path && Verbose()) Message("Actual directory: '", path, "'.\n");
    }
    if (Dir(root.h)) {
        RemoveMounted(root.h);
        WriteThroughCopy(*this);
    }
    if (root.isValid()) root.destroy(); // closes the image stream
    current = HClass<ZORUFSDir>();
    char name[sizeof imageName];
    std::memcpy(name, imageName, sizeof name);
    open(name);
    if (*path) {
        Handle h = ResolveDir(*this, root.h, path);
        if (h != Null) {
            current.h = h;
            if (Verbose()) Message("Changing directory to: '", Dir(h)->name, "'.\n");
        }
    }
}
