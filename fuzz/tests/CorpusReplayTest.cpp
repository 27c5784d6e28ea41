// Replays every saved fuzz input (seeds and the inputs that once failed) through the same
// round-trip check as the fuzz target, in an ordinary test build.

#include "JsonRoundTrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kCorpus = std::filesystem::path(VEMO_FUZZ_CORPUS) / "json";

std::vector<std::string> corpusFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class JsonFuzzCorpus : public ::testing::TestWithParam<std::string> { };

TEST_P(JsonFuzzCorpus, RoundTrips)
{
    std::ifstream in(kCorpus / GetParam(), std::ios::binary);
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(vemo::fuzz::checkJsonRoundTrip(input), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, JsonFuzzCorpus, ::testing::ValuesIn(corpusFiles()), [](const ::testing::TestParamInfo<std::string>& info) {
        std::string name;
        for (char c : info.param)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

} // namespace
