// The image format: reading an image into the tree, parent links, loading data and the
// swappable extensions, writing the tree back (in place, moved, shrunk), and damaged
// images (reported, and read safely when the report returns).
#include <csignal>

#include "ufs_fixture.h"

namespace {

using namespace ufs_test;

const std::string kPayload = Payload(100, 7);

std::vector<Item> SampleTree() {
    return {
        File("A.TXT", "hello"),
        Dir("SUB", {File("B.BIN", kPayload), Dir("DEEP", {File("C", "xyz")}), File("EMPTY", "")}),
        File("LAST", "tail")};
}

using Format = UfsTest;

TEST_F(Format, MissingImageIsCreatedEmptyAndSavesAsFourZeroBytes) {
    ASSERT_EQ(lib().open("new.img"), -1);
    EXPECT_EQ(lib().root->size, 0u);
    EXPECT_EQ(lib().root->count(), 0);
    EXPECT_EQ(lib().current, lib().root);
    EXPECT_STREQ(lib().root->name, "NEW");
    lib().save();
    EXPECT_EQ(Read("new.img"), std::string(4, '\0'));

    // A file of zero bytes is an empty library too, not an error.
    OpenImage("", "zero.img");
    EXPECT_EQ(lib().root->count(), 0);
}

TEST_F(Format, TreeIsReadWithRecordsAsStoredAndDataOnDemand) {
    const std::string image = BuildImage(SampleTree());
    OpenImage(image);
    HClass<ZORUFSDir> root = lib().root;
    ASSERT_EQ(root->count(), 3);
    EXPECT_EQ(root->position, 4u);

    ZORUFSEntry* a = Child(root, 0);
    EXPECT_STREQ(a->name, "A.TXT");
    EXPECT_EQ(a->type, ZORUFSEntry::File);
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->position, 4u + 3 * 24);
    EXPECT_EQ(a->access, 0);
    EXPECT_FALSE(a->isLoaded());

    ZORUFSDir* sub = SubDir(root, 1);
    ASSERT_EQ(sub->type, ZORUFSEntry::Directory);
    EXPECT_EQ(sub->access, 1);
    EXPECT_EQ(sub->stream, root->stream);
    ASSERT_EQ(sub->count(), 4); // "..", B.BIN, DEEP, EMPTY
    ZORUFSEntry* link = sub->child(0).getPtr();
    EXPECT_STREQ(link->name, "..");
    EXPECT_EQ(link->type, ZORUFSEntry::ParentLink);
    EXPECT_EQ(link->size, 4u);
    EXPECT_EQ(link->data, root.h);

    EXPECT_EQ(Bytes(lib().getData("SUB/DEEP/C"), 3), "xyz");
    EXPECT_EQ(Bytes(lib().getData("SUB\\B.BIN"), 100), kPayload);
    EXPECT_TRUE(sub->child(1)->isLoaded());
    EXPECT_FALSE(Child(root, 0)->isLoaded());

    // A zero-length entry stored without a position loads nothing and reports nothing.
    ZORUFSEntry* empty = sub->child(3).getPtr();
    EXPECT_EQ(empty->position, ZORUFSEntry::NotSet);
    EXPECT_FALSE(lib().getData("/SUB/EMPTY").isValid());
}

TEST_F(Format, ParentLinkIsAppendedWhenMissingAndReplacedInPlace) {
    // SUB1 has no ".." record; SUB2 has one between its two files.
    Item sub2 =
        Dir("SUB2", {File("X", "1"), Item{Item::Link, "..", "", {}}, File("Y", "2")}, false);
    OpenImage(BuildImage({Dir("SUB1", {File("F", "f")}, false), sub2}));
    ZORUFSDir* s1 = SubDir(lib().root, 0);
    ASSERT_EQ(s1->count(), 2);
    EXPECT_EQ(s1->size, 48u);
    EXPECT_STREQ(s1->child(0)->name, "F");
    EXPECT_EQ(s1->child(1)->type, ZORUFSEntry::ParentLink);
    EXPECT_EQ(s1->child(1)->data, lib().root.h);

    ZORUFSDir* s2 = SubDir(lib().root, 1);
    ASSERT_EQ(s2->count(), 3);
    EXPECT_STREQ(s2->child(0)->name, "X");
    EXPECT_EQ(s2->child(1)->type, ZORUFSEntry::ParentLink);
    EXPECT_EQ(s2->child(1)->size, 4u);
    EXPECT_EQ(s2->child(1)->data, lib().root.h);
    EXPECT_STREQ(s2->child(2)->name, "Y");
}

TEST_F(Format, UnchangedImageSavesBackIdenticalApartFromLinkNamePadding) {
    // Names padded with 'Z' after their NUL; the writer keeps those bytes for files and
    // directories and writes its own ".." records.
    std::vector<Item> tree = SampleTree();
    tree.push_back(Dir("MORE", {Dir("X", {}), File("Y.PIC", Payload(3000, 9))}));
    const std::string original = ImageBuilder('Z', 'Z').build(tree);
    const std::string expected = ImageBuilder('Z', '\0').build(tree);
    ASSERT_NE(original, expected);
    OpenImage(original);
    lib().getData("A.TXT"); // a loaded entry is written back from memory, to the same place
    lib().save();
    EXPECT_EQ(Read("test.img"), expected);
    // The reopened tree holds no data and is where it was.
    EXPECT_FALSE(Child(lib().root, 0)->isLoaded());
    EXPECT_EQ(Bytes(lib().getData("/MORE/Y.PIC"), 3000), Payload(3000, 9));
}

TEST_F(Format, SaveMovesContentsIntoDepthFirstOrderWithoutLosingData) {
    // Root: SUB (a table holding ".." and B) then A. Stored out of order: the root table,
    // A's data, SUB's table, B's data. The depth-first layout puts SUB's table where A's
    // data was and B where SUB's table was.
    const std::string a = Payload(30, 1), b = Payload(40, 2);
    std::string image = U32(48);
    image += Record(48, 82, "SUB", 1) + Record(30, 52, "A", 0);
    image += a;                                               // 52..81
    image += Record(0, 0, "..", 2) + Record(40, 130, "B", 0); // 82..129
    image += b;                                               // 130..169
    OpenImage(image);
    lib().save();
    const std::string expected = BuildImage({Dir("SUB", {File("B", b)}), File("A", a)});
    EXPECT_EQ(Read("test.img"), expected);
    EXPECT_EQ(Bytes(lib().getData("A"), 30), a);
    EXPECT_EQ(Bytes(lib().getData("SUB/B"), 40), b);
}

TEST_F(Format, ShrunkenImageIsTruncated) {
    const std::string a = Payload(50, 3), b = Payload(20, 4);
    OpenImage(BuildImage({File("A", a), File("B", b)}));
    EXPECT_EQ(lib().setSize("A", 10), 50u);
    lib().save();
    EXPECT_EQ(Read("test.img"), BuildImage({File("A", a.substr(0, 10)), File("B", b)}));
}

TEST_F(Format, OnlyPicHigAndTopInCapitalsBecomeSwappable) {
    struct Case {
        const char* name;
        bool swappable;
    } cases[] = {{"A.PIC", true}, {"B.HIG", true},    {"C.TOP", true},  {"D.pic", false},
                 {"E", false},    {"F.B.TOP", false}, {"G.PICX", false}};
    std::vector<Item> tree;
    for (const Case& c : cases)
        tree.push_back(File(c.name, "data"));
    OpenImage(BuildImage(tree));
    for (const Case& c : cases) {
        HAny<void> h = lib().getData(c.name);
        ASSERT_TRUE(h.isValid()) << c.name;
        EXPECT_EQ(ZORMem::IsSwapable(h), c.swappable) << c.name;
    }
}

// --- damaged images: the report, which ends the program ---

struct Damaged {
    const char* what;
    std::string image;
    const char* entry;  // read after opening, or null
    const char* report; // code text and message
};

std::vector<Damaged> DamagedImages() {
    return {
        {"record cut short", U32(48) + Record(5, 52, "A", 0) + std::string(10, 'x'), nullptr,
         "ERROR: file read ( end of file reached )\nUFS File is corrupt"},
        {"table beyond the end", U32(0xFFFFFFF0u) + Record(1, 4, "A", 0), nullptr,
         "ERROR: file read ( end of file reached )\nUFS File is corrupt"},
        {"directory inside itself", U32(24) + Record(24, 4, "LOOP", 1), nullptr,
         "ERROR: data is corrupt\nUFS File is corrupt"},
        {"data beyond the end", U32(24) + Record(1000, 28, "A", 0) + "abc", "A",
         "ERROR: file read ( end of file reached )\nUFS File is corrupt"},
        {"data without position", U32(24) + Record(10, 0xFFFFFFFFu, "A", 0), "A",
         "ERROR: wrong initialization\nFile position is incorrect"},
    };
}

using FormatDeathTest = UfsTest;

TEST_F(FormatDeathTest, DamageIsReportedFromEntry) {
    for (const Damaged& d : DamagedImages()) {
        zor_test::WriteFile(path("bad.img"), d.image);
        auto run = [&] {
            FatalToStderr();
            lib().open("bad.img");
            if (d.entry) lib().getData(d.entry);
            std::exit(0);
        };
        const std::string expected = std::string(Literal(d.report)) + ".*File: entry, Line: [0-9]+";
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), expected) << d.what;
    }
}

// --- damaged images when the report returns (a debugger that continues) ---

// The breakpoint of the fatal stop, continued as a debugger would: the run-time resumes.
void ContinueAfterBreakpoint(int) {
    ZORError::GoingDown = false;
}

class ReportReturns : public UfsTest {
  protected:
    void SetUp() override {
        UfsTest::SetUp();
        oldTrap_ = std::signal(SIGTRAP, ContinueAfterBreakpoint);
        ZORSystem::IsNT = true; // the fatal stop becomes a breakpoint
    }
    void TearDown() override {
        ZORSystem::IsNT = false;
        ZORError::GoingDown = false;
        std::signal(SIGTRAP, oldTrap_);
        UfsTest::TearDown();
    }
    void (*oldTrap_)(int) = nullptr;
};

TEST_F(ReportReturns, DamagedImagesAreReadWithinTheirBytes) {
    std::vector<Damaged> images = DamagedImages();
    std::string reports;
    // Runs f with standard output (where reports go) collected in `reports`.
    auto quiet = [&](auto f) {
        zor_test::StdoutCapture out;
        f();
        reports += out.text();
    };

    // Record cut short: the partial record keeps the pieces that could be read (size and
    // position from the ten bytes left), its name stays empty.
    quiet([&] { OpenImage(images[0].image); });
    ASSERT_EQ(lib().root->count(), 2);
    EXPECT_EQ(Child(lib().root, 0)->size, 5u);
    EXPECT_EQ(Child(lib().root, 1)->size, 0x78787878u);
    EXPECT_EQ(Child(lib().root, 1)->position, 0x78787878u);
    EXPECT_STREQ(Child(lib().root, 1)->name, "");

    // A table claiming about 4 GiB keeps the one record the file holds (A's one byte is
    // the first byte of its own record).
    quiet([&] { OpenImage(images[1].image); });
    ASSERT_EQ(lib().root->count(), 1);
    EXPECT_EQ(lib().root->size, 24u);
    EXPECT_EQ(Bytes(lib().getData("A"), 1), "\x01");

    // A directory whose table is its parent's is read empty (apart from its "..").
    quiet([&] { OpenImage(images[2].image); });
    ASSERT_EQ(lib().root->count(), 1);
    ZORUFSDir* loop = SubDir(lib().root, 0);
    ASSERT_EQ(loop->count(), 1);
    EXPECT_EQ(loop->child(0)->type, ZORUFSEntry::ParentLink);

    // Data outside the file, or without a position, is not loaded.
    for (size_t i : {3, 4}) {
        HAny<void> data, copy;
        quiet([&] {
            OpenImage(images[i].image);
            data = lib().getData("A");
            copy = lib().copyData("A");
        });
        EXPECT_FALSE(data.isValid()) << images[i].what;
        EXPECT_FALSE(copy.isValid()) << images[i].what;
    }
    EXPECT_NE(reports.find("ERROR: file read ( end of file reached )\nUFS File is corrupt"),
              std::string::npos);
    EXPECT_NE(reports.find("ERROR: data is corrupt\nUFS File is corrupt"), std::string::npos);
    EXPECT_NE(reports.find("ERROR: wrong initialization\nFile position is incorrect"),
              std::string::npos);
}

TEST_F(ReportReturns, SharedTablesDoNotMultiplyTheTree) {
    // Each level holds two directory records pointing at the same next table: read as a
    // tree it would double per level. Only the first reference is read.
    const int levels = 40;
    std::string image = U32(48);
    for (int i = 0; i < levels; ++i) {
        uint32_t next = uint32_t(4 + 48 * (i + 1));
        uint32_t size = i + 1 < levels ? 48 : 0;
        image += Record(size, next, "A", 1) + Record(size, next, "B", 1);
    }
    std::string reports;
    {
        zor_test::StdoutCapture out;
        OpenImage(image);
        reports = out.text();
    }
    int dirs = 0;
    std::vector<HClass<ZORUFSDir>> todo{lib().root};
    while (!todo.empty()) {
        HClass<ZORUFSDir> d = todo.back();
        todo.pop_back();
        ++dirs;
        for (int i = 0; i < d->count(); ++i)
            if (d->child(i)->type == ZORUFSEntry::Directory) todo.push_back(d->child(i));
    }
    EXPECT_LE(dirs, 2 * levels + 1);
    EXPECT_NE(reports.find("ERROR: data is corrupt\nUFS File is corrupt"), std::string::npos);
}

} // namespace
