// The engine heap: one block from the C run time carved into boundary-tagged blocks.
// All engine allocations go through ZORMEMTmp; classes that live on the engine heap
// derive from ZORHeapObject to route their new/delete here.
//
// Loading the core library installs the heap and prints its banner ("ZORMemory manager
// installed: ...") on standard output, as games expect. A program whose output is read
// by other programs (a tool) keeps the banner off a standard output that is not a
// terminal by defining, with C linkage and exported from the executable:
//     extern "C" __attribute__((visibility("default"))) const int zor_quiet_load_banner = 1;
// and linking with -Wl,--export-dynamic-symbol=zor_quiet_load_banner (the `ufs` tool
// does). The banner still shows at a terminal. The engine's report lines move to standard
// error the same way, with zor_reports_to_stderr (zor/error.h).
//
// Threads: the engine is single-threaded. The heap, the handles, the configuration, the
// file classes and the archive take no locks and must be called from one thread only
// (two threads calling Malloc/Free corrupt the free chain). From other threads a program
// may call only what is documented as safe there (the event trigger and the callback
// timer's own functions, when those libraries exist).
#pragma once
#include <cstddef>
#include <zor/export.h>

class ZOR_MEM_API ZORMEMTmp {
  public:
    static void* Malloc(unsigned size);
    static void* Malloc(unsigned size, char* file, unsigned line);
    static void* Realloc(void* p, unsigned size);
    static void* Realloc(void* p, unsigned size, char* file, unsigned line);
    static void Free(void* p);
    static void Free(void* p, char* file, unsigned line);

    static void MallocVolatile(void*& p, unsigned size);
    static void MallocVolatile(void*& p, unsigned size, char* file, unsigned line);
    static void ReallocVolatile(void*& p, unsigned size);
    static void ReallocVolatile(void*& p, unsigned size, char* file, unsigned line);
    static void FreeVolatile(void*& p);
    static void FreeVolatile(void*& p, char* file, unsigned line);

    static void AddNotDeletable(const void* p);
    static void RemoveNotDeletable(const void* p);

    static bool IsValid(const void* p);
    static void* FindBase(const void* p);
    static unsigned Memfree();
    static unsigned FreeSize();
    static unsigned GetLargestBlock();
    static void Compress(int minSize, void (*progress)(int, int, int));

    // Diagnostics kept for compatibility; they do nothing.
    static void ShowUsed(bool);
    static void DumpMem();
    static void Check(const char*);
    static void UpdateList();
};

// Compatibility checks: each returns p and does nothing else.
extern "C++" {
ZOR_MEM_API void* __findHeapBase(const void* p, const char*, const char*, const char*, int);
ZOR_MEM_API void* __findBase(const void* p, const char*, const char*, const char*, int);
ZOR_MEM_API void* __isValidHeap(const void* p, unsigned, const char*, const char*, const void*,
                                const char*, int);
ZOR_MEM_API void* __isValid(const void* p, unsigned, const char*, const char*, const void*,
                            const char*, int);
}

// Base for classes whose objects live on the engine heap (never a global replacement).
// The heap returns null when it is closed or going down, so `new` is non-throwing: the
// expression then yields null instead of constructing into nothing.
struct ZORHeapObject {
    static void* operator new(std::size_t n) noexcept {
        return ZORMEMTmp::Malloc(static_cast<unsigned>(n));
    }
    static void operator delete(void* p) noexcept { ZORMEMTmp::Free(p); }
    static void* operator new[](std::size_t n) noexcept {
        return ZORMEMTmp::Malloc(static_cast<unsigned>(n));
    }
    static void operator delete[](void* p) noexcept { ZORMEMTmp::Free(p); }
};
