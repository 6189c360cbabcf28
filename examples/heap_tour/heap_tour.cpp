// heap_tour: a short walk through the engine heap and the handle table, printing what
// happens at each step. It runs in a private folder so that swap files never land in
// the caller's folder.
#include <zor/zor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void Stats(const char* step) {
    std::printf("  %-34s free %9u  blocks-only %9u  largest %9u  mallocs %6d  frees %6d\n", step,
                ZORMEMTmp::Memfree(), ZORMEMTmp::FreeSize(), ZORMEMTmp::GetLargestBlock(),
                ZORMem::MallocCount, ZORMem::FreeCount);
}

unsigned hookCalls = 0;
std::vector<void*>* cache = nullptr;

// A clean-up hook like a sound library's: under pressure it gives back cached blocks.
void ReleaseCache(unsigned size) {
    ++hookCalls;
    while (cache && !cache->empty()) {
        ZORMEMTmp::Free(cache->back());
        cache->pop_back();
        if (size && ZORSystem::IsMallocRequestDone()) break;
    }
}

void Progress(int stage, int done, int total) {
    if (stage == 0) std::printf("  compaction starts\n");
    if (stage == 1 && total > 0 && done == total) std::printf("  compaction reached the top\n");
    if (stage == 2) std::printf("  compaction done\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string work = std::filesystem::temp_directory_path().string() + "/heap_tour-XXXXXX";
    if (!mkdtemp(work.data())) return 1;
    std::filesystem::current_path(work);

    ZORSystem::SetApplicationNameFromArg0(argc > 0 ? argv[0] : "heap_tour");
    char name[80];
    std::snprintf(name, sizeof name, "%s", ZORSystem::AppName);
    ZORSystem::InitSystem(name);
    std::printf("\nheap tour (application %s)\n", ZORSystem::AppName);
    Stats("after start-up");

    std::printf("\n1. blocks: allocate, write, resize, free\n");
    std::vector<void*> blocks;
    for (unsigned i = 0; i < 1000; ++i) {
        void* p = ZORMEMTmp::Malloc(16 + (i * 37) % 500);
        std::memset(p, int(i & 0xFF), 16);
        blocks.push_back(p);
    }
    Stats("1000 blocks of 16..515 bytes");
    for (size_t i = 0; i < blocks.size(); i += 2) ZORMEMTmp::Free(blocks[i]);
    Stats("every second block freed");
    void* grown = ZORMEMTmp::Realloc(blocks[1], 4000);
    std::printf("  Realloc to 4000 bytes %s the block\n", grown == blocks[1] ? "kept" : "moved");
    blocks[1] = grown;

    std::printf("\n2. handles: movable blocks reached through 16-bit handles\n");
    HSimple<char> texts[8];
    for (int i = 0; i < 8; ++i) {
        unsigned short h;
        ZORMemHandles::MallocPtr(h, 64);
        texts[i] = HSimple<char>(h);
        std::snprintf(texts[i].getPtr(), 64, "handle block %d", i);
        ZORMem::SetSwapable(texts[i]);
    }
    std::printf("  handles %u..%u, block 3 reads \"%s\"\n", texts[0].handle(), texts[7].handle(),
                texts[3].getPtr());

    std::printf("\n3. pressure: a volatile block and a clean-up hook give memory back\n");
    void* scratch = nullptr;
    ZORMEMTmp::MallocVolatile(scratch, 1 << 20);
    std::printf("  volatile scratch block %s\n", scratch ? "allocated" : "refused");
    std::vector<void*> cached;
    cache = &cached;
    ZORSystem::AddCleanUpHook(ReleaseCache);
    unsigned big = ZORMEMTmp::GetLargestBlock();
    // Fill the heap, then ask for more than is left: the heap discards the volatile
    // block and calls the hook before it would give up.
    while (void* p = ZORMEMTmp::GetLargestBlock() > (2u << 20) ? ZORMEMTmp::Malloc(1u << 20) : nullptr)
        cached.push_back(p);
    Stats("heap filled with cached blocks");
    void* wanted = ZORMEMTmp::Malloc(big / 2 < (8u << 20) ? big / 2 : (8u << 20));
    std::printf("  a large request %s; scratch pointer is now %s; hook called %u times\n",
                wanted ? "succeeded" : "failed", scratch ? "set" : "null", hookCalls);
    ZORMEMTmp::Free(wanted);
    ZORSystem::RemoveCleanUpHook(ReleaseCache);
    for (void* p : cached) ZORMEMTmp::Free(p);
    cached.clear();
    std::printf("  block 3 still reads \"%s\"\n", texts[3].getPtr());

    std::printf("\n4. compaction slides handle blocks together\n");
    for (size_t i = 1; i < blocks.size(); i += 2) ZORMEMTmp::Free(blocks[i]);
    Stats("before Compress");
    ZORMEMTmp::Compress(int(ZORMEMTmp::Memfree()), Progress);
    Stats("after Compress");
    std::printf("  block 7 reads \"%s\"\n", texts[7].getPtr());
    for (auto& t : texts) t.release();
    Stats("handles released");

    ZORSystem::DeinitSystem();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(work);
    std::printf("\nshut down; swap folder removed\n");
    return 0;
}
