// The movie library from outside the tree: ZORAVI on a missing movie and on a small movie
// written here (two 8 x 4 frames), played through Events to its end without a display.
#include <zor/zor.h>

#include "consumer.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

int stops = 0, shown = 0;
void Callback(signed char v) {
    if (v == 0) ++stops;
    if (v == -1) ++shown;
}

std::string U32(unsigned v) {
    return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char(v >> 24)};
}
std::string Chunk(const std::string& code, const std::string& data) {
    return code + U32(unsigned(data.size())) + data + (data.size() & 1 ? std::string(1, '\0') : "");
}
std::string List(const std::string& type, const std::string& data) {
    return "LIST" + U32(unsigned(data.size() + 4)) + type + data;
}

} // namespace

void UseAvi() {
    char missing[] = "no-such-movie.avi";
    CONSUMER_CHECK(ZORAVI::Init(missing, Callback) == 0);
    CONSUMER_CHECK(ZORAVI::Events(0x10000, 0, 0) == 0 && stops == 1);
    ZORAVI::Deinit();

    std::string avih = U32(100000) + U32(0) + U32(0) + U32(0) + U32(2) + U32(0) + U32(1) + U32(0) +
                       U32(8) + U32(4) + U32(0) + U32(0) + U32(0) + U32(0);
    std::string strh = "vids" + std::string(52, '\0');
    std::string strf = U32(40) + U32(8) + U32(4) + std::string{1, 0, 8, 0} + U32(1) + U32(32) +
                       U32(0) + U32(0) + U32(2) + U32(0) + std::string{0, 0, 0, 0} +
                       std::string{char(255), char(255), char(255), 0};
    std::string frame = std::string{8, 1, 0, 0, 8, 0, 0, 0, 8, 1, 0, 0, 8, 0, 0, 1};
    std::string body = List("hdrl", Chunk("avih", avih) +
                                        List("strl", Chunk("strh", strh) + Chunk("strf", strf))) +
                       List("movi", Chunk("00dc", frame) + Chunk("00dc", frame));
    std::string avi = "RIFF" + U32(unsigned(body.size() + 4)) + "AVI " + body;
    if (FILE* f = std::fopen("consumer.avi", "wb")) {
        std::fwrite(avi.data(), 1, avi.size(), f);
        std::fclose(f);
    }
    char name[] = "consumer.avi";
    CONSUMER_CHECK(ZORAVI::Init(name, Callback) == (signed char)255);
    // Frames are due every 100 ms on the engine's clock: at most 3 s of rounds.
    const auto start = std::chrono::steady_clock::now();
    while (ZORAVI::Events(0x80000026u, 0, 0) != 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    }
    CONSUMER_CHECK(shown == 1 && stops == 2);
    ZORAVI::Deinit();
    std::remove("consumer.avi");
    std::remove("consumer.PCA");
}
