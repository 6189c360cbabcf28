// Digital sound start-up from tyr.ini and with explicit settings: the key names with and
// without their blanks, every message, the timer reference and the driver's periodic
// routine, a second Init, Deinit, and IsNT.
#include "kit_digital.h"
#include "kit_mixer.h"
#include "sound_fixture.h"

namespace {

using sound_test::SoundWorld;
using zor_test::StderrCapture;
using zor_test::StdoutCapture;

class SoundInit : public SoundWorld {};

using Console = zor_test::Console<signed char>;

// Runs f and returns its result together with what it wrote to stdout and stderr, so a test can
// check the streams apart: status text goes to stderr, error messages to stdout.
template <class F> Console Capture(F f) {
    return zor_test::CaptureConsole(f);
}

TEST_F(SoundInit, WithoutADeviceIdSoundStaysOffSilently) {
    // Only the device ID is missing. That counts as sound not being configured, so Init reports
    // success and takes no timer reference.
    Ini("[DIGITAL]\nDeviceName  = Test card\nDevicePort  = 0x220\n");
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    EXPECT_FALSE(zor_kit::DigiDriverOpen());
}

TEST_F(SoundInit, PaddedKeysStartTheDriverAndRegisterItsRoutine) {
    Ini(Digital());
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "");
    // The two blanks after "Device:" are right: one is part of the message, the other is the blank
    // after '=' that stays in the value.
    EXPECT_EQ(c.err, "Device:  Test card, Port: 220h, DMA: 1, IRQ: 5\nLoading sounds");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    EXPECT_TRUE(zor_kit::DigiDriverOpen());
    ASSERT_EQ(zor_kit::TimerEventCount(), 1u);
    // The periodic routine runs 40 times a second and, on the null output, mixes.
    clock_.Advance(1000000000ull);
    // One second at 44100 Hz in 40 calls is 1102.5 frames a call, so the exact total shows that
    // the half frames are carried over and not dropped.
    EXPECT_EQ(zor_kit::MixerFramesMixed(), 44100u);
    // A second Init changes nothing.
    c = Capture([] { return ZORSound::Init(); });
    // TimerOn counts references. It must stay at 1, or the single Deinit below would leave the
    // timer running.
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    ZORSound::Deinit();
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    EXPECT_EQ(zor_kit::TimerEventCount(), 0u);
    EXPECT_FALSE(zor_kit::DigiDriverOpen());
    // A Deinit without a matching Init must not give back a reference that it does not hold.
    ZORSound::Deinit(); // off: nothing
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
}

TEST_F(SoundInit, KeysWithoutTheirBlanksAreNotFound) {
    // The keys are looked up with their padding to 12 characters, so "DeviceID" is not found and
    // the result is the same as with no device ID: success, no output, no driver.
    Ini("[DIGITAL]\nDeviceName=Test card\nDeviceID=0xE003\nDevicePort=0x220\n"
        "DeviceIRQ=5\nDeviceDMA=1\nOutput=null\n");
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_FALSE(zor_kit::DigiDriverOpen());
}

TEST_F(SoundInit, EqualsInColumnThirteenWithoutABlankBeforeTheValue) {
    // The padded name fills columns 1 to 12, which puts '=' in column 13. The value has no leading
    // blank here, so the message shows a single one after "Device:".
    Ini("[DIGITAL]\nDeviceName  =Card\nDeviceID    =0xE027\nDevicePort  =0x330\n"
        "DeviceIRQ   =7\nDeviceDMA   =3\nOutput=null\n");
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.err, "Device: Card, Port: 330h, DMA: 3, IRQ: 7\nLoading sounds");
}

TEST_F(SoundInit, DefaultsOfIrqAndDma) {
    // IRQ and DMA may be left out and become 5 and 1. The port has no such default, as the next
    // test shows.
    Ini("[DIGITAL]\nDeviceName  = X\nDeviceID    = 0xE003\nDevicePort  = 0x220\nOutput=null\n");
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.err, "Device:  X, Port: 220h, DMA: 1, IRQ: 5\nLoading sounds");
}

TEST_F(SoundInit, MissingPortFails) {
    // A device ID without a port is an error, so the result is 0, where a missing ID gives -1. It
    // fails before the timer is acquired.
    Ini("[DIGITAL]\nDeviceName  = X\nDeviceID    = 0xE003\n");
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
}

TEST_F(SoundInit, MissingDriverFileFailsWithTheTimerStillAcquired) {
    SearchPath(dir_.file("nowhere"));
    Ini(Digital());
    // Has to be alive before Init runs, as the reason for this failure appears neither on stdout
    // nor on stderr.
    zor_test::DebugCapture debug;
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out + c.err, "");
    // The reference taken before the driver was looked for is still held after this failure; the
    // fixture's destructor counts it down.
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    // Why, on the debug channel only: the file and the search path looked along.
    EXPECT_EQ(debug.text(), "ZOR Sound Init: driver file HMIDRV.386 not found in the working "
                            "folder or along the search path (append=" +
                                dir_.file("nowhere") + ")\n");
}

TEST_F(SoundInit, KitErrorIsReportedAndSoundStaysOff) {
    // A driver file that is no driver, in the folder the search path finds first.
    zor_test::WriteFile(dir_.file("HMIDRV.386"), "junk");
    SearchPath(dir_.path());
    Ini(Digital("Output=device\n"));
    Console c = Capture([] { return ZORSound::Init(); });
    // A driver file that is found but invalid gives -1 and releases the timer, unlike a missing
    // file, which gives 0 and keeps it.
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "ZOR Sound Init: driver file HMIDRV.386 is not a valid driver\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    EXPECT_FALSE(zor_kit::DigiDriverOpen());
}

TEST_F(SoundInit, TimerRegistrationFailureReleasesEverything) {
    Ini(Digital());
    ASSERT_EQ(ZORCallBackTimer::Init(), -1); // a user of its own keeps the service up
    unsigned h;
    // Uses up all 16 timer handles, so that the registration inside Init is the step that fails,
    // after the driver has been opened.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(ZORCallBackTimer::Register(
                      h, [] {}, 10),
                  -1);
    Console c = Capture([] { return ZORSound::Init(); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "ZOR CallBackTimer: no more callback timer handles present\n");
    // The one reference left is the test's own from above; Init has given back the one it took and
    // closed the driver.
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    EXPECT_FALSE(zor_kit::DigiDriverOpen());
}

TEST_F(SoundInit, ExplicitSettings) {
    // Card, port, DMA and IRQ come from the arguments, so the section only needs to choose the
    // output. This form prints no "Device:" line.
    Ini("[DIGITAL]\nOutput=null\n");
    Console c = Capture([] { return ZORSound::Init(0xE003, 0x220, 1, 5); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "Loading sounds"); // no sounds configured: no newline
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    // A second call shuts down and starts again.
    c = Capture([] { return ZORSound::Init(0xE027, 0x240, 3, 7); });
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 1);
    EXPECT_EQ(zor_kit::TimerEventCount(), 1u);
    EXPECT_TRUE(zor_kit::DigiDriverOpen());
}

TEST_F(SoundInit, ExplicitSettingsErrors) {
    Ini("[DIGITAL]\nOutput=null\n");
    // Port 0 is refused as a setting.
    Console c = Capture([] { return ZORSound::Init(0xE003, 0, 1, 5); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "ERROR: Driver Settings\n");
    ZORSound::Deinit();
    zor_kit::DigiUninitDriver(1, true, true); // the Part leaves this driver up
    // Together with the removal of the handles below, this brings the timer back to zero, so the
    // TimerOn check of the next case sees only what that case did.
    while (ZORCallBackTimer::TimerOn)
        ZORCallBackTimer::Deinit();
    for (unsigned h = 0; h < 16; ++h)
        zor_kit::TimerRemove(h);

    zor_test::WriteFile(dir_.file("HMIDRV.386"), "junk");
    SearchPath(dir_.path());
    Ini("[DIGITAL]\nOutput=device\n");
    c = Capture([] { return ZORSound::Init(0xE003, 0x220, 1, 5); });
    // The same junk file makes the form without arguments return -1; with explicit settings it is
    // a failure.
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "ERROR: Init Driver\ncard:0000E003, dma:1, irq:5, port:00000220\n");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);

    // The junk file has to go, because the working folder is searched as well as the path and it
    // would be found there.
    std::filesystem::remove(dir_.file("HMIDRV.386"));
    SearchPath(dir_.file("nowhere"));
    c = Capture([] { return ZORSound::Init(0xE003, 0x220, 1, 5); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "ERROR: HMIDRV.386\n");
}

TEST_F(SoundInit, UnderNativeWindowsBothFormsSucceedAndDoNothing) {
    Ini(Digital());
    ZORSystem::IsNT = true;
    Console c = Capture([] { return ZORSound::Init(); });
    signed char second = ZORSound::Init(0xE003, 0x220, 1, 5);
    // Put back right after the calls, since the fixture does not restore this flag and later tests
    // in the program would start no sound.
    ZORSystem::IsNT = false;
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(ZORCallBackTimer::TimerOn, 0);
    EXPECT_STREQ(ZORSound::GetSoundName(0), "none");
}

TEST_F(SoundInit, NoOps) {
    // Sound was never started here, so these calls must return 0 without a driver or a bank.
    EXPECT_EQ(ZORSound::Preload(0), 0);
    EXPECT_EQ(ZORSound::Unload(0), 0);
    EXPECT_EQ(ZORSound::WinEvent(1, 2, 3, 4), 0);
}

} // namespace
