/*
 * Checks me::Array's capacity growth, its storage reuse when resizing, the value-initialisation of
 * new slots, and its copy, move and removal behaviour. Tracked elements put their own address into
 * a static set on construction and take it out on destruction. A use, construction or destruction
 * that does not match that set counts as a fault. The ArrayOfTracked fixture resets this shared
 * state before each test and afterwards requires an empty set and zero faults.
 */
#include "core/array.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using me::Array;

TEST(ArrayGrowth, AppendCapacitySteps) {
    // Capacity for each range of counts reached by appending one element at a time.
    struct Range {
        int first_count, last_count, capacity;
    };
    // Each capacity is the previous one times 1.5, rounded down: 7 × 1.5 = 10.5 gives 10, and 15 ×
    // 1.5 = 22.5 gives 22.
    const Range ranges[] = {{1, 7, 7}, {8, 10, 10}, {11, 15, 15}, {16, 22, 22}, {23, 33, 33}};
    Array<int> a;
    EXPECT_EQ(a.capacity(), 0);
    int count = 0;
    for (const Range& r : ranges) {
        // count carries over between ranges, so each range continues appending where the previous
        // one stopped.
        for (; count < r.last_count; ++count) {
            a.append(count * 3);
            ASSERT_EQ(a.capacity(), r.capacity) << "after append number " << count + 1;
        }
    }
    ASSERT_EQ(a.count(), 33);
    for (int i = 0; i < a.count(); ++i) ASSERT_EQ(a[i], i * 3);
}

TEST(ArrayResize, NeverShrinksStorage) {
    Array<int> a;
    a.resize(20, false);
    const int32_t capacity = a.capacity();
    ASSERT_GE(capacity, 20);
    // The buffer address is kept so the test can show that shrinking, and growing back within the
    // capacity, reuse the same storage.
    int* storage = a.begin();
    for (int i = 0; i < 20; ++i) a[i] = i + 1;

    a.resize(5, false);
    EXPECT_EQ(a.count(), 5);
    EXPECT_EQ(a.capacity(), capacity);
    EXPECT_EQ(a.begin(), storage);

    a.resize(0, false);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), capacity);

    // The values 1..20 were destroyed by the shrink to 0, so the zeros come from resize's true
    // flag initialising the new slots.
    a.resize(capacity, true);  // up to the capacity: still no reallocation
    EXPECT_EQ(a.capacity(), capacity);
    EXPECT_EQ(a.begin(), storage);
    for (int i = 0; i < capacity; ++i) ASSERT_EQ(a[i], 0) << "element " << i << " not value-initialised";

    a.clear();
    EXPECT_EQ(a.capacity(), capacity);
}

TEST(ArrayResize, GrowingKeepsElements) {
    Array<int> a;
    for (int i = 0; i < 5; ++i) a.append(i);
    a.resize(50, true);
    ASSERT_EQ(a.count(), 50);
    EXPECT_GE(a.capacity(), 50);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], i);
    for (int i = 5; i < 50; ++i) ASSERT_EQ(a[i], 0);
}

// Element type that records every live instance, so that leaks, double destruction and use of
// unconstructed slots show up.
struct Tracked {
    // live holds the addresses of the instances that exist now. faults counts any construction on
    // a live address, any destruction of a non-live one, and any copy or move from or into a
    // non-live one.
    static std::set<const Tracked*> live;
    static int faults;

    int value;
    explicit Tracked(int v = 0) : value(v) { enter(); }
    Tracked(const Tracked& o) : value(o.value) {
        o.check();
        enter();
    }
    Tracked(Tracked&& o) noexcept : value(o.value) {
        o.check();
        // A moved-from element reads -1, so a slot that still holds a moved-from value would show
        // up in values().
        o.value = -1;
        enter();
    }
    Tracked& operator=(const Tracked& o) {
        check();
        o.check();
        value = o.value;
        return *this;
    }
    Tracked& operator=(Tracked&& o) noexcept {
        check();
        o.check();
        value = o.value;
        o.value = -1;
        return *this;
    }
    ~Tracked() {
        if (live.erase(this) != 1) ++faults;
    }

private:
    void enter() {
        if (!live.insert(this).second) ++faults;
    }
    void check() const {
        if (!live.count(this)) ++faults;
    }
};
std::set<const Tracked*> Tracked::live;
int Tracked::faults = 0;

class ArrayOfTracked : public testing::Test {
protected:
    void SetUp() override {
        Tracked::live.clear();
        Tracked::faults = 0;
    }
    void TearDown() override {
        EXPECT_EQ(Tracked::live.size(), 0u) << "leaked elements";
        EXPECT_EQ(Tracked::faults, 0) << "element used without being constructed, or destroyed twice";
    }
    static std::vector<int> values(const Array<Tracked>& a) {
        std::vector<int> v;
        for (const Tracked& t : a) v.push_back(t.value);
        return v;
    }
};

TEST_F(ArrayOfTracked, AppendRemoveResizeClear) {
    Array<Tracked> a;
    for (int i = 0; i < 30; ++i) a.append(Tracked(i));  // several reallocations
    EXPECT_EQ(Tracked::live.size(), 30u);

    a.remove_at(0);
    // After the first removal the values are 1..29, so index 10 holds 11; removing the last
    // element then drops 29, which leaves 27 values.
    a.remove_at(10);
    a.remove_at(a.count() - 1);
    EXPECT_EQ(a.count(), 27);
    EXPECT_EQ(Tracked::live.size(), 27u);
    std::vector<int> expected;
    for (int i = 1; i < 29; ++i)
        if (i != 11) expected.push_back(i);
    EXPECT_EQ(values(a), expected);

    a.resize(4, false);
    EXPECT_EQ(Tracked::live.size(), 4u);
    a.resize(12, false);
    EXPECT_EQ(Tracked::live.size(), 12u);
    // Shrinking kept 1..4, and growing to 12 default-constructs the rest as Tracked(0).
    EXPECT_EQ(a[3].value, 4);
    EXPECT_EQ(a[11].value, 0);

    // The argument refers into the array's own storage; a copy taken after reallocating would read
    // a destroyed element and raise a fault.
    a.append(a[0]);  // an element of the array itself, appended while it may reallocate
    EXPECT_EQ(a.back().value, 1);

    a.clear();
    EXPECT_EQ(Tracked::live.size(), 0u);
    // This element is left for the array's destructor, so TearDown also checks that destruction.
    a.append(Tracked(7));
}

TEST_F(ArrayOfTracked, CopyAndMove) {
    Array<Tracked> a;
    for (int i = 0; i < 9; ++i) a.append(Tracked(i));

    Array<Tracked> copy(a);
    EXPECT_EQ(values(copy), values(a));
    EXPECT_EQ(Tracked::live.size(), 18u);

    Array<Tracked> other;
    for (int i = 0; i < 3; ++i) other.append(Tracked(100 + i));
    other = a;  // replaces three elements with nine
    EXPECT_EQ(values(other), values(a));
    EXPECT_EQ(Tracked::live.size(), 27u);
    // Self-assignment must keep all nine elements, not destroy them and then copy from them.
    other = other;
    EXPECT_EQ(other.count(), 9);

    Array<Tracked> moved(std::move(copy));
    EXPECT_EQ(moved.count(), 9);
    EXPECT_EQ(copy.count(), 0);
    // The live count stays at 27 after the move, so no element was added or lost.
    EXPECT_EQ(Tracked::live.size(), 27u);

    moved = std::move(other);
    EXPECT_EQ(values(moved), values(a));
}

TEST(ArrayOfStrings, ContentsSurviveReallocationAndRemoval) {
    Array<std::string> a;
    for (int i = 0; i < 40; ++i) a.append(std::string(30, char('A' + i % 26)) + std::to_string(i));
    a.remove_at(5);
    ASSERT_EQ(a.count(), 39);
    EXPECT_EQ(a[0], std::string(30, 'A') + "0");
    // Removing index 5 shifts the later elements down: a[5] is the former element 6 ('G'), and
    // a[38] is element 39, whose letter is 39 % 26 = 13, 'N'.
    EXPECT_EQ(a[5], std::string(30, 'G') + "6");
    EXPECT_EQ(a[38], std::string(30, 'N') + "39");

    Array<std::string> b = a;
    b[0] += "!";
    // The copy is independent: editing b leaves a unchanged, and shrinking a leaves all 39 of b's
    // elements.
    EXPECT_EQ(a[0], std::string(30, 'A') + "0");
    a.resize(2, false);
    EXPECT_EQ(b.count(), 39);
    EXPECT_EQ(b[38], std::string(30, 'N') + "39");
}

}  // namespace
