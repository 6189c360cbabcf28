// ZORSound3D: volume, pan and pitch of a sound from the 2-D positions, speeds and headings
// of its source and a listener, into a play record or a live instance. Integer only.
//
// Headings are 16-bit angles (65536 to the turn); an object with heading h moves along
// (-sin h, cos h). Speeds are in world units per time unit; the speed of sound is 8575.
// The audible range is 8192 world units for the record overloads and 4096 for the
// instance overloads. Pan runs -31767 ... 31767 (negative: left), volume 0 ... 32767.
#pragma once
#include <zor/export.h>
#include <zor/sound.h>
#include <zor/vector2.h>

class ZOR_SND_API ZORSound3D {
  public:
    // Volume and pan from the positions and the listener's heading.
    static void CorrectStereoVolume(ZORSound& target, const ZORVector2& sourcePos, int sourceSpeed,
                                    unsigned short sourceHeading, const ZORVector2& listenerPos,
                                    int listenerSpeed, unsigned short listenerHeading);
    static void CorrectStereoVolume(IZORSound& target, const ZORVector2& sourcePos, int sourceSpeed,
                                    unsigned short sourceHeading, const ZORVector2& listenerPos,
                                    int listenerSpeed, unsigned short listenerHeading);
    // Pitch from the Doppler effect: (65536 + pitchOffset) times (speed of sound + the
    // listener's closing speed) / (speed of sound - the source's closing speed).
    static void CorrectDopplerEffect(ZORSound& target, const ZORVector2& sourcePos, int sourceSpeed,
                                     unsigned short sourceHeading, const ZORVector2& listenerPos,
                                     int listenerSpeed, unsigned short listenerHeading,
                                     int pitchOffset);
    static void CorrectDopplerEffect(IZORSound& target, const ZORVector2& sourcePos,
                                     int sourceSpeed, unsigned short sourceHeading,
                                     const ZORVector2& listenerPos, int listenerSpeed,
                                     unsigned short listenerHeading, int pitchOffset);
    // Both of the above.
    static void CorrectAll(ZORSound& target, const ZORVector2& sourcePos, int sourceSpeed,
                           unsigned short sourceHeading, const ZORVector2& listenerPos,
                           int listenerSpeed, unsigned short listenerHeading, int pitchOffset);
    static void CorrectAll(IZORSound& target, const ZORVector2& sourcePos, int sourceSpeed,
                           unsigned short sourceHeading, const ZORVector2& listenerPos,
                           int listenerSpeed, unsigned short listenerHeading, int pitchOffset);
};
