// The sound library: the callback timer shared by digital sound, music and the game
// (ZORCallBackTimer), and digital sound start-up with the sound bank (ZORSound).
// Playing: ZORSound is also the record of one play; IZORSound is a long-lived instance.
#pragma once
#include <cstdint>
#include <zor/array.h>
#include <zor/export.h>
#include <zor/handles.h>

class IZORSound;

// The callback timer: functions called at their own rates on the timer's thread.
class ZOR_SND_API ZORCallBackTimer {
  public:
    // Users of the timer service; it runs while this is not 0.
    static unsigned char TimerOn;
    // The outcome of the last operation (the longest text is 41 characters).
    static char ErrorString[42];

    // Takes a reference to the timer service, starting it for the first user.
    static signed char Init();
    // Gives a reference back, stopping the service with the last one; false without one.
    static signed char Deinit();
    // Calls fn `rate` times a second (0xFF00: the PC timer's 18.2 Hz) until removed.
    static signed char Register(unsigned& handle, void (*fn)(), unsigned rate);
    // Returns when fn can no longer be running (at once from inside a timer callback).
    static signed char Unregister(unsigned handle);
    // Changes the rate of a registered function; false for a handle that names no event.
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
    unsigned short entryOffset = 0; // the entry's byte offset in the bank block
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
    // The master volume.
    static unsigned short GetVolume();
    // Frees every sample no voice needs and empties the delay queue. True.
    static signed char FreeMem();

    // Digital sound start-up from tyr.ini, section "DIGITAL" (the device keys padded to 12
    // characters). True also without a device ID or when the driver refuses the device
    // (sound stays off); false when the port is missing or a step of the start fails: the
    // timer, the driver file HMIDRV.386 along the search path (the debug channel says so),
    // the timer registration, settings the driver does not accept.
    static signed char Init();
    // The same with the card's driver ID and settings given.
    static signed char Init(int card, int port, int dma, int irq);
    // Shuts digital sound down and frees the bank.
    static void Deinit();
    // The next driver ID of the detection list whose hardware is found (-1 when the list
    // is through; the next call starts again), with the detection's result.
    static void FindHardware(int& driverId, int& detected);
    // The first DMA and IRQ pair after (dma, irq) in the lists that the driver accepts at
    // `port`: true with dma and irq set, else false.
    static signed char FindSettings(unsigned short driverId, int port, int& dma, int& irq,
                                    const ZORArray<int, 1>& dmas, const ZORArray<int, 1>& irqs);
    // Runs the memory clean-up hook with that argument.
    static void FreeMem(unsigned bytesWanted);

    // The bank.
    static int GetSoundId(char* name);
    // The same for a name the caller cannot modify (a string literal).
    static int GetSoundId(const char* name);
    // The name of bank entry `index` ("" for an entry whose sample is missing, "none" for
    // a bad index).
    static char* GetSoundName(int index);

    // Kept for compatibility: they do nothing and return false.
    static signed char Preload(int);
    static signed char Unload(int); // does nothing: false
    // Does nothing: false.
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
    // The sample's ID (the playing voice's, else the bank entry's; -1 without one).
    virtual int GetSoundId() = 0;
    virtual int GetPitch() = 0;      // the playing voice's pitch, else the stored one
    virtual int GetPan() = 0;        // the playing voice's pan, else the stored one
    virtual int GetPanAux() = 0;     // the playing voice's second pan, else 32768
    virtual int GetVolume() = 0;     // the stored volume
    virtual void* GetUserData() = 0; // the caller's pointer
    // The setters return the old stored value (SetPanAux always 32768).
    virtual int SetPitch(int pitch) = 0;
    virtual int SetPan(int pan) = 0;       // -32768 ... 32767, 0 = centre
    virtual int SetPanAux(int panAux) = 0; // the playing voice's second pan
    // 0 ... 131068; 0 silences a playing voice, a later non-zero volume wakes it.
    virtual int SetVolume(int volume) = 0;
    virtual void* SetUserData(void* userData) = 0; // returns the old pointer
};
