// The row kernel of the zoom: destination pixel i of a row shows source column
// (sx0 + i * step) >> 16 unless that byte is 0; a negative step mirrors the row. The columns
// are the same for every row of one zoom, so they are planned once per call: for each block
// of 16 or 32 destination pixels (the last block ends at the row's end, overlapping the one
// before), the lowest source column of each group of eight pixels, where the group reads
// 16 bytes, and the byte each pixel takes from them. A row is then a few loads, shuffles and
// one masked store per block. A group of eight may span at most 16 source bytes, which holds
// for every enlargement and for shrinking to about half the size; larger steps get no plan.
// Header-only so that the tests can check every kernel directly.
#pragma once
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#define ZOR_ZOOM_X86 1
#endif

namespace zor_zoom {

// Destination pixels one plan covers at most.
constexpr int PlanColumns = 2048;

struct Block {
    int32_t start;                // first destination pixel of the block
    int32_t from[4];              // lowest source column of each group of eight pixels
    alignas(32) uint8_t pick[32]; // pixel j shows byte pick[j] of its group's 16 bytes
};

struct Plan {
    int blockWidth = 0; // 16 or 32; 0 when there is no plan
    int blocks = 0;
    int64_t readEnd = 0; // one past the last source column the loads read
    Block block[PlanColumns / 16 + 1];
};

// Plans n pixels (blockWidth <= n <= PlanColumns) of blocks of blockWidth (16 or 32)
// pixels. False when a group of eight spans more than 16 source bytes.
inline bool MakePlan(int64_t sx0, int64_t step, int n, int blockWidth, Plan& p) {
    p.blockWidth = 0;
    if (n < blockWidth || n > PlanColumns || (blockWidth != 16 && blockWidth != 32)) return false;
    const int count = (n + blockWidth - 1) / blockWidth;
    int64_t readEnd = 0;
    for (int b = 0; b < count; ++b) {
        Block& k = p.block[b];
        k.start = b + 1 < count ? b * blockWidth : n - blockWidth;
        int64_t pos = sx0 + int64_t(k.start) * step;
        for (int g = 0; g < blockWidth / 8; ++g) {
            // The group's lowest column: its first one, or its last when the step is negative.
            const int64_t base = (step < 0 ? pos + 7 * step : pos) >> 16;
            k.from[g] = int32_t(base);
            for (int j = 8 * g; j < 8 * g + 8; ++j, pos += step) {
                const int64_t d = (pos >> 16) - base;
                if (d > 15) return false;
                k.pick[j] = uint8_t(d);
            }
            readEnd = base + 16 > readEnd ? base + 16 : readEnd;
        }
    }
    p.blocks = count;
    p.readEnd = readEnd;
    p.blockWidth = blockWidth;
    return true;
}

// Pixels first .. end - 1 of one row, without a plan.
inline void RowScalar(uint8_t* dst, const uint8_t* row, int64_t sx0, int64_t step, int first,
                      int end) {
    int64_t sx = sx0 + int64_t(first) * step;
    for (int i = first; i < end; ++i, sx += step) {
        const uint8_t v = row[sx >> 16];
        if (v) dst[i] = v;
    }
}

#if ZOR_ZOOM_X86
// Pixels first .. end - 1 of one row through a plan of 16-pixel blocks. The loads read
// row[0 .. p.readEnd - 1].
__attribute__((target("ssse3,sse4.1"))) inline void Row16(uint8_t* dst, const uint8_t* row,
                                                          const Plan& p, int first, int end) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The last block overlaps the one before: its old bytes are read before that one is
    // stored (reading them after would stall on the partly overlapping store). Where both
    // blocks write, they write the same: the pixel, or the byte as it was.
    const int last = p.blocks - 1;
    const __m128i lastOld =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + p.block[last].start));
    for (int b = 0; b < p.blocks; ++b) {
        const Block& k = p.block[b];
        const int s = k.start;
        if (s + 16 <= first || s >= end) continue;
        const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(k.pick));
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.from[0]));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.from[1]));
        const __m128i v =
            _mm_blend_epi16(_mm_shuffle_epi8(lo, pick), _mm_shuffle_epi8(hi, pick), 0xF0);
        __m128i keep = _mm_cmpeq_epi8(v, zero);
        if (s < first || s + 16 > end) {
            // Pixels outside first .. end - 1 stay as they are.
            const int a = first - s - 1 < -1 ? -1 : first - s - 1;
            const int e = end - s > 16 ? 16 : end - s;
            const __m128i inside = _mm_and_si128(_mm_cmpgt_epi8(iota, _mm_set1_epi8(char(a))),
                                                 _mm_cmpgt_epi8(_mm_set1_epi8(char(e)), iota));
            keep = _mm_or_si128(keep, _mm_andnot_si128(inside, _mm_set1_epi8(-1)));
        }
        __m128i* d = reinterpret_cast<__m128i*>(dst + s);
        const __m128i was = b == last ? lastOld : _mm_loadu_si128(d);
        _mm_storeu_si128(d, _mm_blendv_epi8(v, was, keep));
    }
}

// The same through a plan of 32-pixel blocks: the groups 0 and 2 share one register, 1 and
// 3 the other, one shuffle each, and a blend of 32-bit lanes puts the groups in order.
__attribute__((target("avx2"))) inline void Row32(uint8_t* dst, const uint8_t* row, const Plan& p,
                                                  int first, int end) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i iota =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const int last = p.blocks - 1;
    const __m256i lastOld =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + p.block[last].start));
    for (int b = 0; b < p.blocks; ++b) {
        const Block& k = p.block[b];
        const int s = k.start;
        if (s + 32 <= first || s >= end) continue;
        const __m256i pick = _mm256_load_si256(reinterpret_cast<const __m256i*>(k.pick));
        const __m256i even = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.from[0]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.from[2])), 1);
        const __m256i odd = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.from[1]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k.from[3])), 1);
        const __m256i v = _mm256_blend_epi32(_mm256_shuffle_epi8(even, pick),
                                             _mm256_shuffle_epi8(odd, pick), 0xCC);
        __m256i keep = _mm256_cmpeq_epi8(v, zero);
        if (s < first || s + 32 > end) {
            const int a = first - s - 1 < -1 ? -1 : first - s - 1;
            const int e = end - s > 32 ? 32 : end - s;
            const __m256i inside =
                _mm256_and_si256(_mm256_cmpgt_epi8(iota, _mm256_set1_epi8(char(a))),
                                 _mm256_cmpgt_epi8(_mm256_set1_epi8(char(e)), iota));
            keep = _mm256_or_si256(keep, _mm256_andnot_si256(inside, _mm256_set1_epi8(-1)));
        }
        __m256i* d = reinterpret_cast<__m256i*>(dst + s);
        const __m256i was = b == last ? lastOld : _mm256_loadu_si256(d);
        _mm256_storeu_si256(d, _mm256_blendv_epi8(v, was, keep));
    }
}
#endif

} // namespace zor_zoom
