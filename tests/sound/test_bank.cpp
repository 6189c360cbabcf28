// The sound bank: built from the configuration with its console output and compiled
// back, the compiled bank read from disk or the archive, damaged banks rebuilt, inert
// entries for missing samples, the queries, and the sample file name rule.
#include <cstdint>

#include "bank_reader.h"
#include "sound_fixture.h"

namespace {

using sound_test::SoundWorld;
using ufs_test::File;
using zor_test::StderrCapture;

// Puts a 32-bit value together from four bytes, low byte first, so the check does not depend on
// the host's byte order. Each char goes through uint8_t because a signed char of 0x80 or more
// would spread its sign over the upper bits. Bytes C8 00 00 00 give 200. The caller must see to it
// that at + 3 lies inside s.
uint32_t U32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
// The 16-bit counterpart of U32: bytes FF 7F give 32767, and FF FF give 65535, the id of an inert
// entry.
uint16_t U16(const std::string& s, size_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}

// A compiled bank built by hand.
std::string Bank(int32_t count, const std::vector<std::string>& names) {
    // The count is written as given and never compared with names, so a test can build a bank
    // whose count lies.
    std::string b = ufs_test::U32(uint32_t(count));
    for (size_t i = 0; i < names.size(); ++i) {
        // A record is 36 bytes, zero-filled first, so a name of up to 15 characters ends in a zero
        // inside its 16-byte field and the bytes not set below stay 0.
        std::string rec(36, '\0');
        rec.replace(0, names[i].size(), names[i]);
        ufs_test::PutU32(rec, 16, 100 + uint32_t(i)); // size
        ufs_test::PutU32(rec, 20, 7);                 // loop point
        ufs_test::PutU32(rec, 24, 9);                 // loop length
        rec[28] = 2;                                  // loop count
        rec[30] = char(0xFF), rec[31] = 0x3F;         // volume 16383
        // Ids start at 10 instead of 0, so a test can tell an id read from the record from the
        // entry's index.
        rec[32] = char(10 + i);                       // id
        b += rec;
    }
    return b;
}

class SoundBank : public SoundWorld {
  protected:
    // Returns what Init wrote to stderr. The capture must exist before Init runs, and the -1 it
    // expects means success, which Init also reports when sound stays off.
    std::string StartAndCapture() {
        StderrCapture err;
        EXPECT_EQ(ZORSound::Init(), -1);
        return err.text();
    }
};

TEST_F(SoundBank, BuiltFromTheConfigurationWithDotsAndCompiledBack) {
    // Each sample has its own length, so the size field in the compiled bank shows which file an
    // entry was matched with.
    Archive({File("BANG.RAW", std::string(100, 'a')), File("BOOM.RAW", std::string(200, 'b')),
             File("HISS.RAW", std::string(300, 'c')), File("OTHER.RAW", std::string(400, 'd'))});
    // GONE has no GONE.RAW in the archive, and ALIAS has no file of its own name but takes
    // OTHER.RAW through its section.
    Ini(Digital() +
        "[GAME]\nsounds=5\nsound1=BANG\nsound2=BOOM\nsound3=HISS\nsound4=GONE\nsound5=ALIAS\n"
        "[BOOM]\nlooppoint=10\nlooplength=20\nloopcount=65535\nvolume=1000\n"
        "[ALIAS]\nsample=OTHER.RAW\n");
    EXPECT_EQ(StartAndCapture(), "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\n"
                                 "Loading sounds...\n");
    EXPECT_STREQ(ZORSound::GetSoundName(0), "BANG");
    EXPECT_STREQ(ZORSound::GetSoundName(4), "ALIAS");
    // A missing sample keeps its slot, so ALIAS stays at index 4. Its name is empty, while an
    // index outside the bank gives "none".
    EXPECT_STREQ(ZORSound::GetSoundName(3), ""); // inert: sample missing
    EXPECT_STREQ(ZORSound::GetSoundName(5), "none");
    EXPECT_STREQ(ZORSound::GetSoundName(-1), "none");
    char boom[] = "BOOM", nothing[] = "NOTHING", lower[] = "boom";
    EXPECT_EQ(ZORSound::GetSoundId(boom), 1);
    EXPECT_EQ(ZORSound::GetSoundId(nothing), -1);
    EXPECT_EQ(ZORSound::GetSoundId(lower), -1); // case-sensitive
    // The same through the overload for names that cannot be modified.
    EXPECT_EQ(ZORSound::GetSoundId("BOOM"), 1);
    char alias[] = "ALIAS";
    // Checked against -1 first; otherwise the comparison on the next line would also hold if both
    // overloads failed to find the name.
    EXPECT_NE(ZORSound::GetSoundId("ALIAS"), -1);
    EXPECT_EQ(ZORSound::GetSoundId("ALIAS"), ZORSound::GetSoundId(alias));
    EXPECT_EQ(ZORSound::GetSoundId("boom"), -1);
    // The cast selects the const overload, since a bare nullptr would fit both pointer types.
    EXPECT_EQ(ZORSound::GetSoundId(static_cast<const char*>(nullptr)), -1);

    const std::string b = zor_test::ReadFile(dir_.file("GAME.SND"));
    // A 4-byte count and five records make 184 bytes. This has to be an ASSERT because the reads
    // below index into b without a bounds check.
    ASSERT_EQ(b.size(), 4u + 5 * 36);
    EXPECT_EQ(U32(b, 0), 5u);
    // One row per record. Without a section of its own a sound gets no loop and volume 32767, and
    // its id is its index; the inert entry is all zero but for id 65535.
    struct Want {
        const char* name;
        uint32_t size, point, length;
        uint16_t count, volume, id;
    } want[] = {{"BANG", 100, 0, 0, 0, 32767, 0},
                {"BOOM", 200, 10, 20, 65535, 1000, 1},
                {"HISS", 300, 0, 0, 0, 32767, 2},
                {"", 0, 0, 0, 0, 0, 65535},
                {"ALIAS", 400, 0, 0, 0, 32767, 4}};
    for (int i = 0; i < 5; ++i) {
        const size_t at = 4 + 36 * size_t(i);
        // Compares the whole 16-byte field, so stray bytes after the name's end would show.
        EXPECT_EQ(b.substr(at, 16),
                  std::string(want[i].name) + std::string(16 - std::strlen(want[i].name), '\0'));
        EXPECT_EQ(U32(b, at + 16), want[i].size) << i;
        EXPECT_EQ(U32(b, at + 20), want[i].point) << i;
        EXPECT_EQ(U32(b, at + 24), want[i].length) << i;
        EXPECT_EQ(U16(b, at + 28), want[i].count) << i;
        EXPECT_EQ(U16(b, at + 30), want[i].volume) << i;
        EXPECT_EQ(U16(b, at + 32), want[i].id) << i;
        EXPECT_EQ(U16(b, at + 34), 0) << i;
    }
    ZORSound::Deinit();
    EXPECT_STREQ(ZORSound::GetSoundName(0), "none");
}

TEST_F(SoundBank, EmptyConfigurationGivesAnEmptyBankAndWritesNothing) {
    Archive({});
    Ini(Digital());
    // No sounds configured: the text ends without a newline.
    EXPECT_EQ(StartAndCapture(), "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\n"
                                 "Loading sounds");
    EXPECT_STREQ(ZORSound::GetSoundName(0), "none");
    // An empty bank is not compiled; a file with count 0 would be taken as a valid bank at the
    // next start and hide sounds configured later.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("GAME.SND")));
}

TEST_F(SoundBank, CompiledBankIsPreferredFromDiskAndFromTheArchive) {
    // Archive, disk and configuration each offer different names, so the name found tells which
    // source won: the archive comes before the disk, and both before the configuration.
    Archive({File("GAME.SND", Bank(2, {"ARCHIVED", "TWO"}))});
    zor_test::WriteFile(dir_.file("GAME.SND"), Bank(1, {"ONDISK"}));
    Ini(Digital() + "[GAME]\nsounds=1\nsound1=CONFIG\n");
    // No "Loading sounds" here, since that text belongs to building from the configuration.
    EXPECT_EQ(StartAndCapture(), "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\n");
    EXPECT_STREQ(ZORSound::GetSoundName(0), "ARCHIVED");
    EXPECT_STREQ(ZORSound::GetSoundName(1), "TWO");
    char two[] = "TWO";
    // The id comes from the record, 10 + 1, and not from the index 1.
    EXPECT_EQ(ZORSound::GetSoundId(two), 11);
    ZORSound::Deinit();

    // With the library gone the next Init can only find the bank on disk. Sound was shut down
    // first, because Init does nothing while it is running.
    ZORUFSLib::Lib->close();
    ZORUFSLib::Lib.destroy();
    ZORUFSLib::Lib = HClass<ZORUFSLib>();
    EXPECT_EQ(StartAndCapture(), "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\n");
    EXPECT_STREQ(ZORSound::GetSoundName(0), "ONDISK");
    EXPECT_STREQ(ZORSound::GetSoundName(1), "none");
}

TEST_F(SoundBank, DamagedCompiledBankIsRebuiltFromTheConfiguration) {
    const std::string good = Bank(2, {"A", "B"});
    // The good bank has 4 + 2 * 36 = 76 bytes, so the cuts below leave 3 and 75.
    const std::string damaged[] = {
        "",                              // empty
        good.substr(0, 3),               // short count
        good.substr(0, good.size() - 1), // short last record
        Bank(3, {"A", "B"}),             // count beyond the records
        Bank(-1, {}),                    // negative count
        Bank(0x7FFFFFFF, {"A"}),         // huge count
        Bank(1700, {"A"}),               // more entries than the block can address
    };
    // Each round sets up everything again, because the rebuild of the round before has replaced
    // the damaged file with a good one.
    for (const std::string& d : damaged) {
        Archive({File("S.RAW", "xyz")});
        zor_test::WriteFile(dir_.file("GAME.SND"), d);
        Ini(Digital() + "[GAME]\nsounds=1\nsound1=S\n");
        EXPECT_EQ(StartAndCapture(), "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\n"
                                     "Loading sounds\n")
            << d.size();
        EXPECT_STREQ(ZORSound::GetSoundName(0), "S");
        EXPECT_STREQ(ZORSound::GetSoundName(1), "none");
        ZORSound::Deinit();
        // Rewritten whole.
        const std::string b = zor_test::ReadFile(dir_.file("GAME.SND"));
        // One record after the count: 4 + 36.
        EXPECT_EQ(b.size(), 40u);
        EXPECT_EQ(U32(b, 0), 1u);
        ZORUFSLib::Lib->close();
        ZORUFSLib::Lib.destroy();
        ZORUFSLib::Lib = HClass<ZORUFSLib>();
    }
}

TEST_F(SoundBank, ZeroCountCompiledBankIsAnEmptyBank) {
    // Count 0 with no records is consistent, so it counts as a valid bank and the configured sound
    // S is not looked at.
    zor_test::WriteFile(dir_.file("GAME.SND"), Bank(0, {}));
    Ini(Digital() + "[GAME]\nsounds=1\nsound1=S\n");
    EXPECT_EQ(StartAndCapture(), "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\n");
    EXPECT_STREQ(ZORSound::GetSoundName(0), "none");
}

TEST_F(SoundBank, NoBankWhileSoundIsOff) {
    Archive({File("S.RAW", "xyz")});
    // Without a [DIGITAL] section there is no device ID, so Init succeeds with sound off and
    // builds no bank.
    Ini("[GAME]\nsounds=1\nsound1=S\n");
    EXPECT_EQ(StartAndCapture(), "");
    EXPECT_STREQ(ZORSound::GetSoundName(0), "none");
    ZORSound::FreeMem(0); // nothing to free, nothing happens
}

TEST_F(SoundBank, LongSectionNameIsCutToFifteenCharacters) {
    Archive({File("ABCDEFGHIJKLMNOPQR.RAW", "x")});
    Ini(Digital() + "[GAME]\nsounds=1\nsound1=ABCDEFGHIJKLMNOPQR\n"
                    "[ABCDEFGHIJKLMNOPQR]\nsample=X.RAW\n");
    Archive({File("X.RAW", "x")});
    StartAndCapture();
    // The name field holds 15 characters and a closing zero, so the 18 letters lose PQR.
    EXPECT_STREQ(ZORSound::GetSoundName(0), "ABCDEFGHIJKLMNO");
}

// The extension is cut at the first dot after the last '/', '\' or ':', then ".RAW" is added. So
// "dir/BANG.X.Y" loses both ".X" and ".Y", the dot in "d.ir/name" stays because it belongs to the
// folder, and an empty name gives just ".RAW".
TEST(SoundBankHelpers, SampleFileName) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"BANG", "BANG.RAW"},          {"BANG.WAV", "BANG.RAW"}, {"dir/BANG.X.Y", "dir/BANG.RAW"},
        {"a.b\\c.d", "a.b\\c.RAW"},    {"c:x.y", "c:x.RAW"},     {"", ".RAW"},
        {"d.ir/name", "d.ir/name.RAW"}};
    for (const Case& c : cases) {
        char out[64];
        zor_snd::SampleFileName(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.file) << c.name;
    }
}

} // namespace
