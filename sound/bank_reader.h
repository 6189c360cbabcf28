// Pure helpers of the bank, with no engine state (the tests and the fuzz target compile
// them too). The compiled bank's record reader: the entry count and the 36-byte entry records,
// little-endian, from any byte source. It allocates nothing and trusts nothing: a short
// read, a negative count or more entries than a bank block can address is damage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sound_internal.h"

namespace zor_snd {

// Every entry must start within the first 65536 bytes of the bank block.
constexpr int MaxBankEntries = 65536 / int(sizeof(ZORSoundEntry)) + 1;

class BankSource {
  public:
    virtual ~BankSource() = default;
    // Reads up to n bytes; returns how many were read.
    virtual size_t read(void* buf, size_t n) = 0;
};

// The entry count, or -1 when it cannot be read or is out of range.
int ReadBankCount(BankSource& in);
// One stored record into `e` (use count 0, no sample); false on a short read.
bool ReadBankEntry(BankSource& in, ZORSoundEntry& e);
// The 36 stored bytes of an entry.
void EncodeBankEntry(const ZORSoundEntry& e, unsigned char out[StoredEntry]);

// The sample file name of an entry name: its last path part cut at the first ".", with
// ".RAW" appended; the directory part stays.
void SampleFileName(const char* name, char* out, size_t size);

} // namespace zor_snd
