// The library object: lookups and paths, the current directory, the dir argument, use
// counts of data blocks, copies, queries, file objects over entries, mounting, loading a
// region, open and close, the consistency check and the progress messages.
#include <sys/stat.h>

#include "../../core/heap_testing.h"
#include "ufs_fixture.h"

namespace {

using namespace ufs_test;

const std::string kB = Payload(100, 7);

std::vector<Item> SampleTree() {
    return {File("A.TXT", "hello"),
            Dir("SUB", {File("B.BIN", kB), Dir("DEEP", {File("C", "xyz")}), File("EMPTY", "")}),
            File("LAST", "tail")};
}

class Library : public UfsTest {
  protected:
    void SetUp() override {
        UfsTest::SetUp();
        OpenImage(BuildImage(SampleTree()));
    }
    std::string Data(const char* name, const char* dir = nullptr) {
        HAny<void> h = lib().getData(name, dir);
        return Bytes(h, lib().getSize(name, dir));
    }
    std::string DirName() {
        char buf[256] = "?";
        lib().getDirName(buf);
        return buf;
    }
    // The entry object at a plain "/"-separated path from the root, found by the test.
    ZORUFSEntry* Entry(const std::string& path) {
        HClass<ZORUFSEntry> at(lib().root);
        size_t from = 0;
        while (from <= path.size()) {
            size_t to = path.find('/', from);
            std::string name =
                path.substr(from, to == std::string::npos ? std::string::npos : to - from);
            HClass<ZORUFSDir> d(at);
            HClass<ZORUFSEntry> found;
            for (int i = 0; i < d->count(); ++i)
                if (name == d->child(i)->name) found = d->child(i);
            if (!found.isValid()) return nullptr;
            at = found;
            if (to == std::string::npos) break;
            from = to + 1;
        }
        return at.getPtr();
    }
};

TEST_F(Library, ExactNameWinsOverOneDifferingInCase) {
    OpenImage(BuildImage({File("Abc", "1"), File("abc", "2"), File("X.DAT", "3")}));
    EXPECT_EQ(Bytes(lib().getData("abc"), 1), "2");
    EXPECT_EQ(Bytes(lib().getData("Abc"), 1), "1");
    EXPECT_EQ(Bytes(lib().getData("ABC"), 1), "1"); // first match ignoring case, in table order
    EXPECT_EQ(Bytes(lib().getData("x.dat"), 1), "3");
    EXPECT_FALSE(lib().getData("abcd").isValid());
}

// Tools find children through the directory with the same rule.
TEST_F(Library, DirectoryFindUsesTheSameRule) {
    OpenImage(BuildImage({File("Abc", "1"), File("abc", "2"), File("X.DAT", "3")}));
    const ZORUFSDir* root = lib().root.getPtr();
    ASSERT_NE(root, nullptr);
    const struct {
        const char* name;
        int index;
    } cases[] = {{"abc", 1},   {"Abc", 0}, {"ABC", 0},  {"x.dat", 2},
                 {"abcd", -1}, {"", -1},   {"a/b", -1}, {"ABCDEFGHIJKLMNOPQ", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.index, root->find(c.name)) << c.name;
    EXPECT_EQ(-1, root->find(nullptr));
}

TEST_F(Library, EntryPaths) {
    struct Case {
        const char* path;
        const char* data; // null: not a file entry
    } cases[] = {
        {"A.TXT", "hello"},
        {"SUB/DEEP/C", "xyz"},
        {"SUB\\DEEP\\C", "xyz"},
        {"/SUB/DEEP/C", "xyz"},
        {"\\SUB/DEEP\\C", "xyz"},
        {"sub/deep/c", "xyz"},
        {"SUB//DEEP/C", "xyz"},
        {"SUB/../A.TXT", "hello"},
        {"SUB/DEEP/../../LAST", "tail"},
        {"A.TXT/ignored", "hello"},
        {"SUB/NOPE", nullptr},
        {"SUB", nullptr},
        {"SUB/..", nullptr},
        {"", nullptr},
        {"/", nullptr},
    };
    for (const Case& c : cases) {
        HAny<void> h = lib().getData(c.path);
        if (c.data)
            EXPECT_EQ(Bytes(h, std::strlen(c.data)), c.data) << c.path;
        else
            EXPECT_FALSE(h.isValid()) << c.path;
    }
}

TEST_F(Library, CurrentDirectory) {
    EXPECT_EQ(DirName(), "/");
    lib().cd("..");
    EXPECT_EQ(lib().current, lib().root); // the root has no parent
    lib().cd("SUB\\DEEP");
    EXPECT_EQ(DirName(), "/SUB/DEEP");
    EXPECT_EQ(Data("C"), "xyz");
    EXPECT_EQ(Data("/A.TXT"), "hello"); // absolute paths start at the root
    lib().cd("..");
    EXPECT_EQ(DirName(), "/SUB");
    lib().cd("NOPE");
    EXPECT_EQ(DirName(), "/SUB");
    lib().cd("B.BIN"); // a file is no directory
    EXPECT_EQ(DirName(), "/SUB");
    lib().cd("/");
    EXPECT_EQ(lib().current, lib().root);
}

TEST_F(Library, DirArgumentHoldsForOneOperation) {
    EXPECT_EQ(Data("C", "SUB/DEEP"), "xyz");
    EXPECT_EQ(lib().current, lib().root);
    EXPECT_EQ(Data("A.TXT", "NOPE"), "hello"); // names no directory: works in current
    EXPECT_EQ(Data("A.TXT", "LAST"), "hello");
    EXPECT_EQ(lib().getSize("B.BIN", "/SUB"), 100u);
    EXPECT_EQ(lib().getDirEntries("SUB"), 2); // B.BIN and EMPTY; not DEEP, not ".."
    EXPECT_EQ(lib().getDirEntries(), 2);
    EXPECT_EQ(lib().getDirEntries("SUB/DEEP"), 1);
}

TEST_F(Library, UseCountOfSharedDataBlocks) {
    HAny<void> first = lib().getData("SUB/B.BIN");
    HAny<void> second = lib().getData("SUB/B.BIN");
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first, second);
    EXPECT_EQ(lib().getAccess("SUB/B.BIN"), 2);
    EXPECT_EQ(lib().getAccess(first, "SUB"), 2);
    EXPECT_EQ(lib().getAccess(first), 0); // by handle only among the current's children
    lib().unload(first);
    EXPECT_EQ(Bytes(first, 100), kB); // still there
    EXPECT_EQ(lib().getAccess("SUB/B.BIN"), 1);
    lib().unload(second);
    EXPECT_EQ(lib().getAccess("SUB/B.BIN"), 0);
    EXPECT_FALSE(Entry("SUB/B.BIN")->isLoaded());

    // By name, among the direct children of the dir argument.
    lib().getData("C", "SUB/DEEP");
    lib().unloadName("C", "SUB"); // not a child of SUB
    EXPECT_EQ(lib().getAccess("SUB/DEEP/C"), 1);
    lib().unloadName("C", "SUB/DEEP");
    EXPECT_EQ(lib().getAccess("SUB/DEEP/C"), 0);
    EXPECT_FALSE(Entry("SUB/DEEP/C")->isLoaded());

    // The count is one byte: unloading what nobody uses wraps it and frees nothing.
    HAny<void> a = lib().getData("A.TXT");
    lib().unload(a);
    lib().unloadName("A.TXT");
    EXPECT_EQ(lib().getAccess("A.TXT"), 255);
}

TEST_F(Library, CopiesBelongToTheCaller) {
    // Not loaded: the block read for the copy is handed over; the entry stays unloaded.
    HAny<void> copy = lib().copyData("SUB/B.BIN");
    EXPECT_EQ(Bytes(copy, 100), kB);
    EXPECT_FALSE(Entry("SUB/B.BIN")->isLoaded());
    EXPECT_EQ(lib().getAccess("SUB/B.BIN"), 0);
    copy.release();

    // Loaded: a new block with the same bytes; the entry's own block and count stay.
    HAny<void> shared = lib().getData("SUB/B.BIN");
    HAny<void> second = lib().copyData("SUB/B.BIN");
    EXPECT_NE(second, shared);
    EXPECT_EQ(Bytes(second, 100), kB);
    EXPECT_EQ(lib().getAccess("SUB/B.BIN"), 1);
    second.release();
    EXPECT_FALSE(lib().copyData("SUB").isValid());
}

TEST_F(Library, Queries) {
    HAny<void> h = lib().getData("A.TXT");
    EXPECT_STREQ(lib().getName(h), "A.TXT");
    EXPECT_STREQ(lib().getName("sub/b.bin"), "B.BIN");
    EXPECT_EQ(lib().getSize(h), 5u);
    EXPECT_EQ(lib().setSize(h, 3), 5u);
    EXPECT_EQ(lib().getSize("A.TXT"), 3u);
    EXPECT_EQ(lib().setSize("A.TXT", 5), 3u);
    EXPECT_EQ(lib().getSize("SUB"), 0u); // a directory is not a file entry
    EXPECT_EQ(lib().getName("NOPE"), nullptr);
    EXPECT_EQ(lib().getSize(HAny<void>()), 0u); // the null handle designates nothing
    EXPECT_EQ(lib().getName(HAny<void>()), nullptr);
}

TEST_F(Library, FileObjectsOverEntries) {
    // A disk file on the image's stream starts at the entry.
    HClass<ZORFile> disk = lib().openBin("SUB/B.BIN");
    ASSERT_TRUE(disk.isValid());
    EXPECT_EQ(dynamic_cast<ZORMemFile*>(disk.getPtr()), nullptr);
    EXPECT_EQ(unsigned(disk->start), Entry("SUB/B.BIN")->position);
    HClass<ZORFile> other = lib().openBin("A.TXT");
    // Two objects on one stream read alternately each from its own place.
    EXPECT_EQ(ReadAll(disk, 10), kB.substr(0, 10));
    EXPECT_EQ(ReadAll(other, 5), "hello");
    EXPECT_EQ(ReadAll(disk, 10), kB.substr(10, 10));
    disk.destroy();
    other.destroy();

    // A memory file holds the entry alone, from position 0.
    HClass<ZORFile> mem = lib().openBin("C", "SUB/DEEP", 1);
    ZORMemFile* mf = dynamic_cast<ZORMemFile*>(mem.getPtr());
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(mf->pos, 0);
    EXPECT_EQ(mf->length(), 3);
    EXPECT_EQ(ReadAll(mem, 3), "xyz");
    EXPECT_TRUE(mf->eof());
    mem.destroy();

    // By index among the file entries of the directory.
    HClass<ZORFile> second = lib().openBin(1, nullptr, 1);
    EXPECT_EQ(ReadAll(second, 4), "tail");
    second.destroy();
    HClass<ZORFile> inSub = lib().openBin(0, "SUB", 0);
    EXPECT_EQ(ReadAll(inSub, 3), kB.substr(0, 3));
    inSub.destroy();
    EXPECT_FALSE(lib().openBin(2).isValid());
    EXPECT_FALSE(lib().openBin("SUB").isValid());
    EXPECT_FALSE(lib().openBin("SUB/EMPTY").isValid()); // stored without a position
    EXPECT_FALSE(lib().openBin("NOPE").isValid());
}

TEST_F(Library, LoadAllInLoadsEntriesTouchingTheRegion) {
    ZORUFSEntry* a = Entry("A.TXT");
    ZORUFSEntry* b = Entry("SUB/B.BIN");
    ZORUFSEntry* last = Entry("LAST");
    lib().loadAllIn(b->position + b->size - 1, 1); // B's last byte
    EXPECT_TRUE(b->isLoaded());
    EXPECT_FALSE(a->isLoaded());
    EXPECT_FALSE(last->isLoaded());
    lib().loadAllIn(0, a->position + 1); // A's first byte
    EXPECT_TRUE(a->isLoaded());
    EXPECT_FALSE(last->isLoaded());
    lib().loadAllIn(last->position, 0xFFFFFFFFu); // to the end of the address range
    EXPECT_TRUE(last->isLoaded());
    EXPECT_EQ(Data("LAST"), "tail");
}

TEST_F(Library, MountedImageReadsThroughItsOwnStream) {
    zor_test::WriteFile(path("extra.img"),
                        BuildImage({File("A.TXT", "mounted"), Dir("IN", {File("F", "deep")})}));
    lib().cd("SUB");
    lib().addFix("extra.img", "MNT");
    EXPECT_EQ(DirName(), "/SUB"); // current stays where it was
    lib().cd("/");
    // Paths into the mount from another image's directory read the mounted data.
    EXPECT_EQ(Data("SUB/MNT/A.TXT"), "mounted");
    EXPECT_EQ(Data("/SUB/MNT/IN/F"), "deep");
    EXPECT_EQ(Data("A.TXT"), "hello");
    HClass<ZORFile> f = lib().openBin("SUB/MNT/IN/F");
    EXPECT_EQ(ReadAll(f, 4), "deep");
    f.destroy();
    lib().cd("SUB/MNT/IN");
    EXPECT_EQ(DirName(), "/SUB/MNT/IN");
    lib().cd("../..");
    EXPECT_EQ(DirName(), "/SUB");

    // Mounting under the same name replaces the mount; a missing image mounts nothing.
    lib().addFix("extra.img", "MNT");
    EXPECT_EQ(lib().getDirEntries("SUB"), 2);
    zor_test::StdoutCapture out;
    lib().addFix("missing.img", "GONE");
    EXPECT_EQ(out.text(), "\n\nERROR: Can not open the library image: 'missing.img'.\n\n");
    lib().cd("GONE");
    EXPECT_EQ(DirName(), "/SUB");
}

TEST_F(Library, LongNamesAreShortenedToThirteenCharacters) {
    zor_test::WriteFile(path("extra.img"), BuildImage({File("F", "x")}));
    lib().addFix("extra.img", "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Data("ABCDEFGHIJKLM/F"), "x");
    EXPECT_FALSE(lib().getData("ABCDEFGHIJKLMNOPQRST/F").isValid());
}

TEST_F(Library, OpenAndClose) {
    // Over an open library: the old tree goes, the new root is current.
    OpenImage(BuildImage({File("ONLY", "1")}), "second.img");
    EXPECT_STREQ(lib().root->name, "SECOND");
    EXPECT_EQ(Data("ONLY"), "1");
    EXPECT_FALSE(lib().getData("A.TXT").isValid());

    lib().close();
    EXPECT_FALSE(lib().root.isValid());
    EXPECT_FALSE(lib().current.isValid());
    EXPECT_FALSE(lib().getData("ONLY").isValid());
    EXPECT_EQ(lib().getDirEntries(), 0);
    lib().cd("/");

    // An image that cannot be opened or created leaves an empty root, which is current.
    zor_test::StdoutCapture out;
    EXPECT_EQ(lib().open("no/such/folder/x.img"), 0);
    EXPECT_EQ(out.text(),
              "\n\nERROR: Can not create or open the library image: 'no/such/folder/x.img'.\n\n");
    ASSERT_TRUE(lib().root.isValid());
    EXPECT_EQ(lib().root->count(), 0);
    EXPECT_EQ(lib().current, lib().root);
    EXPECT_FALSE(lib().openBin("X").isValid());
    EXPECT_STREQ(lib().imageName, "no/such/folder/x.img");
}

TEST_F(Library, ProgressMessagesWhenVerbose) {
    lib().verbose = 1;
    StderrCapture err;
    lib().cd("SUB");
    lib().getData("C", "DEEP"); // only openBin announces its dir argument
    lib().openBin("C", "DEEP").destroy();
    lib().close();
    lib().open("test.img");
    EXPECT_EQ(err.text(), "Changing directory to: 'SUB'.\n"
                          "Changing directory to: 'DEEP'.\n"
                          "Closing library: 'TEST'.\n"
                          "Opening library: 'test.img'.\n");
    lib().verbose = 0;
}

TEST_F(Library, CheckPassesASoundTree) {
    lib().getData("SUB/B.BIN");
    lib().check(); // would stop the program on a fault
    SUCCEED();
}

using LibraryDeathTest = Library;

TEST_F(LibraryDeathTest, CheckStopsOnADataBlockSmallerThanItsEntry) {
    lib().getData("SUB/B.BIN");
    lib().setSize("SUB/B.BIN", 100000);
    EXPECT_EXIT(
        {
            zor_platform::SetClock(FastClock);
            lib().check();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// With a small heap an entry larger than its largest free block comes as a disk file
// even when a memory file is asked for.
class SmallHeap : public UfsTest {
  protected:
    void SetUp() override {
        zor_testing::ReinstallHeap(2u << 20);
        UfsTest::SetUp();
    }
};

TEST_F(SmallHeap, OpenBinFallsBackToADiskFile) {
    const std::string big = Payload(3u << 20, 5);
    OpenImage(BuildImage({File("BIG", big), File("SMALL", "small")}));
    ASSERT_LT(ZORMEMTmp::GetLargestBlock(), big.size());
    HClass<ZORFile> f = lib().openBin("BIG", nullptr, 1);
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(dynamic_cast<ZORMemFile*>(f.getPtr()), nullptr);
    std::string head(4096, '\0');
    EXPECT_EQ(f->read(&head[0], 1, 4096), 4096);
    EXPECT_EQ(head, big.substr(0, 4096));
    f.destroy();
    HClass<ZORFile> small = lib().openBin("SMALL", nullptr, 1);
    EXPECT_NE(dynamic_cast<ZORMemFile*>(small.getPtr()), nullptr);
    small.destroy();
}

} // namespace
