// Real-mode services: what the DOS extender gave the engine for talking to the CD-ROM
// extension (MSCDEX) — conventional memory for transfer buffers, and real-mode interrupt
// 2Fh. Three implementations: none (no CD-ROM services at all), a simulated MSCDEX with a
// drive holding a disc of data and audio tracks, and an MSCDEX on Linux's CD-ROM ioctls.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <zor/export.h>

namespace zor_platform {

// The registers of one real-mode interrupt call.
struct RealModeRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0;
    bool carry = false; // set on return when the function failed (ax: the error code)
};

class ZOR_MEM_API RealModeServices {
  public:
    RealModeServices();
    virtual ~RealModeServices();
    RealModeServices(const RealModeServices&) = delete;
    RealModeServices& operator=(const RealModeServices&) = delete;

    // False when there are no real-mode services: every CD-ROM operation then fails.
    virtual bool Available() const = 0;
    // Function 25C0h: `paragraphs` of conventional memory. On failure, `largest` is the
    // largest free block in paragraphs.
    virtual bool AllocConventional(unsigned paragraphs, uint16_t& segment, unsigned& largest);
    // Function 2536h: gives back unused extended memory so that conventional memory frees up.
    virtual void ReleaseExtended() {}
    // Address of conventional memory at segment:offset, null outside what was allocated.
    uint8_t* Conventional(uint16_t segment, uint16_t offset, unsigned length);
    // Real-mode interrupt 2Fh (the multiplex interrupt MSCDEX answers on).
    virtual void Interrupt2F(RealModeRegs& r) = 0;

  protected:
    // The device request of function 1510h at ES:BX; null, with the carry set, when it lies
    // outside conventional memory.
    uint8_t* RequestOf(RealModeRegs& r);
    // An IOCTL request's control block (its transfer address) and length; null when the
    // block is empty or lies outside conventional memory.
    uint8_t* ControlBlockOf(const uint8_t* request, uint16_t& length);
    // Free paragraphs of the conventional-memory arena (a test may lower it).
    unsigned freeParagraphs_ = 0x1000;

  private:
    static constexpr uint16_t BaseSegment = 0x2000;
    std::vector<uint8_t> arena_;
    unsigned usedParagraphs_ = 0;
};

// The services the engine uses; chosen by the core from the configuration on first use.
// Null selects again. The generation changes with every replacement, so that the engine
// drops buffers it took from the previous services.
ZOR_MEM_API RealModeServices* CurrentRealModeServices();
ZOR_MEM_API void SetRealModeServices(std::unique_ptr<RealModeServices> services);
ZOR_MEM_API unsigned RealModeGeneration();

// No CD-ROM services: Available() is false.
ZOR_MEM_API std::unique_ptr<RealModeServices> MakeNoRealModeServices();
// The MSCDEX on Linux's CD-ROM ioctls over /dev/sr0, /dev/sr1, ... (drives D:, E:, ...).
// Acts as "not available" when no drive opens.
ZOR_MEM_API std::unique_ptr<RealModeServices> MakeLinuxRealModeServices();

// --- the MSCDEX device-request layout shared by the implementations ---
namespace mscdex {
enum : uint16_t {
    StatusError = 0x8000,
    StatusDone = 0x0100,
    StatusBusy = 0x0200,
    ErrWriteProtect = 0x00,
    ErrUnknownUnit = 0x01,
    ErrNotReady = 0x02,
    ErrUnknownCommand = 0x03,
    ErrSeek = 0x06,
    ErrSectorNotFound = 0x08,
    ErrWrite = 0x0A,
    ErrRead = 0x0B,
    ErrGeneral = 0x0C,
    ErrInvalidDisk = 0x0F,
};
enum : uint8_t {
    CmdIoctlInput = 3,
    CmdIoctlOutput = 12,
    CmdSeek = 0x83,
    CmdPlayAudio = 0x84,
    CmdStopAudio = 0x85,
    CmdResumeAudio = 0x88,
};
// Red Book address packed as MSCDEX keeps it: frame, second, minute, 0 (low byte first).
inline uint32_t PackRedBook(unsigned frameNumber) {
    const unsigned f = frameNumber + 150;
    return (f % 75) | ((f / 75 % 60) << 8) | ((f / 4500) << 16);
}
inline int RedBookToFrame(uint32_t rb) {
    return int((rb >> 16) & 0xFF) * 4500 + int((rb >> 8) & 0xFF) * 75 + int(rb & 0xFF) - 150;
}
inline uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
} // namespace mscdex

// --- MSCDEX's interrupt 2Fh functions, decoded once for every implementation; each answers
// through the hooks below for the drive number in CX (0 = A:) ---
class ZOR_MEM_API MscdexServices : public RealModeServices {
  public:
    void Interrupt2F(RealModeRegs& r) override;

  protected:
    // Function 1500h: the number of drives and the first one's number.
    virtual unsigned DriveCount() const = 0;
    virtual unsigned FirstDriveNumber() const = 0;
    virtual bool HasDrive(unsigned number) = 0;
    // Functions 1502h .. 1504h: the copyright, abstract or bibliography file name (`which`
    // 0, 1, 2) of the volume in an existing drive; 0, or the error code.
    virtual uint16_t VolumeFileName(unsigned number, unsigned which, std::string& name) = 0;
    // Functions 1508h and 1509h: `count` sectors from `sector` to or from `buffer` (null
    // when it lies outside conventional memory) on an existing drive; 0, or the error code.
    virtual uint16_t Transfer(unsigned number, bool write, unsigned sector, unsigned count,
                              uint8_t* buffer) = 0;
    // Function 150Ch: the version (major * 256 + minor); false when the function fails.
    virtual bool Version(uint16_t& version) = 0;
    // Function 1510h: the status word of a device request for an existing drive.
    virtual uint16_t Request(unsigned number, uint8_t* request) = 0;
};

// --- a simulated MSCDEX with CD-ROM drives holding one disc each, for tests and for
// running without a drive (configuration "cdrom=simulated") ---
class ZOR_MEM_API SimulatedMscdex : public MscdexServices {
  public:
    struct Track {
        unsigned start; // frame number of the track's first sector
        bool data;      // a data track (control 0x40) or an audio track
    };
    struct Drive {
        std::vector<Track> tracks; // track 1 first
        unsigned leadOut = 0;      // frame number of the lead-out (the volume's end)
        bool doorOpen = false;
        bool locked = false;
        bool hasDisc = true;
        bool mediaChanged = false;
        uint8_t channels[8] = {0, 0xFF, 1, 0xFF, 2, 0, 3, 0}; // input, volume per output
        bool playing = false;
        bool paused = false;
        unsigned playStart = 0, playEnd = 0; // Red Book, as the last play or resume gave them
        unsigned position = 0;               // frame number the head is at
        std::string notice = "COPYRIGH.TXT", abstract = "ABSTRACT.TXT", biblio = "BIBLIO.TXT";
        std::map<unsigned, std::vector<uint8_t>> written; // sectors written
    };

    // One drive at D: with a data track and four audio tracks (about 21 minutes).
    SimulatedMscdex();
    bool Available() const override { return true; }

    // Test knobs.
    int firstDrive = 3;        // drive number of the first CD-ROM drive (3 = D:)
    std::vector<Drive> drives; // the drives, in order from firstDrive
    uint16_t version = 0x0215; // major * 256 + minor, as function 150Ch answers
    bool versionFails = false;
    void SetFreeParagraphs(unsigned paragraphs) { freeParagraphs_ = paragraphs; }
    bool releaseFreesMemory = false; // whether function 2536h makes room
    void ReleaseExtended() override;
    int releaseCalls = 0;
    std::vector<std::string> log; // one line per device request: "cmd 3 code 6", ...

    // The bytes of a sector as the simulated disc holds it (ISO 9660 volume descriptor at
    // sector 16 naming the three files; a pattern elsewhere).
    std::vector<uint8_t> SectorBytes(const Drive& d, unsigned sector) const;

  protected:
    unsigned DriveCount() const override { return unsigned(drives.size()); }
    unsigned FirstDriveNumber() const override { return drives.empty() ? 0 : unsigned(firstDrive); }
    bool HasDrive(unsigned number) override { return DriveOf(number) != nullptr; }
    uint16_t VolumeFileName(unsigned number, unsigned which, std::string& name) override;
    uint16_t Transfer(unsigned number, bool write, unsigned sector, unsigned count,
                      uint8_t* buffer) override;
    bool Version(uint16_t& v) override;
    uint16_t Request(unsigned number, uint8_t* request) override;

  private:
    Drive* DriveOf(unsigned number);
    uint16_t DeviceRequest(Drive& d, uint8_t* req);
    uint16_t IoctlInput(Drive& d, uint8_t* block, unsigned length);
    uint16_t IoctlOutput(Drive& d, uint8_t* block, unsigned length);
};

// --- the Linux implementation, over a replaceable system-call layer so that its request
// translation can be tested without a drive ---
class ZOR_MEM_API CdromSystemCalls {
  public:
    virtual ~CdromSystemCalls();
    virtual int Open(const char* path); // -1 on failure
    virtual int Ioctl(int fd, unsigned long request, void* argument);
    virtual ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset);
    virtual ssize_t WriteAt(int fd, const void* buffer, size_t size, off_t offset);
    virtual void Close(int fd);
};

class ZOR_MEM_API LinuxMscdex : public MscdexServices {
  public:
    // Probes /dev/sr0 ... /dev/sr7 through `calls`; the drives that open become D:, E:, ...
    explicit LinuxMscdex(std::unique_ptr<CdromSystemCalls> calls);
    ~LinuxMscdex() override;
    bool Available() const override { return !drives_.empty(); }

  protected:
    unsigned DriveCount() const override { return unsigned(drives_.size()); }
    unsigned FirstDriveNumber() const override { return drives_.empty() ? 0 : FirstDrive; }
    bool HasDrive(unsigned number) override { return DriveOf(number) != nullptr; }
    uint16_t VolumeFileName(unsigned number, unsigned which, std::string& name) override;
    uint16_t Transfer(unsigned number, bool write, unsigned sector, unsigned count,
                      uint8_t* buffer) override;
    bool Version(uint16_t& v) override;
    uint16_t Request(unsigned number, uint8_t* request) override;

  private:
    struct Drive {
        std::string path;
        int fd = -1;
        bool locked = false;
        unsigned playStart = 0, playEnd = 0; // Red Book, of the last play or resume
        bool paused = false;
    };
    static constexpr int FirstDrive = 3; // D:
    Drive* DriveOf(unsigned number);
    uint16_t DeviceRequest(Drive& d, uint8_t* req);
    uint16_t IoctlInput(Drive& d, uint8_t* block, unsigned length);
    uint16_t IoctlOutput(Drive& d, uint8_t* block, unsigned length);
    bool ReadSector(Drive& d, unsigned sector, uint8_t* out);
    std::unique_ptr<CdromSystemCalls> calls_;
    std::vector<Drive> drives_;
};

} // namespace zor_platform
