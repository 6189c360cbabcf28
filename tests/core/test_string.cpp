// String: editing at and beyond both ends, the memUse count, storing as source text,
// saving to a file and the identity of the object classes.
#include <gtest/gtest.h>
#include <zor/file.h>
#include <zor/objects.h>

#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// A null String has no text to copy, and building a std::string from a null pointer is undefined,
// so null gets a marker of its own and cannot pass for an empty text.
std::string Str(const String& s) {
    return s.c_str() ? std::string(s.c_str()) : std::string("<null>");
}

std::string Stored(const Obj& o) {
    std::ostringstream out;
    o.storeOn(out, "x");
    return out.str();
}

// Restores the fill character whatever a test does with it.
struct FillGuard {
    // Copied when the guard is made, so the guard has to be declared before the first change to
    // Fill, which is static and outlives the test.
    char saved = String::Fill;
    ~FillGuard() { String::Fill = saved; }
};

struct InsertCase {
    const char* text;
    int pos;
    const char* add;
    char fill;
    const char* expected;
};

// A gap between old and new text is padded with Fill: pos 5 in "ab" needs 5 - 2 = 3 fill
// characters, and pos -2 puts "x" in front, followed by 2 of them. Padding is added even when the
// inserted text is empty, so pos 3 with "" gives "ab-".
TEST(StringEdit, InsertInsideAndBeyondBothEnds) {
    FillGuard guard;
    const InsertCase cases[] = {
        {"ab", 5, "x", ' ', "ab   x"}, {"ab", -2, "x", ' ', "x  ab"}, {"ab", 0, "x", ' ', "xab"},
        {"ab", 1, "xy", ' ', "axyb"},  {"ab", 2, "x", ' ', "abx"},    {"ab", 4, "x", '.', "ab..x"},
        {"ab", -1, "", '.', ".ab"},    {"", 0, "x", ' ', "x"},        {"ab", 3, "", '-', "ab-"},
    };
    for (const InsertCase& c : cases) {
        String::Fill = c.fill;
        String s(c.text);
        int before = String::memUse;
        s.insert(c.pos, String(c.add));
        EXPECT_EQ(Str(s), c.expected) << c.text << " at " << c.pos;
        // The temporary argument is destroyed by now, so only the growth of s is left. The
        // terminators cancel out: "ab" to "ab   x" is 6 - 2 = 4.
        EXPECT_EQ(String::memUse - before, int(std::strlen(c.expected)) - int(std::strlen(c.text)));
    }
}

TEST(StringEdit, InsertIntoItselfAndIntoANullString) {
    String s("ab");
    // The argument is the string being changed, so insert has to use the text as it was before the
    // call: "a" + "ab" + "b".
    s.insert(1, s);
    EXPECT_EQ(Str(s), "aabb");
    String n;
    EXPECT_TRUE(n.isNull());
    n.insert(0, String("q"));
    EXPECT_EQ(Str(n), "q");
}

// The range from pos to pos + n is clipped to the text: {-1, 3} covers -1, 0 and 1 and so removes
// only "ab". A range wholly outside the text, or a count of zero or less, changes nothing.
TEST(StringEdit, CutAtTheEnds) {
    struct Case {
        int pos, n;
        const char* expected;
    };
    const Case cases[] = {
        {-1, 3, "cd"}, {2, 10, "ab"},  {5, 1, "abcd"},  {4, 1, "abcd"},  {1, 2, "ad"},
        {0, 4, ""},    {0, 0, "abcd"}, {-5, 3, "abcd"}, {3, -1, "abcd"},
    };
    for (const Case& c : cases) {
        String s("abcd");
        int before = String::memUse;
        s.cut(c.pos, c.n);
        EXPECT_EQ(Str(s), c.expected) << "cut(" << c.pos << ", " << c.n << ")";
        // Cutting everything gives -4, not -5: the terminator stays counted, because the result is
        // empty rather than null.
        EXPECT_EQ(String::memUse - before, int(std::strlen(c.expected)) - 4);
    }
    String empty(""), null;
    empty.cut(0, 1);
    null.cut(0, 1);
    EXPECT_EQ(Str(empty), "");
    EXPECT_TRUE(null.isNull());
}

TEST(StringEdit, CountAllCutAllAndCat) {
    String s("banana");
    EXPECT_EQ(s.countAll('a'), 3);
    s.cutAll('a');
    EXPECT_EQ(Str(s), "bnn");
    EXPECT_EQ(s.countAll('a'), 0);
    String null;
    EXPECT_EQ(null.countAll('a'), 0);
    null.cutAll('a');
    EXPECT_TRUE(null.isNull());

    String t("ab");
    // cat returns the string itself, so the second call works on t after "cd" went in and doubles
    // "abcd".
    t.cat(String("cd")).cat(t);
    EXPECT_EQ(Str(t), "abcdabcd");
}

TEST(StringMemUse, ReturnsToItsValueAfterEveryOperation) {
    const int start = String::memUse;
    {
        String a("hello");
        // The count includes the terminator: 5 + 1.
        EXPECT_EQ(String::memUse, start + 6);
        String null;
        // A null String counts as one byte, the same as an empty one.
        EXPECT_EQ(String::memUse, start + 7);
        String b(a);
        EXPECT_EQ(String::memUse, start + 13);
        b = "xy";
        EXPECT_EQ(String::memUse, start + 10);
        // This assignment and the next read from the very text they replace, so it must not be
        // lost before it is copied.
        b = b;
        b = b.c_str();
        EXPECT_EQ(Str(b), "xy");
        null = a;
        EXPECT_EQ(String::memUse, start + 15);
        // a grows from 6 bytes to 8 with "xy", then to 12 with "z" and three fill characters,
        // which takes the total from 15 to 21.
        a.cat(b).insert(-3, String("z"));
        EXPECT_EQ(Str(a), "z   helloxy");
        EXPECT_EQ(String::memUse, start + 21);
        // Removes "z   h" and leaves "elloxy"; without both l's, a holds 4 + 1 bytes, 7 fewer than
        // before.
        a.cut(0, 5);
        a.cutAll('l');
        EXPECT_EQ(Str(a), "eoxy");
        EXPECT_EQ(String::memUse, start + 14);
        a << String("!");
        EXPECT_EQ(String::memUse, start + 15);
    }
    EXPECT_EQ(String::memUse, start);
}

TEST(StringStore, EscapesControlAndSpecialCharacters) {
    EXPECT_EQ(Stored(String("a\tb\x1b")), "( new String( \"a\\tb\\x1b\" ))->asNewHandle()");
    // Characters without a short escape are written in hex with no leading zero, so 0x0b becomes
    // \xb.
    EXPECT_EQ(Stored(String("\a\b\n\f\r\"'?\\\x0b\x7f\xff ok")),
              "( new String( \"\\a\\b\\n\\f\\r\\\"\\'\\?\\\\\\xb\\x7f\\xff ok\" ))->asNewHandle()");
    EXPECT_EQ(Stored(String()), "( new String( \"\" ))->asNewHandle()");
}

TEST(StringPrint, PrintOnAndAppendingPrintedObjects) {
    std::ostringstream out;
    String("text").printOn(out);
    String().printOn(out);
    EXPECT_EQ(out.str(), "text");

    Obj o;
    String s("is ");
    s << o << String(": ") << &o;
    // A null object pointer appends nothing, not even a placeholder.
    s << static_cast<const Obj*>(nullptr);
    EXPECT_EQ(Str(s), "is an Obj: an Obj");
    std::ostringstream stored;
    o.storeOn(stored, "n");
    EXPECT_EQ(stored.str(), "Obj::Add()");
}

TEST(ObjIdentity, ClassNumbersNamesAndEquality) {
    Obj o;
    ObjList l;
    String s("a");
    struct Case {
        const Obj& obj;
        int id;
        const char* name;
    };
    const Case cases[] = {{o, 0, "Obj"}, {l, 1, "ObjList"}, {s, 3, "String"}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.obj.classId(), c.id);
        EXPECT_STREQ(c.obj.className(), c.name);
        EXPECT_TRUE(c.obj.isKindOf(0));
        EXPECT_TRUE(c.obj.isKindOf(c.id));
        // Picks a class the object does not belong to: 3 for the ObjList, whose own number is 1,
        // and 1 for the others.
        EXPECT_FALSE(c.obj.isKindOf(c.id == 1 ? 3 : 1));
        EXPECT_TRUE(c.obj.isDeletable());
    }
    EXPECT_TRUE(String("a").isEqual(s));
    EXPECT_FALSE(String("b").isEqual(s));
    EXPECT_FALSE(s.isEqual(o));
    // Equality looks at the text only, so empty and null are equal although isNull tells them
    // apart.
    EXPECT_TRUE(String("").isEqual(String()));
    EXPECT_TRUE(o.isEqual(Obj()));
    EXPECT_FALSE(o.isEqual(s));
}

class StringFile : public ::testing::Test {
  protected:
    // Declared before file, so the file object is destroyed first and the folder after it.
    zor_test::TempDir dir;
    ZORMemFile file;
    void SetUp() override { ASSERT_TRUE(file.open(dir.file("s.bin").c_str(), 2)); }
    std::string Contents() {
        return std::string(reinterpret_cast<const char*>(file.data.data()),
                           size_t(file.data.size()));
    }
};

TEST_F(StringFile, WriteToLaysOutLengthAndTextAndReadsBack) {
    EXPECT_TRUE(String("hey").writeTo(file));
    EXPECT_TRUE(String().writeTo(file));
    // Each record is a 4-byte length, low byte first, that counts the terminator, then the text
    // and its zero. "hey" takes 4 + 4 bytes and the null String 4 + 1, together 13; the size is
    // given because the literal contains zeros.
    EXPECT_EQ(Contents(), std::string("\x04\0\0\0hey\0\x01\0\0\0\0", 13));

    file.pos = 0;
    const int before = String::memUse;
    String a("old"), b("other");
    EXPECT_TRUE(a.readFrom(file));
    EXPECT_TRUE(b.readFrom(file));
    EXPECT_EQ(Str(a), "hey");
    EXPECT_EQ(Str(b), "");
    EXPECT_EQ(String::memUse - before, 4 + 1);
    EXPECT_FALSE(a.readFrom(file)); // at the end
    EXPECT_EQ(Str(a), "hey");
}

TEST_F(StringFile, ReadFromRefusesShortOrImpossibleRecords) {
    const std::string records[] = {
        std::string("\x06\0\0\0abc", 7),    // text shorter than its length
        std::string("\xff\xff\xff\x7f", 4), // more than the file holds
        std::string("\0\0\0\0", 4),         // no room for the terminator
        std::string("\x05\0", 2),           // short length field
    };
    for (const std::string& r : records) {
        file.pos = 0;
        file.write(r.data(), int(r.size()), 1);
        file.pos = 0;
        String s("keep");
        // A refused record must leave both the old text and the count alone, so a reader may not
        // drop its text before the whole record has proved good.
        const int before = String::memUse;
        EXPECT_FALSE(s.readFrom(file));
        EXPECT_EQ(Str(s), "keep");
        EXPECT_EQ(String::memUse, before);
    }
}

} // namespace
