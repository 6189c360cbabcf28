// Shared by the graphics test suites: video started on the headless driver in a private
// folder, with an archive image holding the start-up files under /CDDATA/SYSTEM
// (standard.pal, standard.DRK, standard.LHT, standard.fnt) written by the test, and
// access to what the headless driver shows.
//
//   class MyTest : public grafx_test::VideoTest {};   // video is on in every test
//   TEST_F(MyTest, Draws) { ... videoMemory ... Shown(x, y) ... }
//
// VideoEnvironment gives the same folder, files and archive without starting video.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <zor/zor.h>

#include "../../core/heap_testing.h"
#include "headless/headless_driver.h"
#include "image_builder.h"
#include "test_support.h"
#include "zor_platform.h"

namespace grafx_test {

// Palette file bytes (8-bit components): entry i = (i, 255 - i, i * 7 mod 256).
inline std::string PaletteFile() {
    std::string s(768, '\0');
    for (int i = 0; i < 256; ++i) {
        s[i * 3] = char(i);
        s[i * 3 + 1] = char(255 - i);
        s[i * 3 + 2] = char((i * 7) & 255);
    }
    return s;
}
// What the driver receives for PaletteFile() at gamma 1.0.
inline std::vector<uint8_t> PaletteShown() {
    std::string f = PaletteFile();
    std::vector<uint8_t> v(768);
    for (int i = 0; i < 768; ++i)
        v[i] = uint8_t(uint8_t(f[i]) >> 2);
    return v;
}
// Shade tables: dark row c, byte k = (c + k + 1) mod 256; light row c, byte k = (c + 128
// + k) mod 256 (so shade 0 maps c to c + 128).
inline std::string DarkTable() {
    std::string s(16384, '\0');
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 64; ++k)
            s[c * 64 + k] = char((c + k + 1) & 255);
    return s;
}
inline std::string LightTable() {
    std::string s(16384, '\0');
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 64; ++k)
            s[c * 64 + k] = char((c + 128 + k) & 255);
    return s;
}

inline std::string U32(uint32_t v) {
    return ufs_test::U32(v);
}
// One glyph in the engine's own bitmap format.
struct Glyph {
    int width, height;
    std::string pixels; // width * height bytes
};
inline std::string BitmapFile(const Glyph& g, int hotX = 0, int hotY = 0) {
    return U32(uint32_t(g.width)) + U32(uint32_t(g.height)) + U32(uint32_t(hotX)) +
           U32(uint32_t(hotY)) + U32(0) + g.pixels;
}
// A font file: glyph k (from 0) serves the characters whose map entry is k + 1.
inline std::string FontFile(const std::vector<Glyph>& glyphs,
                            const std::vector<std::pair<unsigned char, int>>& map) {
    std::string s = U32(uint32_t(glyphs.size()));
    std::string m(256, '\0');
    for (auto& [c, g] : map)
        m[c] = char(g);
    s += m;
    for (const Glyph& g : glyphs)
        s += BitmapFile(g);
    return s;
}
// The start-up font: 'A' is a 3 x 5 block of 1s, 'B' a 4 x 6 block of 2s.
inline std::string StandardFont() {
    return FontFile({{3, 5, std::string(15, '\1')}, {4, 6, std::string(24, '\2')}},
                    {{'A', 1}, {'B', 2}});
}

// The headless driver's state record: the driver is opened once more (the loader
// shares the module the library linked) and given back in the destructor.
class Headless {
  public:
    Headless() {
        module_ = zor_platform::LoadLibrary("HEADKT7W.DRV");
        auto fn = reinterpret_cast<HeadlessStateFn>(
            zor_platform::GetProcAddress(module_, "headlessState"));
        state_ = fn ? fn() : nullptr;
    }
    ~Headless() { zor_platform::FreeLibrary(module_); }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;
    HeadlessState* operator->() const { return state_; }
    HeadlessState* get() const { return state_; }

  private:
    void* module_ = nullptr;
    HeadlessState* state_ = nullptr;
};

class VideoEnvironment : public ::testing::Test {
  protected:
    VideoEnvironment() : dir_(true), freeAtStart_(FreeBeforeTest()) {
        // The test drivers, then the shipped ones (tests load the core's test twin from
        // another folder, so the engine's own folder is not where the drivers are).
        setenv("ZOR_PLUGIN_PATH", ZOR_TEST_DRIVERS ":" ZOR_BUILD_LIB_DIR, 1);
        unsetenv("ZOR_PNG_FOLDER");
    }

    void SetUp() override {
        WriteIni("");
        WriteImage({});
    }
    void TearDown() override {
        // A failed start leaves what it made before failing (deinit then does nothing):
        // given back here as a game that gives up would.
        if (!ZORVideo::graphOn) {
            ZORFont::unloadAll();
            for (uint8_t** table : {&ZORVideo::shadeDark, &ZORVideo::shadeLight}) {
                void* p = *table;
                if (p) ZORMEMTmp::FreeVolatile(p);
                *table = nullptr;
            }
            void* rows = ZORVideo::lineOff;
            if (rows) ZORMEMTmp::FreeVolatile(rows);
            ZORVideo::lineOff = nullptr;
        }
        ZORVideo::deinit();
        deinitGraphics();
        if (ZORUFSLib::Lib.isValid()) {
            ZORUFSLib::Lib->close();
            ZORUFSLib::Lib.destroy();
        }
        ZORUFSLib::Lib = HClass<ZORUFSLib>();
        // Video shut down gives back every block it took, and the heap is whole.
        std::string why;
        EXPECT_TRUE(zor_testing::CheckHeap(&why)) << why;
        if (checkAllGivenBack_) {
            EXPECT_EQ(ZORMEMTmp::Memfree(), freeAtStart_) << "engine-heap bytes not given back";
        }
    }

    // tyr.ini of the folder ("[System]\n" is put before the text).
    void WriteIni(const std::string& keys) {
        zor_test::WriteFile(dir_.file("tyr.ini"), "[System]\n" + keys);
    }
    // Writes and opens the archive: the four start-up files (each replaceable through
    // `system`, an empty text leaving a file out) and further /CDDATA/SYSTEM entries.
    void WriteImage(const std::vector<std::pair<std::string, std::string>>& system) {
        std::vector<std::pair<std::string, std::string>> files = {{"standard.pal", PaletteFile()},
                                                                  {"standard.DRK", DarkTable()},
                                                                  {"standard.LHT", LightTable()},
                                                                  {"standard.fnt", StandardFont()}};
        for (auto& [name, data] : system) {
            bool replaced = false;
            for (auto& f : files)
                if (f.first == name) f.second = data, replaced = true;
            if (!replaced) files.push_back({name, data});
        }
        std::vector<ufs_test::Item> items;
        for (auto& [name, data] : files)
            if (!data.empty()) items.push_back(ufs_test::File(name, data));
        zor_test::WriteFile(dir_.file("video.img"),
                            ufs_test::BuildImage({ufs_test::Dir(
                                "CDDATA", {ufs_test::Dir("SYSTEM", std::move(items))})}));
        if (ZORUFSLib::Lib.isValid()) {
            ZORUFSLib::Lib->close();
            ZORUFSLib::Lib.destroy();
        }
        ZORUFSLib::Lib = HClass<ZORUFSLib>(new ZORUFSLib);
        ASSERT_EQ(ZORUFSLib::Lib->open("video.img"), -1);
    }

    // Starts video on the headless driver with the start-up files.
    void StartVideo(const char* driver = "head.drv") {
        ASSERT_EQ(ZORVideo::init(driver, nullptr, nullptr), -1);
    }

    // Frame pixel (x, y).
    static uint8_t Pixel(int x, int y) { return videoMemory[y * scrWidth + x]; }
    // The frame as bytes.
    static std::string Frame() {
        return std::string(reinterpret_cast<const char*>(videoMemory),
                           size_t(scrWidth) * size_t(scrHeight));
    }
    static std::vector<uint8_t> ShownPalette() {
        std::vector<uint8_t> p(768);
        getPalette(p.data());
        return p;
    }

    // The engine's error trace keeps its block once a report has used it: it is made
    // here first, so that only what the test itself leaves counts.
    static unsigned FreeBeforeTest() {
        { ZORError warm(__LINE__, "video_fixture"); }
        return ZORMEMTmp::Memfree();
    }

    std::string path(const std::string& name) const { return dir_.file(name); }
    zor_test::TempDir dir_;
    unsigned freeAtStart_;
    // At the end of every test the engine heap must be as free as at its start (a suite
    // whose tests keep blocks on purpose clears this).
    bool checkAllGivenBack_ = true;
};

// Video on the headless driver (320 x 200 unless tyr.ini says otherwise) in every test.
class VideoTest : public VideoEnvironment {
  protected:
    void SetUp() override {
        VideoEnvironment::SetUp();
        StartVideo();
    }
    Headless headless_;
};

} // namespace grafx_test
