// The writers' corpus (tests/unit/engine/make_corpus.py) through the Windows
// library under wine, as the installer drives it: COUNT, the names by
// NEXT_ITEM in the ANSI code page, then EXTRACT with the spec of all of them.
// Each archive gives the tree that the peers agree on, or the refusal that
// the manifest names, with its code and fault text, and writes nothing.
#include "EngineTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

struct CorpusEntry {
  std::string id;
  std::string expect; // "extract", "refuse" or "disagree"
  std::string code;   // extract: the number of files; refuse: a DunzipResult, or "*"
  std::string fault;  // refuse: what the fault text contains
};

// Wine writes, lists and removes files some hundred times slower than the
// engine decodes them: archives of more files than this are tested (every
// member decoded and checked, nothing written) rather than written.
constexpr int kMostFilesToWrite = 10000;

std::vector<CorpusEntry> ReadManifest() {
  std::vector<CorpusEntry> entries;
  std::ifstream in(fs::path(ENGINE_CORPUS) / "manifest.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
      fields.push_back(field);
    fields.resize(4);
    entries.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return entries;
}

std::string Ansi(const std::wstring &w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

TEST(WinCorpus, EveryArchiveGivesItsTreeOrAClearRefusal) {
  const std::vector<CorpusEntry> entries = ReadManifest();
  ASSERT_FALSE(entries.empty()) << "no corpus at " << ENGINE_CORPUS;
  for (const CorpusEntry &e : entries) {
    SCOPED_TRACE(e.id);
    const std::string zip = (fs::path(ENGINE_CORPUS) / "zips" / (e.id + ".zip")).string();
    ASSERT_NE(e.expect, "disagree") << "the peers disagree (see peers.txt)";
    Listing listing = List(zip);
    ScratchDir dest;
    ExtractCall call;
    call.zip = zip;
    call.destination = Ansi(dest.path().wstring());
    call.spec = SpecOfAll(listing.names);
    const bool testOnly = e.expect == "extract" && std::stoi(e.code) > kMostFilesToWrite;
    if (testOnly)
      call.options |= DUNZIP_OPT_TEST;
    CallResult r = Extract(call);
    if (e.expect == "extract") {
      ASSERT_EQ(listing.countCode, DUNZIP_OK) << listing.countFault;
      EXPECT_EQ(int(listing.names.size()), listing.count);
      EXPECT_EQ(r.code, DUNZIP_OK) << r.fault;
      if (testOnly) {
        EXPECT_EQ(r.returnCount, std::stoi(e.code)) << "files tested";
      } else {
        EXPECT_EQ(r.returnCount, listing.count);
        EXPECT_EQ(ReadTree(dest.path()), ReadTree(fs::path(ENGINE_CORPUS) / "expected" / e.id));
      }
      continue;
    }
    // A refusal: by COUNT already, or by EXTRACT; the same with an empty spec.
    const bool byCount = listing.countCode != DUNZIP_OK;
    const int32_t code = byCount ? listing.countCode : r.code;
    const std::string &fault = byCount ? listing.countFault : r.fault;
    if (e.code == "*")
      EXPECT_NE(code, DUNZIP_OK);
    else
      EXPECT_EQ(code, std::stoi(e.code));
    EXPECT_NE(fault.find(e.fault), std::string::npos) << "the fault text: " << fault;
    call.spec.clear();
    CallResult all = Extract(call);
    EXPECT_EQ(all.code, code);
    EXPECT_TRUE(fs::is_empty(dest.path())) << "a refused archive wrote something";
  }
}

} // namespace
