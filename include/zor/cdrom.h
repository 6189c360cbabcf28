// CD-ROM drives and their audio tracks, driven through the CD-ROM extension's requests.
// On Linux the requests are answered from the kernel's CD-ROM interface (/dev/sr0 is the
// first drive, D:); the tyr.ini key "cdrom" may choose "simulated" (a drive with a disc of
// one data and four audio tracks) or "none". Audio play uses the drive's analog output.
#pragma once
#include <cstdint>
#include <zor/export.h>
#include <zor/handles.h>
#include <zor/heap.h>

// The drive's device status (IOCTL input 6), bit by bit.
struct ZORCDROMDeviceStatus {
    uint32_t bits = 0;
    bool doorOpen = false;            // bit 0
    bool doorUnlocked = false;        // bit 1
    bool cookedAndRaw = false;        // bit 2
    bool readWrite = false;           // bit 3
    bool dataAndAudio = false;        // bit 4
    bool interleaving = false;        // bit 5
    bool prefetching = false;         // bit 7
    bool audioChannelControl = false; // bit 8
    bool redBookAddressing = false;   // bit 9
    bool noDisc = false;              // bit 11
    bool rwSubChannels = false;       // bit 12
};

// The four audio output channels: which input channel feeds each and its volume (0-255).
struct ZORCDROMChannels {
    uint8_t input[4] = {0, 1, 2, 3};
    uint8_t volume[4] = {0, 0, 0, 0};
};

// Audio status (IOCTL input 15): paused, and the frame numbers of the last play or resume.
struct ZORCDROMAudioStatus {
    bool paused = false;
    int restartFrame = 0; // where a play or resume started
    int endFrame = 0;     // where it ends
};

class IZORCDROMTrack;

// One CD-ROM drive. Frame numbers count 1/75 s from the start of the disc's program area
// (minute * 4500 + second * 75 + frame - 150).
class ZOR_MEM_API IZORCDROM : public ZORHeapObject {
  public:
    // A drive by letter (either case), or -1 for the first CD-ROM drive; the null handle
    // when there is none or it is not a CD-ROM drive.
    static HClass<IZORCDROM> Create(char drive);
    // The next CD-ROM drive after `previous`, the null handle when there is none.
    static HClass<IZORCDROM> Next(HClass<IZORCDROM> previous);

    virtual signed char IsValid() = 0;                                  // 0
    virtual signed char GetNoticeFileName(char* out) = 0;               // 1 (out: 38 bytes)
    virtual signed char GetAbstractFileName(char* out) = 0;             // 2
    virtual signed char GetBibliographicFileName(char* out) = 0;        // 3
    virtual int GetVersion() = 0;                                       // 4 major * 256 + minor
    virtual signed char GetDeviceStatus(ZORCDROMDeviceStatus& out) = 0; // 5
    virtual unsigned GetVolumeSize() = 0;                               // 6 sectors, 0 on error
    virtual char GetDriveLetter() = 0;                                  // 7
    virtual int GetDriveNumber() = 0;                                   // 8 (0 = A)
    virtual signed char GetTrackRange(int& first, int& last) = 0;       // 9
    virtual unsigned GetLeadOut() = 0;                      // 10 frame number, 0 on error
    virtual HClass<IZORCDROMTrack> GetTrack(int n) = 0;     // 11
    virtual signed char SetVolume(int left, int right) = 0; // 12 outputs 0 and 1
    virtual signed char SetVolume() = 0;                    // 13 both at 255
    virtual signed char SetChannelMap(int leftInput, int rightInput) = 0; // 14
    virtual signed char SetChannelMap() = 0;                              // 15 inputs 0 and 1
    virtual signed char GetVolume(int& left, int& right) = 0;             // 16
    virtual signed char GetChannels(ZORCDROMChannels& out) = 0;           // 17
    virtual signed char GetDeviceStatus(uint32_t& bits) = 0;              // 18
    virtual signed char IsDoorOpen() = 0;                                 // 19
    virtual signed char IsDoorLocked() = 0;                               // 20
    virtual signed char HasDisc() = 0;                                    // 21
    virtual signed char MediaChanged() = 0;                               // 22
    virtual signed char Eject() = 0;                                      // 23
    virtual signed char CloseTray() = 0;                                  // 24
    virtual signed char LockDoor(bool lock) = 0;                          // 25
    virtual signed char Reset() = 0;                                      // 26
    virtual signed char Seek(unsigned frame) = 0;                         // 27
    virtual signed char ReadSector(unsigned sector, void* out, int count = 1) = 0;       // 28
    virtual signed char WriteSector(unsigned sector, const void* in, int count = 1) = 0; // 29
    virtual ~IZORCDROM();
};

// One track of the disc in a drive.
class ZOR_MEM_API IZORCDROMTrack : public ZORHeapObject {
  public:
    virtual signed char IsDataTrack() = 0;                         // 0
    virtual int GetLength() = 0;                                   // 1 frames
    virtual signed char Play() = 0;                                // 2 the whole track
    virtual signed char Stop() = 0;                                // 3
    virtual signed char Resume() = 0;                              // 4
    virtual signed char GetPosition(ZORCDROMAudioStatus& out) = 0; // 5
    virtual ~IZORCDROMTrack();
};
