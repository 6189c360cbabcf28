// Reading the shipped drivers' tyr.ini settings (see driver_settings.h).
#include "driver_settings.h"

#include <cstdlib>

#include <zor/system.h>

namespace zor_drivers {

namespace {
// The default goes through the same limits as a stored value: a VideoWidth of 5000 gives 4096, and
// 0 gives 1.
int Clamped(const char* key, int def, int lo, int hi) {
    int v = ZORSystem::GetRegistryInt(key, def);
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

DriverSettings ReadSettings() {
    DriverSettings s;
    // Frames up to 4096 x 4096; a row table of int32 offsets covers them easily.
    s.width = Clamped("VideoWidth", s.width, 1, 4096);
    s.height = Clamped("VideoHeight", s.height, 1, 4096);
    // Zero has to stay outside the clamp, since it means no fixed scale: unset or 0 leaves s.scale
    // at 0, while -3 becomes 1 and 40 becomes 16.
    if (ZORSystem::GetRegistryInt("VideoScale", 0) != 0) s.scale = Clamped("VideoScale", 1, 1, 16);
    s.aspect = ZORSystem::GetRegistryInt("VideoAspect", 0) != 0;
    s.fullscreen = ZORSystem::GetRegistryInt("VideoFullscreen", 0) != 0;
    s.resizable = ZORSystem::GetRegistryInt("VideoResizable", 1) != 0;
    s.fill = ZORSystem::GetRegistryInt("VideoFill", 0) != 0;
    s.vsync = ZORSystem::GetRegistryInt("VideoVSync", 1) != 0;
    s.grabMouse = ZORSystem::GetRegistryInt("VideoGrabMouse", 0) != 0;
    char folder[1024] = "";
    ZORSystem::GetRegistryString("PNGFolder", "", folder, sizeof folder);
    s.pngFolder = folder;
    s.frameRate = Clamped("FrameRate", 0, 0, 1000);
    // Read after PNGFolder so that the environment wins; a variable that is set but empty also
    // replaces the folder, as getenv returns null only for an unset one.
    if (const char* env = std::getenv("ZOR_PNG_FOLDER")) s.pngFolder = env;
    return s;
}

} // namespace zor_drivers
