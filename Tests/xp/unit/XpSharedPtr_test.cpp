/*
 * Tests XpSharedPtr's ownership counting: empty pointers, copies, assignment including
 * self-assignment, conversion from a derived to a base pointer, objects built with Create, and
 * copies or releases made on several threads. Counted and Derived record each destruction in
 * counters owned by the test. Every case therefore checks that the object goes exactly when its
 * last owner goes, and exactly once. Counted's destructor is virtual, so deleting through a base
 * pointer still runs Derived's destructor, and both counters must advance.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "XpSharedPtr.h"

namespace {

struct Counted {
  explicit Counted(int* deletions) : deletions_(deletions) {}
  virtual ~Counted() { ++*deletions_; }
  int* deletions_;
};

struct Derived : Counted {
  Derived(int* deletions, int* derivedDeletions) : Counted(deletions), derivedDeletions_(derivedDeletions) {}
  ~Derived() override { ++*derivedDeletions_; }
  int* derivedDeletions_;
};

TEST(XpSharedPtr, NullPointersHaveBlocksAndCopyFreely) {
  XpSharedPtr<Counted> empty;
  EXPECT_FALSE(empty);
  EXPECT_TRUE(!empty);
  XpSharedPtr<Counted> copy(empty);
  XpSharedPtr<Counted> assigned;
  assigned = copy;
  EXPECT_EQ(assigned.get(), nullptr);
  // Adopting a null raw pointer gives a pointer that reads as null, like the default one.
  XpSharedPtr<Counted> adopted(static_cast<Counted*>(nullptr));
  EXPECT_EQ(adopted.get(), nullptr);
}

TEST(XpSharedPtr, LastOwnerDeletesExactlyOnce) {
  int deletions = 0;
  {
    XpSharedPtr<Counted> first(new Counted(&deletions));
    {
      XpSharedPtr<Counted> second(first);
      XpSharedPtr<Counted> third;
      third = second;
      EXPECT_EQ(third.get(), first.get());
    }
    EXPECT_EQ(deletions, 0);
    first = first;  // self-assignment keeps the object
    EXPECT_EQ(deletions, 0);
    EXPECT_NE(first.get(), nullptr);
    EXPECT_EQ(first->deletions_, &deletions);
  }
  EXPECT_EQ(deletions, 1);
}

TEST(XpSharedPtr, AssignmentReleasesTheOldObject) {
  int a = 0, b = 0;
  XpSharedPtr<Counted> holder(new Counted(&a));
  XpSharedPtr<Counted> other(new Counted(&b));
  // holder was the only owner of a's object, so assigning over it destroys that object at once.
  // b's object now has two owners: dropping other leaves it alive, and dropping holder ends it.
  holder = other;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  other = XpSharedPtr<Counted>();
  EXPECT_EQ(b, 0);
  holder = XpSharedPtr<Counted>();
  EXPECT_EQ(b, 1);
}

TEST(XpSharedPtr, DerivedPointersShareTheCountAndDeleteAsCreated) {
  int base = 0, derived = 0;
  {
    XpSharedPtr<Derived> made(new Derived(&base, &derived));
    // A converting copy and an assignment from the Derived pointer join the same count. Clearing
    // made therefore leaves two owners, and nothing is deleted.
    XpSharedPtr<Counted> asBase(made);
    XpSharedPtr<Counted> assigned;
    assigned = made;
    made = XpSharedPtr<Derived>();
    EXPECT_EQ(base, 0);
    asBase = asBase;
    EXPECT_EQ(base, 0);
  }
  EXPECT_EQ(base, 1);
  EXPECT_EQ(derived, 1);
}

TEST(XpSharedPtr, CopiesOnManyThreadsCountAtomically) {
  int deletions = 0;
  {
    XpSharedPtr<Counted> shared(new Counted(&deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // Each lambda captures shared by value, adding an owner per thread. 4 threads × 10000 rounds
      // × 2 copies drive the count up and down concurrently, and it must still end in exactly one
      // deletion.
      threads.emplace_back([shared] {
        for (int i = 0; i < 10000; ++i) {
          XpSharedPtr<Counted> copy(shared);
          XpSharedPtr<Counted> other;
          other = copy;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(deletions, 0);
  }
  EXPECT_EQ(deletions, 1);
}

}  // namespace

namespace {

// Blocks made on one thread and let go on others, which then end, and made
// again on the first: every object is destroyed exactly once.
TEST(XpSharedPtr, CreatedObjectsMayDieOnOtherThreads) {
  int base = 0, derived = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<XpSharedPtr<Counted>> made;
    for (int i = 0; i < 40; ++i) made.push_back(XpSharedPtr<Counted>::Create<Derived>(&base, &derived));
    // The vector is moved into the lambda, so all 40 owners go to the taker thread, and 20 of them
    // are popped there.
    std::thread taker([moved = std::move(made)]() mutable {
      for (int i = 0; i < 20; ++i) moved.pop_back();
      // The rest go when the thread's lambda goes.
    });
    taker.join();
    // Made on this thread after the taker has ended; it is destroyed at the end of each round.
    XpSharedPtr<Counted> again = XpSharedPtr<Counted>::Create<Derived>(&base, &derived);
    EXPECT_TRUE(again);
  }
  // Each of 3 rounds destroys its 40 objects plus the one made afterwards, so 3 × 41 = 123, and
  // each runs both destructors.
  EXPECT_EQ(base, 123);
  EXPECT_EQ(derived, 123);
}

TEST(XpSharedPtr, CreateHoldsObjectAndBlockTogether) {
  int base = 0, derived = 0;
  {
    XpSharedPtr<Counted> made = XpSharedPtr<Counted>::Create<Derived>(&base, &derived);
    ASSERT_TRUE(made);
    XpSharedPtr<Counted> copy;
    copy = made;
    // Self-assignment must neither drop nor double the count; copy still owns the object after
    // made is cleared.
    made = made;
    made = XpSharedPtr<Counted>();
    EXPECT_EQ(base, 0);
    EXPECT_EQ(copy->deletions_, &base);
  }
  EXPECT_EQ(base, 1);
  EXPECT_EQ(derived, 1);
}

// Many empty pointers share one block; none of them may free it.
TEST(XpSharedPtr, EmptyPointersNeverFreeTheirSharedBlock) {
  for (int round = 0; round < 3; ++round) {
    XpSharedPtr<Counted> a;
    {
      XpSharedPtr<Counted> b;
      // Copying and assigning between empty pointers within one round must not destroy anything a
      // later empty pointer reads.
      XpSharedPtr<Counted> c(b);
      a = c;
    }
    EXPECT_FALSE(a);
  }
  // Empty pointers made after all earlier ones are gone still copy and read as null.
  XpSharedPtr<Counted> later;
  XpSharedPtr<Counted> copy(later);
  EXPECT_EQ(copy.get(), nullptr);
}

}  // namespace
