// The archive library from outside: an image made, filled, saved, reopened and read
// through the library object, its directory and entry objects and both file kinds.
#include <zor/ufs.h>
#include <zor/zor.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "consumer.h"

// Takes one archive image through its whole life in a fresh temporary folder: filled, saved,
// reopened, read back and then extended from a disk file. The steps share the static handle
// ZORUFSLib::Lib, which must be empty on entry and is destroyed before the files are deleted.
// Failed checks are counted and the run goes on, except where no folder or library object exists
// to work with.
void UseArchive() {
    char folder[] = "/tmp/zor-consumer-XXXXXX";
    if (!CONSUMER_CHECK(mkdtemp(folder) != nullptr)) return;
    std::string image = std::string(folder) + "/game.img";
    CONSUMER_CHECK(!ZORUFSLib::Lib.isValid());

    ZORUFSLib* lib = new ZORUFSLib;
    if (!CONSUMER_CHECK(lib != nullptr)) return;
    ZORUFSLib::Lib = HClass<ZORUFSLib>(ZORMemHandles::AddCheckPtr(lib));
    CONSUMER_CHECK(ZORUFSLib::Lib->open(image.c_str()) != 0);
    ZORUFSLib::Lib->mkdir("DATA");
    unsigned short h = ZORMemHandles::Null;
    // The block holds exactly the five letters with no terminator, so the size is passed to
    // newEntry and later comparisons use memcmp over 5 bytes.
    ZORMemHandles::MallocPtr(h, 5);
    std::memcpy(ZORMemHandles::GetPtr(h), "hello", 5);
    ZORUFSLib::Lib->newEntry(HAny<void>(h), 5, "HELLO.TXT", "DATA");
    ZORUFSLib::Lib->save();
    ZORUFSLib::Lib->close();
    CONSUMER_CHECK(ZORUFSLib::Lib->open(image.c_str()) != 0);

    CONSUMER_CHECK(ZORUFSLib::Lib->getSize("HELLO.TXT", "DATA") == 5);
    HAny<void> data = ZORUFSLib::Lib->getData("HELLO.TXT", "DATA");
    CONSUMER_CHECK(data.isValid() && std::memcmp(data.getPtr(), "hello", 5) == 0);
    // Data from getData goes back through unload with its directory, while the copyData result is
    // released by the caller.
    ZORUFSLib::Lib->unload(data, "DATA");
    HAny<void> copy = ZORUFSLib::Lib->copyData("HELLO.TXT", "DATA");
    CONSUMER_CHECK(copy.isValid() && std::memcmp(copy.getPtr(), "hello", 5) == 0);
    copy.release();
    // Both values of the memory argument must read alike; the zeroed sixth byte of text ends the
    // string for strcmp.
    for (signed char memory : {0, 1}) {
        HClass<ZORFile> f = ZORUFSLib::Lib->openBin("HELLO.TXT", "DATA", memory);
        char text[6] = {};
        CONSUMER_CHECK(f.isValid() && f->read(text, 1, 5) == 5 && std::strcmp(text, "hello") == 0);
        f.destroy();
    }
    HClass<ZORUFSDir> root = ZORUFSLib::Lib->root;
    // HELLO.TXT lies inside DATA, so the root counts one child.
    CONSUMER_CHECK(root.isValid() && root->count() == 1);
    HClass<ZORUFSEntry> dir = root->child(0);
    CONSUMER_CHECK(dir.isValid() && std::strcmp(dir->name, "DATA") == 0);

    // A disk file added by path, copied into the image at the save.
    std::string disk = std::string(folder) + "/disk.bin";
    if (std::FILE* f = std::fopen(disk.c_str(), "wb")) {
        std::fputs("streamed", f);
        std::fclose(f);
    }
    ZORUFSLib::Lib->saveInPlace = 0;
    CONSUMER_CHECK(ZORUFSLib::Lib->addFromDisk(disk.c_str(), "DISK.BIN") != 0);
    ZORUFSLib::Lib->save();
    // fputs writes no terminator, so "streamed" gives 8 bytes.
    CONSUMER_CHECK(ZORUFSLib::Lib->getSize("DISK.BIN") == 8);

    ZORUFSLib::Lib.destroy();
    std::remove(disk.c_str());
    std::remove(image.c_str());
    rmdir(folder);
}
