// A game outside the tree: allocates through a handle, asks the math library for a sine
// and the archive library for the name of its (empty) root, and prints what it got.
#include <zor/zor.h>

#include <cstdio>
#include <cstring>

int UseEvents(); // use_events.cpp
int UseCdrom();  // use_cdrom.cpp
int UseSnd();    // use_snd.cpp
int UseMusic();  // use_music.cpp

int main() {
    unsigned short h;
    ZORMemHandles::MallocPtr(h, 32);
    char* p = static_cast<char*>(ZORMemHandles::GetPtr(h));
    if (!p) return 2;
    std::strcpy(p, "consumer ok");
    std::printf("%s\n", static_cast<char*>(ZORMemHandles::GetPtr(h)));
    ZORMemHandles::FreePtr(h);
    ZORMemHandles::RemoveHandle(h);
    std::printf("iSin(0x4000) = %d\n", iSin(0x4000));
    std::printf("archive library %s\n", ZORUFSLib::Lib.isValid() ? "in use" : "not opened");
    if (int r = UseEvents()) return 10 + r;
    if (int r = UseCdrom()) return 20 + r;
    if (int r = UseSnd()) return 30 + r;
    if (int r = UseMusic()) return 40 + r;
    return iSin(0x4000) == 0x100000 ? 0 : 3;
}
