// Binding a plug-in: its table of the version asked for, a refused version or a missing
// table (library freed, the reason returned and on the debug channel), no table entry
// (bound by names), and a file that does not load.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "zor_platform.h"

namespace {

using zor_platform::PluginBinding;

// The sink is a plain function that gets only the text, so what it hears is kept here at namespace
// scope and has to be cleared before each case.
std::string debugText;
void Sink(const char* text) {
    debugText += text;
}

// One call and its outcome. `why` serves twice: as the returned reason and, with a newline added,
// as the debug output; empty means silence on both.
struct BindCase {
    const char* what;
    const char* file;
    const char* entry;
    uint32_t version;
    PluginBinding result;
    std::string why;
};

TEST(PluginBinder, EachOutcome) {
    const std::string file = ZOR_BINDING_PLUGIN;
    const BindCase cases[] = {
        {"table", file.c_str(), "Table", 7, PluginBinding::Table, ""},
        {"older table", file.c_str(), "Table", 8, PluginBinding::WrongVersion,
         file + ": plug-in table version 7, this engine reads version 8"},
        {"entry without a table", file.c_str(), "NoTable", 7, PluginBinding::NoTable,
         file + ": NoTable() returned no table"},
        {"no entry: names", file.c_str(), "Absent", 7, PluginBinding::Names, ""},
        {"no such file", "/nonexistent/NONEKT7W.DRV", "Table", 7, PluginBinding::NotLoaded, ""},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.what);
        zor_platform::BoundPlugin plugin;
        // Starting from a non-empty text shows that a successful bind clears the reason, since the
        // "table" case expects "".
        std::string why = "stale";
        debugText.clear();
        zor_platform::SetDebugSink(Sink);
        const PluginBinding r = zor_platform::BindPlugin(c.file, c.entry, c.version, plugin, why);
        zor_platform::SetDebugSink(nullptr);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(debugText, c.why.empty() ? "" : c.why + "\n");
        const bool loaded = r == PluginBinding::Table || r == PluginBinding::Names;
        EXPECT_EQ(plugin.library != nullptr, loaded);
        EXPECT_EQ(plugin.table != nullptr, r == PluginBinding::Table);
        if (r == PluginBinding::Table) {
            uint32_t version = 0;
            // The version is the table's first four bytes; copying them out needs no table type
            // here.
            std::memcpy(&version, plugin.table, sizeof version);
            EXPECT_EQ(version, 7u);
        }
        if (r == PluginBinding::Names) {
            using Fn = int (*)();
            auto named = reinterpret_cast<Fn>(zor_platform::PluginSymbol(plugin, "Named"));
            ASSERT_NE(named, nullptr);
            EXPECT_EQ(named(), 5);
            EXPECT_EQ(zor_platform::PluginSymbol(plugin, "Absent"), nullptr);
        }
        if (r == PluginBinding::NotLoaded) {
            EXPECT_NE(zor_platform::LibraryError(), "");
        }
        // Runs for each outcome, also where the checks above found `library` null.
        zor_platform::FreeLibrary(plugin.library);
        // A refused plug-in was unloaded again.
        void* still = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD yields a handle only for a library still in the process, so null means that
        // no reference is left, whether this case's bind was refused or freed just above.
        EXPECT_EQ(still, nullptr);
        // A successful RTLD_NOLOAD open adds a reference of its own; unclosed, it would make the
        // following cases fail too.
        if (still) dlclose(still);
    }
}

} // namespace
