// Sound left on when the program ends: unloading the library shuts it down, so that the
// headless output's WAV file is completed and the process ends normally.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kit_digital.h"
#include "sound_fixture.h"

namespace {

using sound_test::SoundWorld;

uint32_t U32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

class SoundUnload : public SoundWorld {};

TEST_F(SoundUnload, ExitWithSoundOnCompletesTheOutput) {
    const std::string wav = dir_.file("exit.wav");
    Ini(Digital("Output=headless\nOutputFile=" + wav + "\nOutputRate=22050\n"));
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (ZORSound::Init() != -1) _exit(3);
        if (zor_kit::HeadlessMix(1000) != 1000) _exit(4);
        std::exit(0); // no Deinit: the library's unload does it
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string b = zor_test::ReadFile(wav);
    ASSERT_EQ(b.size(), 44u + 4000);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(b, 4), 36u + 4000);
    EXPECT_EQ(U32(b, 24), 22050u);
    EXPECT_EQ(U32(b, 40), 4000u);
}

} // namespace
