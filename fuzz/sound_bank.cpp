// Arbitrary bytes as a compiled sound bank: the reader takes the count and the entries
// without reading past the end, refuses what cannot be a bank, and every entry it
// accepts encodes back to the bytes it came from (name up to its NUL, unused field 0).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bank_reader.h"

namespace {

class Bytes : public zor_snd::BankSource {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(void* buf, size_t n) override {
        if (n > size_ - at_) n = size_ - at_;
        std::memcpy(buf, data_ + at_, n);
        at_ += n;
        return n;
    }
    size_t at() const { return at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const int count = zor_snd::ReadBankCount(in);
    if (count < 0) return 0;
    if (count > zor_snd::MaxBankEntries) std::abort();
    for (int i = 0; i < count; ++i) {
        const size_t start = in.at();
        ZORSoundEntry e;
        if (!zor_snd::ReadBankEntry(in, e)) {
            if (size - start >= zor_snd::StoredEntry) std::abort(); // refused a whole record
            return 0;
        }
        if (std::memchr(e.name, 0, sizeof e.name) == nullptr) std::abort();
        if (e.useCount != 0 || e.sample != ZORMemHandles::Null) std::abort();
        unsigned char again[zor_snd::StoredEntry];
        zor_snd::EncodeBankEntry(e, again);
        const size_t nameLen = std::strlen(e.name);
        if (std::memcmp(again, data + start, nameLen) != 0) std::abort();
        if (std::memcmp(again + 16, data + start + 16, 18) != 0) std::abort();
        if (again[34] != 0 || again[35] != 0) std::abort();
    }
    return 0;
}
