// heap_tour: a short walk through the engine heap and the handle table, printing what
// happens at each step. The tour restarts itself in a private folder holding a tyr.ini
// that asks for a 2 MiB heap, so that pressure, swapping and compaction show quickly and
// swap files never land in the caller's folder.
#include <unistd.h>

#include <zor/platform.h>
#include <zor/zor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Stats(const char* step) {
    std::printf("  %-32s free %8u  in blocks %8u  largest %8u  mallocs %5d  frees %5d\n", step,
                ZORMEMTmp::Memfree(), ZORMEMTmp::FreeSize(), ZORMEMTmp::GetLargestBlock(),
                ZORMem::MallocCount, ZORMem::FreeCount);
}

// Swap activity arrives on the debug channel; the tour shows it.
void ShowDebug(const char* text) {
    std::printf("    debug: %s", text);
}

unsigned hookCalls = 0;
std::vector<void*> cache;

// A clean-up hook like a sound library's: gives back two cached blocks per call.
void ReleaseCache(unsigned size) {
    ++hookCalls;
    std::printf("    clean-up hook called for %u bytes\n", size);
    for (int i = 0; i < 2 && !cache.empty(); ++i) {
        ZORMEMTmp::Free(cache.back());
        cache.pop_back();
    }
}

void Progress(int stage, int, int) {
    if (stage == 0) std::printf("    compaction starts\n");
    if (stage == 2) std::printf("    compaction done\n");
}

int Tour(const char* arg0) {
    ZORSystem::SetApplicationNameFromArg0(arg0);
    char name[80];
    std::snprintf(name, sizeof name, "%s", ZORSystem::AppName);
    ZORSystem::InitSystem(name);
    std::printf("\nheap tour (application %s, heap from tyr.ini memory=2048)\n",
                ZORSystem::AppName);
    Stats("after start-up");

    std::printf("\n1. raw blocks: allocate, free, resize\n");
    std::vector<void*> blocks;
    for (unsigned i = 0; i < 1000; ++i) {
        void* p = ZORMEMTmp::Malloc(16 + (i * 37) % 500);
        std::memset(p, int(i & 0xFF), 16);
        blocks.push_back(p);
    }
    Stats("1000 blocks of 16..515 bytes");
    for (size_t i = 0; i < blocks.size(); i += 2)
        ZORMEMTmp::Free(blocks[i]);
    Stats("every second block freed");
    void* grown = ZORMEMTmp::Realloc(blocks[1], 4000);
    std::printf("  Realloc to 4000 bytes %s the block\n", grown == blocks[1] ? "kept" : "moved");
    blocks[1] = grown;

    std::printf("\n2. handles: swappable 64 KiB blocks reached through 16-bit handles\n");
    HSimple<char> texts[8];
    for (int i = 0; i < 8; ++i) {
        unsigned short h;
        ZORMemHandles::MallocPtr(h, 64 * 1024);
        texts[i] = HSimple<char>(h);
        std::snprintf(texts[i].getPtr(), 64, "handle block %d", i);
        ZORMem::SetSwapable(texts[i]);
    }
    std::printf("  handles %u..%u, block 3 reads \"%s\"\n", texts[0].handle(), texts[7].handle(),
                texts[3].getPtr());
    Stats("8 handle blocks");

    std::printf("\n3. pressure: volatile block, clean-up hook, then swapping\n");
    void* scratch = nullptr;
    ZORMEMTmp::MallocVolatile(scratch, 128 * 1024);
    std::printf("  volatile scratch block %s\n", scratch ? "allocated" : "refused");
    ZORSystem::AddCleanUpHook(ReleaseCache);
    while (ZORMEMTmp::GetLargestBlock() > 40 * 1024)
        cache.push_back(ZORMEMTmp::Malloc(32 * 1024));
    Stats("heap filled with cached blocks");
    void* wanted = ZORMEMTmp::Malloc(512 * 1024);
    std::printf("  512 KiB request %s; scratch pointer is %s; hook called %u times\n",
                wanted ? "served" : "failed", scratch ? "still set" : "null (discarded)",
                hookCalls);
    Stats("after the request");
    ZORMEMTmp::Free(wanted);
    std::printf("  reading block 3 brings it back: \"%s\"\n", texts[3].getPtr());
    ZORSystem::RemoveCleanUpHook(ReleaseCache);
    for (void* p : cache)
        ZORMEMTmp::Free(p);
    cache.clear();

    for (auto& t : texts)
        t.release();
    for (size_t i = 1; i < blocks.size(); i += 2)
        ZORMEMTmp::Free(blocks[i]);
    Stats("everything released");

    std::printf("\n4. compaction slides handle blocks together\n");
    // Handle blocks alternate with raw blocks; a level's worth of data then takes the
    // rest of the heap. Freeing the raw blocks leaves holes only compaction can join.
    HSimple<char> movable[16];
    void* raw[16];
    for (int i = 0; i < 16; ++i) {
        raw[i] = ZORMEMTmp::Malloc(24 * 1024);
        unsigned short h;
        ZORMemHandles::MallocPtr(h, 8 * 1024);
        movable[i] = HSimple<char>(h);
        std::snprintf(movable[i].getPtr(), 64, "movable block %d", i);
    }
    void* level = ZORMEMTmp::Malloc(ZORMEMTmp::GetLargestBlock() - 16 * 1024);
    for (void*& p : raw)
        ZORMEMTmp::Free(p);
    void* before = movable[15].getPtr();
    Stats("16 holes between handle blocks");
    ZORMEMTmp::Compress(int(ZORMEMTmp::FreeSize()), Progress);
    Stats("after Compress");
    std::printf("  block 15 %s and reads \"%s\"\n",
                movable[15].getPtr() == before ? "stayed" : "moved", movable[15].getPtr());
    for (auto& m : movable)
        m.release();
    ZORMEMTmp::Free(level);
    Stats("all released");

    ZORSystem::DeinitSystem();
    std::printf("\nshut down: exit hooks run, SWAP folder removed, heap closed\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("ZOR_HEAP_TOUR_DIR")) {
        zor_platform::SetDebugSink(ShowDebug);
        int rc = Tour(argc > 0 ? argv[0] : "heap_tour");
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir);
        return rc;
    }
    // First run: prepare the folder and start again there, so the heap installed at load
    // reads the small size.
    std::string work = std::filesystem::temp_directory_path().string() + "/heap_tour-XXXXXX";
    if (!mkdtemp(work.data())) return 1;
    std::ofstream(work + "/tyr.ini", std::ios::binary) << "[System]\r\nmemory=2048\r\n";
    std::filesystem::current_path(work);
    setenv("ZOR_HEAP_TOUR_DIR", work.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("heap_tour: restart");
    return 1;
}
