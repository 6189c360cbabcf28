// The file classes: disk files sharing one stream, the open modes with the search-path
// fallback, and the operations of both classes side by side (line reads, byte and word
// widths, truncating writes, unread, end of file, write-back on close).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zor/file.h>
#include <zor/system.h>

#include <cstring>
#include <string>

#include "test_support.h"
#include "zor_platform.h"

namespace {

using zor_test::ReadFile;
using zor_test::WriteFile;

std::string Bytes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char(i);
    return s;
}

std::string Contents(ZORMemFile& f) {
    return std::string(reinterpret_cast<const char*>(f.data.data()), size_t(f.data.size()));
}

using zor_test::SearchPathGuard;

TEST(DiskFileShared, TwoObjectsOnOneStreamReadAlternately) {
    zor_test::TempDir dir;
    WriteFile(dir.file("img"), Bytes(200));
    FILE* stream = std::fopen(dir.file("img").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    {
        ZORDiskFile a(stream, 0), b(stream, 100);
        const int expected[] = {0, 100, 10, 110};
        for (int round = 0; round < 4; ++round) {
            ZORDiskFile& f = round % 2 ? b : a;
            unsigned char buf[10];
            ASSERT_EQ(f.read(buf, 1, 10), 10);
            for (int i = 0; i < 10; ++i)
                EXPECT_EQ(buf[i], expected[round] + i) << "round " << round;
        }
        EXPECT_EQ(a.pos, 20);
        EXPECT_EQ(b.pos, 120);
        // ungetc only while the stream is still where this object left it.
        EXPECT_EQ(b.ungetc(119), 119);
        EXPECT_EQ(a.getc(), 20);
        EXPECT_EQ(b.ungetc(1), -1);
        EXPECT_EQ(b.getc(), 119);
        EXPECT_FALSE(a.eof());
        a.pos = 200;
        EXPECT_EQ(a.getc(), -1);
        EXPECT_TRUE(a.eof());
    } // destroying the objects leaves the stream open
    EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    EXPECT_EQ(std::fgetc(stream), 0);
    std::fclose(stream);
}

struct ModeCase {
    unsigned mode;
    bool existing; // the file exists beforehand with "0123456789"
    bool opens;
    int pos;            // after opening (both classes)
    int memSize;        // contents of the memory file after opening
    const char* onDisk; // the file after opening (null: absent)
};

TEST(FileModes, OpeningByModeForBothClasses) {
    const ModeCase cases[] = {
        {1, true, true, 0, 10, "0123456789"},
        {1, false, false, -1, 0, nullptr},
        {2, true, true, 0, 0, ""},
        {3, true, true, 10, 10, "0123456789"},
        {3, false, true, 0, 0, ""},
        {4, true, true, 0, 10, "0123456789"},
        {4, false, false, -1, 0, nullptr},
        {5, true, true, 0, 0, ""},
        {6, true, true, 10, 10, "0123456789"},
        {7, false, true, 0, 0, ""},
        {17, true, true, 0, 10, "0123456789"},
        {18, true, true, 0, 0, ""},
        {19, true, true, 10, 10, "0123456789"},
        {21, true, true, 0, 0, ""},
        {22, true, true, 10, 10, "0123456789"},
        {23, true, true, 0, 0, ""},
        {0, true, false, -1, 0, "0123456789"},
        {8, true, false, -1, 0, "0123456789"},
        {24, false, false, -1, 0, nullptr},
    };
    for (const ModeCase& c : cases) {
        for (bool memory : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << (memory ? " memory" : " disk"));
            zor_test::TempDir dir;
            std::string path = dir.file("f.dat");
            if (c.existing) WriteFile(path, "0123456789");
            ZORDiskFile disk;
            ZORMemFile mem;
            ZORFile& f = memory ? static_cast<ZORFile&>(mem) : disk;
            EXPECT_EQ(f.open(path.c_str(), c.mode), c.opens);
            EXPECT_EQ(f.isOpen(), c.opens);
            EXPECT_EQ(f.pos, c.pos);
            EXPECT_EQ(f.start, c.opens ? 0 : -1);
            if (memory) {
                EXPECT_EQ(mem.data.size(), c.memSize);
            }
            if (c.opens) {
                EXPECT_TRUE(f.close());
            }
            EXPECT_FALSE(f.isOpen());
            EXPECT_FALSE(f.close());
            if (c.onDisk) {
                EXPECT_EQ(ReadFile(path), c.onDisk);
            } else {
                EXPECT_FALSE(zor_platform::FileExists(path.c_str()));
            }
        }
    }
}

TEST(FileModes, NamesFoundOnlyAlongTheSearchPath) {
    zor_test::TempDir work(true), lib;
    SearchPathGuard guard(lib.path());
    WriteFile(lib.file("data.bin"), "abc");

    ZORDiskFile disk;
    ASSERT_TRUE(disk.open("sub/DATA.BIN", 1)) << "found by its file-name part along the path";
    EXPECT_EQ(disk.getc(), 'a');
    disk.close();

    // A memory file found there is written back where it was found.
    ZORMemFile mem;
    ASSERT_TRUE(mem.open("data.bin", 1));
    EXPECT_EQ(std::string(mem.name.c_str()), lib.file("data.bin"));
    mem.pos = 3;
    mem.puts("d");
    mem.mode = 2;
    EXPECT_TRUE(mem.close());
    EXPECT_EQ(ReadFile(lib.file("data.bin")), "abcd\r\n");
    EXPECT_FALSE(zor_platform::FileExists("data.bin"));

    // Mode 7 creates at the location along the path when the file is there, else under
    // the name given.
    ZORDiskFile create;
    ASSERT_TRUE(create.open("data.bin", 7));
    create.puts("new");
    create.close();
    EXPECT_EQ(ReadFile(lib.file("data.bin")), "new");
    ZORMemFile created;
    ASSERT_TRUE(created.open("fresh.bin", 23));
    EXPECT_TRUE(created.close());
    EXPECT_TRUE(zor_platform::FileExists(work.file("fresh.bin").c_str()));
    EXPECT_FALSE(zor_platform::FileExists(lib.file("fresh.bin").c_str()));
}

class MemFileTest : public ::testing::Test {
  protected:
    zor_test::TempDir dir;
    std::string path = dir.file("m.dat");
    ZORMemFile mem;
    ZORDiskFile disk;
    // Both objects on the same bytes, the memory file loaded for update.
    void Load(const std::string& bytes) {
        WriteFile(path, bytes);
        ASSERT_TRUE(mem.open(path.c_str(), 4));
        ASSERT_TRUE(disk.open(path.c_str(), 4));
    }
    void TearDown() override {
        disk.close();
        mem.close();
    }
};

TEST_F(MemFileTest, WriteTruncatesAtPosAndIsWrittenBackOnClose) {
    Load(Bytes(10));
    mem.pos = 3;
    EXPECT_EQ(mem.write("xy", 2, 1), 1);
    EXPECT_EQ(mem.pos, 5);
    EXPECT_EQ(mem.length(), 5);
    EXPECT_EQ(Contents(mem), Bytes(3) + "xy");
    mem.pos = 7; // beyond the end: the gap reads as zero bytes
    EXPECT_EQ(mem.write("z", 1, 1), 1);
    EXPECT_EQ(Contents(mem), Bytes(3) + "xy" + std::string(2, '\0') + "z");
    EXPECT_EQ(ReadFile(path), Bytes(10)) << "nothing is written before close";
    disk.close();
    EXPECT_TRUE(mem.close());
    EXPECT_EQ(ReadFile(path), Bytes(3) + "xy" + std::string(2, '\0') + "z");

    // After a reading mode nothing is written back.
    ASSERT_TRUE(mem.open(path.c_str(), 1));
    mem.write("q", 1, 1);
    EXPECT_TRUE(mem.close());
    EXPECT_EQ(ReadFile(path).size(), 8u);
}

TEST_F(MemFileTest, ReadReturnsWholeItemsAndAdvancesByTheBytesCopied) {
    Load(Bytes(10));
    int buf[4] = {};
    EXPECT_EQ(mem.read(buf, 4, 3), 2);
    EXPECT_EQ(mem.pos, 10);
    EXPECT_TRUE(mem.eof());
    EXPECT_EQ(mem.read(buf, 1, 1), 0);
    EXPECT_EQ(disk.read(buf, 4, 3), 2);
    EXPECT_TRUE(disk.eof());
}

TEST_F(MemFileTest, GetsDropsTheLineEndInMemoryAndKeepsItOnDisk) {
    struct Case {
        const char* bytes;
        int size;
        std::vector<std::string> memLines;
    };
    const Case cases[] = {
        {"a\r\nb", 80, {"a", "b"}},
        {"\n\r\n\rx", 80, {"", "", "", "x"}},
        {"abcde\n", 3, {"ab", "cd", "e"}},
        {"ab\r\nc", 3, {"ab", "", "c"}},
        {"", 80, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Load(c.bytes);
        char buf[80];
        std::vector<std::string> lines;
        while (char* r = mem.gets(buf, c.size)) {
            EXPECT_EQ(r, buf);
            lines.push_back(buf);
        }
        EXPECT_EQ(lines, c.memLines);
        mem.close();
        disk.close();
    }
    Load("a\r\nb");
    char buf[80];
    ASSERT_NE(disk.gets(buf, 80), nullptr);
    EXPECT_STREQ(buf, "a\r\n");
    ASSERT_NE(disk.gets(buf, 80), nullptr);
    EXPECT_STREQ(buf, "b");
    EXPECT_EQ(disk.gets(buf, 80), nullptr);
}

TEST_F(MemFileTest, ByteAndWordWidthsAndSigns) {
    Load(std::string("\xff\x80\x01\x80\xff\xff", 6));
    EXPECT_EQ(mem.getc(), -1) << "0xFF reads as the signed value -1";
    EXPECT_EQ(mem.getc(), -128);
    EXPECT_EQ(mem.getw(), -32767);
    EXPECT_EQ(mem.getw(), -1);
    EXPECT_EQ(mem.getw(), -1) << "nothing left";
    EXPECT_EQ(disk.getc(), 0xFF);
    EXPECT_EQ(disk.getc(), 0x80);
    EXPECT_EQ(disk.getw(), int(0xFFFF8001u));
    EXPECT_EQ(disk.getw(), -1) << "at the end";

    mem.pos = 0;
    EXPECT_EQ(mem.putw(0x12345678), 0x12345678);
    EXPECT_EQ(mem.putc(0x1AB), 0x1AB);
    EXPECT_EQ(Contents(mem), std::string("\x78\x56\xAB", 3));
    disk.pos = 0;
    EXPECT_EQ(disk.putw(0x12345678), 0x12345678);
    EXPECT_EQ(disk.pos, 4);
    disk.flush();
    EXPECT_EQ(ReadFile(path).substr(0, 4), "\x78\x56\x34\x12");
    disk.pos = 0;
    EXPECT_EQ(disk.getw(), 0x12345678);
}

TEST_F(MemFileTest, PutsPrintfAndUngetc) {
    Load("");
    EXPECT_EQ(mem.puts("ab"), 4);
    EXPECT_EQ(mem.printf("%d-%s", 12, "x"), 4);
    EXPECT_EQ(Contents(mem), "ab\r\n12-x");
    EXPECT_GE(disk.puts("ab"), 0);
    EXPECT_EQ(disk.printf("%d", 7), 1);
    EXPECT_EQ(disk.length(), 3) << "puts adds no line end on disk";

    std::string longText(2000, 'L');
    mem.pos = 0;
    EXPECT_EQ(mem.printf("%s", longText.c_str()), 1023);
    EXPECT_EQ(mem.length(), 1023);

    mem.pos = 0;
    EXPECT_EQ(mem.ungetc('u'), -1);
    EXPECT_EQ(mem.getc(), 'L');
    EXPECT_EQ(mem.ungetc('u'), 'u');
    EXPECT_EQ(mem.pos, 0);
    EXPECT_EQ(mem.getc(), 'u');
}

TEST(FileClosed, OperationsOnAClosedObjectFailAndDoNothing) {
    ZORDiskFile disk;
    ZORMemFile mem;
    for (ZORFile* f : {static_cast<ZORFile*>(&disk), static_cast<ZORFile*>(&mem)}) {
        char buf[8] = {};
        EXPECT_FALSE(f->isOpen());
        EXPECT_TRUE(f->eof());
        EXPECT_EQ(f->read(buf, 1, 4), 0);
        EXPECT_EQ(f->write("ab", 1, 2), 0);
        EXPECT_EQ(f->gets(buf, 8), nullptr);
        EXPECT_EQ(f->getc(), -1);
        EXPECT_EQ(f->getw(), -1);
        EXPECT_EQ(f->putc('a'), -1);
        EXPECT_EQ(f->putw(1), -1);
        EXPECT_EQ(f->puts("a"), -1);
        EXPECT_EQ(f->ungetc('a'), -1);
        EXPECT_EQ(f->flush(), 0);
        EXPECT_FALSE(f->close());
        EXPECT_EQ(f->pos, -1);
    }
    EXPECT_EQ(disk.length(), -1);
    EXPECT_EQ(mem.length(), 0);
}

TEST(FileCopies, CoreExportsTheDiskFileAndTheArchiveKeepsItsCopyHidden) {
    // Games and plug-ins use ZORDiskFile from the core library; another engine library
    // compiles its own hidden copy, which must not interpose on the core's.
    void* core = dlopen("libmem_kt7w.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(core, nullptr);
    EXPECT_NE(dlsym(core, "_ZN11ZORDiskFile4openEPKcj"), nullptr);
    EXPECT_NE(dlsym(core, "_ZTV11ZORDiskFile"), nullptr);
    EXPECT_NE(dlsym(core, "_ZN10ZORMemFile4openEPKcj"), nullptr);
    // Found from the core library's folder (a sanitizer's dlopen does not search this
    // program's path).
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(core, "_ZN10ZORMemFile4openEPKcj"), &info), 0);
    std::string folder = info.dli_fname;
    folder = folder.substr(0, folder.rfind('/') + 1);
    void* archive = dlopen((folder + "libufs_kt7w.so.0").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!archive) // the test twin of the core lives one folder below the libraries
        archive = dlopen((folder + "../libufs_kt7w.so.0").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(archive, nullptr) << dlerror();
    // dlsym on the archive's handle searches its dependencies too: ask for the address
    // and check it is the core's definition, not one of the archive's own.
    void* open = dlsym(archive, "_ZN11ZORDiskFile4openEPKcj");
    EXPECT_EQ(open, dlsym(core, "_ZN11ZORDiskFile4openEPKcj"));
    dlclose(archive);
    dlclose(core);
}

} // namespace
