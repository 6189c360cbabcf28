// Arbitrary bytes as a UFS library image: opening it, walking the whole tree and reading
// every entry (data blocks, copies, memory and disk file objects), loading every region,
// saving and walking the saved image again must neither crash nor hang, and must give
// back every block of the engine heap it took. Error reports return here, as under a
// debugger that continues, so that reading goes on past every damaged record.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zor/zor.h>

#include "test_support.h"
#include "zor_platform.h"

namespace {

std::string imagePath;

using zor_test::FastClock;

// The breakpoint of the fatal stop, continued: the run-time resumes.
void Continue(int) {
    ZORError::GoingDown = false;
}

bool Setup() {
    std::signal(SIGTRAP, Continue);
    ZORSystem::IsNT = true;
    zor_platform::SetClock(FastClock);
    // Reports and messages go to standard output; keep the fuzzer's own output readable.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    imagePath = zor_platform::MakeTempFile("/tmp");
    if (imagePath.empty()) std::abort();
    std::atexit([] { std::remove(imagePath.c_str()); });
    return true;
}

void ReadFile(HClass<ZORFile> f) {
    if (!f.isValid()) return;
    char buf[4096];
    while (f->read(buf, 1, sizeof buf) > 0) {
    }
    f.destroy();
}

void Walk(ZORUFSLib& lib, HClass<ZORUFSDir> dir) {
    HClass<ZORUFSDir> keep = lib.current;
    lib.current = dir;
    int files = lib.getDirEntries();
    for (int i = 0; i < files; ++i) {
        ReadFile(lib.openBin(i, nullptr, 1));
        ReadFile(lib.openBin(i, nullptr, 0));
    }
    char name[ZORUFSEntry::NameField + 1];
    for (int i = 0; i < dir->count(); ++i) {
        HClass<ZORUFSEntry> c = dir->child(i);
        if (!c.isValid()) continue;
        if (c->type == ZORUFSEntry::Directory) {
            Walk(lib, HClass<ZORUFSDir>(c));
            continue;
        }
        std::snprintf(name, sizeof name, "%s", c->name);
        HAny<void> data = lib.getData(name);
        lib.getSize(data);
        lib.copyData(name).release();
        lib.unload(data);
        lib.unloadName(name);
        char where[4096];
        lib.getDirName(where);
        lib.cd(name);
        lib.current = dir;
    }
    lib.current = keep;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    std::FILE* f = std::fopen(imagePath.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    const unsigned before = ZORMEMTmp::Memfree();
    const int traceBefore = ZORError::NMaxError;
    {
        HClass<ZORUFSLib> lib(new ZORUFSLib);
        ZORUFSLib::Lib = lib;
        lib->open(imagePath.c_str());
        Walk(*lib.getPtr(), lib->root);
        lib->loadAllIn(0, 0xFFFFFFFFu);
        lib->check();
        lib->save();
        Walk(*lib.getPtr(), lib->root);
        lib->close();
        lib.destroy();
        ZORUFSLib::Lib = HClass<ZORUFSLib>();
    }
    // Every block comes back (the error trace may grow once and is kept).
    if (ZORError::NMaxError == traceBefore && ZORMEMTmp::Memfree() != before) std::abort();
    return 0;
}
