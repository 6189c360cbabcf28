// What save writes: the layout after an entry is added at the end of the root or the
// last record is deleted, the current directory after the image is reopened (inside
// and outside a mounted image), the save that add makes when the heap runs short, and
// the copy through which the image is replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zor/heap.h>
#include <zor/platform.h>
#include <zor/ufs.h>

#include "image_builder.h"
#include "test_support.h"

namespace {

using zor_test::ReadFile;
using zor_test::TempDir;
using zor_test::WriteFile;

uint32_t Get32(const std::string& b, size_t at) {
    return uint32_t((unsigned char)b[at]) | uint32_t((unsigned char)b[at + 1]) << 8 |
           uint32_t((unsigned char)b[at + 2]) << 16 | uint32_t((unsigned char)b[at + 3]) << 24;
}

// One record of an image file as stored.
struct Record {
    uint32_t size, position;
    std::string name;
    int type;
};

std::vector<Record> Table(const std::string& image, uint32_t position, uint32_t bytes) {
    std::vector<Record> out;
    for (uint32_t at = position; at + 24 <= position + bytes; at += 24)
        out.push_back({Get32(image, at), Get32(image, at + 4), std::string(image.c_str() + at + 8),
                       (unsigned char)image[at + 23]});
    return out;
}

using zor_test::Block;

class Save : public ::testing::Test {
  protected:
    TempDir dir{true};

    void SetUp() override {
        ZORUFSLib::Lib = HClass<ZORUFSLib>(new ZORUFSLib);
        ASSERT_TRUE(L().open("img.ufs"));
    }
    void TearDown() override { ZORUFSLib::Lib.destroy(); }
    ZORUFSLib& L() { return *ZORUFSLib::Lib.getPtr(); }
    std::string Cwd() {
        char buf[512];
        L().getDirName(buf);
        return buf;
    }
    // A root with two files and a folder holding one file, saved.
    void Fill() {
        L().newEntry(Block("first"), 5, "A");
        L().mkdir("D");
        L().newEntry(Block("inner data"), 10, "IN", "D");
        L().newEntry(Block("last one"), 8, "Z");
        L().save();
    }
};

TEST_F(Save, AnEntryAddedAtTheEndOfTheRootMovesEveryLaterBlockBy24) {
    Fill();
    const std::string before = ReadFile("img.ufs");
    ASSERT_EQ(Get32(before, 0), 3u * 24);
    std::vector<Record> root = Table(before, 4, 72);
    std::vector<Record> sub = Table(before, root[1].position, root[1].size);

    L().newEntry(Block("new!"), 4, "NEW");
    L().save();
    const std::string after = ReadFile("img.ufs");
    ASSERT_EQ(Get32(after, 0), 4u * 24);
    std::vector<Record> root2 = Table(after, 4, 96);
    std::vector<Record> sub2 = Table(after, root2[1].position, root2[1].size);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(root2[size_t(i)].name, root[size_t(i)].name);
        EXPECT_EQ(root2[size_t(i)].position, root[size_t(i)].position + 24) << root[size_t(i)].name;
    }
    ASSERT_EQ(sub2.size(), sub.size());
    for (size_t i = 0; i < sub.size(); ++i) {
        if (sub[i].type != 0) continue;
        EXPECT_EQ(sub2[i].position, sub[i].position + 24) << sub[i].name;
    }
    // The new data follows the last old content, and the old bytes moved with their records.
    EXPECT_EQ(root2[3].position, before.size() + 24);
    EXPECT_EQ(after.size(), before.size() + 24 + 4);
    EXPECT_EQ(after.substr(root2[3].position, 4), "new!");
    EXPECT_EQ(after.substr(root2[2].position, 8), "last one");
    EXPECT_EQ(after.substr(root2[0].position, 5), "first");
}

TEST_F(Save, DeletingTheLastRecordTruncatesTheImage) {
    Fill();
    const size_t before = ReadFile("img.ufs").size();
    L().del("Z");
    L().save();
    const std::string after = ReadFile("img.ufs");
    EXPECT_EQ(after.size(), before - 24 - 8);
    EXPECT_EQ(std::filesystem::file_size("img.ufs"), after.size());
    EXPECT_EQ(Get32(after, 0), 2u * 24);
}

TEST_F(Save, TheCurrentDirectoryComesBackUnlessItWasMounted) {
    {
        // A second image to mount, with one folder in it.
        ZORUFSLib other;
        ASSERT_TRUE(other.open("other.ufs"));
        other.mkdir("IN");
        other.save();
        other.close();
    }
    L().mkdir("A");
    L().cd("A");
    L().mkdir("B");
    struct Case {
        const char* where;
        const char* after;
    } cases[] = {{"/A/B", "/A/B"}, {"/A", "/A"}, {"/", "/"}, {"/M/IN", "/"}, {"/M", "/"}};
    for (const Case& c : cases) {
        L().cd("/");
        L().addFix("other.ufs", "M"); // a save drops it: mount it again each time
        L().cd(c.where);
        ASSERT_EQ(Cwd(), c.where);
        L().save();
        EXPECT_EQ(Cwd(), c.after) << c.where;
    }
    // The mounted image itself was left alone.
    ZORUFSLib other;
    ASSERT_TRUE(other.open("other.ufs"));
    other.cd("IN");
    char buf[64];
    other.getDirName(buf);
    EXPECT_STREQ(buf, "/IN");
    other.close();
}

// add saves first when the heap's free memory is below the file's size plus 2 MiB.
TEST_F(Save, AddSavesFirstWhenTheHeapRunsShort) {
    const unsigned fileSize = 64 * 1024, margin = 256 * 1024;
    WriteFile("f.bin", std::string(fileSize, 'f'));
    struct Case {
        bool shortOfMemory;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        L().newEntry(Block("pending"), 7, c.shortOfMemory ? "P2" : "P1");
        // Take what is needed to leave the wanted amount of free memory.
        unsigned want = fileSize + 0x200000 + (c.shortOfMemory ? -margin : margin);
        ASSERT_GT(ZORMEMTmp::Memfree(), want + margin);
        std::vector<void*> hold;
        while (ZORMEMTmp::Memfree() > want + 4096) {
            unsigned take = std::min(ZORMEMTmp::GetLargestBlock(), ZORMEMTmp::Memfree() - want);
            if (take < 64) break;
            hold.push_back(ZORMEMTmp::Malloc(take - 32));
        }
        unsigned left = ZORMEMTmp::Memfree();
        EXPECT_LT(left, want + margin / 2);
        EXPECT_GT(left, want - margin / 2);
        L().add("f.bin", c.shortOfMemory ? "F2" : "F1", 0);
        for (void* p : hold)
            ZORMEMTmp::Free(p);
        HClass<ZORFile> f = L().openBin(c.shortOfMemory ? "P2" : "P1");
        // Saved only when memory ran short: then the pending entry has its place.
        EXPECT_EQ(f.isValid(), c.shortOfMemory);
        f.destroy();
        L().save();
    }
}

TEST_F(Save, TheImageIsReplacedWholeWithItsPermissions) {
    Fill();
    ASSERT_EQ(::chmod("img.ufs", 0640), 0);
    ASSERT_EQ(::symlink("img.ufs", "link.ufs"), 0);
    ZORUFSLib::Lib.destroy();
    ZORUFSLib::Lib = HClass<ZORUFSLib>(new ZORUFSLib);
    ASSERT_TRUE(L().open("link.ufs"));
    L().newEntry(Block("through the link"), 16, "L");
    L().save();
    struct stat st;
    ASSERT_EQ(::lstat("link.ufs", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // the link still points at the image
    ASSERT_EQ(::stat("img.ufs", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the image and the link is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"img.ufs", "link.ufs"}));
    HClass<ZORFile> f = L().openBin("L");
    ASSERT_TRUE(f.isValid());
    f.destroy();
}

TEST_F(Save, AnUnchangedImageIsWrittenBackByteForByte) {
    Fill();
    const std::string before = ReadFile("img.ufs");
    L().save();
    const std::string after = ReadFile("img.ufs");
    ASSERT_EQ(after.size(), before.size());
    // Only the bytes after the NUL in the name of a parent-link record may differ.
    std::vector<Record> root = Table(after, 4, Get32(after, 0));
    std::vector<Record> sub = Table(after, root[1].position, root[1].size);
    std::string a = after, b = before;
    for (size_t i = 0; i < sub.size(); ++i) {
        if (sub[i].type != 2) continue;
        for (size_t k = 11; k < 22; ++k)
            a[root[1].position + 24 * i + k] = b[root[1].position + 24 * i + k];
    }
    EXPECT_EQ(a, b);
}

// A disk file added by path stays on disk until the save copies it into the image; its
// data can be read before that, and a file that changed meanwhile stops the save.
TEST_F(Save, AFileAddedFromDiskIsCopiedAtTheSave) {
    Fill();
    WriteFile("disk.bin", "from the disk");
    ASSERT_TRUE(L().addFromDisk("disk.bin", "DISK"));
    EXPECT_EQ(L().getSize("DISK"), 13u);
    EXPECT_EQ(L().addFromDisk("missing.bin", "M"), 0);
    EXPECT_EQ(L().addFromDisk(".", "DOT"), 0);
    HAny<void> data = L().getData("DISK");
    ASSERT_TRUE(data.isValid());
    EXPECT_EQ(std::string(static_cast<const char*>(data.getPtr()), 13), "from the disk");
    L().unload(data);
    L().save();
    HClass<ZORFile> f = L().openBin("DISK");
    ASSERT_TRUE(f.isValid());
    std::string got(13, '\0');
    EXPECT_EQ(f->read(got.data(), 1, 13), 13);
    EXPECT_EQ(got, "from the disk");
    f.destroy();

    ASSERT_TRUE(L().addFromDisk("disk.bin", "AGAIN"));
    WriteFile("disk.bin", "now longer than it was");
    const std::string before = ReadFile("img.ufs");
    EXPECT_EXIT(
        {
            zor_platform::SetFatalStopWait(0);
            dup2(2, 1);
            L().save();
        },
        ::testing::ExitedWithCode(1), "changed since it was added");
    EXPECT_EQ(ReadFile("img.ufs"), before);
    EXPECT_EQ(L().getSize("AGAIN"), 13u); // the tree is still as it was
}

// Folders nested deeper than the reader accepts are refused before anything is written.
TEST_F(Save, NestingTheReaderRefusesIsNotWritten) {
    Fill();
    const std::string before = ReadFile("img.ufs");
    for (int i = 0; i < 257; ++i) {
        L().mkdir("d");
        L().cd("d");
    }
    EXPECT_EXIT(
        {
            zor_platform::SetFatalStopWait(0);
            dup2(2, 1);
            L().save();
        },
        ::testing::ExitedWithCode(1), "deeper than 256 levels");
    EXPECT_EQ(ReadFile("img.ufs"), before);
    L().cd("..");
    L().del("d");
    L().save(); // 256 levels read back
    ASSERT_TRUE(L().open("img.ufs"));
    std::string path;
    for (int i = 0; i < 256; ++i)
        path += "/d";
    L().cd(path.c_str());
    char where[1024]; // the caller's buffer holds the 512 characters of the path
    L().getDirName(where);
    EXPECT_EQ(std::string(where), path);
}

// A save that would pass the 4 GiB - 1 bytes the format can address is refused before
// anything is written (a sparse disk file of 4 GiB - 16 bytes next to what is stored).
TEST_F(Save, AnImagePastFourGiBIsNotWritten) {
    Fill();
    std::FILE* f = std::fopen("huge", "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(::ftruncate(::fileno(f), off_t(0xFFFFFFF0ull)), 0);
    std::fclose(f);
    ASSERT_TRUE(L().addFromDisk("huge", "HUGE"));
    const std::string before = ReadFile("img.ufs");
    EXPECT_EXIT(
        {
            zor_platform::SetFatalStopWait(0);
            dup2(2, 1);
            L().save();
        },
        ::testing::ExitedWithCode(1), "an image holds at most 4 GiB - 1");
    EXPECT_EQ(ReadFile("img.ufs"), before);
    std::remove("huge");
}

// Lookups in a big folder (served by the name index) give what the table order gives:
// the exact name first, otherwise the first name equal but for case; renames, deletions
// and replacements are seen at once.
TEST_F(Save, LookupsInBigFoldersFindTheSameFirstMatch) {
    // Names equal but for case come only from an image: insertion would replace them.
    std::vector<ufs_test::Item> items;
    for (int i = 0; i < 150; ++i) {
        std::string n = "N" + std::to_string(i);
        items.push_back(ufs_test::File(n, n));
    }
    items.push_back(ufs_test::File("Case", "a"));
    items.push_back(ufs_test::File("CASE", "bb"));
    items.push_back(ufs_test::File("case", "ccc"));
    WriteFile("big.ufs", ufs_test::ImageBuilder().build(items));
    ASSERT_TRUE(L().open("big.ufs"));
    EXPECT_EQ(L().getSize("CASE"), 2u);
    EXPECT_EQ(L().getSize("case"), 3u);
    EXPECT_EQ(L().getSize("cAsE"), 1u);
    EXPECT_EQ(L().getSize("n149"), 4u);
    EXPECT_EQ(L().getSize("N150"), 0u);
    L().del("Case");
    EXPECT_EQ(L().getSize("cAsE"), 2u);
    // A rename through the entry itself.
    ZORUFSDir* root = L().current.getPtr();
    ZORUFSEntry* e = root->child(0).getPtr();
    ASSERT_STREQ(e->name, "N0");
    e->setName("RENAMED");
    EXPECT_EQ(L().getSize("renamed"), 2u);
    EXPECT_EQ(L().getSize("N0"), 0u);
    // Replacing keeps the index and the count.
    L().newEntry(Block("dddd"), 4, "N7");
    EXPECT_EQ(L().getSize("N7"), 4u);
    EXPECT_EQ(L().getDirEntries(), 152);
    L().save();
    EXPECT_EQ(L().getSize("CASE"), 2u);
    EXPECT_EQ(L().getSize("n7"), 4u);
}

// Entries stored past 2 GiB (a sparse image) read back through both file kinds and as
// data blocks: positions are the format's unsigned 32-bit values, file positions 64-bit.
TEST(BigImage, EntriesPastTwoGiBReadBack) {
    TempDir dir(true);
    const std::string data = "bytes stored far out in the image";
    const uint32_t position = 0x80000010u;
    std::string head =
        ufs_test::U32(24) + ufs_test::Record(uint32_t(data.size()), position, "FAR", 0);
    {
        std::FILE* f = std::fopen("far.ufs", "wb");
        ASSERT_TRUE(f);
        std::fwrite(head.data(), 1, head.size(), f);
        ASSERT_EQ(::fseeko(f, off_t(position), SEEK_SET), 0);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    ZORUFSLib::Lib = HClass<ZORUFSLib>(new ZORUFSLib);
    ZORUFSLib& lib = *ZORUFSLib::Lib.getPtr();
    ASSERT_TRUE(lib.open("far.ufs"));
    for (signed char memory : {0, 1}) {
        HClass<ZORFile> f = lib.openBin("FAR", nullptr, memory);
        ASSERT_TRUE(f.isValid());
        EXPECT_EQ(f->start, memory ? 0 : int64_t(position));
        std::string got(data.size(), '\0');
        EXPECT_EQ(f->read(got.data(), 1, int(got.size())), int(got.size()));
        EXPECT_EQ(got, data) << int(memory);
        f.destroy();
    }
    HAny<void> block = lib.getData("FAR");
    ASSERT_TRUE(block.isValid());
    EXPECT_EQ(std::string(static_cast<const char*>(block.getPtr()), data.size()), data);
    lib.unload(block);
    ZORUFSLib::Lib.destroy();
}

} // namespace
