// Status reports: one major report per member, in member order, on the
// calling thread, percent growing to 100; minor reports within large
// members; a -1 answer cancels promptly and leaves no partial member.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Extracts archives of generated files and checks the recorded status reports, with and without an
// answer that cancels. Bytes fills each member from a seeded generator, so contents repeat from
// run to run but compress poorly, which keeps large members large in the archive too. Archive
// writes the ZIP and prepares the call, a test may change that call, and Extract returns the
// reports in the order they came. Majors then separates the reports per member from those within
// one.
std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

struct Archive {
  ScratchDir root;
  std::string zip;
  std::vector<std::string> names;
  explicit Archive(int members, size_t bigSize = 0) {
    std::vector<TestMember> list;
    for (int i = 0; i < members; ++i) {
      std::string name = "f" + std::to_string(i) + ".bin";
      // Only the last member can be big; the others grow by 1000 bytes each, so f3.bin has 23000.
      // The size check in the Cancel test repeats this formula and must change with it.
      size_t size = (i == members - 1 && bigSize) ? bigSize : 20000 + i * 1000;
      list.push_back({name, Bytes(size, uint32_t(i))});
      names.push_back(name);
    }
    zip = (root / "a.zip").u8string();
    WriteFile(zip, BuildZip(list));
    fs::create_directories(root / "dest");
  }
  // Returns a fresh call that names every member in its spec, so a test can set answers or
  // sub-options without touching the archive.
  ExtractCall Call() const {
    ExtractCall call;
    call.zip = zip;
    call.destination = (root / "dest").u8string();
    call.spec = SpecOfAll(names);
    return call;
  }
};

std::vector<Report> Majors(const std::vector<Report> &reports) {
  std::vector<Report> majors;
  for (const Report &r : reports)
    if (r.major)
      majors.push_back(r);
  return majors;
}

TEST(Progress, OneMajorReportPerMemberInOrderReaching100) {
  // The first 39 members hold 1,521,000 bytes and the last 3,145,728, so about a third of the
  // content is done when the last one starts. That is why the limit of 50 below holds.
  Archive a(40, 3 * 1024 * 1024);
  CallResult r = Extract(a.Call());
  ASSERT_EQ(r.code, DUNZIP_OK);
  std::vector<Report> majors = Majors(r.reports);
  ASSERT_EQ(majors.size(), a.names.size());
  int32_t last = 0;
  for (size_t i = 0; i < majors.size(); ++i) {
    EXPECT_EQ(majors[i].item, a.names[i]);
    // Equal values are allowed, as a small member may not move the total by a whole percent.
    EXPECT_GE(majors[i].percent, last);
    EXPECT_LE(majors[i].percent, 100);
    last = majors[i].percent;
  }
  EXPECT_EQ(last, 100);
  // The big last member is most of the bytes: the report before it is low.
  EXPECT_LT(majors[majors.size() - 2].percent, 50);
  for (const Report &rep : r.reports)
    EXPECT_EQ(rep.thread, std::this_thread::get_id()) << "report off the calling thread";
}

TEST(Progress, MinorReportsWithinALargeMember) {
  Archive a(2, 3 * 1024 * 1024);
  CallResult r = Extract(a.Call());
  ASSERT_EQ(r.code, DUNZIP_OK);
  int minors = 0;
  // Starts below zero so that a first minor report of 0 percent passes the strict comparison.
  int32_t last = -1;
  for (const Report &rep : r.reports) {
    if (rep.major)
      continue;
    ++minors;
    // The 20000-byte member must not give any minor report.
    EXPECT_EQ(rep.item, a.names.back());
    EXPECT_GT(rep.percent, last);
    last = rep.percent;
  }
  EXPECT_GE(minors, 8);
  EXPECT_EQ(last, 100);
}

// onMinor picks the kind of report that is answered with -1, and cancels says whether that answer
// should end the action.
struct CancelCase {
  const char *label;
  bool onMinor;
  uint8_t subOptions;
  bool cancels;
};

std::ostream &operator<<(std::ostream &os, const CancelCase &c) { return os << c.label; }

class Cancel : public testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, StopsPromptlyAndLeavesNoPartialMember) {
  const CancelCase &c = GetParam();
  Archive a(30, 8 * 1024 * 1024);
  ExtractCall call = a.Call();
  call.subOptions = c.subOptions;
  int answered = 0;
  call.answer = [&](const Report &rep) {
    // Lets only the chosen kind through to the counter: with onMinor set, major reports return 0
    // here, otherwise minor ones do.
    if (rep.major != !c.onMinor)
      return 0;
    // Gives -1 exactly once, at the second minor or the third major report, so the action is
    // already under way.
    return ++answered == (c.onMinor ? 2 : 3) ? -1 : 0;
  };
  CallResult r = Extract(call);
  std::vector<Report> majors = Majors(r.reports);
  // Without the minor-cancel sub-option the -1 has no effect and the extraction runs to its end.
  if (!c.cancels) {
    EXPECT_EQ(r.code, DUNZIP_OK);
    return;
  }
  EXPECT_EQ(r.code, DUNZIP_ERR_CANCELLED);
  if (!c.onMinor) {
    EXPECT_EQ(majors.size(), 3u) << "no report after the cancel answer";
  }
  for (const auto &[name, data] : ReadTree(a.root / "dest")) {
    // Looks for the mark of temporary names, since a leftover under such a name would escape the
    // size check below, which visits only member names.
    EXPECT_EQ(name.find("~dz"), std::string::npos) << "temporary file left: " << name;
  }
  // A member is either absent or whole.
  for (size_t i = 0; i < a.names.size(); ++i) {
    fs::path p = a.root / "dest" / a.names[i];
    if (fs::exists(p)) {
      EXPECT_EQ(fs::file_size(p), i == a.names.size() - 1 ? 8u * 1024 * 1024 : 20000 + i * 1000);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Cancel,
    testing::Values(CancelCase{"major", false, 0, true},
                    CancelCase{"minor_with_minorcancel", true, DUNZIP_SUB_MINORCANCEL, true},
                    CancelCase{"minor_without_minorcancel", true, 0, false}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
