// Positional correction: volume and pan from the bearing and distance estimate, pitch
// from the Doppler effect, into a play record or through an instance's setters.
//
// Everything is integer. Differences of positions saturate at +-(2^31 - 1), the dot
// products of velocity and distance are formed in 64 bits, and closing speeds are held
// to +-2^40 (far beyond any real speed), so that no input overflows. A source closing at
// or above the speed of sound gives the largest pitch factor (0x7FFFFFFF), a listener
// receding at or above it the factor 0; the pitch saturates at the 32-bit range.
#include <zor/sound3d.h>
#include <zor/zmath.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int64_t SpeedOfSound = 561971200; // 8575 in 16.16
constexpr int64_t RecordRange = 8192;
constexpr int64_t InstanceRange = 4096;
constexpr int32_t PanLimit = 31767;

int32_t Saturate(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, -INT32_MAX, INT32_MAX));
}

struct Difference {
    int32_t x, y;
};
Difference Minus(const ZORVector2& a, const ZORVector2& b) {
    return {Saturate(int64_t(a.x) - b.x), Saturate(int64_t(a.y) - b.y)};
}

// a + b - min(a, b) / 2: exact on the axes, 1.5 times the component on a diagonal.
int64_t Distance(const Difference& u) {
    const int64_t a = u.x < 0 ? -int64_t(u.x) : u.x;
    const int64_t b = u.y < 0 ? -int64_t(u.y) : u.y;
    return a + b - std::min(a, b) / 2;
}

struct Stereo {
    bool same;  // equal positions
    bool far;   // out of range: only the volume (0) is set
    int volume; // 0 ... 32767
    int pan;    // -31767 ... 31767
};

Stereo StereoOf(const ZORVector2& source, const ZORVector2& listener, unsigned short heading,
                int64_t range) {
    if (source.x == listener.x && source.y == listener.y) return {true, false, 32767, 0};
    const Difference u = Minus(source, listener);
    const int64_t d = Distance(u);
    if (d >= range) return {false, true, 0, 0};
    // Bearing: the angle whose direction (-sin, cos) points from the listener to the source.
    const int bearing = Atan.OfVector(-u.x, u.y);
    const int s = iSin(int(unsigned(bearing - int(heading)) & 0xFFFF));
    const int pan = std::clamp((-s) >> 5, -PanLimit, PanLimit);
    const int volume = int((range - d) * 32767 / range);
    return {false, false, volume, pan};
}

// The speed times (-sin, cos) of the heading, rounded to whole units.
Difference Velocity(int speed, unsigned short heading) {
    const int64_t s = int64_t(speed) * iSin(heading);
    const int64_t c = int64_t(speed) * iCos(heading);
    const int64_t sx = int32_t(uint32_t(uint64_t(s >> 19))); // low 32 bits after the shift
    const int64_t cy = int32_t(uint32_t(uint64_t(c >> 19)));
    return {int32_t((1 - sx) >> 1), int32_t((cy + 1) >> 1)};
}

// (v . d) * 65536 / distance, truncated toward zero.
int64_t Closing(const Difference& v, const Difference& d, int64_t distance) {
    constexpr int64_t DotLimit = int64_t(1) << 46, Limit = int64_t(1) << 40;
    const int64_t dot =
        std::clamp<int64_t>(int64_t(v.x) * d.x + int64_t(v.y) * d.y, -DotLimit, DotLimit);
    return std::clamp<int64_t>(dot * 65536 / distance, -Limit, Limit);
}

int DopplerOf(const ZORVector2& sourcePos, int sourceSpeed, unsigned short sourceHeading,
              const ZORVector2& listenerPos, int listenerSpeed, unsigned short listenerHeading,
              int pitchOffset) {
    if (sourcePos.x == listenerPos.x && sourcePos.y == listenerPos.y) return 65536;
    const Difference d = Minus(listenerPos, sourcePos);
    const int64_t distance = Distance(d);
    const Difference vs = Velocity(sourceSpeed, sourceHeading);
    const Difference vl = Velocity(listenerSpeed, listenerHeading);
    const int64_t towards = Closing(vs, d, distance);  // the source's closing speed
    const int64_t meeting = -Closing(vl, d, distance); // the listener's
    const int64_t divisor = SpeedOfSound - towards;
    const int64_t dividend = (meeting + SpeedOfSound) * 65536;
    int64_t factor;
    if (divisor <= 0)
        factor = INT32_MAX;
    else
        factor = std::clamp<int64_t>(dividend / divisor, 0, INT32_MAX);
    const int64_t base = int64_t(65536) + pitchOffset;
    return int(std::clamp<int64_t>((base * factor) >> 16, INT32_MIN, INT32_MAX));
}

} // namespace

void ZORSound3D::CorrectStereoVolume(ZORSound& target, const ZORVector2& sourcePos, int,
                                     unsigned short, const ZORVector2& listenerPos, int,
                                     unsigned short listenerHeading) {
    const Stereo st = StereoOf(sourcePos, listenerPos, listenerHeading, RecordRange);
    if (st.far) {
        target.volume = 0;
        return;
    }
    target.pan = st.pan;
    target.volume = st.volume;
}

void ZORSound3D::CorrectStereoVolume(IZORSound& target, const ZORVector2& sourcePos, int,
                                     unsigned short, const ZORVector2& listenerPos, int,
                                     unsigned short listenerHeading) {
    const Stereo st = StereoOf(sourcePos, listenerPos, listenerHeading, InstanceRange);
    if (st.same) {
        target.SetVolume(32767);
        target.SetPan(0);
    } else if (st.far) {
        target.SetVolume(0);
    } else {
        target.SetPan(st.pan);
        target.SetVolume(st.volume);
    }
}

void ZORSound3D::CorrectDopplerEffect(ZORSound& target, const ZORVector2& sourcePos,
                                      int sourceSpeed, unsigned short sourceHeading,
                                      const ZORVector2& listenerPos, int listenerSpeed,
                                      unsigned short listenerHeading, int pitchOffset) {
    target.pitch = DopplerOf(sourcePos, sourceSpeed, sourceHeading, listenerPos, listenerSpeed,
                             listenerHeading, pitchOffset);
}

void ZORSound3D::CorrectDopplerEffect(IZORSound& target, const ZORVector2& sourcePos,
                                      int sourceSpeed, unsigned short sourceHeading,
                                      const ZORVector2& listenerPos, int listenerSpeed,
                                      unsigned short listenerHeading, int pitchOffset) {
    target.SetPitch(DopplerOf(sourcePos, sourceSpeed, sourceHeading, listenerPos, listenerSpeed,
                              listenerHeading, pitchOffset));
}

void ZORSound3D::CorrectAll(ZORSound& target, const ZORVector2& sourcePos, int sourceSpeed,
                            unsigned short sourceHeading, const ZORVector2& listenerPos,
                            int listenerSpeed, unsigned short listenerHeading, int pitchOffset) {
    CorrectStereoVolume(target, sourcePos, sourceSpeed, sourceHeading, listenerPos, listenerSpeed,
                        listenerHeading);
    CorrectDopplerEffect(target, sourcePos, sourceSpeed, sourceHeading, listenerPos, listenerSpeed,
                         listenerHeading, pitchOffset);
}

void ZORSound3D::CorrectAll(IZORSound& target, const ZORVector2& sourcePos, int sourceSpeed,
                            unsigned short sourceHeading, const ZORVector2& listenerPos,
                            int listenerSpeed, unsigned short listenerHeading, int pitchOffset) {
    CorrectStereoVolume(target, sourcePos, sourceSpeed, sourceHeading, listenerPos, listenerSpeed,
                        listenerHeading);
    CorrectDopplerEffect(target, sourcePos, sourceSpeed, sourceHeading, listenerPos, listenerSpeed,
                         listenerHeading, pitchOffset);
}
