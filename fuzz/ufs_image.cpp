// Arbitrary bytes as a UFS library image: opening it, walking the whole tree and reading
// every entry (data blocks, copies, memory and disk file objects), loading every region,
// saving and walking the saved image again must neither crash nor hang, and must give
// back every block of the engine heap it took. Every read is compared with what the
// image file stores at the entry's position, and the data read after the save with the
// data read before it: wrong bytes are a finding like a crash. Error reports return here,
// as under a debugger that continues, so that reading goes on past every damaged record.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "test_support.h"
#include "zor_platform.h"

namespace {

std::string imagePath;
// The bytes of the image file as it is while the tree is walked.
std::string stored;
// What getData gave, entry by entry in walk order, in the walk before the save.
std::vector<std::string> seen;
bool recording = false;
size_t replayed = 0;

std::string FileBytes(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// The stored bytes from `position`, at most `size` of them.
std::string At(uint64_t position, uint64_t size) {
    if (position >= stored.size()) return std::string();
    return stored.substr(size_t(position), size_t(size));
}

void Check(bool ok) {
    if (!ok) std::abort();
}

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

std::string ReadFile(HClass<ZORFile> f) {
    std::string out;
    if (!f.isValid()) return out;
    char buf[4096];
    int n;
    while ((n = f->read(buf, 1, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    f.destroy();
    return out;
}

std::string BlockBytes(HAny<void> h, unsigned size) {
    const char* p = static_cast<const char*>(h.getPtr());
    return p ? std::string(p, size) : std::string();
}

// The i-th file entry of a directory (directories and parent links skipped).
ZORUFSEntry* NthFile(HClass<ZORUFSDir> dir, int n) {
    for (int i = 0; i < dir->count(); ++i) {
        ZORUFSEntry* e = dir->child(i).getPtr();
        if (e && e->type == ZORUFSEntry::File && n-- == 0) return e;
    }
    return nullptr;
}

void Walk(ZORUFSLib& lib, HClass<ZORUFSDir> dir) {
    HClass<ZORUFSDir> keep = lib.current;
    lib.current = dir;
    int files = lib.getDirEntries();
    for (int i = 0; i < files; ++i) {
        const ZORUFSEntry* e = NthFile(dir, i);
        const uint64_t position = e ? e->position : 0, size = e ? e->size : 0;
        HClass<ZORFile> f = lib.openBin(i, nullptr, 1);
        const bool memory = f.isValid() && dynamic_cast<ZORMemFile*>(f.getPtr());
        std::string got = ReadFile(f);
        // A memory file holds the entry's stored bytes; a disk file reads from the entry's
        // position to the end of the image.
        if (e && memory) Check(got == At(position, size));
        if (e && f.isValid() && !memory) Check(got == At(position, stored.size()));
        got = ReadFile(lib.openBin(i, nullptr, 0));
        if (e && !got.empty()) Check(got == At(position, stored.size()));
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
        unsigned size = lib.getSize(data);
        std::string bytes;
        if (data.isValid()) {
            // The block belongs to the first child holding it: its stored bytes, whole.
            for (int k = 0; k < dir->count(); ++k) {
                const ZORUFSEntry* e = dir->child(k).getPtr();
                if (!e || e->type != ZORUFSEntry::File || e->data != data.h) continue;
                bytes = BlockBytes(data, e->size);
                Check(e->position != ZORUFSEntry::NotSet);
                Check(bytes == At(e->position, e->size) && bytes.size() == e->size);
                break;
            }
            HAny<void> copy = lib.copyData(name);
            Check(BlockBytes(copy, size) == bytes);
            copy.release();
        } else {
            lib.copyData(name).release();
        }
        // The same walk after the save must read the same data.
        if (recording) {
            seen.push_back(bytes);
        } else if (replayed < seen.size()) {
            Check(seen[replayed++] == bytes);
        }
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
        stored = std::string(reinterpret_cast<const char*>(data), size);
        seen.clear();
        recording = true;
        Walk(*lib.getPtr(), lib->root);
        recording = false;
        lib->loadAllIn(0, 0xFFFFFFFFu);
        lib->check();
        lib->save();
        stored = FileBytes(imagePath);
        replayed = 0;
        Walk(*lib.getPtr(), lib->root);
        lib->close();
        lib.destroy();
        ZORUFSLib::Lib = HClass<ZORUFSLib>();
    }
    // Every block comes back (the error trace may grow once and is kept).
    if (ZORError::NMaxError == traceBefore && ZORMEMTmp::Memfree() != before) std::abort();
    return 0;
}
