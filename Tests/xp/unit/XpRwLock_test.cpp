/*
 * Tests the two reader/writer locks, XpRwLock and XpRwLockEx. A typed suite runs the shared rules
 * on both: readers share, and a writer excludes everyone. A waiting writer holds back new readers,
 * the write owner re-enters and needs matching unlocks, a writer that times out lets held-back
 * readers go, and Unlock of a free lock does nothing. XpRwLock then refuses a read from its writer
 * and ties read levels to no thread. XpRwLockEx counts reads per thread, treats the writer's reads
 * as write levels and lets a sole reader upgrade. Each Actor is one thread; post leaves a blocking
 * call running for stillWaiting and finished to check.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "XpRwLock.h"
#include "XpRwLockEx.h"
#include "XpSyncTestActor.h"

namespace {

using namespace std::chrono_literals;
using xptest::Actor;
using xptest::finished;
using xptest::stillWaiting;

// Time-out for waits that must last until the lock is given; no test here lets it run out.
constexpr unsigned int kForever = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// What both reader/writer locks share.

template <typename RwLock>
class XpRwLockBoth : public testing::Test {};

using RwLockTypes = testing::Types<XpRwLock, XpRwLockEx>;
// Every TYPED_TEST below runs once for XpRwLock and once for XpRwLockEx.
TYPED_TEST_SUITE(XpRwLockBoth, RwLockTypes);

TYPED_TEST(XpRwLockBoth, ReadersShareAndAWriterExcludesEveryone) {
  auto lock = std::make_shared<TypeParam>();
  Actor a, b, c;
  // Two threads read at once; c's try to write fails while either still reads and succeeds only
  // after both Unlocks.
  ASSERT_EQ(a.call([lock] { return lock->TryRdLock(); }), xperrOk);
  ASSERT_EQ(b.call([lock] { return lock->TryRdLock(); }), xperrOk);
  EXPECT_EQ(c.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  ASSERT_EQ(a.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(c.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  ASSERT_EQ(b.call([lock] { return lock->Unlock(); }), xperrOk);

  ASSERT_EQ(c.call([lock] { return lock->TryLock(); }), xperrOk);
  // While c writes, other threads are refused both reads and writes.
  EXPECT_EQ(a.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);
  EXPECT_EQ(b.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  ASSERT_EQ(c.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(a.call([lock] { return lock->TryRdLock(); }), xperrOk);
  EXPECT_EQ(a.call([lock] { return lock->Unlock(); }), xperrOk);
}

TYPED_TEST(XpRwLockBoth, AWaitingWriterHoldsBackNewReaders) {
  auto lock = std::make_shared<TypeParam>();
  Actor reader, writer, lateReader, prober;
  ASSERT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // The writer blocks behind the one reader, and post leaves it waiting on its own thread.
  auto written = writer.post([lock] { return lock->Lock(kForever); });
  ASSERT_TRUE(stillWaiting(written));
  // A new reader on another thread must queue behind the waiting writer instead of joining the
  // read already held.
  auto lateRead = lateReader.post([lock] { return lock->RdLock(kForever); });
  EXPECT_TRUE(stillWaiting(lateRead)) << "a new reader overtook the waiting writer";
  // A non-blocking read is refused for the same reason, though only a read is held.
  EXPECT_EQ(prober.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);

  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  // Releasing the only read lets the writer in first; the late reader waits on until the write
  // ends.
  ASSERT_EQ(finished(written), xperrOk);
  EXPECT_TRUE(stillWaiting(lateRead));
  ASSERT_EQ(writer.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(finished(lateRead), xperrOk);
  EXPECT_EQ(lateReader.call([lock] { return lock->Unlock(); }), xperrOk);
}

TYPED_TEST(XpRwLockBoth, TheWriteOwnerLocksAgainAndNeedsAsManyUnlocks) {
  auto lock = std::make_shared<TypeParam>();
  Actor owner, other;
  // Lock, TryLock and Lock with a time-out each add one level for the owner.
  ASSERT_EQ(owner.call([lock] { return lock->Lock(); }), xperrOk);
  ASSERT_EQ(owner.call([lock] { return lock->TryLock(); }), xperrOk);
  ASSERT_EQ(owner.call([lock] { return lock->Lock(kForever); }), xperrOk);
  // After each Unlock the count drops from 3 to 2 to 1, and other threads stay refused until it
  // reaches 0.
  for (int level = 3; level > 0; --level) {
    EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrSyncBusy) << level << " levels";
    EXPECT_EQ(other.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy) << level << " levels";
    ASSERT_EQ(owner.call([lock] { return lock->Unlock(); }), xperrOk);
  }
  EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->Unlock(); }), xperrOk);
}

TYPED_TEST(XpRwLockBoth, AWriterThatGivesUpLetsTheReadersItHeldBackGo) {
  auto lock = std::make_shared<TypeParam>();
  Actor reader, writer, lateReader;
  ASSERT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // The writer waits two seconds behind a read that is never given back, so it must time out.
  auto written = writer.post([lock] {
    const auto start = std::chrono::steady_clock::now();
    XpErr err = lock->Lock(2);
    // The deadline is a whole second, so two seconds wait at least one.
    if (std::chrono::steady_clock::now() - start < 900ms) return XpErr{xperrFailed};
    return err;
  });
  ASSERT_TRUE(stillWaiting(written));
  // Posted while the writer waits, so this reader is one the writer holds back.
  auto lateRead = lateReader.post([lock] { return lock->RdLock(kForever); });
  ASSERT_EQ(finished(written), xperrSyncBusy);
  EXPECT_EQ(finished(lateRead), xperrOk) << "the held-back reader was never woken";
  EXPECT_EQ(lateReader.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  // With every read gone the lock is free to write, so the timed-out writer left nothing behind.
  EXPECT_EQ(writer.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(writer.call([lock] { return lock->Unlock(); }), xperrOk);
}

TYPED_TEST(XpRwLockBoth, UnlockOfAFreeLockChangesNothing) {
  auto lock = std::make_shared<TypeParam>();
  Actor a, b;
  // Unlock with nothing held returns ok, and the lock must still behave as free: b can write and a
  // is then refused a read.
  EXPECT_EQ(a.call([lock] { return lock->Unlock(); }), xperrOk);
  ASSERT_EQ(b.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(a.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);
  EXPECT_EQ(b.call([lock] { return lock->Unlock(); }), xperrOk);
}

// ---------------------------------------------------------------------------
// XpRwLock: no re-entry across modes.

TEST(XpRwLock, TheWriteOwnersReadRequestIsRefusedAtOnce) {
  auto lock = std::make_shared<XpRwLock>();
  Actor owner, other;
  ASSERT_EQ(owner.call([lock] { return lock->Lock(); }), xperrOk);
  // For every time-out, including 0 and no limit, the owner's read request fails at once with a
  // deadlock error instead of waiting on itself.
  const unsigned int timeouts[] = {0, 1, kForever};
  for (unsigned int timeout : timeouts) {
    EXPECT_EQ(owner.call([lock, timeout] { return lock->RdLock(timeout); }), xperrThreadWouldDeadlock)
        << "time-out " << timeout;
  }
  EXPECT_EQ(owner.call([lock] { return lock->TryRdLock(); }), xperrThreadWouldDeadlock);
  // Nothing was added: one Unlock frees the lock.
  ASSERT_EQ(owner.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->Unlock(); }), xperrOk);
}

TEST(XpRwLock, AReadersWriteRequestWaitsForItselfUntilTheTimeout) {
  auto lock = std::make_shared<XpRwLock>();
  Actor reader, other;
  ASSERT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // The only reader asks to write: TryLock is busy at once, and Lock(1) waits out its second
  // behind its own read before giving up.
  EXPECT_EQ(reader.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  EXPECT_EQ(reader.call([lock] { return lock->Lock(1); }), xperrSyncBusy);
  // The writer it briefly was no longer holds readers back.
  EXPECT_EQ(other.call([lock] { return lock->TryRdLock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->Unlock(); }), xperrOk);
}

TEST(XpRwLock, ReadLevelsBelongToNoThread) {
  auto lock = std::make_shared<XpRwLock>();
  Actor reader, releaser, writer;
  ASSERT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  EXPECT_EQ(writer.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  // An Unlock from a thread that never read still drops the read, so the writer can take the lock
  // next.
  ASSERT_EQ(releaser.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(writer.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(writer.call([lock] { return lock->Unlock(); }), xperrOk);
}

// ---------------------------------------------------------------------------
// XpRwLockEx: per-thread reads, reads inside a write, upgrade.

TEST(XpRwLockEx, TheWriteOwnersReadIsOneMoreWriteLevel) {
  auto lock = std::make_shared<XpRwLockEx>();
  Actor owner, other;
  ASSERT_EQ(owner.call([lock] { return lock->Lock(); }), xperrOk);
  // Inside its own write, the owner's RdLock and TryRdLock each count as one more write level,
  // three in all.
  ASSERT_EQ(owner.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  ASSERT_EQ(owner.call([lock] { return lock->TryRdLock(); }), xperrOk);
  for (int level = 3; level > 0; --level) {
    EXPECT_EQ(other.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy) << level << " levels";
    ASSERT_EQ(owner.call([lock] { return lock->Unlock(); }), xperrOk);
  }
  EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->Unlock(); }), xperrOk);
}

TEST(XpRwLockEx, TheSoleReaderUpgradesAndKeepsItsRead) {
  auto lock = std::make_shared<XpRwLockEx>();
  Actor reader, other;
  ASSERT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // The only reader may take the write lock without first giving up its read.
  ASSERT_EQ(reader.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);
  // The first Unlock gives back the write level; the read stays.
  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  // Once the write level is gone the read remains: others may read but not write.
  EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  ASSERT_EQ(other.call([lock] { return lock->TryRdLock(); }), xperrOk);
  ASSERT_EQ(other.call([lock] { return lock->Unlock(); }), xperrOk);
  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(other.call([lock] { return lock->Unlock(); }), xperrOk);
}

TEST(XpRwLockEx, OfTwoReadersAskingToWriteTheSecondIsRefused) {
  auto lock = std::make_shared<XpRwLockEx>();
  Actor first, second, other;
  ASSERT_EQ(first.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  ASSERT_EQ(second.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // The first reader's upgrade blocks until the second reader leaves.
  auto firstWrite = first.post([lock] { return lock->Lock(kForever); });
  ASSERT_TRUE(stillWaiting(firstWrite)) << "upgraded while another thread reads";
  // Both waiting would wait for ever; the second learns it at once.
  for (unsigned int timeout : {0u, 1u, kForever}) {
    EXPECT_EQ(second.call([lock, timeout] { return lock->Lock(timeout); }), xperrThreadWouldDeadlock)
        << "time-out " << timeout;
  }
  EXPECT_TRUE(stillWaiting(firstWrite));
  // The refused reader still reads until it leaves.
  EXPECT_EQ(other.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  // The second reader's Unlock leaves the first as sole reader, so its upgrade completes.
  ASSERT_EQ(second.call([lock] { return lock->Unlock(); }), xperrOk);
  ASSERT_EQ(finished(firstWrite), xperrOk);
  // The second thread now meets a write held by the first and is refused a read.
  EXPECT_EQ(second.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);
  // The first thread holds a write level on top of its read, so two Unlocks free the lock.
  ASSERT_EQ(first.call([lock] { return lock->Unlock(); }), xperrOk);
  ASSERT_EQ(first.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(second.call([lock] { return lock->TryLock(); }), xperrOk);
  EXPECT_EQ(second.call([lock] { return lock->Unlock(); }), xperrOk);
}

TEST(XpRwLockEx, ATimedOutUpgradeLetsTheNextReaderTry) {
  auto lock = std::make_shared<XpRwLockEx>();
  Actor first, second;
  ASSERT_EQ(first.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  ASSERT_EQ(second.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // Lock(1) times out because the second thread still reads; the first keeps its read.
  EXPECT_EQ(first.call([lock] { return lock->Lock(1); }), xperrSyncBusy);
  // With the first read gone the second thread is sole reader and upgrades at once.
  ASSERT_EQ(first.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(second.call([lock] { return lock->TryLock(); }), xperrOk);
  // Two Unlocks: the write level, then the read.
  EXPECT_EQ(second.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(second.call([lock] { return lock->Unlock(); }), xperrOk);
}

TEST(XpRwLockEx, ReadLevelsAreKeptPerThread) {
  auto lock = std::make_shared<XpRwLockEx>();
  Actor reader, stranger, writer;
  ASSERT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // The reader holds two read levels, both recorded for its own thread.
  ASSERT_EQ(reader.call([lock] { return lock->TryRdLock(); }), xperrOk);
  // Another thread's Unlock is not the reader's.
  ASSERT_EQ(stranger.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(writer.call([lock] { return lock->TryLock(); }), xperrSyncBusy);
  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  EXPECT_EQ(writer.call([lock] { return lock->TryLock(); }), xperrSyncBusy) << "the second level went with the first";
  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  // Both of the reader's levels are gone, so the writer gets the lock.
  ASSERT_EQ(writer.call([lock] { return lock->TryLock(); }), xperrOk);
  // No record is left: the reader's further Unlock does not touch the write.
  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  // The reader's extra Unlock left the write in place.
  EXPECT_EQ(reader.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);
  EXPECT_EQ(writer.call([lock] { return lock->Unlock(); }), xperrOk);
}

TEST(XpRwLockEx, AReaderAskingAgainPassesAWaitingWriter) {
  auto lock = std::make_shared<XpRwLockEx>();
  Actor reader, writer, newcomer;
  ASSERT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  auto written = writer.post([lock] { return lock->Lock(kForever); });
  ASSERT_TRUE(stillWaiting(written));
  // The writer waits for this very reader, so holding it back would hang both.
  EXPECT_EQ(reader.call([lock] { return lock->RdLock(kForever); }), xperrOk);
  // A thread that holds no read is still held back by the waiting writer.
  EXPECT_EQ(newcomer.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);
  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  // One of the reader's two levels is gone, so the writer keeps waiting.
  EXPECT_TRUE(stillWaiting(written));
  ASSERT_EQ(reader.call([lock] { return lock->Unlock(); }), xperrOk);
  // The last read level is gone and the writer's Lock completes.
  EXPECT_EQ(finished(written), xperrOk);
  EXPECT_EQ(writer.call([lock] { return lock->Unlock(); }), xperrOk);
}

}  // namespace
