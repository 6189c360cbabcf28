// Positional correction: the listed values for volume, pan and pitch in both overloads,
// random positions against a reference worked out here from the documented arithmetic,
// and extreme inputs (no overflow or division by zero; the documented outcome at and
// beyond the speed of sound).
#include <gtest/gtest.h>
#include <zor/sound3d.h>
#include <zor/zmath.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// An instance that only records the setter calls it receives.
class Recorder : public IZORSound {
  public:
    // One entry per setter call, such as "pan -31767", in call order, so a comparison checks the
    // order and the absence of further calls as well as the values.
    std::vector<std::string> calls;
    signed char Start() override { return 0; }
    signed char Stop() override { return 0; }
    signed char IsDone() override { return 1; }
    int GetSoundId() override { return 0; }
    int GetPitch() override { return 0; }
    int GetPan() override { return 0; }
    int GetPanAux() override { return 0; }
    int GetVolume() override { return 0; }
    void* GetUserData() override { return nullptr; }
    int SetPitch(int v) override { return Note("pitch", v); }
    int SetPan(int v) override { return Note("pan", v); }
    int SetPanAux(int v) override { return Note("panaux", v); }
    int SetVolume(int v) override { return Note("volume", v); }
    void* SetUserData(void*) override { return nullptr; }

  private:
    int Note(const char* what, int v) {
        calls.push_back(std::string(what) + " " + std::to_string(v));
        return 0;
    }
};

const ZORVector2 Origin{0, 0};

ZORSound Marked() {
    ZORSound r;
    r.volume = -1; // values no correction gives, to see what is written
    r.pan = 12345;
    r.pitch = -1;
    return r;
}

// Places the listener at the origin with both speeds 0; heading is the listener's, not the
// source's.
ZORSound Stereo(ZORVector2 source, unsigned short heading = 0) {
    ZORSound r = Marked();
    ZORSound3D::CorrectStereoVolume(r, source, 0, 0, Origin, 0, heading);
    return r;
}

// Volume falls linearly over 8192 units: (8192 - 100) * 32767 / 8192 gives 32367. The diagonal
// case has the approximate distance 100 + 100 - 50 = 150, hence 32167. With heading 0x4000 the
// listener faces -x, so a source at +y is heard on the right.
TEST(Sound3D, RecordVolumeAndPanAtTheListedPositions) {
    struct Case {
        ZORVector2 source;
        unsigned short heading;
        int volume, pan;
    } cases[] = {
        {{0, 0}, 0, 32767, 0},
        {{0, 100}, 0, 32367, 0},
        {{0, -100}, 0, 32367, 0},
        {{-100, 0}, 0, 32367, -31767},
        {{100, 0}, 0, 32367, 31767},
        {{-100, 100}, 0, 32167, -23209},
        {{0, 100}, 0x4000, 32367, 31767},
        {{1, 0}, 0, 32763, 31767},
        {{0, 8191}, 0, 3, 0},
    };
    for (const Case& c : cases) {
        const ZORSound r = Stereo(c.source, c.heading);
        EXPECT_EQ(r.volume, c.volume) << c.source.x << "," << c.source.y;
        EXPECT_EQ(r.pan, c.pan) << c.source.x << "," << c.source.y;
        EXPECT_EQ(r.pitch, -1); // untouched
    }
    // At the audible range only the volume is written.
    const ZORSound far = Stereo({0, 8192});
    EXPECT_EQ(far.volume, 0);
    EXPECT_EQ(far.pan, 12345);
}

// Instances use half the range of records, 4096 units: at distance 100 the volume is 3996 * 32767
// / 4096 = 31967. Pan is set before volume, except at equal positions, where volume comes first;
// out of range, volume 0 is the sole call.
TEST(Sound3D, InstanceSettersInTheirOrder) {
    struct Case {
        ZORVector2 source;
        std::vector<std::string> calls;
    } cases[] = {
        {{0, 100}, {"pan 0", "volume 31967"}},
        {{0, 4095}, {"pan 0", "volume 7"}},
        {{0, 4096}, {"volume 0"}},
        {{0, 0}, {"volume 32767", "pan 0"}},
        {{-100, 0}, {"pan -31767", "volume 31967"}},
    };
    for (const Case& c : cases) {
        Recorder i;
        ZORSound3D::CorrectStereoVolume(i, c.source, 0, 0, Origin, 0, 0);
        EXPECT_EQ(i.calls, c.calls) << c.source.x << "," << c.source.y;
    }
    Recorder all;
    ZORSound3D::CorrectAll(all, {0, 100}, 0, 0, Origin, 0, 0, 4096);
    EXPECT_EQ(all.calls, (std::vector<std::string>{"pan 0", "volume 31967", "pitch 69632"}));
}

// Returns the corrected pitch, where 65536 means unchanged, and checks on the way that the Doppler
// step leaves volume and pan alone.
int Doppler(ZORVector2 source, int sourceSpeed, unsigned short sourceHeading, ZORVector2 listener,
            int listenerSpeed, unsigned short listenerHeading, int offset = 0) {
    ZORSound r = Marked();
    ZORSound3D::CorrectDopplerEffect(r, source, sourceSpeed, sourceHeading, listener, listenerSpeed,
                                     listenerHeading, offset);
    EXPECT_EQ(r.volume, -1);
    EXPECT_EQ(r.pan, 12345);
    return r.pitch;
}

// The speed of sound is 8575 units, so an approaching source at 100 gives 65536 * 8575 / 8475 =
// 66309 and a receding one 65536 * 8575 / 8675 = 64780. A moving listener changes the numerator
// instead: 65536 * 8675 / 8575 = 66300.
TEST(Sound3D, DopplerAtTheListedSituations) {
    const ZORVector2 far{0, 1000};
    EXPECT_EQ(Doppler(Origin, 100, 0, far, 0, 0), 66309);      // approaching
    EXPECT_EQ(Doppler(Origin, 100, 0x8000, far, 0, 0), 64780); // moving away
    EXPECT_EQ(Doppler(Origin, 0, 0, far, 100, 0x8000), 66300); // listener approaching
    EXPECT_EQ(Doppler(Origin, 0, 0, far, 0, 0), 65536);
    EXPECT_EQ(Doppler(Origin, 0, 0, far, 0, 0, 4096), 69632);
    // Equal positions: the unchanged pitch, without the offset.
    EXPECT_EQ(Doppler(Origin, 100, 0, Origin, 50, 0x4000), 65536);
    EXPECT_EQ(Doppler(Origin, 100, 0, Origin, 50, 0x4000, 4096), 65536);
    Recorder i;
    ZORSound3D::CorrectDopplerEffect(i, Origin, 100, 0, far, 0, 0, 0);
    EXPECT_EQ(i.calls, std::vector<std::string>{"pitch 66309"});
}

// The pitch for a source velocity (vx, vy) seen from a listener at `listener`.
int PitchForVelocity(int vx, int vy, ZORVector2 listener) {
    // On an axis one coordinate is 0, so the sum is the exact distance and the approximation for
    // diagonals plays no part.
    const int64_t d = std::abs(listener.x) + std::abs(listener.y); // on an axis
    const int64_t sS = (int64_t(vx) * listener.x + int64_t(vy) * listener.y) * 65536 / d;
    // 561971200 is 8575 * 65536, the speed of sound in the same 16-bit fixed point as sS.
    return int(int64_t(561971200) * 65536 / (561971200 - sS));
}

TEST(Sound3D, SourceVelocityRoundedToWholeUnits) {
    struct Case {
        int speed;
        unsigned short heading;
        int vx, vy;
    } cases[] = {{100, 0, 0, 100}, {100, 0x4000, -100, 0}, {3, 0x2000, -2, 2}};
    // A listener on the y axis exposes only vy, and one on the x axis only vx, from both sides.
    // Speed 3 at an eighth of a turn has components of about 2.12, which must act as exactly 2.
    for (const Case& c : cases) {
        for (ZORVector2 l : {ZORVector2{0, 1000}, ZORVector2{1000, 0}, ZORVector2{-1000, 0}})
            EXPECT_EQ(Doppler(Origin, c.speed, c.heading, l, 0, 0), PitchForVelocity(c.vx, c.vy, l))
                << c.speed << " " << c.heading << " at " << l.x << "," << l.y;
    }
}

// The documented arithmetic, step by step, in 32 and 64 bits as written.
struct Reference {
    // INT32_MIN has no positive counterpart in 32 bits, so it becomes INT32_MAX instead of
    // overflowing.
    static int32_t Mag(int32_t v) { return v >= 0 ? v : (v == INT32_MIN ? INT32_MAX : -v); }
    // Approximates the length as the longer side plus half the shorter, without a square root:
    // (3000, 4000) gives 7000 - 1500 = 5500 where the true value is 5000. The sum is 64-bit
    // because two large sides exceed 32 bits.
    static int64_t Distance(int32_t x, int32_t y) {
        const int64_t a = Mag(x), b = Mag(y);
        return a + b - std::min(a, b) / 2;
    }
    static void Stereo(ZORSound& r, ZORVector2 s, ZORVector2 l, unsigned short heading,
                       int64_t range) {
        if (s.x == l.x && s.y == l.y) {
            r.volume = 32767;
            r.pan = 0;
            return;
        }
        const int32_t ux = s.x - l.x, uy = s.y - l.y;
        const int64_t d = Distance(ux, uy);
        // Returns before pan is written, so the caller's old pan stays. It also keeps range - d
        // positive in the volume below.
        if (d >= range) {
            r.volume = 0;
            return;
        }
        // Negating x makes the bearing use the same convention as headings: 0 is +y and a quarter
        // turn is -x, so the two can be subtracted directly.
        const int beta = Atan.OfVector(-ux, uy);
        // The mask wraps the difference into one full turn of 65536. Bearing 0 less heading 0x4000
        // becomes 0xC000, whose sine is negative, and the negation below turns that into a pan to
        // the right.
        const int sn = iSin((beta - heading) & 0xFFFF);
        int pan = (-sn) >> 5;
        // The limits stop a source directly to one side at 31767, short of the full 32768 the
        // shift can give.
        pan = std::max(pan, -31767);
        pan = std::min(pan, 31767);
        r.pan = pan;
        r.volume = int((range - d) * 32767 / range);
    }
    static void Velocity(int speed, unsigned short h, int32_t& x, int32_t& y) {
        const int64_t S = int64_t(speed) * iSin(h), C = int64_t(speed) * iCos(h);
        // The shift by 19 leaves twice the velocity, and adding 1 before halving rounds to the
        // nearest unit. For x the sign is turned in the same step: a doubled value of 4 gives (1 -
        // 4) >> 1 = -2.
        x = (1 - int32_t(S >> 19)) >> 1;
        y = (int32_t(C >> 19) + 1) >> 1;
    }
    static int Pitch(ZORVector2 s, int ss, unsigned short sh, ZORVector2 l, int ls,
                     unsigned short lh, int offset) {
        if (s.x == l.x && s.y == l.y) return 65536;
        const int32_t dx = l.x - s.x, dy = l.y - s.y;
        const int64_t d = Distance(dx, dy);
        int32_t sx, sy, lx, ly;
        Velocity(ss, sh, sx, sy);
        Velocity(ls, lh, lx, ly);
        // These products stay in 32 bits, so callers must keep speed times distance below 2^31.
        const int32_t dotS = sx * dx + sy * dy, dotL = lx * dx + ly * dy;
        const int64_t sS = int64_t(dotS) * 65536 / d;
        // The vector (dx, dy) runs from source to listener, so a listener closing in has a
        // negative product; the minus makes approach positive, as it is for the source.
        const int64_t sL = int64_t(-dotL) * 65536 / d;
        const int64_t factor = (sL + 561971200) * 65536 / (561971200 - sS);
        // The offset is added before scaling, so the Doppler factor acts on it too.
        return int32_t(((int64_t(65536) + offset) * factor) >> 16);
    }
};

TEST(Sound3D, RandomPositionsAgreeWithTheReference) {
    std::mt19937 rng(7);
    // Wide positions keep speed times distance below 2^31, where the 32-bit products of
    // the documented arithmetic hold.
    std::uniform_int_distribution<int> coord(-6000, 6000), wide(-(1 << 17), 1 << 17),
        speed(0, 4000), angle(0, 65535), offset(-30000, 30000);
    for (int i = 0; i < 4000; ++i) {
        // Odd rounds stay near, where many sources are audible; even rounds reach out to 2^17,
        // which mostly tests the out-of-range path and the pitch.
        auto pick = [&] { return i % 2 ? coord(rng) : wide(rng); };
        const ZORVector2 s{pick(), pick()}, l{pick(), pick()};
        const int ss = speed(rng), ls = speed(rng), off = offset(rng);
        const unsigned short sh = uint16_t(angle(rng)), lh = uint16_t(angle(rng));
        // Both records start from the same markers, so a pan left unwritten out of range must be
        // left unwritten in both.
        ZORSound got = Marked(), want = Marked();
        ZORSound3D::CorrectAll(got, s, ss, sh, l, ls, lh, off);
        Reference::Stereo(want, s, l, lh, 8192);
        want.pitch = Reference::Pitch(s, ss, sh, l, ls, lh, off);
        ASSERT_EQ(got.volume, want.volume) << i;
        ASSERT_EQ(got.pan, want.pan) << i;
        ASSERT_EQ(got.pitch, want.pitch) << i;
        Recorder inst;
        ZORSound3D::CorrectStereoVolume(inst, s, ss, sh, l, ls, lh);
        ZORSound small = Marked();
        Reference::Stereo(small, s, l, lh, 4096);
        ASSERT_FALSE(inst.calls.empty());
        // Volume is the last call only while the positions differ; at equal positions pan would
        // follow it.
        ASSERT_EQ(inst.calls.back(), "volume " + std::to_string(small.volume)) << i;
        // The pan follows the true bearing closely.
        if (got.volume > 0 && !(s.x == l.x && s.y == l.y)) {
            const double bearing = std::atan2(double(l.x) - s.x, double(s.y) - l.y);
            const double rel = bearing - lh * (2 * M_PI / 65536);
            const double pan = std::clamp(-std::sin(rel) * 32768, -31767.0, 31767.0);
            // The tolerance covers the integer angle and sine: at 45 degrees the listed pan is
            // 23209 where the exact one is 23170.
            ASSERT_NEAR(got.pan, pan, 400) << i;
        }
    }
}

TEST(Sound3D, ExtremeInputsStayInRange) {
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -(1 << 30), -1, 0, 1, 1 << 30, INT32_MAX};
    const int speeds[] = {INT32_MIN, -16384, 0, 8575, 16384, INT32_MAX};
    const unsigned short headings[] = {0, 0x4000, 0x8000, 0xC000, 0x2345};
    for (int32_t a : values)
        for (int32_t b : values)
            for (int sp : speeds)
                for (unsigned short h : headings) {
                    // Swapping a and b between the two positions makes coordinate differences that
                    // do not fit in 32 bits, and equal positions when a == b. The headings are
                    // opposite, and the largest offset pushes the pitch past 32 bits unless it is
                    // limited.
                    ZORSound r;
                    ZORSound3D::CorrectAll(r, {a, b}, sp, h, {b, a}, sp, uint16_t(h + 0x8000),
                                           INT32_MAX);
                    ASSERT_GE(r.volume, 0);
                    ASSERT_LE(r.volume, 32767);
                    ASSERT_GE(r.pan, -31767);
                    ASSERT_LE(r.pan, 31767);
                    ASSERT_GE(r.pitch, 0);
                }
    // At the speed of sound and beyond, towards the listener: the largest factor.
    const ZORVector2 listener{0, 1000};
    // At 8575 the divisor of the factor is exactly 0, and at 20000 it is negative; both must end
    // at the largest pitch instead of dividing or changing sign.
    EXPECT_EQ(Doppler(Origin, 8575, 0, listener, 0, 0), INT32_MAX);
    EXPECT_EQ(Doppler(Origin, 20000, 0, listener, 0, 0), INT32_MAX);
    // A listener outrunning the sound hears nothing of it: factor 0.
    EXPECT_EQ(Doppler(Origin, 0, 0, listener, 9000, 0), 0);
    // Far away, where speed times distance passes 2^31, the pitch of a source moving
    // straight at the listener is still that of a near one.
    EXPECT_EQ(Doppler(Origin, 4000, 0, {0, 1 << 20}, 0, 0),
              Doppler(Origin, 4000, 0, listener, 0, 0));
    // The comparison above would also pass if both pitches were wrong alike, so this one checks
    // that the approach does raise it.
    EXPECT_GT(Doppler(Origin, 4000, 0, {0, 1 << 20}, 0, 0), 65536);
    // Just below the speed of sound the documented arithmetic holds.
    EXPECT_EQ(Doppler(Origin, 8000, 0, listener, 0, 0),
              Reference::Pitch(Origin, 8000, 0, listener, 0, 0, 0));
}

} // namespace
