// The core library from outside: the heap, handles and their templates, block flags,
// objects, strings, both array templates, both file classes, the registry, paths, hooks,
// the error report's trace and the platform calls a program may make.
#include <zor/platform.h>
#include <zor/zor.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "consumer.h"

namespace {

// Every reading moves the time on by 1000000000, one second at the frequency that
// UseHooksAndErrors expects, so a wait that polls this clock passes without real time going by.
uint64_t fakeNow = 0;
uint64_t FakeClock() {
    return fakeNow += 1000000000ull;
}

// Text is appended, not replaced, so the later comparison also fails if anything besides the one
// expected message reaches the sink.
std::string debugSeen;
void CaptureDebug(const char* text) {
    debugSeen += text;
}

int cleanUps = 0;
void CleanUp(unsigned) {
    ++cleanUps;
}
void AtExit(bool) {}

// The class id and the stored value let UseHandles tell that the handle reaches this very object
// and its override.
struct Counter : Obj {
    int n = 0;
    explicit Counter(int v) : n(v) {}
    int classId() const override { return 4242; }
};

void UseHeap() {
    void* p = ZORMEMTmp::Malloc(100);
    CONSUMER_CHECK(p != nullptr && ZORMEMTmp::IsValid(p));
    CONSUMER_CHECK(ZORMem::GetPtrSize(p) >= 100);
    // The result must replace p: a reallocation may move the block and leave the old pointer
    // dangling.
    p = ZORMEMTmp::Realloc(p, 300);
    CONSUMER_CHECK(p != nullptr && ZORMem::GetPtrSize(p) >= 300);
    ZORMem::SetPtrData(p, "consumer");
    ZORMEMTmp::Free(p);
    void* v = nullptr;
    // The call fills in v itself, and FreeVolatile sets it back to null, so no stale pointer stays
    // behind.
    ZORMEMTmp::MallocVolatile(v, 64);
    CONSUMER_CHECK(v != nullptr && ZORMem::IsVolatile(v));
    ZORMEMTmp::FreeVolatile(v);
    CONSUMER_CHECK(v == nullptr);
    CONSUMER_CHECK(ZORMEMTmp::Memfree() > 0 && ZORMEMTmp::GetLargestBlock() > 0);
    ZORMEMTmp::Compress(0, nullptr);
}

void UseHandles() {
    unsigned short h = ZORMemHandles::Null;
    ZORMemHandles::MallocPtr(h, 32);
    CONSUMER_CHECK(ZORMemHandles::IsValid(h) && ZORMemHandles::GetPtr(h) != nullptr);
    ZORMemHandles::ReallocPtr(h, 64);
    // The pointer is asked for again after ReallocPtr, since the block may have moved; the handle
    // is what stays usable.
    std::strcpy(static_cast<char*>(ZORMemHandles::GetPtr(h)), "handle");
    ZORMem::SetSwapable(HAny<void>(h));
    CONSUMER_CHECK(ZORMem::IsSwapable(HAny<void>(h)));
    ZORMem::ClrSwapable(HAny<void>(h));
    // The block goes first, while the handle still names it; RemoveHandle then gives up the
    // handle, and h must read Null afterwards.
    ZORMemHandles::FreePtr(h);
    ZORMemHandles::RemoveHandle(h);
    CONSUMER_CHECK(h == ZORMemHandles::Null);

    HSimple<unsigned char> bytes(static_cast<unsigned char*>(ZORMEMTmp::Malloc(4)));
    bytes[3] = 7;
    CONSUMER_CHECK(bytes.isValid() && bytes[3] == 7);
    // A second view of the same block through the same handle, so only one of the two may release
    // it.
    HAny<unsigned char> any(bytes.handle());
    CONSUMER_CHECK(any.getPtr() == bytes.getPtr());
    bytes.release();

    HClass<Counter> c(new Counter(5));
    CONSUMER_CHECK(c.isValid() && c->n == 5 && c->classId() == 4242);
    HClass<Obj> base(c);
    // Either answer passes, so this tests that the call links and runs, not what it returns.
    CONSUMER_CHECK(base->isKindOf(0) || !base->isKindOf(0)); // virtual call through the base
    // base names the same object, so it is neither used nor destroyed after this.
    c.destroy();
    CONSUMER_CHECK(!c.isValid());
}

void UseObjectsAndStrings() {
    String s("engine");
    s.cat(String(" heap"));
    CONSUMER_CHECK(std::strcmp(s.c_str(), "engine heap") == 0 && s.length() == 11);
    // Cutting 7 characters from the front removes "engine " with its space and leaves "heap"; the
    // insert then makes "the heap".
    s.cut(0, 7);
    s.insert(0, String("the "));
    CONSUMER_CHECK(std::strcmp(s, "the heap") == 0);
    CONSUMER_CHECK(s.isKindOf(s.classId()) && s.className() != nullptr);
    std::ostringstream out;
    s.printOn(out);
    // The text only has to appear somewhere, which leaves printOn free to write more around it.
    CONSUMER_CHECK(out.str().find("the heap") != std::string::npos);

    ObjList* list = new ObjList;
    HClass<ObjList> lh(list);
    // add returns the index of the new element: 0 for the first string, 1 for the second.
    CONSUMER_CHECK(lh->add(HClass<Obj>(new String("one"))) == 0);
    CONSUMER_CHECK(lh->add(HClass<Obj>(new String("two"))) == 1);
    CONSUMER_CHECK(lh->size() == 2 && lh->at(1).isValid());
    lh.destroy(); // the list owns and destroys its strings
}

void UseArrays() {
    ZORArray<int, 8> a;
    CONSUMER_CHECK(a.insert(0, 10));
    for (int i = 0; i < 10; ++i)
        a[i] = i * i;
    // Capacity grows in whole steps of 8, so 10 elements need 16.
    CONSUMER_CHECK(a.capacity() == 16 && a[9] == 81);
    // The raw pointer is used only between begin and end, before remove changes the array.
    int* walk = a.begin();
    CONSUMER_CHECK(walk != nullptr && walk[3] == 9);
    a.end();
    a.remove(0, 5);
    // Removing the squares of 0 to 4 leaves five elements, and 5 * 5 = 25 moves to the front.
    CONSUMER_CHECK(a.size() == 5 && a[0] == 25);

    ZORStepArray<short, 3> b;
    // With a step of 3, four elements take two steps, a capacity of 6; setting the capacity to 0
    // then drops the elements too.
    CONSUMER_CHECK(b.insert(0, 4) && b.capacity() == 6);
    b.setCapacity(0);
    CONSUMER_CHECK(b.size() == 0);
}

void UseFiles(const std::string& folder) {
    std::string path = folder + "/disk.bin";
    ZORDiskFile disk;
    CONSUMER_CHECK(disk.open(path.c_str(), 2));
    CONSUMER_CHECK(disk.putw(0x01020304) == 0x01020304 && disk.puts("text\n") >= 0);
    disk.printf("%d\n", 42);
    disk.close();
    // The file is reopened only after close, so the reads see everything that was written.
    CONSUMER_CHECK(disk.open(path.c_str(), 1));
    CONSUMER_CHECK(disk.getw() == 0x01020304);
    char line[16];
    CONSUMER_CHECK(disk.gets(line, sizeof line) && std::strcmp(line, "text\n") == 0);
    // 4 bytes from putw, 5 from "text\n" and 3 from "42\n" make the 12 that the memory file sees
    // below.
    CONSUMER_CHECK(disk.length() == 4 + 5 + 3);
    disk.close();

    ZORMemFile mem;
    CONSUMER_CHECK(mem.open(path.c_str(), 4));
    CONSUMER_CHECK(mem.length() == 12);
    // Writing starts at pos, so it is moved to the end first; from the start, "!" would overwrite
    // a byte and the length would stay 12.
    mem.pos = mem.length();
    CONSUMER_CHECK(mem.write("!", 1, 1) == 1);
    mem.close(); // written back
    ZORDiskFile check;
    // This must follow mem.close, which puts the 13th byte on disk.
    CONSUMER_CHECK(check.open(path.c_str(), 1) && check.length() == 13);
    check.close();

    // Objects save and load themselves through either file class.
    String saved("stored");
    ZORMemFile store;
    CONSUMER_CHECK(store.open((folder + "/string.bin").c_str(), 5));
    CONSUMER_CHECK(saved.writeTo(store));
    // Reading goes on from pos, which writeTo left behind the saved string, so it is rewound
    // first.
    store.pos = store.start;
    String loaded;
    CONSUMER_CHECK(loaded.readFrom(store) && std::strcmp(loaded, "stored") == 0);
    store.close();
}

void UseRegistryAndPaths(const std::string& folder) {
    std::string ini = folder + "/tyr.ini";
    CONSUMER_CHECK(ZORSystem::WriteRegistryString("Game", "level", "3", ini.c_str()) != 0);
    // The default of 0 differs from the stored 3, so a lost entry can't pass for a found one.
    CONSUMER_CHECK(ZORSystem::GetRegistryInt("Game", "level", 0, ini.c_str()) == 3);
    char value[32];
    ZORSystem::GetRegistryString("Game", "missing", "none", value, sizeof value, ini.c_str());
    CONSUMER_CHECK(std::strcmp(value, "none") == 0);
    {
        HClass<IZORRegistry> registry = ZORSystem::GetRegistry(ini.c_str());
        CONSUMER_CHECK(registry.isValid());
        if (registry.isValid()) {
            CONSUMER_CHECK(registry->GetInt("Game", "level", 0) == 3);
            HClass<ZORRegistrySection> section = registry->GetSection("Game");
            CONSUMER_CHECK(section.isValid() && section->GetInt("level", 0) == 3);
            // The section is destroyed before the registry it was obtained from.
            section.destroy();
            registry.destroy();
        }
    }
    char device[64];
    CONSUMER_CHECK(std::strcmp(ZORSystem::AsDeviceName(device, "mcga.drv"), "MCGAKT7W.DRV") == 0);
    setenv("CONSUMER_WORD", "here", 1);
    char expanded[64];
    // The variable has to be set before this call; "%CONSUMER_WORD%/x" then becomes "here/x".
    ZORSystem::ExpandEnvironment(expanded, "%CONSUMER_WORD%/x");
    CONSUMER_CHECK(std::strcmp(expanded, "here/x") == 0);
    char found[1200];
    CONSUMER_CHECK(ZORSystem::SearchPath(found, ini.c_str()) != nullptr);
}

void UseHooksAndErrors() {
    CONSUMER_CHECK(ZORSystem::AddCleanUpHook(CleanUp) && ZORSystem::ContainsCleanUpHook(CleanUp));
    // Each hook is taken off again here, so neither stays registered for the rest of the run.
    CONSUMER_CHECK(ZORSystem::RemoveCleanUpHook(CleanUp));
    CONSUMER_CHECK(ZORSystem::AddExitHook(AtExit) && ZORSystem::RemoveExitHook(AtExit));
    const int depth = ZORError::NError;
    {
        ZORError here(__LINE__, "consumer");
        CONSUMER_CHECK(ZORError::NError == depth + 1);
    }
    CONSUMER_CHECK(ZORError::NError == depth);
    CONSUMER_CHECK(std::strcmp(ZORSystem::EngineErrorCodeStrings[1], "out of memory") == 0);
    char a[8] = "abcdefg", b[8];
    ZORDebug::Copy(b, a, 8);
    CONSUMER_CHECK(ZORDebug::Cmp(a, b, 8) == 0);

    // The fatal stop on a replaced clock with a shortened wait, recovering here.
    zor_platform::SetClock(FakeClock);
    CONSUMER_CHECK(zor_platform::ClockReplaced());
    zor_platform::SetFatalStopWait(1000);
    CONSUMER_CHECK(zor_platform::FatalStopWait() == 1000);
    // Static and volatile, so its value can be relied on after a longjmp, when a changed plain
    // local would be indeterminate.
    static volatile bool recovered = false;
    // JumpSet is raised only around the stop: JumpBuf refers to this function's frame and is
    // invalid once the function returns.
    ZORSystem::JumpSet = true;
    // The first return is 0 and runs CallDebugger; the jump back returns here with another value
    // and takes the else branch.
    if (setjmp(ZORSystem::JumpBuf) == 0) {
        std::fflush(stdout);
        ZORMem::CallDebugger();
    } else {
        recovered = true;
    }
    ZORSystem::JumpSet = false;
    // Cleared by hand because the program carries on after this stop.
    ZORError::GoingDown = false;
    CONSUMER_CHECK(recovered);
    zor_platform::SetFatalStopWait(5000);
    zor_platform::SetClock(nullptr);
    // A host's turns (a browser page's): given by HostYield, none once it is removed.
    static int turns = 0;
    // The lambda captures nothing, so it can serve as a plain function pointer, and turns must be
    // static for it to reach. Only the first HostYield counts: the waiting variant comes too soon
    // after it, and the last call finds no host.
    zor_platform::SetHostYield([] { ++turns; });
    zor_platform::HostYield();
    zor_platform::HostYieldWhileWaiting(); // just had its turn
    zor_platform::SetHostYield(nullptr);
    zor_platform::HostYield();
    CONSUMER_CHECK(turns == 1);
    CONSUMER_CHECK(!zor_platform::ClockReplaced());
    CONSUMER_CHECK(zor_platform::Frequency() == 1000000000ull);
    uint64_t t0 = zor_platform::Counter();
    CONSUMER_CHECK(zor_platform::Counter() >= t0);

    zor_platform::SetDebugSink(CaptureDebug);
    zor_platform::DebugOutput("to the sink");
    zor_platform::SetDebugSink(nullptr);
    CONSUMER_CHECK(debugSeen == "to the sink");
    zor_platform::SetKeySource([] { return int('k'); });
    CONSUMER_CHECK(zor_platform::GetKey() == 'k');
    zor_platform::SetKeySource(nullptr);
}

} // namespace

void UseCore() {
    // A writable array, because mkdtemp replaces the X characters in place; the steps below and
    // the final removal use the resulting name.
    char folder[] = "/tmp/zor-consumer-XXXXXX";
    if (!CONSUMER_CHECK(mkdtemp(folder) != nullptr)) return;
    UseHeap();
    UseHandles();
    UseObjectsAndStrings();
    UseArrays();
    UseFiles(folder);
    UseRegistryAndPaths(folder);
    UseHooksAndErrors();
    std::string cmd = std::string("rm -rf '") + folder + "'";
    CONSUMER_CHECK(std::system(cmd.c_str()) == 0);
}
