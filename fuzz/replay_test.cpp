// Replays one fuzz target's corpus as tests: every seed, and every input that
// once made the target fail, runs through the target again in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(VSL_FUZZ_CORPUS, ec))
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string TestName(const ::testing::TestParamInfo<std::string> &info) {
  std::string name;
  for (char c : info.param) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, RunsClean) {
  std::ifstream in(std::string(VSL_FUZZ_CORPUS) + "/" + GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << GetParam();
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failure is an abort or a sanitizer report, which end the program.
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, ::testing::ValuesIn(CorpusFiles()), TestName);

TEST(Corpus, IsNotEmpty) { EXPECT_FALSE(CorpusFiles().empty()) << VSL_FUZZ_CORPUS; }

}  // namespace
