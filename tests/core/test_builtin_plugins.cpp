// Plug-ins built into the program: found by the bare file name the engine looks up (any
// case) before any file, their names looked up in the registered list, bound like loaded
// ones, and left registered by FreeLibrary.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zor_platform.h"

namespace {

using zor_platform::BuiltinSymbol;
using zor_platform::PluginBinding;

struct Table {
    uint32_t version;
    int (*answer)();
};
int Answer() {
    return 42;
}
int Named() {
    return 5;
}
const Table kTable{7, Answer};
const void* TableEntry() {
    return &kTable;
}

const BuiltinSymbol kSymbols[] = {
    {"Table", reinterpret_cast<void*>(&TableEntry)},
    {"Named", reinterpret_cast<void*>(&Named)},
};

// Registered by a static object, as a plug-in linked into the program does.
const zor_platform::BuiltinPlugin kAtStart("STARTKT7W.DLL", kSymbols + 1, 1);

TEST(BuiltinPlugins, RegisteredWhileTheProgramStarts) {
    EXPECT_TRUE(zor_platform::IsBuiltinPlugin("startkt7w.dll"));
    EXPECT_FALSE(zor_platform::IsBuiltinPlugin("OTHERKT7W.DLL"));
    EXPECT_FALSE(zor_platform::IsBuiltinPlugin(nullptr));
    void* h = zor_platform::LoadLibrary("STARTKT7W.DLL");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zor_platform::GetProcAddress(h, "Named"), reinterpret_cast<void*>(&Named));
}

TEST(BuiltinPlugins, FoundByTheirFileNameAndBoundLikeFiles) {
    ASSERT_TRUE(zor_platform::RegisterBuiltinPlugin("BUILTKT7W.DRV", kSymbols, 2));
    void* h = zor_platform::LoadLibrary("builtkt7w.drv");
    ASSERT_NE(h, nullptr);
    using Fn = int (*)();
    auto named = reinterpret_cast<Fn>(zor_platform::GetProcAddress(h, "Named"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named(), 5);
    EXPECT_EQ(zor_platform::GetProcAddress(h, "Missing"), nullptr);
    zor_platform::FreeLibrary(h);
    EXPECT_EQ(zor_platform::LoadLibrary("BUILTKT7W.DRV"), h); // still registered
    // A path names a file, never a built-in plug-in.
    EXPECT_EQ(zor_platform::LoadLibrary("./BUILTKT7W.DRV"), nullptr);

    struct Case {
        uint32_t version;
        PluginBinding result;
    } cases[] = {{7, PluginBinding::Table}, {8, PluginBinding::WrongVersion}};
    for (const Case& c : cases) {
        zor_platform::BoundPlugin plugin;
        std::string why;
        EXPECT_EQ(zor_platform::BindPlugin("BUILTKT7W.DRV", "Table", c.version, plugin, why),
                  c.result);
        if (c.result == PluginBinding::Table) {
            ASSERT_EQ(plugin.table, &kTable);
            EXPECT_EQ(static_cast<const Table*>(plugin.table)->answer(), 42);
        } else {
            EXPECT_EQ(why, "BUILTKT7W.DRV: plug-in table version 7, this engine reads version 8");
        }
        zor_platform::FreeLibrary(plugin.library);
    }
    // Registered again: the new list replaces the old one.
    ASSERT_TRUE(zor_platform::RegisterBuiltinPlugin("BUILTKT7W.DRV", kSymbols + 1, 1));
    zor_platform::BoundPlugin plugin;
    std::string why;
    EXPECT_EQ(zor_platform::BindPlugin("BUILTKT7W.DRV", "Table", 7, plugin, why),
              PluginBinding::Names);
    EXPECT_NE(zor_platform::PluginSymbol(plugin, "Named"), nullptr);
    EXPECT_FALSE(zor_platform::RegisterBuiltinPlugin("", kSymbols, 2));
}

} // namespace
