// Swapping handle blocks to files in the SWAP folder: swap-out and swap-in of one handle
// entry, making room under memory pressure, and the folder's removal at shut-down.
#include <zor/handles.h>
#include <zor/heap.h>
#include <zor/mem.h>

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core_internal.h"
#include "heap_internal.h"
#include "zor_platform.h"

namespace zor_heap {

namespace {

struct SwapState {
    bool dirReady = false; // the SWAP folder exists
    uintptr_t counter = 0; // next swap number; never reused
};
SwapState swapState;

const char* const SwapDir = "SWAP";

std::string SwapPath(uintptr_t number) {
    char name[64];
    std::snprintf(name, sizeof name, "SWAP/%08" PRIXPTR ".swp", number);
    return name;
}

void SwapMessage(uintptr_t number, long length, const char* way) {
    char line[96];
    std::snprintf(line, sizeof line, "Swap %08" PRIXPTR ".swp (%ld) %s.\n", number, length, way);
    zor_platform::DebugOutput(line);
}

// The folder exists, or is created, before the first swap file is written.
bool EnsureSwapDir() {
    if (swapState.dirReady) return true;
    if (zor_platform::IsDirectory(SwapDir) || zor_platform::MakeDir(SwapDir)) {
        swapState.dirReady = true;
        return true;
    }
    zor_platform::DebugOutput("Cannot create directory SWAP at destination.\n");
    zor_core::FatalStop();
    return false;
}

} // namespace

void DeleteSwapFile(uintptr_t entry) {
    zor_platform::DeleteFile(SwapPath(entry >> 1).c_str());
}

void SwapOutHandle(unsigned short h) {
    ZORMemHandles::Handles.items[h - 1].swapOut();
}

void ResetSwapState() {
    swapState = SwapState();
}
uintptr_t SwapCounter() {
    return swapState.counter;
}

bool MakeRoom(unsigned size) {
    if (!HeapOpen()) return false;
    auto eligible = [](unsigned char* p) { return (HeaderOf(p) & (FreeFlag | SwapFlag)) != 0; };
    unsigned char* start = nullptr;
    for (unsigned char* p = H.base + 4; p < H.top; p = NextOf(p))
        if (eligible(p) && SizeOf(p) >= size) {
            start = p;
            break;
        }
    if (!start) {
        unsigned char* run = nullptr;
        uint64_t sum = 0;
        for (unsigned char* p = H.base + 4; p < H.top; p = NextOf(p)) {
            if (!eligible(p)) {
                run = nullptr;
                continue;
            }
            if (!run) {
                run = p;
                sum = 0;
            }
            sum += SizeOf(p);
            if (sum >= size) {
                start = run;
                break;
            }
        }
    }
    if (!start) return false;

    // Choose first, then swap: swapping frees blocks and merges free neighbours, but the
    // swappable blocks chosen stay where they are until their turn.
    std::vector<unsigned short> victims;
    uint64_t counted = 0;
    for (unsigned char* p = start; p < H.top && counted < size && eligible(p); p = NextOf(p)) {
        if (HeaderOf(p) & FreeFlag) {
            counted += SizeOf(p);
            continue;
        }
        unsigned short h = FindHandleOf(p);
        if (h == ZORMemHandles::Null) continue; // no handle: cannot be brought back
        victims.push_back(h);
        counted += SizeOf(p);
    }
    for (unsigned short h : victims)
        SwapOutHandle(h);
    return H.requestDone;
}

} // namespace zor_heap

using namespace zor_heap;

void ZORMemHandles::Array::VoidPointer::swapOut() {
    const uintptr_t e = entry;
    unsigned char* p = BlockOfEntry(e);
    if (!p) return; // nothing in memory
    const size_t index = size_t(this - Handles.items);
    if (!EnsureSwapDir()) return;
    const uint32_t length = IsUsedBlock(p) ? SizeOf(p) : 0;
    const uintptr_t number = swapState.counter++;
    const std::string path = SwapPath(number);
    std::FILE* f = zor_platform::OpenFile(path.c_str(), "wb");
    if (!f) {
        zor_core::FatalStop();
        return;
    }
    Handles.items[index].entry = number * 2 + 1;
    SwapMessage(number, long(length), "out");
    bool written = length == 0 || std::fwrite(p, 1, length, f) == length;
    if (std::fclose(f) != 0) written = false;
    if (!written) { // a short swap file would lose the data: keep the block and stop
        zor_platform::DeleteFile(path.c_str());
        Handles.items[index].entry = e;
        zor_core::FatalStop();
        return;
    }
    if (length) {
        SetFlags(p, 0, HandleFlag | SwapFlag);
        ZORMEMTmp::Free(p);
    }
}

void ZORMemHandles::Array::VoidPointer::swapIn() {
    const uintptr_t e = entry;
    if (!IsSwapped(e)) return;
    if (!HeapOpen()) return; // no heap to come back to: the block stays out
    const size_t index = size_t(this - Handles.items);
    const uintptr_t number = e >> 1;
    const std::string path = SwapPath(number);
    std::FILE* f = zor_platform::OpenFile(path.c_str(), "rb");
    if (!f) {
        zor_core::FatalStop();
        return;
    }
    const long length = zor_platform::FileLength(f);
    // The allocation may release memory (even swap other blocks out); the table is
    // addressed by index afterwards since it may have grown meanwhile.
    void* p = length > 0 ? ZORMEMTmp::Malloc(unsigned(length)) : nullptr;
    if (length > 0 && !p) {
        std::fclose(f);
        return;
    }
    if (index >= Handles.count || Handles.items[index].entry != e) { // released meanwhile
        std::fclose(f);
        ZORMEMTmp::Free(p);
        return;
    }
    if (p) SetFlags(Bytes(p), HandleFlag, 0);
    SwapMessage(number, length, "in");
    bool read = length <= 0 || std::fread(p, 1, size_t(length), f) == size_t(length);
    std::fclose(f);
    if (!read) {
        ZORMEMTmp::Free(p);
        zor_core::FatalStop();
        return;
    }
    zor_platform::DeleteFile(path.c_str());
    Handles.items[index] = p;
}

namespace zor_core {

void RemoveSwapFolder() {
    std::vector<zor_platform::DirEntry> files;
    if (zor_platform::ListDir(SwapDir, files)) {
        for (const auto& f : files)
            if (!f.isDirectory)
                zor_platform::DeleteFile((std::string(SwapDir) + "/" + f.name).c_str());
    }
    zor_platform::RemoveDir(SwapDir);
    swapState.dirReady = false;
}

} // namespace zor_core

bool ZORMem::InitMem() {
    if (H.installed) return H.usable;
    std::ios::sync_with_stdio(true);
    Install();
    return H.usable;
}

void ZORMem::DeinitMem(bool) {
    zor_core::ClearVolatileList();
    zor_core::RemoveSwapFolder();
    zor_core::CloseHeap();
}
