// Start-up from tyr.ini: the main image, the UFSAdd<n> sequence and its sections (source,
// name, path), environment references, and the failures.
#include <cstdlib>

#include "ufs_fixture.h"

namespace {

using namespace ufs_test;

// Runs ZORUFSLib::Init() against ini text and images written to a temporary folder, then reads
// entries back through the library to see what was mounted and where. The input has to be on disk
// before Init() runs. Its result is -1 when the mount sequence ran to its end and 0 when it
// stopped early. The library is the global ZORUFSLib::Lib, so TearDown closes it and clears the
// handle between tests.
class Init : public ::testing::Test {
  protected:
    Init() : dir_(true) {}
    void TearDown() override {
        // Lib can be unset here, for example when Init() stopped for want of a main image, so
        // close() needs this guard.
        if (ZORUFSLib::Lib.isValid()) {
            ZORUFSLib::Lib->close();
            ZORUFSLib::Lib.destroy();
        }
        ZORUFSLib::Lib = HClass<ZORUFSLib>();
    }
    void Ini(const std::string& text) { zor_test::WriteFile(dir_.file("tyr.ini"), text); }
    void Image(const std::string& name, const std::vector<Item>& tree) {
        zor_test::WriteFile(dir_.file(name), BuildImage(tree));
    }
    ZORUFSLib& lib() { return *ZORUFSLib::Lib.getPtr(); }
    std::string Data(const char* path) {
        HAny<void> h = lib().getData(path);
        return Bytes(h, lib().getSize(path));
    }
    static std::string Bytes(HAny<void> h, size_t n) {
        const char* p = static_cast<const char*>(h.getPtr());
        // A null handle becomes an empty string, so a missing entry shows up as a failed
        // comparison instead of a null read.
        return p ? std::string(p, n) : std::string();
    }
    std::string DirName() {
        char buf[256] = "";
        lib().getDirName(buf);
        return buf;
    }
    zor_test::TempDir dir_;
};

TEST_F(Init, MountsUntilTheFirstMissingKey) {
    Image("main.img", {File("M", "main"), Dir("SUB", {})});
    Image("one.img", {File("F", "one")});
    Image("three.img", {File("F", "three")});
    // UFSAdd2 is left out: the sequence stops there, so UFSAdd3 is not mounted although its
    // section and image exist.
    Ini("[System]\nUFSMain=main.img\nUFSAdd1=First\nUFSAdd3=Third\n"
        "[First]\nsource=one.img\nname=ONE\n"
        "[Third]\nsource=three.img\nname=THREE\n");
    ASSERT_EQ(ZORUFSLib::Init(), -1);
    ASSERT_TRUE(ZORUFSLib::Lib.isValid());
    EXPECT_EQ(Data("M"), "main");
    EXPECT_EQ(Data("/ONE/F"), "one");
    EXPECT_FALSE(lib().getData("/THREE/F").isValid());
    EXPECT_EQ(lib().current, lib().root);
}

TEST_F(Init, SectionNamePathAndSlashes) {
    Image("main.img", {Dir("SUB", {Dir("IN", {})})});
    Image("pack.img", {File("P", "pack")});
    Image("two.img", {File("T", "two")});
    // No name: the section's own; a path without a leading slash is taken from the root,
    // one with a backslash as it is.
    Ini("[System]\nUFSMain=main.img\nUFSAdd1=Pack\nUFSAdd2=Two\n"
        "[Pack]\nsource=pack.img\npath=SUB\n"
        "[Two]\nsource=two.img\nname=TWO\npath=\\SUB\\IN\n");
    ASSERT_EQ(ZORUFSLib::Init(), -1);
    EXPECT_EQ(Data("/SUB/Pack/P"), "pack");
    EXPECT_EQ(Data("/SUB/IN/TWO/T"), "two");
    EXPECT_EQ(DirName(), "/SUB/IN"); // the directory of the last mount
}

TEST_F(Init, PathNamingNoDirectoryMountsWhereTheLastRoundLeftOff) {
    Image("main.img", {Dir("SUB", {})});
    Image("a.img", {File("A", "a")});
    Image("b.img", {File("B", "b")});
    Ini("[System]\nUFSMain=main.img\nUFSAdd1=A\nUFSAdd2=B\n"
        "[A]\nsource=a.img\npath=/SUB\n"
        "[B]\nsource=b.img\npath=/NOWHERE\n");
    ASSERT_EQ(ZORUFSLib::Init(), -1);
    // Section A moved the current directory to /SUB and /NOWHERE does not change it, so image B,
    // named after its section, lands at /SUB/B with its file B inside.
    EXPECT_EQ(Data("/SUB/B/B"), "b");
}

TEST_F(Init, EnvironmentReferencesInPaths) {
    Image("main.img", {File("M", "main")});
    Image("add.img", {File("X", "added")});
    setenv("ZORUFS_TEST_DIR", dir_.path().c_str(), 1);
    unsetenv("ZORUFS_TEST_UNSET");
    // The variable is set in upper case and referenced in lower case, so the lookup must ignore
    // case. The unset one expands to nothing, which leaves source as plain add.img.
    Ini("[System]\nUFSMain=%zorufs_test_dir%\\main.img\nUFSAdd1=Add\n"
        "[Add]\nsource=%ZORUFS_TEST_UNSET%add.img\nname=ADD\n");
    zor_test::StdoutCapture out;
    ASSERT_EQ(ZORUFSLib::Init(), -1);
    EXPECT_EQ(out.text(), "Warning: Environment variable 'ZORUFS_TEST_UNSET' not found\n");
    // imageName keeps the backslash from the ini text, while the read of M below shows that the
    // image was still found.
    EXPECT_EQ(std::string(lib().imageName), dir_.path() + "\\main.img");
    EXPECT_EQ(Data("M"), "main");
    EXPECT_EQ(Data("ADD/X"), "added");
    unsetenv("ZORUFS_TEST_DIR");
}

TEST_F(Init, MissingMainImageIsCreatedEmpty) {
    Ini("[System]\nUFSMain=fresh.img\n");
    ASSERT_EQ(ZORUFSLib::Init(), -1);
    EXPECT_EQ(lib().root->count(), 0);
    EXPECT_EQ(zor_test::ReadFile(dir_.file("fresh.img")), "");
}

TEST_F(Init, Failures) {
    // No main image configured: no library.
    Ini("[System]\nUFSAdd1=A\n");
    EXPECT_EQ(ZORUFSLib::Init(), 0);
    EXPECT_FALSE(ZORUFSLib::Lib.isValid());

    // A section without a source ends Init; what was mounted before stays.
    Image("main.img", {});
    Image("a.img", {File("A", "a")});
    Ini("[System]\nUFSMain=main.img\nUFSAdd1=A\nUFSAdd2=Empty\nUFSAdd3=A\n"
        "[A]\nsource=a.img\n[Empty]\nname=E\n");
    // The result is 0 although Lib stays valid, so the return value alone does not tell whether a
    // library exists.
    EXPECT_EQ(ZORUFSLib::Init(), 0);
    EXPECT_EQ(Data("/A/A"), "a");
    EXPECT_EQ(lib().getDirEntries("/A"), 1);
    // Init() runs again below in the same test, so the first library is closed here; TearDown
    // handles only the last one.
    ZORUFSLib::Lib->close();
    ZORUFSLib::Lib.destroy();

    // A mounted image that cannot be opened is reported; the next section is mounted.
    Ini("[System]\nUFSMain=main.img\nUFSAdd1=Gone\nUFSAdd2=A\n"
        "[Gone]\nsource=gone.img\n[A]\nsource=a.img\n");
    zor_test::StdoutCapture out;
    EXPECT_EQ(ZORUFSLib::Init(), -1);
    EXPECT_EQ(out.text(), "\n\nERROR: Can not open the library image: 'gone.img'.\n\n");
    EXPECT_EQ(Data("/A/A"), "a");
}

} // namespace
