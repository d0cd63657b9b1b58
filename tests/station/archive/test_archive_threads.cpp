// Several threads on one client: single-column updates of one row never lose each other's work.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/station/archive/ArchiveFixture.h"

namespace vl::test {
namespace {

using Threads = ArchiveFixture;

TEST_F(Threads, FlagWritersOnOneRowLoseNothing) {
  const TID id = AddStudy("/a/1.kvf", QDateTime::currentDateTime(), "P", {}, {}, 4242);
  Query("UPDATE Record SET Mark = 6");  // bits that belong to nobody here and must survive
  constexpr int kRounds = 300;
  std::atomic<bool> failed{false};
  auto guard = [&](auto aWork) {
    return [&, aWork] {
      try {
        aWork();
      } catch (const std::exception& e) {
        failed = true;
        ADD_FAILURE() << e.what();
      }
    };
  };
  std::vector<std::thread> threads;
  threads.emplace_back(guard([&] {
    for (int i = 0; i < kRounds; ++i) Db::SetRecordNew(id, i % 2 == 1);  // ends True
  }));
  threads.emplace_back(guard([&] {
    for (int i = 0; i < kRounds; ++i) Db::SetRecordImportant(id, i % 2 == 1);  // ends True
  }));
  threads.emplace_back(guard([&] {
    for (int i = 0; i < kRounds; ++i) Db::SetRecordLoaded(id, i % 2 == 1);  // ends True
    Db::SetRecordNotified("4242");
  }));
  // Sends: each numbered message is stored as the draft and then turned into the sent message,
  // while its receipt may already be arriving on another thread.
  constexpr int kMessages = 60;
  threads.emplace_back(guard([&] {
    for (int i = 1; i <= kMessages; ++i) {
      Db::UpdateMessage(id, 4242, QString::number(i), "sent", {}, "to", true);
      Db::UpdateMessage(id, 4242, QString::number(i), "sent", {}, "to", false);
    }
  }));
  threads.emplace_back(guard([&] {
    const QDateTime delivered(QDate(2026, 1, 1), QTime(1, 2, 3), Qt::LocalTime);
    for (int i = 1; i <= kMessages; ++i)
      while (!Db::UpdateMessageReceived(4242, QString::number(i), delivered)) std::this_thread::yield();
  }));
  threads.emplace_back(guard([&] {
    for (int i = 0; i < kRounds / 10; ++i) {
      const auto rows = Db::GetRecordList({}, "p");
      if (rows.size() != 1u) throw std::runtime_error("the record vanished from the list");
    }
  }));
  for (auto& t : threads) t.join();
  ASSERT_FALSE(failed);

  const auto r = Db::Retrieve<TRecord>(id);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->New);
  EXPECT_EQ(r->Mark, 7);
  EXPECT_TRUE(r->Loaded);
  EXPECT_TRUE(r->Notified);
  const auto msgs = Db::GetMessages(id);
  ASSERT_EQ(msgs.size(), static_cast<std::size_t>(kMessages));
  for (const auto& m : msgs) {
    EXPECT_FALSE(m.Draft) << m.MessageNo.toStdString();    // no receipt turned it back into a draft
    EXPECT_TRUE(m.Received) << m.MessageNo.toStdString();  // and no send wiped the receipt
  }
}

TEST_F(Threads, ConcurrentAddsGetDistinctIdsAndATransactionIsNotInterleaved) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::vector<std::vector<TID>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each pair of Inv and Record rows is written as one unit.
        Db::Transaction([&] { ids[t].push_back(AddStudy(QString("/t%1/%2.kvf").arg(t).arg(i), At(1))); });
      }
    });
  for (auto& th : threads) th.join();
  std::set<TID> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // Every record points at the study row made with it.
  for (const auto& r : Db::RetrieveAll<TRecord>()) EXPECT_EQ(r.Inv, Db::Retrieve<TInv>(r.Inv)->ID);
  EXPECT_EQ(Db::GetRecordList({}, {}).size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vl::test
