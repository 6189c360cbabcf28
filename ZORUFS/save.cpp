// save() in its plain form: drop the mounted images, write the tree in place, reopen the
// image and return to the same current directory. Defined weak: the editing operations'
// own save (which writes through a copy of the image) takes its place when linked in.
#include <zor/ufs.h>

#include <cstring>

#include "ufs_internal.h"

using namespace zor_ufs;

namespace {

bool PathOf(Handle dir, Handle target, char* buffer, size_t length, size_t capacity) {
    const int n = Dir(dir) ? Dir(dir)->count() : 0;
    for (int i = 0; i < n; ++i) {
        Handle c = ChildAt(dir, i);
        const ZORUFSDir* d = Dir(c);
        if (!d) continue;
        size_t used = std::strlen(d->name);
        if (length + used + 2 > capacity) continue;
        buffer[length] = '/';
        std::memcpy(buffer + length + 1, d->name, used + 1);
        if (c == target || PathOf(c, target, buffer, length + 1 + used, capacity)) return true;
        buffer[length] = '\0';
    }
    return false;
}

// Deletes every directory mounted from another image (its stream differs from its
// parent's) below `dirH`.
void RemoveMounts(Handle dirH) {
    for (int i = 0; Dir(dirH) && i < Dir(dirH)->count(); ++i) {
        Handle c = ChildAt(dirH, i);
        const ZORUFSDir* d = Dir(c);
        if (!d) continue;
        if (d->stream != Dir(dirH)->stream)
            DeleteChild(dirH, i--);
        else
            RemoveMounts(c);
    }
}

} // namespace

__attribute__((weak)) void ZORUFSLib::save() {
    char path[4096] = "";
    if (Dir(current.h)) {
        if (current == root)
            std::strcpy(path, "/");
        else
            PathOf(root.h, current.h, path, 0, sizeof path);
        if (*path && Verbose()) Message("Actual directory: '", path, "'.\n");
    }
    if (Dir(root.h)) {
        RemoveMounts(root.h);
        WriteImage(*this);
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
