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
  constexpr int cRounds = 300;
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
    for (int i = 0; i < cRounds; ++i) Db::SetRecordNew(id, i % 2 == 1);  // ends True
  }));
  threads.emplace_back(guard([&] {
    for (int i = 0; i < cRounds; ++i) Db::SetRecordImportant(id, i % 2 == 1);  // ends True
  }));
  threads.emplace_back(guard([&] {
    for (int i = 0; i < cRounds; ++i) Db::SetRecordLoaded(id, i % 2 == 1);  // ends True
    Db::SetRecordNotified("4242");
  }));
  // Sends: each numbered message is stored as the draft and then turned into the sent message,
  // while its receipt may already be arriving on another thread.
  constexpr int cMessages = 60;
  threads.emplace_back(guard([&] {
    for (int i = 1; i <= cMessages; ++i) {
      Db::UpdateMessage(id, 4242, QString::number(i), "sent", {}, "to", true);
      Db::UpdateMessage(id, 4242, QString::number(i), "sent", {}, "to", false);
    }
  }));
  threads.emplace_back(guard([&] {
    const QDateTime delivered(QDate(2026, 1, 1), QTime(1, 2, 3), Qt::LocalTime);
    for (int i = 1; i <= cMessages; ++i)
      while (!Db::UpdateMessageReceived(4242, QString::number(i), delivered)) std::this_thread::yield();
  }));
  threads.emplace_back(guard([&] {
    for (int i = 0; i < cRounds / 10; ++i) {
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
  ASSERT_EQ(msgs.size(), static_cast<std::size_t>(cMessages));
  for (const auto& m : msgs) {
    EXPECT_FALSE(m.Draft) << m.MessageNo.toStdString();    // no receipt turned it back into a draft
    EXPECT_TRUE(m.Received) << m.MessageNo.toStdString();  // and no send wiped the receipt
  }
}

TEST_F(Threads, ConcurrentAddsGetDistinctIdsAndATransactionIsNotInterleaved) {
  constexpr int cThreads = 4;
  constexpr int cEach = 50;
  std::vector<std::thread> threads;
  std::vector<std::vector<TID>> ids(cThreads);
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < cEach; ++i) {
        // Each pair of Inv and Record rows is written as one unit.
        Db::Transaction([&] { ids[t].push_back(AddStudy(QString("/t%1/%2.kvf").arg(t).arg(i), At(1))); });
      }
    });
  for (auto& th : threads) th.join();
  std::set<TID> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(cThreads * cEach));
  // Every record points at the study row made with it.
  for (const auto& r : Db::RetrieveAll<TRecord>()) EXPECT_EQ(r.Inv, Db::Retrieve<TInv>(r.Inv)->ID);
  EXPECT_EQ(Db::GetRecordList({}, {}).size(), static_cast<std::size_t>(cThreads * cEach));
}

// Closing the database while other threads still call operations: each call either completes on
// the connection it started with or raises the typed "not open" error; nothing is freed under a
// running statement, and the file holds every completed write afterwards.
TEST_F(Threads, CloseWhileOperationsRunIsSafe) {
  const TID id = AddStudy("/a/1.kvf", QDateTime::currentDateTime(), "P", {}, {}, 7);
  std::atomic<int> completed{0};
  std::atomic<int> started{0};
  std::atomic<bool> unexpected{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < 400; ++i) {
        try {
          if (t == 0) Db::UpdateMessage(id, 7, {}, QString::number(i), {}, "to", true);
          else if (t == 1) Db::SetRecordImportant(id, i % 2 == 0);
          else if (t == 2) Db::GetRecordList({}, "p");
          else Db::Transaction([&] { AddStudy(QString("/t/%1.kvf").arg(i), QDateTime::currentDateTime()); });
          ++completed;
        } catch (const EArchiveDbError&) {
          // closed meanwhile
        } catch (...) {
          unexpected = true;
        }
      }
    });
  while (started < 4 || completed < 40) std::this_thread::yield();
  CloseArchiveDatabase();
  EXPECT_EQ(GlobalArchiveClient(), nullptr);
  for (auto& th : threads) th.join();
  EXPECT_FALSE(unexpected);

  OpenArchiveDatabase(DataPath());
  const auto rows = Db::GetRecordList({}, {});
  EXPECT_GE(rows.size(), 1u);
  // A transaction cut off by the close left no half-written study: every record has its study row.
  EXPECT_EQ(rows.size(), Db::RetrieveAll<TRecord>().size());
  EXPECT_EQ(Db::RetrieveAll<TInv>().size(), Db::RetrieveAll<TRecord>().size());
}

}  // namespace
}  // namespace vl::test
