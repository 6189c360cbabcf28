// Start-up from tyr.ini: the main image (UFSMain) and the images mounted into it, one
// section per image named by UFSAdd1, UFSAdd2, ...
#include <zor/heap.h>
#include <zor/mem.h>
#include <zor/system.h>
#include <zor/ufs.h>

#include <cstring>

#include "expand_env.h"
#include "ufs_internal.h"

using namespace zor_ufs;

namespace {

// The value with its environment references expanded, in a block of the engine heap
// (freed by the caller with ZORMEMTmp::Free).
char* Expanded(const char* text) {
    // The first call writes nothing and only measures, so the block is sized to the expanded text
    // plus one byte for the terminator.
    char* out = static_cast<char*>(ZORMEMTmp::Malloc(unsigned(zor_env::Expand(nullptr, text) + 1)));
    if (out) ZORSystem::ExpandEnvironment(out, text);
    return out;
}

} // namespace

signed char ZORUFSLib::Init() {
    char value[80];
    ZORSystem::GetRegistryString("UFSMain", "", value, sizeof value);
    char* mainPath = Expanded(value);
    if (!mainPath || !*mainPath) {
        if (mainPath) ZORMEMTmp::Free(mainPath);
        return 0;
    }

    ZORUFSLib* lib = new ZORUFSLib;
    ZORMem::SetPtrData(lib, "ZORUFSLib");
    // Lib has to be set before open() runs, because Verbose() reads its flag through Lib and not
    // through the object being opened.
    Lib = HClass<ZORUFSLib>(ZORMemHandles::AddCheckPtr(lib));
    signed char opened = Lib->open(mainPath);
    ZORMEMTmp::Free(mainPath);
    if (!opened) return 0;

    // The keys must be numbered without a gap: with UFSAdd1 and UFSAdd3 but no UFSAdd2, the loop
    // ends at 2 and the third image is not mounted.
    for (long n = 1;; ++n) {
        char key[32], section[80];
        std::snprintf(key, sizeof key, "UFSAdd%ld", n);
        ZORSystem::GetRegistryString(key, "", section, sizeof section);
        if (!*section) break;

        char source[80], name[40], path[81];
        ZORSystem::GetRegistryString(section, "source", "", source, sizeof source, "tyr.ini");
        char* sourcePath = Expanded(source);
        ZORSystem::GetRegistryString(section, "name", "", name, sizeof name, "tyr.ini");
        // Read one byte into the buffer, so that a missing leading slash can be put in front
        // without moving the text: "GFX" becomes "/GFX", and "/GFX" is used from path + 1 as it
        // is.
        ZORSystem::GetRegistryString(section, "path", "/", path + 1, 80, "tyr.ini");
        if (!sourcePath || !*sourcePath) {
            if (sourcePath) ZORMEMTmp::Free(sourcePath);
            return 0;
        }
        const char* mountName = *name ? name : section;
        const char* mountPath = path + 1;
        if (*mountPath != '/' && *mountPath != '\\') {
            path[0] = '/';
            mountPath = path;
        }

        Handle dir = ResolveDir(*Lib, Lib->root.h, mountPath);
        if (dir != Null) {
            Lib->current.h = dir;
            if (Verbose()) Message("Changing directory to: '", Dir(dir)->name, "'.\n");
        }
        // addFix mounts into the current directory, which is why current was moved to the mount
        // path first.
        Lib->addFix(sourcePath, mountName);
        ZORMEMTmp::Free(sourcePath);
    }
    return -1;
}
