// ObjList: ownership of its elements (destruction, clrRef), search and unique adding with
// growth by two slots, equality, printing and storing as source text.
#include <gtest/gtest.h>
#include <zor/objects.h>

#include <sstream>
#include <string>

namespace {

// An object that counts its destructions and clrRef calls and may refuse to be deleted.
class Probe : public Obj {
  public:
    // Both counters are static and outlive a test, so a test that reads one sets it to 0 first.
    static int destroyed;
    static int cleared;
    explicit Probe(bool deletable = true) : deletable_(deletable) {}
    ~Probe() override { ++destroyed; }
    bool isDeletable() const override { return deletable_; }
    void clrRef() override { ++cleared; }

  private:
    bool deletable_;
};
int Probe::destroyed = 0;
int Probe::cleared = 0;

HClass<Obj> Str(const char* s) {
    return HClass<Obj>(new String(s));
}

// A comparison result of 0 means equal. The constant 1 therefore makes addUnique append even a
// text the list already holds.
int NeverEqual(const void*, HClass<Obj>) {
    return 1;
}
// Compares a key text with a String element.
int SameText(const void* key, HClass<Obj> e) {
    const String* s = static_cast<const String*>(e.getPtr());
    // An element without an object counts as different, so a search steps over it. The cast above
    // checks no type: anything else in the list must be a String.
    return s ? std::strcmp(static_cast<const char*>(key), s->c_str()) : 1;
}
// Compares the object being added (a String) with a String element.
int SameString(const void* key, HClass<Obj> e) {
    // The key is the new object itself, not its text, so it is unwrapped before SameText can
    // compare it.
    return SameText(static_cast<const String*>(key)->c_str(), e);
}

std::string Stored(const Obj& o) {
    std::ostringstream out;
    o.storeOn(out, "n");
    return out.str();
}

TEST(ObjListAdd, AddUniqueGrowsByTwoAndFindsExistingElements) {
    ObjList l;
    EXPECT_EQ(l.capacity(), 0);
    // Capacity after each add: the first takes it from 0 to 2, the third to 4 and the fifth to 6.
    // The second and fourth fill a free slot.
    const int expected[] = {2, 2, 4, 4, 6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(l.addUnique(Str("same"), NeverEqual), i);
        EXPECT_EQ(l.capacity(), expected[i]);
    }
    HClass<Obj> dup = Str("same");
    // An equal text is found at index 0, so nothing is added and the list does not take dup over.
    // The test still owns it and destroys it below.
    EXPECT_EQ(l.addUnique(dup, SameString), 0);
    EXPECT_EQ(l.size(), 5);
    dup.destroy();
    HClass<Obj> other = Str("other");
    EXPECT_EQ(l.addUnique(other, SameString), 5);
    EXPECT_TRUE(l.at(5) == other);
}

TEST(ObjListAdd, GetReturnsTheFirstMatchOrTheNullHandle) {
    ObjList l;
    HClass<Obj> a = Str("a"), b1 = Str("b"), b2 = Str("b");
    l.add(a);
    l.add(b1);
    l.add(b2);
    EXPECT_TRUE(l.get("b", SameText) == b1);
    EXPECT_FALSE(l.get("c", SameText).isValid());
}

TEST(ObjListOwnership, DestructionDeletesOnlyDeletableElements) {
    Probe::destroyed = 0;
    HClass<Obj> kept(new Probe(false));
    HClass<Obj> owned(new Probe(true));
    // The number is saved so that the slot can be looked up after the list's destructor has run.
    const unsigned short ownedHandle = owned.handle();
    {
        ObjList l;
        l.add(owned);
        l.add(kept);
        // The destructor must also cope with a null element, which adds nothing to the count.
        l.add(HClass<Obj>());
    }
    EXPECT_EQ(Probe::destroyed, 1);
    EXPECT_TRUE(kept.getPtr() != nullptr);
    // The owned element's handle was released: the slot is free again.
    EXPECT_EQ(ZORMemHandles::GetPtr(ownedHandle), nullptr);
    // The list left this one alone because isDeletable returns false; an explicit destroy deletes
    // it all the same, taking the count from 1 to 2.
    kept.destroy();
    EXPECT_EQ(Probe::destroyed, 2);
}

TEST(ObjListOwnership, ClrRefForgetsForeignElementsAndPassesOn) {
    Probe::destroyed = 0;
    Probe::cleared = 0;
    HClass<Obj> foreign(new Probe(false));
    {
        ObjList l;
        l.add(HClass<Obj>(new Probe(true)));
        l.add(foreign);
        // The call reaches both elements, then the slot of the non-deletable one is set to null.
        // The slot itself stays, so the size is still 2 and indexes do not shift.
        l.clrRef();
        EXPECT_EQ(Probe::cleared, 2);
        EXPECT_TRUE(l.at(0).isValid());
        EXPECT_EQ(l.at(1).handle(), ZORMemHandles::Null);
        EXPECT_EQ(l.size(), 2);
    }
    EXPECT_EQ(Probe::destroyed, 1);
    foreign.destroy();
}

TEST(ObjListCompare, EqualityElementByElement) {
    ObjList a, b, c, d, e;
    // Each list gets String objects of its own, so equality has to come from the contents, not
    // from shared handles.
    for (ObjList* l : {&a, &b}) {
        l->add(Str("x"));
        l->add(Str("y"));
    }
    c.add(Str("x"));
    d.add(Str("x"));
    d.add(Str("z"));
    e.add(Str("x"));
    e.add(HClass<Obj>());
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(c)); // count
    EXPECT_FALSE(a.isEqual(d)); // an element
    EXPECT_FALSE(a.isEqual(e)); // null on one side
    // A null at the same index on both sides must not make the lists unequal.
    EXPECT_TRUE(e.isEqual(e));
    EXPECT_FALSE(a.isEqual(String("x")));
    EXPECT_TRUE(ObjList().isEqual(ObjList()));
}

TEST(ObjListText, PrintOnSeparatesElementsByLineBreaks) {
    ObjList l;
    l.add(Str("a"));
    l.add(HClass<Obj>(new Obj));
    std::ostringstream out;
    l.printOn(out);
    EXPECT_EQ(out.str(), "a\nan Obj");
}

TEST(ObjListText, StoreOnOfTwoStringsAndOfANestedList) {
    // The expected texts hold only if the global indentation starts at 0; each nesting level adds
    // three spaces.
    ASSERT_EQ(storeTabs, 0);
    ObjList l;
    l.add(Str("a"));
    l.add(Str("b"));
    EXPECT_EQ(Stored(l), "( new ObjList( 2, \n"
                         "   ( new String( \"a\" ))->asNewHandle(), \n"
                         "   ( new String( \"b\" ))->asNewHandle()\n"
                         "))->asNewHandle()");

    ObjList* inner = new ObjList;
    inner->add(Str("c"));
    ObjList outer;
    outer.add(HClass<Obj>(inner));
    EXPECT_EQ(Stored(outer), "( new ObjList( 1, \n"
                             "   ( new ObjList( 1, \n"
                             "      ( new String( \"c\" ))->asNewHandle()\n"
                             "   ))->asNewHandle()\n"
                             "))->asNewHandle()");
    // Each storeOn must undo its own indentation, or the next text stored would be shifted.
    EXPECT_EQ(storeTabs, 0);
    EXPECT_EQ(Stored(ObjList()), "( new ObjList( 0, \n))->asNewHandle()");
}

} // namespace
