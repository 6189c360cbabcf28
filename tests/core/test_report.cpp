// The reporting helper: each message keeps its text and its stream. Standard output is
// flushed at once (a marker written straight to the descriptor after the call comes
// after the text), the debug channel goes to its sink, or to the error stream only with
// ZOR_DEBUG_OUTPUT set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "test_support.h"
#include "zor_platform.h"

namespace {

using zor_platform::Channel;
using zor_platform::Report;
using zor_platform::ReportF;

std::string debugText;
void Sink(const char* text) {
    // Appends, so a message that arrived in several pieces or twice would show up in the
    // comparison.
    debugText += text;
}

struct ReportCase {
    const char* what;
    // A std::function rather than a function pointer, because the long text case captures a local
    // string by reference; the cases must not outlive it.
    std::function<void()> call;
    std::string out;   // on standard output, before the marker
    std::string debug; // on the debug channel's sink
};

TEST(Report, EachMessageKeepsItsTextAndStream) {
    // With the "|" after it the formatted result is 5001 characters, so a cut at some smaller
    // buffer size would lose the end mark.
    const std::string longText(5000, 'x');
    const ReportCase cases[] = {
        {"console line", [] { Report(Channel::Console, "Could not load HookFunction.\n"); },
         "Could not load HookFunction.\n", ""},
        {"console without a newline",
         [] { Report(Channel::Console, "Unable to initialize the correct video mode."); },
         "Unable to initialize the correct video mode.", ""},
        {"console pieces",
         [] {
             // Two calls, one with a std::string and one with a literal, must join with nothing
             // added between them.
             Report(Channel::Console, std::string("Installing '"));
             Report(Channel::Console, "Test Device' Ver. 1.2 : OK\n");
         },
         "Installing 'Test Device' Ver. 1.2 : OK\n", ""},
        {"formatted number",
         [] { ReportF(Channel::Console, "       Current: %X, Expected: 210\n", 0x200u); },
         "       Current: 200, Expected: 210\n", ""},
        {"formatted text",
         [] { ReportF(Channel::Console, "Error while MSCDEX command '%s'\n", ""); },
         "Error while MSCDEX command ''\n", ""},
        {"long formatted text", [&] { ReportF(Channel::Console, "%s|", longText.c_str()); },
         longText + "|", ""},
        {"percent signs are text", [] { Report(Channel::Console, "100%d\n"); }, "100%d\n", ""},
        {"nothing", [] { Report(Channel::Console, ""); }, "", ""},
        {"debug line",
         [] {
             Report(Channel::Debug,
                    "X.DRV: plug-in table version 2, this engine reads version 1\n");
         },
         "", "X.DRV: plug-in table version 2, this engine reads version 1\n"},
        {"formatted debug", [] { ReportF(Channel::Debug, "swap %d blocks\n", 3); }, "",
         "swap 3 blocks\n"},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        debugText.clear();
        zor_platform::SetDebugSink(Sink);
        // Declared outside the block because the captures last only until its end, while the
        // comparisons come after it.
        std::string out, err;
        {
            zor_test::StdoutCapture o;
            zor_test::StderrCapture e;
            c.call();
            // write() bypasses the stdio buffer. If Report left "100%d\n" unflushed, the marker
            // would overtake it and the text would read "#100%d\n" instead of "100%d\n#".
            ASSERT_EQ(::write(STDOUT_FILENO, "#", 1), 1);
            out = o.text();
            err = e.text();
        }
        zor_platform::SetDebugSink(nullptr);
        // For the empty message this is exactly "#".
        EXPECT_EQ(out, c.out + "#");
        // Holds for the debug cases as well: with a sink installed nothing is copied to the error
        // stream.
        EXPECT_EQ(err, "");
        EXPECT_EQ(debugText, c.debug);
    }
}

TEST(Report, DebugChannelWithoutASinkGoesToTheErrorStreamOnlyWhenAsked) {
    // Both settings run in one process, unset first, so a value remembered from the first pass
    // would fail the second.
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        if (asked)
            setenv("ZOR_DEBUG_OUTPUT", "1", 1);
        else
            unsetenv("ZOR_DEBUG_OUTPUT");
        std::string out, err;
        {
            zor_test::StdoutCapture o;
            zor_test::StderrCapture e;
            // Relies on no sink being installed, which is why the test above puts back null after
            // each case.
            Report(Channel::Debug, "checked\n");
            out = o.text();
            err = e.text();
        }
        // Cleared before the checks, so the setting does not leak into later tests.
        unsetenv("ZOR_DEBUG_OUTPUT");
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, asked ? "checked\n" : "");
    }
}

} // namespace
