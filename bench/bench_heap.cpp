// The engine heap against glibc malloc and mimalloc on a steady workload of small blocks,
// and the handle read (GetPtr) against reading the same raw pointers. Prints the ratios
// after the runs (operations per second, ours / theirs).
//
// mimalloc is loaded with dlopen(RTLD_LOCAL) and called through mi_malloc/mi_free: its
// shared library also exports malloc and free, and linking it would replace glibc's
// allocator in the whole process, so "glibc" would no longer be glibc.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "rate_reporter.h"

namespace {

constexpr int LiveSet = 10000;
constexpr size_t SequenceLength = 1 << 20; // pre-drawn so that drawing costs nothing

struct Sequence {
    std::vector<uint32_t> slot, size;
    Sequence() : slot(SequenceLength), size(SequenceLength) {
        std::mt19937 rng(12345);
        for (size_t i = 0; i < SequenceLength; ++i) {
            slot[i] = rng() % LiveSet;
            size[i] = 16 + rng() % (512 - 16 + 1);
        }
    }
};
const Sequence& Draws() {
    static Sequence s;
    return s;
}

void* (*miMalloc)(size_t) = nullptr;
void (*miFree)(void*) = nullptr;

bool LoadMimalloc() {
    void* lib = dlopen(ZOR_MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    miMalloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
    miFree = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
    return miMalloc && miFree;
}

struct Engine {
    static void* Alloc(unsigned n) { return ZORMEMTmp::Malloc(n); }
    static void Free(void* p) { ZORMEMTmp::Free(p); }
};
struct Glibc {
    static void* Alloc(unsigned n) { return std::malloc(n); }
    static void Free(void* p) { std::free(p); }
};
struct Mimalloc {
    static void* Alloc(unsigned n) { return miMalloc(n); }
    static void Free(void* p) { miFree(p); }
};

// (a) A live set of 10,000 blocks of 16..512 bytes; each iteration frees one at random
// and allocates a new one of a random size in its place, writing its first byte.
template <class A> void SteadyMixed(benchmark::State& state) {
    const Sequence& d = Draws();
    std::vector<void*> live(LiveSet);
    std::mt19937 rng(7);
    for (auto& p : live)
        p = A::Alloc(16 + rng() % 497);
    size_t k = 0;
    for (auto _ : state) {
        const uint32_t i = d.slot[k];
        const uint32_t n = d.size[k];
        k = (k + 1) & (SequenceLength - 1);
        A::Free(live[i]);
        void* p = A::Alloc(n);
        *static_cast<char*>(p) = char(n);
        live[i] = p;
    }
    benchmark::DoNotOptimize(live.data());
    for (void* p : live)
        A::Free(p);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK_TEMPLATE(SteadyMixed, Engine);
BENCHMARK_TEMPLATE(SteadyMixed, Glibc);
BENCHMARK_TEMPLATE(SteadyMixed, Mimalloc);

// (b) Reading 10,000 blocks through their handles against through raw pointers.
struct Blocks {
    std::vector<unsigned short> handles;
    std::vector<int*> pointers;
    Blocks() {
        for (int i = 0; i < LiveSet; ++i) {
            unsigned short h;
            ZORMemHandles::MallocPtr(h, 16);
            int* p = static_cast<int*>(ZORMemHandles::GetPtr(h));
            *p = i;
            handles.push_back(h);
            pointers.push_back(p);
        }
    }
};
const Blocks& TheBlocks() {
    static Blocks b;
    return b;
}

void ReadThroughHandles(benchmark::State& state) {
    const Blocks& b = TheBlocks();
    for (auto _ : state) {
        long sum = 0;
        for (unsigned short h : b.handles)
            sum += *static_cast<int*>(ZORMemHandles::GetPtr(h));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * LiveSet);
}
BENCHMARK(ReadThroughHandles);

void ReadThroughPointers(benchmark::State& state) {
    const Blocks& b = TheBlocks();
    for (auto _ : state) {
        long sum = 0;
        for (int* p : b.pointers)
            sum += *p;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * LiveSet);
}
BENCHMARK(ReadThroughPointers);

} // namespace

int main(int argc, char** argv) {
    if (!LoadMimalloc()) {
        std::fprintf(stderr, "cannot load mimalloc from %s\n", ZOR_MIMALLOC_LIBRARY);
        return 1;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&malloc), &info))
        std::printf("malloc comes from %s\n", info.dli_fname ? info.dli_fname : "?");
    benchmark::Initialize(&argc, argv);
    zor_bench::RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (operations per second, ours / theirs; above 1 means faster):\n");
    zor_bench::PrintRatio(reporter, "SteadyMixed<Engine>", "SteadyMixed<Glibc>", 1e6, "M/s",
                          "1.0 (0.67)");
    zor_bench::PrintRatio(reporter, "SteadyMixed<Engine>", "SteadyMixed<Mimalloc>", 1e6, "M/s");
    zor_bench::PrintRatio(reporter, "SteadyMixed<Glibc>", "SteadyMixed<Mimalloc>", 1e6, "M/s");
    zor_bench::PrintRatio(reporter, "ReadThroughHandles", "ReadThroughPointers", 1e6, "M/s", "-",
                          "three dependent loads and two bit tests per read: no goal");
    benchmark::Shutdown();
    return 0;
}
