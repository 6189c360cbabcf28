// The sound library: the callback timer shared by digital sound, music and the game
// (ZORCallBackTimer), and digital sound start-up with the sound bank (ZORSound).
#pragma once
#include <zor/array.h>
#include <zor/export.h>
#include <zor/handles.h>

class ZOR_SND_API ZORCallBackTimer {
  public:
    // Users of the timer service; it runs while this is not 0.
    static unsigned char TimerOn;
    // The outcome of the last operation (the longest text is 41 characters).
    static char ErrorString[42];

    static signed char Init();
    static signed char Deinit();
    // Calls fn `rate` times a second (0xFF00: the PC timer's 18.2 Hz) until removed.
    static signed char Register(unsigned& handle, void (*fn)(), unsigned rate);
    // Returns when fn can no longer be running (at once from inside a timer callback).
    static signed char Unregister(unsigned handle);
    static signed char SetRate(unsigned handle, unsigned rate);
    // The rate last registered or set; 0 for a handle that names no event.
    static unsigned GetRate(unsigned handle);
};

class ZOR_SND_API ZORSound {
  public:
    // Digital sound start-up.
    static signed char Init();
    static signed char Init(int card, int port, int dma, int irq);
    static void Deinit();
    static void FindHardware(int& driverId, int& detected);
    static signed char FindSettings(unsigned short driverId, int port, int& dma, int& irq,
                                    const ZORArray<int, 1>& dmas, const ZORArray<int, 1>& irqs);
    // Runs the memory clean-up hook with that argument.
    static void FreeMem(unsigned bytesWanted);

    // The bank.
    static int GetSoundId(char* name);
    static char* GetSoundName(int index);

    // Kept for compatibility: they do nothing and return false.
    static signed char Preload(int);
    static signed char Unload(int);
    static signed char WinEvent(unsigned, unsigned, unsigned short, unsigned);
};
