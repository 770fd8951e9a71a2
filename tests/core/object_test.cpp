// Native object lifetime without a script VM: counts, ownership, weak references and casts.
#include "core/object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<int> g_died;  // ids in order of destruction

// Records its id in g_died when destroyed, so tests can check both which objects died and in what
// order.
class TestNode : public me::EngineObject {
    ME_DECLARE_CLASS()
public:
    explicit TestNode(int id) : id(id) {}
    ~TestNode() override { g_died.push_back(id); }
    int id;
};

class TestShape : public me::EngineObject {
    ME_DECLARE_CLASS()
};
// TestCircle and TestSquare are sibling subclasses of TestShape, giving is_a and cast a small tree
// to walk.
class TestCircle : public TestShape {
    ME_DECLARE_CLASS()
};
class TestSquare : public TestShape {
    ME_DECLARE_CLASS()
};

}  // namespace

// Each class is registered under its name with a pointer to its parent's class_info.
// ClassInfo::is_a walks this parent chain and ClassInfo::find searches these names.
me::ClassInfo TestNode::class_info("TestNode", "TestNode", &me::EngineObject::class_info);
me::ClassInfo TestShape::class_info("TestShape", "TestShape", &me::EngineObject::class_info);
me::ClassInfo TestCircle::class_info("TestCircle", "TestCircle", &TestShape::class_info);
me::ClassInfo TestSquare::class_info("TestSquare", "TestSquare", &TestShape::class_info);

namespace {

class ObjectTest : public testing::Test {
protected:
    // g_died is global, so it is emptied before each test.
    void SetUp() override { g_died.clear(); }
    static bool died(int id) { return std::find(g_died.begin(), g_died.end(), id) != g_died.end(); }
    // A node held by the test through one reference.
    static TestNode* held(int id) {
        auto* n = new TestNode(id);
        // A new object starts at zero references, so this add_ref gives the test the one reference
        // it must later release.
        n->add_ref();
        return n;
    }
    static std::vector<int> owned_ids(const me::ScriptObject* owner) {
        // Walks the owner's singly linked list of owned objects from first_owned through
        // next_sibling, in list order.
        std::vector<int> ids;
        for (me::ScriptObject* o = owner->first_owned(); o; o = o->next_sibling())
            ids.push_back(static_cast<TestNode*>(o)->id);
        return ids;
    }
};

TEST_F(ObjectTest, ReleaseOfTheLastReferenceDeletes) {
    auto* n = new TestNode(1);
    // A fresh object has no references; deletion happens only when release drops the count to
    // zero.
    EXPECT_EQ(n->ref_count(), 0);
    n->add_ref();
    n->add_ref();
    n->release();
    EXPECT_FALSE(died(1));
    EXPECT_EQ(n->ref_count(), 1);
    n->release();
    EXPECT_EQ(g_died, std::vector<int>{1});

    {
        me::Ref<TestNode> a(new TestNode(2));
        me::Ref<TestNode> b = a;
        EXPECT_EQ(a->ref_count(), 2);
        a.reset();
        EXPECT_FALSE(died(2));
        // Assigning a new Ref releases node 2, whose last reference b held, before b takes node 3.
        b = me::Ref<TestNode>(new TestNode(3));  // drops the last reference to node 2
        EXPECT_TRUE(died(2));
    }
    EXPECT_EQ(g_died, (std::vector<int>{1, 2, 3}));
}

TEST_F(ObjectTest, OwnerHoldsOneReference) {
    TestNode* owner = held(1);
    TestNode* other = held(2);
    auto* child = new TestNode(3);

    // Taking an owner adds exactly one reference, held on the owner's behalf.
    child->set_owner(owner);
    EXPECT_EQ(child->ref_count(), 1);
    EXPECT_EQ(child->owner(), owner);
    EXPECT_EQ(owned_ids(owner), std::vector<int>{3});

    // Setting the same owner again must neither add a reference nor list the child twice.
    child->set_owner(owner);
    EXPECT_EQ(child->ref_count(), 1);
    EXPECT_EQ(owned_ids(owner), std::vector<int>{3});

    // Moving to another owner transfers the single owner reference, so the count stays 1.
    child->set_owner(other);
    EXPECT_EQ(child->ref_count(), 1);
    EXPECT_EQ(child->owner(), other);
    EXPECT_TRUE(owned_ids(owner).empty());
    EXPECT_EQ(owned_ids(other), std::vector<int>{3});

    child->set_owner(nullptr);  // the owner's reference was the only one
    EXPECT_EQ(g_died, std::vector<int>{3});
    EXPECT_TRUE(owned_ids(other).empty());

    owner->release();
    other->release();
    // Node 3 died first; then releasing owner and other deletes them in that order.
    EXPECT_EQ(g_died, (std::vector<int>{3, 1, 2}));
}

TEST_F(ObjectTest, ClearingTheOwnerKeepsAnObjectHeldElsewhere) {
    TestNode* owner = held(1);
    TestNode* child = held(2);
    child->set_owner(owner);
    // The test's own reference plus the owner's gives 2; clearing the owner drops only the
    // owner's.
    EXPECT_EQ(child->ref_count(), 2);
    child->set_owner(nullptr);
    EXPECT_EQ(child->ref_count(), 1);
    EXPECT_EQ(child->owner(), nullptr);
    EXPECT_TRUE(owned_ids(owner).empty());
    // Clearing an already empty owner changes nothing.
    child->set_owner(nullptr);
    EXPECT_EQ(child->ref_count(), 1);

    owner->release();
    EXPECT_EQ(g_died, std::vector<int>{1});
    child->release();
    EXPECT_EQ(g_died, (std::vector<int>{1, 2}));
}

TEST_F(ObjectTest, OwnedListStaysLinkedWhenAMiddleEntryMoves) {
    TestNode* owner = held(1);
    TestNode* other = held(2);
    // Each new node's only reference is its owner's, and nodes are appended, so the list keeps
    // creation order.
    for (int id : {10, 11, 12, 13}) (new TestNode(id))->set_owner(owner);
    EXPECT_EQ(owned_ids(owner), (std::vector<int>{10, 11, 12, 13}));

    me::ScriptObject* second = owner->first_owned()->next_sibling();
    me::ScriptObject* last = second->next_sibling()->next_sibling();
    // Node 11 sits mid-list, so moving it exercises unlinking between two neighbours. Moving 13,
    // then the head 10, appends each to other's list, giving 11, 13, 10.
    second->set_owner(other);
    last->set_owner(other);
    owner->first_owned()->set_owner(other);
    EXPECT_EQ(owned_ids(owner), std::vector<int>{12});
    EXPECT_EQ(owned_ids(other), (std::vector<int>{11, 13, 10}));

    owner->release();
    // Deaths are sorted because the order in which an owner releases its owned objects is not
    // checked.
    std::sort(g_died.begin(), g_died.end());
    // Only 12 was still owned by node 1, so only it dies with its owner.
    EXPECT_EQ(g_died, (std::vector<int>{1, 12}));
    other->release();
    std::sort(g_died.begin(), g_died.end());
    EXPECT_EQ(g_died, (std::vector<int>{1, 2, 10, 11, 12, 13}));
}

TEST_F(ObjectTest, DestroyingTheOwnerReleasesOwnedObjects) {
    TestNode* owner = held(1);
    auto* a = new TestNode(2);
    auto* b = new TestNode(3);
    auto* c = new TestNode(4);
    auto* grandchild = new TestNode(5);
    a->set_owner(owner);
    b->set_owner(owner);
    c->set_owner(owner);
    grandchild->set_owner(a);
    // The extra reference keeps node 3 alive after its owner releases its own reference.
    b->add_ref();  // also held by the test

    owner->release();
    std::vector<int> dead = g_died;
    std::sort(dead.begin(), dead.end());
    // Node 5 dies because its owner, node 2, died; node 3 survives thanks to the test's reference.
    EXPECT_EQ(dead, (std::vector<int>{1, 2, 4, 5}));

    // The survivor is free and keeps working.
    EXPECT_EQ(b->owner(), nullptr);
    EXPECT_EQ(b->ref_count(), 1);
    // The owner's death must also clear the survivor's sibling link, so it can join a new list
    // cleanly.
    EXPECT_EQ(b->next_sibling(), nullptr);
    TestNode* new_owner = held(6);
    b->set_owner(new_owner);
    EXPECT_EQ(b->ref_count(), 2);
    EXPECT_EQ(owned_ids(new_owner), std::vector<int>{3});
    b->release();
    EXPECT_FALSE(died(3));
    new_owner->release();
    EXPECT_TRUE(died(3));
    EXPECT_TRUE(died(6));
}

TEST_F(ObjectTest, WeakRefsReadNullAfterTheTargetDies) {
    TestNode* target = held(1);
    TestNode* other = held(2);
    me::WeakRef<TestNode> w(target);
    me::WeakRef<TestNode> copy = w;
    // The WeakRefs tracking one target form a list; this one is later moved so that a middle entry
    // leaves that list.
    me::WeakRef<TestNode> moved_away(target);
    me::WeakRef<TestNode> assigned;
    assigned = w;
    {
        me::WeakRef<TestNode> short_lived(target);  // unlinks itself from the middle of the list
    }
    // set() retargets the weak reference, so node 1's death must not clear it.
    moved_away.set(other);

    EXPECT_EQ(w.get(), target);
    EXPECT_EQ(copy.get(), target);
    EXPECT_EQ(assigned->id, 1);

    target->release();
    EXPECT_TRUE(died(1));
    EXPECT_EQ(w.get(), nullptr);
    // The test of copy as a boolean must also read false once the target is gone.
    EXPECT_FALSE(copy);
    EXPECT_EQ(assigned.get(), nullptr);
    EXPECT_EQ(moved_away.get(), other);

    // An owned object dying with its owner.
    TestNode* owner = held(3);
    auto* child = new TestNode(4);
    child->set_owner(owner);
    me::WeakRef<TestNode> to_child(child);
    owner->release();
    // A weak reference is cleared even when the target dies through its owner rather than a direct
    // release.
    EXPECT_EQ(to_child.get(), nullptr);

    other->release();
    EXPECT_EQ(moved_away.get(), nullptr);
}

TEST_F(ObjectTest, WeakRefDestroyedBeforeItsTarget) {
    TestNode* target = held(1);
    auto* w = new me::WeakRef<TestNode>(target);
    me::WeakRef<TestNode> kept(target);
    // Deleting a WeakRef must unlink it from the target's list, or the target's death would touch
    // freed memory.
    delete w;
    target->release();
    EXPECT_EQ(kept.get(), nullptr);
    EXPECT_TRUE(died(1));
}

TEST(ClassInfo, IsAFollowsParents) {
    struct Case {
        const me::ClassInfo* cls;
        const me::ClassInfo* target;
        bool expected;
    };
    const Case cases[] = {
        {&TestCircle::class_info, &TestCircle::class_info, true},
        {&TestCircle::class_info, &TestShape::class_info, true},
        {&TestCircle::class_info, &me::EngineObject::class_info, true},
        {&TestCircle::class_info, &me::RTTIObject::class_info, true},
        {&TestShape::class_info, &TestCircle::class_info, false},
        {&TestSquare::class_info, &TestCircle::class_info, false},
        {&TestNode::class_info, &TestShape::class_info, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls->class_name << " is_a " << c.target->class_name);
        EXPECT_EQ(c.cls->is_a(c.target), c.expected);
    }
    EXPECT_EQ(me::ClassInfo::find("TestCircle"), &TestCircle::class_info);
    // An unregistered name yields nullptr.
    EXPECT_EQ(me::ClassInfo::find("NoSuchClass"), nullptr);
}

TEST_F(ObjectTest, CastChecksTheDynamicClass) {
    me::Ref<TestCircle> circle(new TestCircle);
    me::Ref<TestSquare> square(new TestSquare);
    me::EngineObject* as_base = circle.get();
    me::EngineObject* other = square.get();

    EXPECT_EQ(me::cast<TestCircle>(as_base), circle.get());
    // A cast to a base class yields the same object, seen through the base type.
    EXPECT_EQ(me::cast<TestShape>(as_base), static_cast<TestShape*>(circle.get()));
    EXPECT_EQ(me::cast<me::EngineObject>(as_base), as_base);
    EXPECT_EQ(me::cast<TestCircle>(other), nullptr);
    EXPECT_EQ(me::cast<TestSquare>(other), square.get());
    EXPECT_EQ(me::cast<TestNode>(as_base), nullptr);
    // Casting a null pointer returns null rather than reading a class.
    EXPECT_EQ(me::cast<TestCircle>(static_cast<me::EngineObject*>(nullptr)), nullptr);
}

}  // namespace
