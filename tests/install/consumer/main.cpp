// Allocates through a handle and prints the text read back through it.
#include <zor/zor.h>

#include <cstdio>
#include <cstring>

int main() {
    unsigned short h;
    ZORMemHandles::MallocPtr(h, 32);
    char* p = static_cast<char*>(ZORMemHandles::GetPtr(h));
    if (!p) return 2;
    std::strcpy(p, "consumer ok");
    std::printf("%s\n", static_cast<char*>(ZORMemHandles::GetPtr(h)));
    ZORMemHandles::FreePtr(h);
    ZORMemHandles::RemoveHandle(h);
    return 0;
}
