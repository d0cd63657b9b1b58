// Two processes on one store: batches are seen whole, and concurrent writers lose nothing.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/RegFunc.h"
#include "foundation/RegistryStore.h"
#include "foundation/TextCodec.h"
#include "foundation/test_reg_support.h"

extern char** environ;

namespace {

using namespace vl;

pid_t StartChild(std::vector<std::string> aArgs) {
  aArgs.insert(aArgs.begin(), VL_REG_CHILD);
  std::vector<char*> argv;
  for (auto& a : aArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, VL_REG_CHILD, nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Waits without blocking; True once the child has ended (its exit status checked).
bool ChildEnded(pid_t aPid, bool aBlock = false) {
  int status = 0;
  const pid_t r = ::waitpid(aPid, &status, aBlock ? 0 : WNOHANG);
  if (r == 0) return false;
  EXPECT_EQ(r, aPid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return true;
}

// Parses "G<g>-<i>"; False when the name is not of that form.
bool ParseItem(const std::u16string& aName, int& aGen, int& aIndex) {
  return std::sscanf(Utf16ToUtf8(aName).c_str(), "G%d-%d", &aGen, &aIndex) == 2;
}

// One observed list is whole: 3 + g % 5 items of one generation g, numbered 0.., with the
// matching Count (when aCount >= 0). Returns g, or -1 for a partial or mixed list.
int WholeGeneration(const std::vector<std::u16string>& aNames, int aCount) {
  if (aNames.empty()) return -1;
  int gen = -1;
  std::set<int> indexes;
  for (const auto& name : aNames) {
    int g = 0, i = 0;
    if (!ParseItem(name, g, i)) return -1;
    if (gen >= 0 && g != gen) return -1;
    gen = g;
    indexes.insert(i);
  }
  const int expected = 3 + gen % 5;
  if (int(aNames.size()) != expected || indexes.size() != aNames.size() || *indexes.rbegin() != expected - 1)
    return -1;
  if (aCount >= 0 && aCount != expected) return -1;
  return gen;
}

TEST(RegProcess, ParentNeverSeesAPartialList) {
  vltest::TTempRegistry reg;
  constexpr int cGenerations = 300;
  const pid_t child = StartChild({"lists", std::to_string(cGenerations)});
  ASSERT_GT(child, 0);

  std::set<int> seen;
  int snapshots = 0;
  int partial = 0;
  bool ended = false;
  while (!ended) {
    ended = ChildEnded(child);
    // Through the routines: one call reads one state of the store.
    std::vector<std::u16string> names;
    if (ReadKeySection(HKEY_CURRENT_USER, u"Lists\\Current", names)) {
      ++snapshots;
      const int g = WholeGeneration(names, -1);
      if (g < 0) ++partial;
      seen.insert(g);
    }
    // Through one read of the whole store: names, paths and count agree.
    TRegTree tree;
    ASSERT_TRUE(TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Read(tree));
    if (const TRegKeyNode* list = tree.Find({u"Lists", u"Current"})) {
      const TRegValue* count = list->FindValue(u"Count");
      const int g = WholeGeneration(list->SubKeyNames(), count ? int(count->Dword) : -2);
      if (g < 0) ++partial;
      for (const auto& [folded, sub] : list->SubKeys) {
        const TRegValue* path = sub.Node->FindValue(u"Path");
        if (!path || path->Text != sub.Name) ++partial;
      }
    }
  }
  EXPECT_EQ(partial, 0);
  std::vector<std::u16string> last;
  ASSERT_TRUE(ReadKeySection(HKEY_CURRENT_USER, u"Lists\\Current", last));
  EXPECT_EQ(WholeGeneration(last, GetIntParamFromRegistry(HKEY_CURRENT_USER, u"Lists\\Current", u"Count", -1)),
            cGenerations - 1);
  // The reads overlapped the writes: several generations were seen, not only the last.
  EXPECT_GT(seen.size(), 2u) << snapshots << " snapshots";
}

TEST(RegProcess, ConcurrentWritersLoseNothing) {
  vltest::TTempRegistry reg;
  constexpr int cValues = 150;
  const pid_t child = StartChild({"values", std::to_string(cValues), "C"});
  ASSERT_GT(child, 0);
  for (int i = 0; i < cValues; ++i)
    ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, u"Shared", Utf8ToUtf16("P" + std::to_string(i)), i));
  ChildEnded(child, true);
  TRegTree tree;
  ASSERT_TRUE(TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Read(tree));
  const TRegKeyNode* shared = tree.Find({u"Shared"});
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Values.size(), size_t(2 * cValues));
  for (int i = 0; i < cValues; ++i) {
    EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, u"Shared", Utf8ToUtf16("C" + std::to_string(i)), -1), i);
    EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, u"Shared", Utf8ToUtf16("P" + std::to_string(i)), -1), i);
  }
}

}  // namespace
