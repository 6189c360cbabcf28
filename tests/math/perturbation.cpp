// The perturbation table: loaded once from "turbulen.bin" (current folder, then the
// search path), freed by disablePerturbation, refused when the file is too short.
#include <gtest/gtest.h>
#include <zor/system.h>
#include <zor/zmath.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

const size_t kTable = 524288;

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

bool TableHolds(const std::string& bytes) {
    return iPerturbationTable && std::memcmp(iPerturbationTable, bytes.data(), kTable) == 0;
}

class Perturbation : public ::testing::Test {
  protected:
    void TearDown() override { disablePerturbation(); }
    zor_test::TempDir dir{true};
};

TEST_F(Perturbation, FileSizesAndNames) {
    struct Case {
        const char* name;
        size_t size;
        signed char expected;
    };
    const Case cases[] = {
        {"turbulen.bin", kTable, ZOR_TRUE},
        {"turbulen.bin", kTable + 1000, ZOR_TRUE}, // only the first 524,288 bytes count
        {"turbulen.bin", kTable - 1, ZOR_FALSE},
        {"turbulen.bin", 0, ZOR_FALSE},
        {"TURBULEN.BIN", kTable, ZOR_TRUE}, // names match without regard to case
        {"turbulen.dat", kTable, ZOR_FALSE},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.size) + " bytes");
        const std::string bytes = Pattern(c.size, seed++);
        zor_test::WriteFile(dir.file(c.name), bytes);
        EXPECT_EQ(enablePerturbation(), c.expected);
        if (c.expected)
            EXPECT_TRUE(TableHolds(bytes));
        else
            EXPECT_EQ(iPerturbationTable, nullptr);
        disablePerturbation();
        EXPECT_EQ(iPerturbationTable, nullptr);
        std::remove(dir.file(c.name).c_str());
    }
    EXPECT_EQ(enablePerturbation(), ZOR_FALSE); // no file at all
    EXPECT_EQ(iPerturbationTable, nullptr);
}

TEST_F(Perturbation, ReadOnceUntilDisabled) {
    const std::string first = Pattern(kTable, 7), second = Pattern(kTable, 8);
    zor_test::WriteFile(dir.file("turbulen.bin"), first);
    ASSERT_EQ(enablePerturbation(), ZOR_TRUE);
    int* table = iPerturbationTable;
    EXPECT_TRUE(TableHolds(first));

    // A second enable while loaded keeps the table as it is, even if the file changed.
    zor_test::WriteFile(dir.file("turbulen.bin"), second);
    EXPECT_EQ(enablePerturbation(), ZOR_TRUE);
    EXPECT_EQ(iPerturbationTable, table);
    EXPECT_TRUE(TableHolds(first));

    disablePerturbation();
    EXPECT_EQ(iPerturbationTable, nullptr);
    disablePerturbation(); // nothing to free
    EXPECT_EQ(iPerturbationTable, nullptr);

    ASSERT_EQ(enablePerturbation(), ZOR_TRUE);
    EXPECT_TRUE(TableHolds(second));
}

using SearchPathScope = zor_test::SearchPathGuard;

TEST_F(Perturbation, FoundAlongTheSearchPath) {
    zor_test::TempDir data;
    // A folder whose full name is longer than 512 characters is found as well.
    std::string deep = data.path();
    for (char c : {'a', 'b', 'c'}) {
        deep += "/" + std::string(200, c);
        ASSERT_TRUE(std::filesystem::create_directory(deep));
    }
    ASSERT_GT(deep.size(), 600u);
    for (const std::string& folder : {data.path(), deep}) {
        SCOPED_TRACE(folder.size());
        const std::string bytes = Pattern(kTable, static_cast<unsigned>(folder.size()));
        zor_test::WriteFile(folder + "/turbulen.bin", bytes);
        SearchPathScope scope(dir.path() + "/nothing-here;" + folder);
        EXPECT_EQ(enablePerturbation(), ZOR_TRUE);
        EXPECT_TRUE(TableHolds(bytes));
        disablePerturbation();
        std::remove((folder + "/turbulen.bin").c_str());
    }
    SearchPathScope scope(dir.path() + "/nothing-here;" + data.path());
    EXPECT_EQ(enablePerturbation(), ZOR_FALSE); // nowhere along the path
}

} // namespace
