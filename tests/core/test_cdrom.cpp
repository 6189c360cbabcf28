// CD-ROM drive control against the simulated CD-ROM extension: discovery, status, door
// and tray, tracks and play, channels, sector transfers, the version and memory checks,
// and the choice of services from tyr.ini.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <zor/cdrom.h>
#include <zor/system.h>

#include "realmode.h"
#include "test_support.h"
#include "zor_platform.h"

using zor_platform::SimulatedMscdex;

namespace {

// Installs a fresh simulated extension for one test and removes it afterwards.
class Cdrom : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = std::make_unique<SimulatedMscdex>();
        // The services take ownership of the simulation. This raw pointer lets a test change
        // drives and read the log, and it is good only while that simulation stays installed.
        sim = s.get();
        zor_platform::SetRealModeServices(std::move(s));
    }
    void TearDown() override {
        // The handles go while the services are still installed. A test that opened no drive
        // arrives here with null handles, so destroy must accept those.
        for (auto* h : {&drive, &other})
            h->destroy();
        zor_platform::SetRealModeServices(nullptr);
    }
    HClass<IZORCDROM> Open() {
        // Passing -1 asks for the first drive. The handle is kept in the fixture so that TearDown
        // destroys it.
        drive = IZORCDROM::Create(-1);
        return drive;
    }
    SimulatedMscdex* sim = nullptr;
    HClass<IZORCDROM> drive, other;
};

TEST_F(Cdrom, DiscoveryFindsTheFirstDriveAndTheNext) {
    ASSERT_TRUE(Open().isValid());
    EXPECT_EQ('D', drive->GetDriveLetter());
    // Drive numbers count from A as 0, so D is 3 and E is 4.
    EXPECT_EQ(3, drive->GetDriveNumber());
    EXPECT_EQ(ZOR_TRUE, drive->IsValid());
    EXPECT_FALSE(IZORCDROM::Next(drive).isValid());

    // A copy of the first drive becomes the second one and takes the next letter, E.
    sim->drives.push_back(sim->drives[0]);
    other = IZORCDROM::Next(drive);
    ASSERT_TRUE(other.isValid());
    EXPECT_EQ('E', other->GetDriveLetter());
    other.destroy();

    other = IZORCDROM::Create('e'); // letters in either case
    ASSERT_TRUE(other.isValid());
    EXPECT_EQ(4, other->GetDriveNumber());
    EXPECT_FALSE(IZORCDROM::Create('C').isValid()); // not a CD-ROM drive
    EXPECT_FALSE(IZORCDROM::Create('!').isValid());
}

TEST_F(Cdrom, NoDrivesNoServicesOrNativeWindowsGiveTheNullHandle) {
    sim->drives.clear();
    EXPECT_FALSE(IZORCDROM::Create(-1).isValid());
    zor_platform::SetRealModeServices(zor_platform::MakeNoRealModeServices());
    EXPECT_FALSE(IZORCDROM::Create(-1).isValid());
    EXPECT_FALSE(IZORCDROM::Create('D').isValid());
    // Installs a new simulation with its drive back in place and points sim at it, since the one
    // set up for this test has been replaced.
    SetUp();
    ZORSystem::IsNT = true;
    EXPECT_FALSE(IZORCDROM::Create('D').isValid());
    // IsNT is global state. Left set, it would make the Open below fail, and the tests that run
    // later in this process too.
    ZORSystem::IsNT = false;
    EXPECT_TRUE(Open().isValid());
}

// An extension that answers the drive check without its signature.
class NoSignature : public SimulatedMscdex {
  public:
    void Interrupt2F(zor_platform::RealModeRegs& r) override {
        SimulatedMscdex::Interrupt2F(r);
        // The base class has already answered. A nonzero AX means the drive was recognised, so
        // only the signature in BX is taken away and everything else about the answer stays valid.
        if (r.ax != 0 && r.bx == 0xADAD) r.bx = 0;
    }
};

TEST_F(Cdrom, TheDriveCheckNeedsTheSignature) {
    zor_platform::SetRealModeServices(std::make_unique<NoSignature>());
    EXPECT_FALSE(IZORCDROM::Create('D').isValid());
}

TEST_F(Cdrom, StatusBitsDoorAndTray) {
    ASSERT_TRUE(Open().isValid());
    ZORCDROMDeviceStatus st;
    ASSERT_EQ(ZOR_TRUE, drive->GetDeviceStatus(st));
    EXPECT_FALSE(st.doorOpen);
    EXPECT_TRUE(st.doorUnlocked);
    EXPECT_TRUE(st.audioChannelControl);
    EXPECT_TRUE(st.redBookAddressing);
    EXPECT_FALSE(st.noDisc);
    EXPECT_EQ(ZOR_TRUE, drive->HasDisc());
    EXPECT_EQ(ZOR_FALSE, drive->IsDoorLocked());
    EXPECT_EQ(ZOR_FALSE, drive->MediaChanged());

    EXPECT_EQ(ZOR_TRUE, drive->LockDoor(true));
    EXPECT_EQ(ZOR_TRUE, drive->IsDoorLocked());
    {
        zor_test::StdoutCapture out;
        EXPECT_EQ(ZOR_FALSE, drive->Eject()); // a locked door stays shut
        EXPECT_EQ("Error while MSCDEX command 'Eject Disk'\n", out.text());
    }
    EXPECT_EQ(ZOR_TRUE, drive->LockDoor(false));
    EXPECT_EQ(ZOR_TRUE, drive->Eject());
    EXPECT_EQ(ZOR_TRUE, drive->IsDoorOpen());
    {
        // The tray is open here, so both calls fail. The outputs start at 7 to show that a failure
        // sets them to 0, and GetLeadOut makes a request of its own, which is why the message
        // appears twice.
        zor_test::StdoutCapture out;
        int first = 7, last = 7;
        EXPECT_EQ(ZOR_FALSE, drive->GetTrackRange(first, last)); // no disc to read
        EXPECT_EQ(0, first);
        EXPECT_EQ(0, last);
        EXPECT_EQ(0u, drive->GetLeadOut());
        EXPECT_EQ("Error while MSCDEX command 'Audio Disk Info'\n"
                  "Error while MSCDEX command 'Audio Disk Info'\n",
                  out.text());
    }
    EXPECT_EQ(ZOR_TRUE, drive->CloseTray());
    EXPECT_EQ(ZOR_FALSE, drive->IsDoorOpen());
    // Opening and closing the tray counts as a media change, and reading the flag clears it, so
    // the second call answers no.
    EXPECT_EQ(ZOR_TRUE, drive->MediaChanged());
    EXPECT_EQ(ZOR_FALSE, drive->MediaChanged()); // reported once
    EXPECT_EQ(ZOR_TRUE, drive->Reset());

    sim->drives[0].hasDisc = false;
    EXPECT_EQ(ZOR_FALSE, drive->HasDisc());
}

TEST_F(Cdrom, TrackRangeLeadOutAndLengths) {
    ASSERT_TRUE(Open().isValid());
    int first = 0, last = 0;
    ASSERT_EQ(ZOR_TRUE, drive->GetTrackRange(first, last));
    EXPECT_EQ(1, first);
    EXPECT_EQ(5, last);
    EXPECT_EQ(94500u, drive->GetLeadOut());
    EXPECT_EQ(94500u, drive->GetVolumeSize());
    EXPECT_FALSE(drive->GetTrack(0).isValid());
    EXPECT_FALSE(drive->GetTrack(6).isValid());

    // Lengths are in frames, 75 to the second: 9000 is two minutes. Track 5 is the last one, so no
    // following track marks its end and the lead-out has to.
    struct Case {
        int track;
        bool data;
        int length;
    } cases[] = {{1, true, 9000}, {2, false, 13500}, {4, false, 22500}, {5, false, 31500}};
    for (const Case& c : cases) {
        HClass<IZORCDROMTrack> t = drive->GetTrack(c.track);
        ASSERT_TRUE(t.isValid()) << c.track;
        EXPECT_EQ(c.data ? ZOR_TRUE : ZOR_FALSE, t->IsDataTrack()) << c.track;
        EXPECT_EQ(c.length, t->GetLength()) << c.track;
        t.destroy();
    }
}

TEST_F(Cdrom, PlayStopResumeAndPosition) {
    ASSERT_TRUE(Open().isValid());
    HClass<IZORCDROMTrack> data = drive->GetTrack(1), music = drive->GetTrack(2);
    // Fetching the tracks also sends requests. Clearing the log here leaves only those made by
    // Play.
    sim->log.clear();
    EXPECT_EQ(ZOR_FALSE, data->Play());
    for (const std::string& line : sim->log)
        EXPECT_EQ(std::string::npos, line.find("play")) << "a data track was played";

    sim->log.clear();
    EXPECT_EQ(ZOR_TRUE, music->Play());
    // Play stops audio first, then plays the whole track.
    auto stop = std::find(sim->log.begin(), sim->log.end(), "stop");
    // The log gives start and length: track 2 begins at frame 9000, right after the 9000 frames of
    // track 1, and lasts 13500.
    auto play = std::find(sim->log.begin(), sim->log.end(), "play 9000 13500");
    ASSERT_NE(sim->log.end(), play);
    // If no stop was logged, find returns end(), which is not before play, so a missing stop fails
    // here as well as one in the wrong order.
    EXPECT_LT(stop, play);
    EXPECT_EQ(play + 1, sim->log.end());
    EXPECT_TRUE(sim->drives[0].playing);

    ZORCDROMAudioStatus st;
    // The first Stop only pauses. The drive keeps where to restart, 9000, and the end of the play,
    // 9000 + 13500 = 22500, and Resume relies on both.
    EXPECT_EQ(ZOR_TRUE, music->Stop());
    ASSERT_EQ(ZOR_TRUE, music->GetPosition(st));
    EXPECT_TRUE(st.paused);
    EXPECT_EQ(9000, st.restartFrame);
    EXPECT_EQ(22500, st.endFrame);
    EXPECT_EQ(ZOR_TRUE, music->Resume());
    ASSERT_EQ(ZOR_TRUE, music->GetPosition(st));
    EXPECT_FALSE(st.paused);
    EXPECT_TRUE(sim->drives[0].playing);

    // Stop twice ends the play; nothing is left to resume.
    EXPECT_EQ(ZOR_TRUE, music->Stop());
    EXPECT_EQ(ZOR_TRUE, music->Stop());
    zor_test::StdoutCapture quiet;
    EXPECT_EQ(ZOR_FALSE, music->Resume());
    EXPECT_EQ(ZOR_TRUE, drive->Seek(40000));
    EXPECT_EQ(40000u, sim->drives[0].position);
    // The lead-out is at frame 94500, so 100000 lies beyond the disc.
    EXPECT_EQ(ZOR_FALSE, drive->Seek(100000));
    data.destroy();
    music.destroy();
}

TEST_F(Cdrom, ChannelSettingsReadAndWrittenBack) {
    ASSERT_TRUE(Open().isValid());
    int left = 0, right = 0;
    // Volumes are limited to one byte, so 300 is read back as 255.
    EXPECT_EQ(ZOR_TRUE, drive->SetVolume(100, 300));
    ASSERT_EQ(ZOR_TRUE, drive->GetVolume(left, right));
    EXPECT_EQ(100, left);
    EXPECT_EQ(255, right);
    // Swaps the two channels: output 0 takes input 1 and output 1 takes input 0.
    EXPECT_EQ(ZOR_TRUE, drive->SetChannelMap(1, 0));
    ZORCDROMChannels c;
    ASSERT_EQ(ZOR_TRUE, drive->GetChannels(c));
    EXPECT_EQ(1, c.input[0]);
    EXPECT_EQ(0, c.input[1]);
    EXPECT_EQ(100, c.volume[0]); // the map change kept the volumes
    // Without arguments both setters restore the defaults: full volume on both sides, and each
    // output fed by the input of the same number.
    EXPECT_EQ(ZOR_TRUE, drive->SetVolume());
    EXPECT_EQ(ZOR_TRUE, drive->SetChannelMap());
    ASSERT_EQ(ZOR_TRUE, drive->GetChannels(c));
    EXPECT_EQ(0, c.input[0]);
    EXPECT_EQ(1, c.input[1]);
    EXPECT_EQ(255, c.volume[0]);
    EXPECT_EQ(255, c.volume[1]);
}

TEST_F(Cdrom, SectorsAndFileNames) {
    ASSERT_TRUE(Open().isValid());
    unsigned char sector[2048];
    ASSERT_EQ(ZOR_TRUE, drive->ReadSector(16, sector));
    // On an ISO 9660 disc the volume descriptors begin at sector 16. Byte 0 holds the descriptor
    // type and the identifier CD001 follows it, hence the offset of 1.
    EXPECT_EQ(0, std::memcmp(sector + 1, "CD001", 5));
    std::vector<uint8_t> expected = sim->SectorBytes(sim->drives[0], 20);
    ASSERT_EQ(ZOR_TRUE, drive->ReadSector(20, sector));
    EXPECT_EQ(0, std::memcmp(sector, expected.data(), 2048));

    unsigned char mine[2048];
    for (int i = 0; i < 2048; ++i)
        mine[i] = static_cast<unsigned char>(i * 3);
    // The simulated disc accepts writes, so the pattern can be read back from the same sector.
    // Reading into the other buffer overwrites what sector 20 left there.
    ASSERT_EQ(ZOR_TRUE, drive->WriteSector(21, mine));
    ASSERT_EQ(ZOR_TRUE, drive->ReadSector(21, sector));
    EXPECT_EQ(0, std::memcmp(sector, mine, 2048));
    EXPECT_EQ(ZOR_FALSE, drive->ReadSector(200000, sector)); // past the disc

    {
        zor_test::StdoutCapture out;
        // The third argument is the sector count, and any value tried here other than one is
        // refused: two for the read, zero for the write.
        EXPECT_EQ(ZOR_FALSE, drive->ReadSector(16, sector, 2));
        EXPECT_EQ(ZOR_FALSE, drive->WriteSector(16, mine, 0));
        EXPECT_EQ("CD-ERROR: only one sector can be read at once.\n"
                  "CD-ERROR: only one sector can be written at once.\n",
                  out.text());
    }
    char name[38];
    ASSERT_EQ(ZOR_TRUE, drive->GetNoticeFileName(name));
    EXPECT_STREQ("COPYRIGH.TXT", name);
    ASSERT_EQ(ZOR_TRUE, drive->GetAbstractFileName(name));
    EXPECT_STREQ("ABSTRACT.TXT", name);
    ASSERT_EQ(ZOR_TRUE, drive->GetBibliographicFileName(name));
    EXPECT_STREQ("BIBLIO.TXT", name);
    EXPECT_EQ(0x215, drive->GetVersion());
}

TEST_F(Cdrom, AnOldExtensionIsRefusedOnEveryRequest) {
    // The version is checked at each request and not when the drive is created, so Open still
    // succeeds. Two requests give the same message twice, while GetVersion reports the old number
    // without complaint.
    sim->version = 0x200;
    ASSERT_TRUE(Open().isValid());
    zor_test::StdoutCapture out;
    int first, last;
    EXPECT_EQ(ZOR_FALSE, drive->GetTrackRange(first, last));
    EXPECT_EQ(ZOR_FALSE, drive->HasDisc());
    const std::string once = "ERROR: MSCDEX is to old, please find a newer version.\n"
                             "       Current: 200, Expected: 210\n";
    EXPECT_EQ(once + once, out.text());
    EXPECT_EQ(0x200, drive->GetVersion());
}

TEST_F(Cdrom, VersionZeroCountsAsOnePointZero) {
    sim->version = 0;
    ASSERT_TRUE(Open().isValid());
    zor_test::StdoutCapture out;
    // 256 is 0x100, with the major version in the high byte. The message prints versions in
    // hexadecimal, so the same value appears there as 100.
    EXPECT_EQ(256, drive->GetVersion());
    EXPECT_EQ(ZOR_FALSE, drive->HasDisc());
    EXPECT_NE(std::string::npos, out.text().find("Current: 100, Expected: 210"));
}

TEST_F(Cdrom, ConventionalMemoryIsTriedAgainAfterTheRelease) {
    // A paragraph is 16 bytes, so 200 of them make 3200 bytes. One 2048 byte buffer takes 128
    // paragraphs and leaves 72, too few for another until the release frees memory.
    sim->SetFreeParagraphs(200); // room for one buffer
    sim->releaseFreesMemory = true;
    ASSERT_TRUE(Open().isValid());
    EXPECT_EQ(ZOR_TRUE, drive->HasDisc());
    EXPECT_EQ(1, sim->releaseCalls);
}

uint64_t fastNow = 0;
// Every reading moves the time forward by a fixed amount, so a wait measured with this clock ends
// after a number of readings and not after real time.
uint64_t FastClock() {
    return fastNow += 100000000ull;
}

// Must run in a child process, because it replaces the clock and the services and then ends the
// process. The 100 paragraphs are 1600 bytes, less than the 2048 needed, so HasDisc is expected to
// exit with 1. The exit with 0 is reached only if it returns, which the caller then sees as a
// failure.
void RunOutOfConventionalMemory() {
    zor_platform::SetClock(FastClock);
    auto s = std::make_unique<SimulatedMscdex>();
    s->SetFreeParagraphs(100);
    zor_platform::SetRealModeServices(std::move(s));
    HClass<IZORCDROM> d = IZORCDROM::Create('D');
    d->HasDisc();
    std::exit(0);
}

TEST_F(Cdrom, TooLittleConventionalMemoryIsFatal) {
    EXPECT_EXIT(RunOutOfConventionalMemory(), ::testing::ExitedWithCode(1), "");
    // The messages go to standard output: run it again to read them.
    zor_test::TempDir dir;
    const std::string file = dir.file("out.txt");
    // The child redirects only its own standard output, and the function it calls never returns,
    // so it cannot run on into the rest of the test. Ending through exit also flushes the buffered
    // text to the file.
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen(file.c_str(), "w", stdout);
        RunOutOfConventionalMemory();
    }
    int status = 0;
    // The file is complete only once the child has ended, so this wait has to come before reading
    // it.
    waitpid(pid, &status, 0);
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_EQ("ERROR: unable to alloc DOS memory for CD-ROM operations.\n"
              "       Asked for 2048 bytes, but had only 1600 bytes.\n",
              zor_test::ReadFile(file));
}

TEST(CdromConfig, TheConfigurationChoosesTheServices) {
    zor_test::TempDir dir(true);
    // Drops any installed services, so that the next Create has to choose them from the
    // configuration.
    zor_platform::SetRealModeServices(nullptr);
    zor_test::WriteFile(dir.file("tyr.ini"), "[System]\ncdrom=simulated\n");
    HClass<IZORCDROM> d = IZORCDROM::Create(-1);
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ('D', d->GetDriveLetter());
    d.destroy();
    // The services are not reset between the two halves, so the changed setting must be noticed by
    // Create itself.
    zor_test::WriteFile(dir.file("tyr.ini"), "[System]\ncdrom=none\n");
    EXPECT_FALSE(IZORCDROM::Create(-1).isValid());
    zor_platform::SetRealModeServices(nullptr);
}

TEST(CdromFrames, RedBookArithmetic) {
    using namespace zor_platform::mscdex;
    // The frame number is (m * 60 + s) * 75 + f - 150, as the first two seconds of a disc come
    // before frame 0. So 0:02:00 gives 0, 1:00:00 gives 4500 - 150 = 4350, and 74:59:74 gives
    // 337425 + 74 - 150 = 337349.
    struct Case {
        unsigned m, s, f;
        int frame;
    } cases[] = {{0, 2, 0, 0}, {0, 2, 1, 1}, {0, 3, 0, 75}, {1, 0, 0, 4350}, {74, 59, 74, 337349}};
    for (const Case& c : cases) {
        // The frame sits in the low byte, the second in the next and the minute in the third, so
        // 1:00:00 packs to 0x10000. The second check below converts the frame number back to this
        // same value.
        const uint32_t rb = c.f | c.s << 8 | c.m << 16;
        EXPECT_EQ(c.frame, RedBookToFrame(rb));
        EXPECT_EQ(rb, PackRedBook(unsigned(c.frame)));
    }
}

} // namespace
