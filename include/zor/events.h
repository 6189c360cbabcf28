// The event system: ZOREvent (the double event buffer, the handler stack, the keyboard
// modifier mask, typed characters and cheats, recording and playback of scripts) and
// ZORDevice (the input-device plug-ins: installation from tyr.ini, the device list,
// commands, polling and the devices' state record), with the device interface IZORDevice.
//
// Main loop: once per frame a game calls ZORDevice::Poll() (the SDL devices read their
// input there, on the game's thread) and then ZOREvent::Process(), ending the game when
// Process returns 0. Event and key numbers are in <zor/keys.h>.
#pragma once
#include <cstdint>
#include <zor/export.h>
#include <zor/handles.h>
#include <zor/heap.h>

class ZORFile;

// A device object, made in the engine heap by its module's factory. The library
// frees it with ZORMEMTmp::Free after Deinstall, without a destructor: a device releases
// what it holds in Deinstall. The slots keep their fixed order; 7, 8 and 12 are reserved.
class IZORDevice : public ZORHeapObject {
  public:
    virtual signed char Install() = 0;                                        // 0
    virtual void Deinstall() = 0;                                             // 1
    virtual signed char Cmd(unsigned a, unsigned b, unsigned c) = 0;          // 2
    virtual signed char WinEvent(unsigned, unsigned, unsigned, unsigned) = 0; // 3
    virtual void Poll() = 0;                                                  // 4
    virtual void Show() = 0;                                                  // 5
    virtual void Hide() = 0;                                                  // 6
    virtual void Reserved7() {}                                               // 7
    virtual void Reserved8() {}                                               // 8
    virtual unsigned GetDeviceID() = 0;                                       // 9
    virtual const char* GetDeviceName() = 0;                                  // 10
    virtual const char* GetVersion() = 0;                                     // 11
    virtual void Reserved12() {}                                              // 12
    virtual void StoreOn(ZORFile& file) = 0;                                  // 13
    virtual void RestoreFrom(ZORFile& file) = 0;                              // 14

  protected:
    // Not virtual and not public: the library frees device objects without running it.
    ~IZORDevice() = default;
};

// A device's factory: a new object through a new handle, or the empty handle on failure.
using ZORDeviceFactory = HClass<IZORDevice> (*)();

// What a device module exports: its table through "DeviceModule" (C linkage), or, for a
// module without the table, its factory as "DeviceCreate" (C linkage).
constexpr uint32_t ZORDeviceModuleVersion = 1;
struct ZORDeviceModule {
    uint32_t version; // ZORDeviceModuleVersion
    ZORDeviceFactory create;
};
using ZORDeviceModuleFn = const ZORDeviceModule* (*)();

// The installed input devices, in installation order.
class ZOR_EVT_API ZORDevice {
  public:
    // Installs the modules named by "inputs" and "input1" ... "inputN" of tyr.ini; true
    // unless a mandatory module failed.
    static signed char Init();
    // Deinstalls and frees every device, unloads the modules, empties the list.
    static void Deinit();
    // A new, uninstalled object from the factory of the first device reporting `id`; the
    // caller owns it. The empty handle if none.
    static HClass<IZORDevice> Create(unsigned id);
    // Replaces the factory and object of the first device reporting `id` (null `create`
    // removes it), or adds a device when there is none. The old factory and object go to
    // the caller.
    static signed char Override(unsigned id, HClass<IZORDevice> (*create)(),
                                HClass<IZORDevice> (*&oldCreate)(), HClass<IZORDevice>& oldDevice);
    // The first non-zero Cmd result of the devices reporting `id`, in list order; 0 if none.
    static signed char Cmd(unsigned id, unsigned a, unsigned b, unsigned c);
    static void Show();
    static void Hide();
    // Every device reads its input; call once per frame before ZOREvent::Process.
    static void Poll();
    // Passed to every device; true if any returned true.
    static signed char WinEvent(unsigned, unsigned, unsigned short, unsigned);
    // 0xFFFFFFFF if no device has that exact name.
    static unsigned GetDeviceID(const char* name);
    // Null if no device reports `id`.
    static const char* GetDeviceName(unsigned id);
    // The state record: N, then per device its byte length L, its ID and L bytes of data
    // (4-byte little-endian numbers).
    static signed char StoreOn(ZORFile& file);
    static signed char RestoreFrom(ZORFile& file);
};

// The event handler type: false asks the system to stop.
using ZOREventHandler = signed char (*)(unsigned type, unsigned a, unsigned b);

class ZOR_EVT_API ZOREvent {
  public:
    // Installs the configured input devices and pushes the built-in handler (which answers
    // the quit key with a quit event). True when every mandatory device was installed.
    static signed char Init();
    // Releases the devices, empties cheats, typed characters and the handler stack; appends
    // "Events Ignored: n" to eventerr.log when events were dropped. An open script stays.
    static void Deinit();
    // Posts an event. Safe from another thread: it is queued or counted as dropped.
    static void Trigger(unsigned type, unsigned a, unsigned b);
    // One frame: frame start, the events since the last frame (or a script's), frame end,
    // to the handler on top. 1 to go on, 0 when a handler returned false or on quit.
    static signed char Process();
    static signed char AddHandler(signed char (*handler)(unsigned, unsigned, unsigned));
    static signed char RemoveHandler(signed char (*handler)(unsigned, unsigned, unsigned));
    // Typing `word` (any case) posts {type, a, b}.
    static void AddCheat(const char* word, unsigned type, unsigned a, unsigned b);
    // Scripts: a recording of the device events, played back instead of live input.
    static signed char PlayFile(const char* name);
    static signed char RecordFile(const char* name);
    static void StopFile();
};
