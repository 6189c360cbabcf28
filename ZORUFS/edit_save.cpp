// save(): drop the mounted images, write the tree, reopen the image and return to the
// same current directory. The tree is written into a new file beside the image, which
// replaces the image in one rename once it is complete (edit_write.cpp): a save that
// fails or is interrupted (killed, power lost) leaves the old image whole, and the bytes
// of a completed save are exactly those of a save in place. In place only when no new
// file can be made there and the library allows it (saveInPlace).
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

// Writes the image: through a new file that replaces the old one, or in place when no
// new file can be made beside the image and the library allows it. False, after the
// report, when nothing was written: image and tree are then as they were.
bool WriteSafely(ZORUFSLib& lib) {
    std::string problem;
    uint64_t length = 0;
    SaveResult result = SaveResult::Failed;
    if (PlanImage(lib, length, problem)) {
        result = WriteNewImage(lib, length, problem);
        if (result == SaveResult::NoCopy) {
            if (lib.saveInPlace) {
                FILE* image = Dir(lib.root.h)->stream;
                if (ReserveInPlace(image, length, problem)) {
                    WriteImage(lib);
                    return true;
                }
            } else {
                problem = "no new image can be written beside it (the image is read-only or "
                          "its folder cannot be written), and saving in place is not allowed";
            }
        }
    }
    if (result == SaveResult::Saved) return true;
    std::string msg = "While saving library: '" + std::string(lib.imageName) + "': " + problem +
                      "\n\tThe image is left unchanged";
    ReportEngineError(ZOR_FILE_WRITE, msg.c_str(), __LINE__, "entry");
    return false;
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
        // A save that could not be done keeps the tree in memory, so that nothing is lost.
        if (Dir(root.h)->stream && !WriteSafely(*this)) return;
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
