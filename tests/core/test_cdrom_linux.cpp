// The Linux CD-ROM services: the engine's requests translated into the kernel's CD-ROM
// ioctls, checked against a fake system-call layer (these machines have no drive), and
// the real layer failing cleanly without one.
#include <gtest/gtest.h>
#include <linux/cdrom.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <zor/cdrom.h>

#include "realmode.h"
#include "test_support.h"

namespace {

// A drive at /dev/sr1 only (so it is D:) with three tracks: data, audio, audio.
class FakeCalls : public zor_platform::CdromSystemCalls {
  public:
    struct Call {
        unsigned long request;
        std::vector<uint8_t> argument; // what the engine passed in, where it passes a record
        intptr_t value = 0;            // or the plain argument
    };
    // Points to the fixture's log, which must outlive this object. It is not owned here.
    std::vector<Call>* calls;
    explicit FakeCalls(std::vector<Call>* log) : calls(log) {}

    // The descriptor 42 is checked again in ReadAt and Ioctl, which shows that the one opened here
    // is the one used.
    int Open(const char* path) override { return std::string(path) == "/dev/sr1" ? 42 : -1; }
    void Close(int) override {}
    ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override {
        EXPECT_EQ(42, fd);
        calls->push_back({ReadCall, {}, intptr_t(offset)});
        // Fills the buffer with the low byte of the sector number, so a test can tell from the
        // data which sector was read.
        std::memset(buffer, uint8_t(offset / 2048), size);
        return ssize_t(size);
    }
    // Behaves like a read-only medium. It writes nothing to the log, so a failed write leaves no
    // entry there.
    ssize_t WriteAt(int, const void*, size_t, off_t) override {
        errno = EROFS;
        return -1;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        EXPECT_EQ(42, fd);
        // By default the argument is kept as a plain number. That is the real value for requests
        // such as CDROM_LOCKDOOR, but only an address for those that pass a record, whose cases
        // below store something more useful.
        Call c{request, {}, reinterpret_cast<intptr_t>(arg)};
        switch (request) {
        case CDROMREADTOCHDR: {
            auto* h = static_cast<cdrom_tochdr*>(arg);
            h->cdth_trk0 = 1;
            h->cdth_trk1 = 3;
            break;
        }
        case CDROMREADTOCENTRY: {
            auto* e = static_cast<cdrom_tocentry*>(arg);
            c.value = e->cdte_track;
            // Starts at 0:02:00, 10:00:00 and 20:00:00; lead-out at 30:00:00.
            const unsigned minute[] = {0, 0, 10, 20};
            // The lead-out has its own track number, far past the end of the table, so it must be
            // tested before indexing. Entry 0 of the table is a filler because tracks count from
            // 1.
            const unsigned m = e->cdte_track == CDROM_LEADOUT ? 30 : minute[e->cdte_track];
            const unsigned s = e->cdte_track == 1 ? 2 : 0;
            if (e->cdte_format == CDROM_MSF) {
                e->cdte_addr.msf.minute = uint8_t(m);
                e->cdte_addr.msf.second = uint8_t(s);
                e->cdte_addr.msf.frame = 0;
            } else {
                // A minute has 60 * 75 = 4500 frames, and block addresses run 150 frames behind
                // the minute form. Track 1 at 0:02:00 gives 0, and track 2 at 10:00:00 gives
                // 44850.
                e->cdte_addr.lba = int(m * 4500 + s * 75) - 150;
            }
            e->cdte_ctrl = e->cdte_track == 1 ? CDROM_DATA_TRACK : 0;
            e->cdte_adr = 1;
            break;
        }
        case CDROMPLAYMSF: {
            auto* p = static_cast<cdrom_msf*>(arg);
            // The bytes are copied out because the record belongs to the caller and may be gone
            // when the test looks at the log.
            c.argument = {p->cdmsf_min0, p->cdmsf_sec0, p->cdmsf_frame0,
                          p->cdmsf_min1, p->cdmsf_sec1, p->cdmsf_frame1};
            break;
        }
        case CDROMSUBCHNL: {
            auto* sc = static_cast<cdrom_subchnl*>(arg);
            sc->cdsc_audiostatus = playing ? CDROM_AUDIO_PLAY : CDROM_AUDIO_NO_STATUS;
            break;
        }
        case CDROMVOLREAD: {
            auto* v = static_cast<cdrom_volctrl*>(arg);
            *v = volume;
            break;
        }
        case CDROMVOLCTRL: {
            auto* v = static_cast<cdrom_volctrl*>(arg);
            // The new setting is kept, so a later CDROMVOLREAD returns it.
            volume = *v;
            c.argument = {v->channel0, v->channel1, v->channel2, v->channel3};
            break;
        }
        // This request and the next two answer through the return value of the ioctl. They return
        // early, past the shared ending that gives 0, and so have to log the call themselves.
        case CDROM_DRIVE_STATUS:
            calls->push_back(c);
            return status;
        case CDROM_GET_CAPABILITY:
            calls->push_back(c);
            return CDC_PLAY_AUDIO | CDC_LOCK;
        case CDROM_MEDIA_CHANGED:
            calls->push_back(c);
            return 1;
        default:
            break;
        }
        calls->push_back(c);
        return 0;
    }
    static constexpr unsigned long ReadCall = 0x7EAD; // not an ioctl: a sector read
    bool playing = false;
    int status = CDS_DISC_OK;
    cdrom_volctrl volume{200, 210, 0, 0};
};

class LinuxCdrom : public ::testing::Test {
  protected:
    void SetUp() override {
        auto calls = std::make_unique<FakeCalls>(&log);
        // The pointer must be taken before the move below, which hands the object to the services.
        // It lets a test change the drive's state afterwards.
        fake = calls.get();
        zor_platform::SetRealModeServices(
            std::make_unique<zor_platform::LinuxMscdex>(std::move(calls)));
        drive = IZORCDROM::Create(-1);
        ASSERT_TRUE(drive.isValid());
        // Finding the drive makes calls of its own. Dropping them lets each test see only what it
        // caused.
        log.clear();
    }
    void TearDown() override {
        drive.destroy();
        zor_platform::SetRealModeServices(nullptr);
    }
    // The requests of the calls made so far, and forget them.
    std::vector<unsigned long> Taken() {
        std::vector<unsigned long> r;
        for (const auto& c : log)
            r.push_back(c.request);
        log.clear();
        return r;
    }
    std::vector<FakeCalls::Call> log;
    FakeCalls* fake = nullptr;
    HClass<IZORCDROM> drive;
};

using Requests = std::vector<unsigned long>;
using ULong = unsigned long;

TEST_F(LinuxCdrom, TheFirstDriveThatOpensIsD) {
    EXPECT_EQ('D', drive->GetDriveLetter());
    EXPECT_FALSE(IZORCDROM::Next(drive).isValid());
    EXPECT_EQ(0x215, drive->GetVersion());
}

TEST_F(LinuxCdrom, TableOfContents) {
    int first = 0, last = 0;
    ASSERT_EQ(ZOR_TRUE, drive->GetTrackRange(first, last));
    EXPECT_EQ(1, first);
    EXPECT_EQ(3, last);
    // The lead-out at 30:00:00 is 135000 frames, less the 150 before block 0: 134850.
    EXPECT_EQ(30u * 4500 - 150, drive->GetLeadOut());
    EXPECT_EQ(30u * 4500 - 150, drive->GetVolumeSize());
    HClass<IZORCDROMTrack> data = drive->GetTrack(1), music = drive->GetTrack(2);
    EXPECT_EQ(ZOR_TRUE, data->IsDataTrack());
    EXPECT_EQ(ZOR_FALSE, music->IsDataTrack());
    // Track 1 runs from 0:02:00 to 10:00:00, which is 45000 - 150 = 44850 frames. Track 2 fills
    // the full ten minutes up to 20:00:00.
    EXPECT_EQ(10 * 4500 - 150, data->GetLength());
    EXPECT_EQ(10 * 4500, music->GetLength());
    data.destroy();
    music.destroy();
}

TEST_F(LinuxCdrom, PlayStopsThenPlaysTheTrackByMinuteSecondFrame) {
    HClass<IZORCDROMTrack> music = drive->GetTrack(3);
    log.clear();
    ASSERT_EQ(ZOR_TRUE, music->Play());
    const FakeCalls::Call* play = nullptr;
    bool stoppedFirst = false;
    for (const auto& c : log) {
        // Only a stop seen before the play counts, hence the test that none has been found yet.
        if (c.request == CDROMSTOP && !play) stoppedFirst = true;
        // This points into the log, so it may be used only until the log is next changed or
        // cleared.
        if (c.request == CDROMPLAYMSF) play = &c;
    }
    EXPECT_TRUE(stoppedFirst);
    ASSERT_NE(nullptr, play);
    // Start and end as minute, second and frame. Track 3 is the last, so its end is the lead-out
    // at 30:00:00.
    EXPECT_EQ((std::vector<uint8_t>{20, 0, 0, 30, 0, 0}), play->argument);

    // A stop while playing pauses; resume continues; the status keeps the play's range.
    fake->playing = true;
    log.clear();
    EXPECT_EQ(ZOR_TRUE, music->Stop());
    EXPECT_EQ((Requests{CDROMSUBCHNL, CDROMPAUSE}), Taken());
    EXPECT_EQ(ZOR_TRUE, music->Resume());
    EXPECT_EQ((Requests{CDROMRESUME}), Taken());
    ZORCDROMAudioStatus st;
    ASSERT_EQ(ZOR_TRUE, music->GetPosition(st));
    // The fake's subchannel answer holds no positions, so these two numbers must come from the
    // range remembered from Play: 90000 - 150 = 89850 and 134850.
    EXPECT_EQ(20 * 4500 - 150, st.restartFrame);
    EXPECT_EQ(30 * 4500 - 150, st.endFrame);
    music.destroy();
}

TEST_F(LinuxCdrom, DoorTrayLockResetAndStatus) {
    // Each row has one drive method, the single ioctl it must lead to and the plain argument.
    // Lambdas without captures convert to the function pointer, and only locking passes 1.
    struct Case {
        signed char (*call)(IZORCDROM&);
        unsigned long request;
        intptr_t value;
    } cases[] = {
        {[](IZORCDROM& d) { return d.Eject(); }, CDROMEJECT, 0},
        {[](IZORCDROM& d) { return d.CloseTray(); }, CDROMCLOSETRAY, 0},
        {[](IZORCDROM& d) { return d.LockDoor(true); }, CDROM_LOCKDOOR, 1},
        {[](IZORCDROM& d) { return d.LockDoor(false); }, CDROM_LOCKDOOR, 0},
        {[](IZORCDROM& d) { return d.Reset(); }, CDROMRESET, 0},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(ZOR_TRUE, c.call(*drive));
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(c.request, log[0].request);
        EXPECT_EQ(c.value, log[0].value);
    }
    EXPECT_EQ(ZOR_FALSE, drive->IsDoorLocked()); // unlocked by the last case
    // The door and disc answers follow the drive status ioctl, so changing this one value turns
    // both of them.
    fake->status = CDS_TRAY_OPEN;
    EXPECT_EQ(ZOR_TRUE, drive->IsDoorOpen());
    EXPECT_EQ(ZOR_FALSE, drive->HasDisc());
    fake->status = CDS_DISC_OK;
    ZORCDROMDeviceStatus st;
    ASSERT_EQ(ZOR_TRUE, drive->GetDeviceStatus(st));
    EXPECT_TRUE(st.audioChannelControl);
    EXPECT_FALSE(st.noDisc);
    EXPECT_EQ(ZOR_TRUE, drive->MediaChanged());
}

TEST_F(LinuxCdrom, VolumesAreReadThenWrittenBack) {
    int left = 0, right = 0;
    ASSERT_EQ(ZOR_TRUE, drive->GetVolume(left, right));
    EXPECT_EQ(200, left);
    EXPECT_EQ(210, right);
    log.clear();
    ASSERT_EQ(ZOR_TRUE, drive->SetVolume(50, 60));
    // CDROMVOLCTRL sets all four channels at once. The current values are therefore read first,
    // and channels 2 and 3 go back as they were while 50 and 60 replace the first two.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(ULong(CDROMVOLREAD), log[0].request);
    EXPECT_EQ(ULong(CDROMVOLCTRL), log[1].request);
    EXPECT_EQ((std::vector<uint8_t>{50, 60, 0, 0}), log[1].argument);
}

TEST_F(LinuxCdrom, SectorsAreReadAtTheirOffsetAndWritesFail) {
    unsigned char sector[2048];
    ASSERT_EQ(ZOR_TRUE, drive->ReadSector(33, sector));
    ASSERT_EQ(1u, log.size());
    // The byte offset is the sector number times 2048, here 67584. The check of the last byte
    // below shows that the whole sector arrived, not just its beginning.
    EXPECT_EQ(33 * 2048, log[0].value);
    EXPECT_EQ(33, sector[2047]);
    EXPECT_EQ(ZOR_FALSE, drive->WriteSector(33, sector));
    EXPECT_EQ(ZOR_TRUE, drive->Seek(1000));
}

TEST(LinuxCdromReal, WithoutADriveCreateFailsCleanly) {
    struct stat st;
    // Only looks for device nodes without opening them. The skip leaves the test at once, because
    // a real drive could make Create succeed.
    for (int i = 0; i < 8; ++i)
        if (stat(("/dev/sr" + std::to_string(i)).c_str(), &st) == 0)
            GTEST_SKIP() << "this machine has a CD-ROM drive";
    zor_platform::SetRealModeServices(zor_platform::MakeLinuxRealModeServices());
    EXPECT_FALSE(IZORCDROM::Create(-1).isValid());
    EXPECT_FALSE(IZORCDROM::Create('D').isValid());
    zor_platform::SetRealModeServices(nullptr);
}

} // namespace
