// ZORMem: block flags (volatile, swappable, movable), block queries, swapping to the
// SWAP folder, the fatal stop and the heap statistics.
#pragma once
#include <zor/export.h>
#include <zor/handles.h>

class ZOR_MEM_API ZORMem {
  public:
    static bool InitMem();
    static void DeinitMem(bool);

    static void SetSwapable(HAny<void> h);
    static void ClrSwapable(HAny<void> h);
    static bool IsSwapable(HAny<void> h);
    static void ClrMovable(HAny<void> h);

    static bool SetVolatile(void*& p);
    static bool SetVolatile(HAny<void> h);
    static void ClrVolatile(void*& p);
    static void ClrVolatile(HAny<void> h);
    static bool IsVolatile(const void* p);

    static unsigned GetPtrSize(const void* p);
    static unsigned GetLatentFreePtrSize(const void* p);
    static void* GetBase(const void* p);

    static void SetPtrData(const void* p, const void* label);
    static void* GetPtrData(const void* p);
    static void CheckEnd(unsigned);

    // The common fatal stop: marks the run-time as going down, then breaks into the
    // debugger (native Windows) or waits five seconds and jumps to the recovery point
    // or exits with code 1.
    static void CallDebugger();

    static int MallocCount;
    static int FreeCount;
    static int GlobalSize;
};
