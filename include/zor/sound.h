// The sound library: the callback timer shared by digital sound, music and the game
// (ZORCallBackTimer), and digital sound start-up with the sound bank (ZORSound).
// Playing: ZORSound is also the record of one play; IZORSound is a long-lived instance.
#pragma once
#include <cstdint>
#include <zor/array.h>
#include <zor/export.h>
#include <zor/handles.h>

class IZORSound;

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

// The record of one play, and the static interface of digital sound.
class ZOR_SND_API ZORSound {
  public:
    // --- the play record ---
    void* userData = nullptr; // the caller's; never read by the library
    int volume = 32767;       // 0 ... 131068; 32767 plays the effect at its own level
    int pan = 0;              // 0 = centre; the kit gets pan + 32768 (16 bits)
    int pitch = 65536;        // 16.16 playback-rate factor
    int delay = 0;            // time left before a queued play fires (units of Process)
    // The bank entry: the bank block's handle and the entry's byte offset in it.
    unsigned short entryHandle = 0xFFFF;
    unsigned short entryOffset = 0;
    // Called right before the sample goes to the kit; may change the record; 0 cancels.
    signed char (*callback)(ZORSound&) = nullptr;
    // Handed to the kit with the sample: called on the mixing thread with the voice
    // number when the voice ends by itself. Records the library builds have none.
    void (*kitRoutine)(int voice) = nullptr;

    // --- playing ---
    // A new instance of entry `index`; the empty handle when sound is off or the index is
    // bad. The caller deletes it through the handle (destroy()).
    static HClass<IZORSound> Create(int index);
    // Plays entry `index` once at `volume` (centred, unchanged pitch). Always -1.
    static int Play(int index, int volume);
    // Plays caller-owned raw sample data (8-bit unsigned, 11025 Hz at pitch 65536), which
    // must stay in place and unchanged while it plays (keep its block non-movable). Sound
    // off: true. No data or size 0: false. Otherwise 1 when a voice started, 0 when none
    // was free (true when the effective volume is 0: nothing to play).
    static signed char Play(HSimple<unsigned char> data, unsigned size, int id, int volume, int pan,
                            int pitch);
    // Plays entry `index` now (delay 0) or when `delay` units of Process have passed.
    // At most 128 plays wait; a further one is dropped. Always -1.
    static int DelayPlay(int index, int delay, int volume, void* userData,
                         signed char (*callback)(ZORSound&));
    // Call every frame with the time elapsed: one step of the sample sweep, then the due
    // delayed plays.
    static void Process(int elapsed);
    // True when no voice plays at all (and while sound is off).
    static signed char IsDone();
    // Stops the voice of the last raw-data play, if any. Bank effects play on.
    static void StopAll();
    // Master volume 0 ... 256 (256 = unity; larger values store 256).
    static signed char SetVolume(unsigned short v);
    static unsigned short GetVolume();
    // Frees every sample no voice needs and empties the delay queue. True.
    static signed char FreeMem();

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
    // The same for a name the caller cannot modify (a string literal).
    static int GetSoundId(const char* name);
    static char* GetSoundName(int index);

    // Kept for compatibility: they do nothing and return false.
    static signed char Preload(int);
    static signed char Unload(int);
    static signed char WinEvent(unsigned, unsigned, unsigned short, unsigned);
};

// A long-lived sound instance: volume, pan and pitch can change while it plays. Made by
// ZORSound::Create; the caller deletes it through its handle. Deleting one that still
// plays prints a warning and stops it.
class ZOR_SND_API IZORSound {
  public:
    virtual ~IZORSound() = default;
    // Starts playing: -1 when it plays (or waits silent or thinned for its turn), else 0.
    virtual signed char Start() = 0;
    // Stops it: -1 when it was on, else 0.
    virtual signed char Stop() = 0;
    // 1 when it is not on (never started, stopped or finished), else 0.
    virtual signed char IsDone() = 0;
    virtual int GetSoundId() = 0;
    virtual int GetPitch() = 0;
    virtual int GetPan() = 0;
    virtual int GetPanAux() = 0;
    virtual int GetVolume() = 0;
    virtual void* GetUserData() = 0;
    // The setters return the old stored value (SetPanAux always 32768).
    virtual int SetPitch(int pitch) = 0;
    virtual int SetPan(int pan) = 0;
    virtual int SetPanAux(int panAux) = 0;
    // 0 ... 131068; 0 silences a playing voice, a later non-zero volume wakes it.
    virtual int SetVolume(int volume) = 0;
    virtual void* SetUserData(void* userData) = 0;
};
