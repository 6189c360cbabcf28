// The device list: installation from tyr.ini (mandatory and OPTIONAL modules, their
// lines, a refused Install), modules bound through their table or their factory's name and
// the refusal of another table version, Override, the forwarded calls and look-ups, the
// state record (StoreOn, RestoreFrom) and its damaged forms, and Deinit.
#include <dlfcn.h>

#include <cstdlib>

#include "events_fixture.h"

namespace {

using namespace evt_test;

// Fixture for the device list. The environment points module loading at the folder of built test
// modules, and the modules' own log at a file in the test's temporary folder.
class Devices : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        setenv("ZOR_PLUGIN_PATH", ZOR_TEST_MODULES, 1);
        setenv("ZOR_TEST_MODULE_LOG", dir_.file("module.log").c_str(), 1);
    }
    void TearDown() override {
        // The base TearDown deinitialises the devices, and a loaded module looks up
        // ZOR_TEST_MODULE_LOG on each log call. The variables therefore go after it, or a late
        // Deinstall would leave no trace in the log.
        EventTest::TearDown();
        unsetenv("ZOR_PLUGIN_PATH");
        unsetenv("ZOR_TEST_MODULE_LOG");
    }
    // Runs Init with standard output captured; gives the result and the output.
    signed char Install(std::string& out, bool events = true) {
        zor_test::StdoutCapture capture;
        // ZOREvent::Init installs the devices as part of its own start. Passing false calls
        // ZORDevice::Init directly, so the result is that of the installation alone.
        signed char r = events ? ZOREvent::Init() : ZORDevice::Init();
        out = capture.text();
        return r;
    }
    // Tells whether a module is resident in the process, without loading it.
    static bool Loaded(const char* file) {
        std::string path = std::string(ZOR_TEST_MODULES) + "/" + file;
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        // With RTLD_NOLOAD a successful dlopen still adds a reference. Without this dlclose the
        // check itself would keep the module in memory and a later "not loaded" check would fail.
        if (h) dlclose(h);
        return h != nullptr;
    }
};

// The slot of a virtual operation, read from its member pointer (Itanium C++ ABI: one
// more than the byte offset in the virtual table).
template <class F> size_t Slot(F f) {
    static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t), "Itanium member pointer");
    ptrdiff_t words[2];
    // The bytes are copied because a member pointer can't be cast to an integer. With 8-byte
    // pointers, Cmd lies at offset 16, so its first word is 17 and (17 - 1) / 8 gives slot 2.
    std::memcpy(words, &f, sizeof words);
    return size_t(words[0] - 1) / sizeof(void*);
}

// Modules are built separately and called through the virtual table, so the position of an
// operation is a binary contract. Adding or moving a virtual function would send calls to the
// wrong one; the reserved entries hold slots 7, 8 and 12.
TEST(DeviceInterface, SlotOrder) {
    EXPECT_EQ(Slot(&IZORDevice::Install), 0u);
    EXPECT_EQ(Slot(&IZORDevice::Deinstall), 1u);
    EXPECT_EQ(Slot(&IZORDevice::Cmd), 2u);
    EXPECT_EQ(Slot(&IZORDevice::WinEvent), 3u);
    EXPECT_EQ(Slot(&IZORDevice::Poll), 4u);
    EXPECT_EQ(Slot(&IZORDevice::Show), 5u);
    EXPECT_EQ(Slot(&IZORDevice::Hide), 6u);
    EXPECT_EQ(Slot(&IZORDevice::Reserved7), 7u);
    EXPECT_EQ(Slot(&IZORDevice::Reserved8), 8u);
    EXPECT_EQ(Slot(&IZORDevice::GetDeviceID), 9u);
    EXPECT_EQ(Slot(&IZORDevice::GetDeviceName), 10u);
    EXPECT_EQ(Slot(&IZORDevice::GetVersion), 11u);
    EXPECT_EQ(Slot(&IZORDevice::Reserved12), 12u);
    EXPECT_EQ(Slot(&IZORDevice::StoreOn), 13u);
    EXPECT_EQ(Slot(&IZORDevice::RestoreFrom), 14u);
}

TEST_F(Devices, MandatoryAndMissingOptionalModule) {
    Ini("[System]\ninputs=2\ninput1=good.dll\ninput2=joy.dll,OPTIONAL\n");
    std::string out;
    EXPECT_EQ(Install(out), ZOR_TRUE);
    // The absent joy.dll leaves no line and does not spoil the result, because it is marked
    // OPTIONAL.
    EXPECT_EQ(out, "Installing 'Test Device' Ver. 1.2 : OK\n");
    EXPECT_EQ(ZORDevice::GetDeviceID("Test Device"), 0x40000u);
    EXPECT_STREQ(ZORDevice::GetDeviceName(0x40000), "Test Device");
    // ModuleDevice answers 1 to command 7 and 0 to others, so this shows that the call reached the
    // module's code.
    EXPECT_EQ(ZORDevice::Cmd(0x40000, 7, 0, 0), 1);
    EXPECT_TRUE(Loaded("GOODKT7W.DLL"));
    ZOREvent::Deinit();
    EXPECT_FALSE(Loaded("GOODKT7W.DLL"));
    EXPECT_EQ(File("module.log"), "Test Device:install Test Device:deinstall ");
}

// One tyr.ini body, placed under [System], with the result and the whole standard output expected
// from it.
struct InstallCase {
    const char* what;
    const char* ini;
    signed char result;
    const char* out;
};

TEST_F(Devices, InstallationLines) {
    const InstallCase cases[] = {
        {"refused Install", "inputs=1\ninput1=bad.dll\n", ZOR_FALSE,
         "Installing 'BAD_KT7W.DLL': FAILED\n"},
        {"missing mandatory", "inputs=1\ninput1=none.dll\n", ZOR_FALSE,
         "Installing 'NONEKT7W.DLL': FAILED\n"},
        {"refused optional is silent", "inputs=1\ninput1=bad.dll,optional\n", ZOR_TRUE, ""},
        {"no version", "inputs=1\ninput1=nover.dll,OPTIONAL\n", ZOR_TRUE,
         "Installing 'Plain Device': OK\n"},
        {"(none) and a word that is not OPTIONAL",
         "inputs=3\ninput1=(NONE)\ninput2=bad.dll,maybe\ninput3=good.dll\n", ZOR_FALSE,
         "Installing 'BAD_KT7W.DLL': FAILED\nInstalling 'Test Device' Ver. 1.2 : OK\n"},
        {"keys beyond inputs are not read", "inputs=1\ninput1=(none)\ninput2=good.dll\n", ZOR_TRUE,
         ""},
        {"no inputs", "", ZOR_TRUE, ""},
        {"bound through its table", "inputs=1\ninput1=table.dll\n", ZOR_TRUE,
         "Installing 'Table Device' Ver. 2.0 : OK\n"},
        {"table of another version", "inputs=1\ninput1=newver.dll\n", ZOR_FALSE,
         "Installing 'NEWVKT7W.DLL': FAILED\n"},
    };
    for (const InstallCase& c : cases) {
        SCOPED_TRACE(c.what);
        Ini(std::string("[System]\n") + c.ini);
        std::string out;
        EXPECT_EQ(Install(out, false), c.result);
        EXPECT_EQ(out, c.out);
        ZORDevice::Deinit();
    }
    EXPECT_FALSE(Loaded("BAD_KT7W.DLL"));
    // The refused device was deinstalled before it was freed.
    EXPECT_NE(File("module.log").find("Refusing Device:install Refusing Device:deinstall"),
              std::string::npos);
}

// Refused before its factory runs, unloaded, the reason on the debug channel; the table's
// factory of a module that is bound serves ZORDevice::Create.
TEST_F(Devices, TableVersionIsCheckedBeforeTheFactoryRuns) {
    Ini("[System]\ninputs=2\ninput1=newver.dll,OPTIONAL\ninput2=table.dll\n");
    std::string out;
    EXPECT_EQ(Install(out, false), ZOR_TRUE);
    EXPECT_EQ(out, "Installing 'Table Device' Ver. 2.0 : OK\n");
    EXPECT_EQ(debugText, "NEWVKT7W.DLL: plug-in table version 2, this engine reads version 1\n");
    EXPECT_FALSE(Loaded("NEWVKT7W.DLL"));
    HClass<IZORDevice> fresh = ZORDevice::Create(0x40000);
    ASSERT_NE(fresh.getPtr(), nullptr);
    EXPECT_STREQ(fresh->GetDeviceName(), "Table Device");
    ZORMEMTmp::Free(fresh.getPtr());
    ZORMemHandles::RemoveHandle(fresh.h);
    ZORDevice::Deinit();
    EXPECT_EQ(File("module.log"), "Table Device:install Table Device:deinstall ");
}

TEST_F(Devices, ApplicationSectionComesFirst) {
    std::strcpy(ZORSystem::AppName, "GAME");
    Ini("[GAME]\ninputs=1\ninput1=nover.dll\n[System]\ninputs=1\ninput1=good.dll\n");
    std::string out;
    EXPECT_EQ(Install(out), ZOR_TRUE);
    EXPECT_EQ(out, "Installing 'Plain Device': OK\n");
    // AppName is global, so leaving "GAME" in it would change the section that later tests read.
    ZORSystem::AppName[0] = '\0';
}

using A = TestDevice<0x50000, 1>;
using B = TestDevice<0x50001, 2>;
using A2 = TestDevice<0x50000, 3>;

// What the latest replacement or removal handed back: the factory and the device that were in the
// list. The tests must release that device themselves.
HClass<IZORDevice> (*oldCreate)() = nullptr;
HClass<IZORDevice> oldDevice;

// Calls ZORDevice::Override with the two globals above as outputs and captures the line it prints.
signed char Override(unsigned id, HClass<IZORDevice> (*create)(), std::string& out) {
    zor_test::StdoutCapture capture;
    signed char r = ZORDevice::Override(id, create, oldCreate, oldDevice);
    out = capture.text();
    return r;
}

TEST_F(Devices, OverrideReplacesAddsAndRemoves) {
    std::string out;
    // A null factory asks for removal; with no device of this ID there is nothing to remove, so
    // the answer is false and nothing is printed.
    EXPECT_EQ(Override(0x50000, nullptr, out), ZOR_FALSE);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Override(0x50000, A::Make, out), ZOR_TRUE);
    EXPECT_EQ(out, "Adding\n");
    EXPECT_EQ(Override(0x50001, B::Make, out), ZOR_TRUE);
    EXPECT_EQ(ZORDevice::Cmd(0x50000, 1, 2, 3), 1);

    // A2 reports the same ID as A, so it takes A's place.
    EXPECT_EQ(Override(0x50000, A2::Make, out), ZOR_TRUE);
    EXPECT_EQ(out, "Overriding Test 1\n");
    EXPECT_EQ(oldCreate, &A::Make);
    IZORDevice* old = oldDevice.getPtr();
    ASSERT_NE(old, nullptr);
    EXPECT_STREQ(old->GetDeviceName(), "Test 1"); // the caller's now, not uninstalled
    deviceLog.calls.clear();
    EXPECT_EQ(ZORDevice::Cmd(0x50000, 1, 2, 3), 3); // the new object
    EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{"Test 3 cmd 1 2 3"}));
    // The object goes before its handle, since the pointer is obtained through the handle.
    ZORMEMTmp::Free(old);
    ZORMemHandles::RemoveHandle(oldDevice.h);

    EXPECT_EQ(Override(0x50000, nullptr, out), ZOR_TRUE);
    EXPECT_EQ(out, "Overriding Test 3\n");
    EXPECT_EQ(oldCreate, &A2::Make);
    EXPECT_EQ(ZORDevice::Cmd(0x50000, 1, 2, 3), 0);
    EXPECT_EQ(ZORDevice::GetDeviceName(0x50000), nullptr);
    ZORMEMTmp::Free(oldDevice.getPtr());
    ZORMemHandles::RemoveHandle(oldDevice.h);
}

TEST_F(Devices, ForwardedCallsAndLookUps) {
    std::string out;
    Override(0x50000, A::Make, out);
    Override(0x50001, B::Make, out);
    Override(0x50002, A2::Make, out); // A2 reports 0x50000 too, so it is added
    deviceLog.calls.clear();
    ZORDevice::Poll();
    ZORDevice::Show();
    ZORDevice::Hide();
    // The true answer from B does not end the round: Test 3 still gets the event, as the log below
    // shows. Cmd, in contrast, stops at the first device that handles the command.
    EXPECT_EQ(ZORDevice::WinEvent(1, 2, 3, 4), ZOR_TRUE); // B answers true
    EXPECT_EQ(deviceLog.calls,
              (std::vector<std::string>{"Test 1 poll", "Test 2 poll", "Test 3 poll", "Test 1 show",
                                        "Test 2 show", "Test 3 show", "Test 1 hide", "Test 2 hide",
                                        "Test 3 hide", "Test 1 win", "Test 2 win", "Test 3 win"}));
    // Cmd: devices with the ID in list order until one handles it.
    deviceLog.calls.clear();
    // TestDevice answers 0 to 0xDEAD (57005 in the log), so the search goes on from Test 1 to Test
    // 3. Test 2 has another ID and is passed over.
    EXPECT_EQ(ZORDevice::Cmd(0x50000, 0xDEAD, 0, 0), 0);
    EXPECT_EQ(deviceLog.calls,
              (std::vector<std::string>{"Test 1 cmd 57005 0 0", "Test 3 cmd 57005 0 0"}));
    EXPECT_EQ(ZORDevice::GetDeviceID("Test 3"), 0x50000u);
    EXPECT_EQ(ZORDevice::GetDeviceID("test 3"), 0xFFFFFFFFu); // exact names only
    EXPECT_EQ(ZORDevice::GetDeviceID("nobody"), 0xFFFFFFFFu);
    EXPECT_EQ(ZORDevice::GetDeviceName(0x60000), nullptr);
    EXPECT_EQ(ZORDevice::Cmd(0x60000, 1, 1, 1), 0);
    EXPECT_FALSE(ZORDevice::Create(0x60000).isValid());
    // Create: a new object of the first device's factory, not installed, the caller's.
    deviceLog.calls.clear();
    HClass<IZORDevice> made = ZORDevice::Create(0x50000);
    ASSERT_TRUE(made.isValid());
    EXPECT_STREQ(made->GetDeviceName(), "Test 1");
    EXPECT_TRUE(deviceLog.calls.empty());
    ZORMEMTmp::Free(made.getPtr());
    ZORMemHandles::RemoveHandle(made.h);
    // Deinit deinstalls every device.
    deviceLog.calls.clear();
    ZORDevice::Deinit();
    EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{"Test 1 deinstall", "Test 2 deinstall",
                                                         "Test 3 deinstall"}));
    EXPECT_EQ(ZORDevice::GetDeviceName(0x50000), nullptr);
}

TEST_F(Devices, StateRecord) {
    std::string out;
    Override(0x50000, A::Make, out);
    Override(0x50001, B::Make, out);
    A::stored = "abcdef";
    B::stored = "";
    // The record is a device count, then for each device a length, an ID and that many bytes of
    // data. A device that stores nothing still gets its header: 4 + (8 + 6) + 8 = 26 bytes.
    const std::string record = Words({2, 6, 0x50000}) + "abcdef" + Words({0, 0x50001});
    ZORDiskFile f;
    ASSERT_TRUE(f.open("state.bin", 5));
    EXPECT_EQ(ZORDevice::StoreOn(f), ZOR_TRUE);
    f.close();
    EXPECT_EQ(File("state.bin"), record);
    EXPECT_EQ(record.size(), 26u);
    // The same record through a memory file, after what the game wrote before it.
    ZORMemFile m;
    ASSERT_TRUE(m.open("state2.bin", 2));
    m.write("GAME", 1, 4);
    EXPECT_EQ(ZORDevice::StoreOn(m), ZOR_TRUE);
    m.close();
    EXPECT_EQ(File("state2.bin"), "GAME" + record);

    // Only the second device installed: the first record is skipped.
    ZORDevice::Deinit();
    Override(0x50001, B::Make, out);
    // Three records, for an absent device and then twice for B. A repeated ID is restored again,
    // so B ends with "p" from the last record and not "x" from the one before.
    zor_test::WriteFile(dir_.file("state.bin"), Words({3, 6, 0x50000}) + "abcdef" +
                                                    Words({2, 0x50001}) + "xy" +
                                                    Words({3, 0x50001}) + "pqr");
    B::restoreBytes = 1; // reads less than its record: the rest is skipped
    deviceLog.calls.clear();
    ASSERT_TRUE(f.open("state.bin", 1));
    EXPECT_EQ(ZORDevice::RestoreFrom(f), ZOR_TRUE);
    // Count, then three records with 8-byte headers and 6, 2 and 3 bytes of data: 39. The position
    // follows the stored lengths, however little the device reads.
    EXPECT_EQ(f.pos, 4 + 14 + 10 + 11);
    f.close();
    EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{"Test 2 restore", "Test 2 restore"}));
    EXPECT_EQ(B::restored, "p");
}

TEST_F(Devices, DamagedStateRecords) {
    std::string out;
    Override(0x50001, B::Make, out);
    // 64 is also the size of the buffer in TestDevice::RestoreFrom, so a larger value would
    // overrun it. The setting is static and outlives the test.
    B::restoreBytes = 64; // reads beyond its record
    // As a signed int the length 0xFFFFFFF0 is -16, so simply adding it to the position would move
    // backwards. In the last case two complete empty records precede three stray bytes, too few
    // for a header.
    const std::string cases[] = {
        "",                                                       // nothing
        Words({0xFFFFFFFF}),                                      // a count the file lacks
        Words({2, 0xFFFFFFF0, 0x50001}) + "zz",                   // a length beyond the end
        Words({1, 4, 0x50001}) + "ab",                            // data cut short
        Words({5, 0, 0x50001, 0, 0x50001}) + std::string(3, 'x'), // a header cut short
    };
    for (const std::string& bytes : cases) {
        zor_test::WriteFile(dir_.file("bad.bin"), bytes);
        ZORDiskFile f;
        ASSERT_TRUE(f.open("bad.bin", 1));
        // Damage is not reported through the result; what matters here is that reading ends and
        // the position stays within the file.
        EXPECT_EQ(ZORDevice::RestoreFrom(f), ZOR_TRUE);
        EXPECT_LE(f.pos, int(bytes.size()));
        f.close();
    }
}

} // namespace
