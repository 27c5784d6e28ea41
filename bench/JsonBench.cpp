// Parse and write throughput of vemo::json and its peers on the standard benchmark documents, all
// in one run. Each benchmark counts the bytes of the input document, so parse and write figures
// are comparable across libraries; the table at the end gives each peer's ratio to vemo.
//
// Parsing builds and frees a whole document tree per iteration (for simdjson, the parser reuses
// its document, as it is meant to be used). Writing serialises a tree parsed beforehand, compactly.
//
// A last table gives the memory a parsed document holds, in bytes per byte of its text: the heap
// in use with the document minus before it, once its parser is gone (simdjson's document lives
// in its parser). For the peak memory of vemo-json on a large document, see json-memory.

#include "vemo/json/DBJsonParser.h"
#include "vemo/json/DBJsonWriter.h"

#include <benchmark/benchmark.h>

#if defined(VEMO_BENCH_RAPIDJSON)
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#if defined(VEMO_BENCH_NLOHMANN)
#include <nlohmann/json.hpp>
#endif
#if defined(VEMO_BENCH_SIMDJSON)
#include <simdjson.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<std::string> kFiles
    = {"twitter.json", "citm_catalog.json", "canada.json", "twitterescaped.json", "numbers.json", "marine_ik.json"};

std::string readFile(const std::string& name)
{
    std::ifstream in(std::string(VEMO_BENCH_DATA) + "/" + name, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fail(benchmark::State& state, const char* what)
{
    state.SkipWithError(what);
}

// Heap bytes in use, by the allocator's count (all threads share one arena: see main).
std::size_t heapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The heap bytes that what `parse` returns holds, per byte of `text`. Measured on a thread of
// its own, so that no freed blocks cached by an earlier document are reused and go uncounted.
template <typename Parse> double heldPerByte(const std::string& text, Parse parse)
{
    double ratio = 0;
    std::thread([&] {
        std::size_t before = heapInUse();
        auto document = parse(text);
        ratio = static_cast<double>(heapInUse() - before) / static_cast<double>(text.size());
    }).join();
    return ratio;
}

double heldVemo(const std::string& text)
{
    return heldPerByte(text, [](const std::string& t) { return vemo::DBJsonParser().fragmentWithString(t); });
}

void parseVemo(benchmark::State& state, const std::string& text)
{
    vemo::DBJsonParser parser;
    for (auto _ : state) {
        std::optional<vemo::DBJsonValue> value = parser.fragmentWithString(text);
        if (!value)
            return fail(state, "parse failed");
        benchmark::DoNotOptimize(value);
    }
}

void writeVemo(benchmark::State& state, const std::string& text)
{
    vemo::DBJsonParser parser;
    std::optional<vemo::DBJsonValue> value = parser.fragmentWithString(text);
    vemo::DBJsonWriter writer;
    for (auto _ : state) {
        std::optional<std::string> output = writer.stringWithFragment(*value);
        if (!output)
            return fail(state, "write failed");
        benchmark::DoNotOptimize(output);
    }
}

#if defined(VEMO_BENCH_RAPIDJSON)
void parseRapidJson(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        if (document.HasParseError())
            return fail(state, "parse failed");
        benchmark::DoNotOptimize(document);
    }
}

void writeRapidJson(benchmark::State& state, const std::string& text)
{
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        if (!document.Accept(writer))
            return fail(state, "write failed");
        benchmark::DoNotOptimize(buffer.GetString());
    }
}

double heldRapidJson(const std::string& text)
{
    return heldPerByte(text, [](const std::string& t) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse<rapidjson::kParseFullPrecisionFlag>(t.data(), t.size());
        return document;
    });
}
#endif

#if defined(VEMO_BENCH_NLOHMANN)
void parseNlohmann(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        if (document.is_discarded())
            return fail(state, "parse failed");
        benchmark::DoNotOptimize(document);
    }
}

void writeNlohmann(benchmark::State& state, const std::string& text)
{
    nlohmann::json document = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string output = document.dump();
        benchmark::DoNotOptimize(output);
    }
}

double heldNlohmann(const std::string& text)
{
    return heldPerByte(text, [](const std::string& t) { return nlohmann::json::parse(t); });
}
#endif

#if defined(VEMO_BENCH_SIMDJSON)
void parseSimdjson(benchmark::State& state, const std::string& text)
{
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element document;
        if (parser.parse(padded).get(document))
            return fail(state, "parse failed");
        benchmark::DoNotOptimize(document);
    }
}

void writeSimdjson(benchmark::State& state, const std::string& text)
{
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parser.parse(padded).get(document))
        return fail(state, "parse failed");
    for (auto _ : state) {
        std::string output = simdjson::to_string(document);
        benchmark::DoNotOptimize(output);
    }
}

double heldSimdjson(const std::string& text)
{
    simdjson::padded_string padded(text);
    return heldPerByte(text, [&padded](const std::string&) {
        auto parser = std::make_unique<simdjson::dom::parser>();
        simdjson::dom::element document;
        if (parser->parse(padded).get(document))
            parser.reset();
        return parser;
    });
}
#endif

using Function = void (*)(benchmark::State&, const std::string&);

struct Peer {
    const char* name;
    Function parse;
    Function write;
    double (*held)(const std::string&);
};

const std::vector<Peer> kPeers = {
    {"vemo", parseVemo, writeVemo, heldVemo},
#if defined(VEMO_BENCH_RAPIDJSON)
    {"rapidjson", parseRapidJson, writeRapidJson, heldRapidJson},
#endif
#if defined(VEMO_BENCH_NLOHMANN)
    {"nlohmann", parseNlohmann, writeNlohmann, heldNlohmann},
#endif
#if defined(VEMO_BENCH_SIMDJSON)
    {"simdjson", parseSimdjson, writeSimdjson, heldSimdjson},
#endif
};

// The console reporter, also keeping MB/s per benchmark name ("parse/twitter.json/vemo") for
// the table at the end: the best of the repetitions, since other load on the machine only ever
// makes a run slower.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::map<std::string, std::size_t> bytes)
        : bytes_(std::move(bytes))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            std::string name = run.run_name.function_name;
            // CPU time rather than wall time: the figures stay meaningful on a busy machine.
            double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            samples_[name].push_back(static_cast<double>(bytes_.at(name)) / seconds / 1e6);
        }
    }

    double mbPerSecond(const std::string& name) const
    {
        auto it = samples_.find(name);
        return it == samples_.end() ? 0 : *std::max_element(it->second.begin(), it->second.end());
    }

private:
    std::map<std::string, std::size_t> bytes_;
    std::map<std::string, std::vector<double>> samples_;
};

// One table: a row per document, a column per peer, each peer with its ratio to vemo.
void printRows(
    const char* title, int decimals, const std::function<double(const std::string& file, const Peer& peer)>& figure)
{
    std::printf("\n%-20s", title);
    for (const Peer& peer : kPeers)
        std::printf(" %20s", peer.name);
    std::printf("\n");
    for (const std::string& file : kFiles) {
        std::printf("%-20s", file.c_str());
        double ours = figure(file, kPeers.front());
        std::printf(" %20.*f", decimals, ours);
        for (auto peer = kPeers.begin() + 1; peer != kPeers.end(); ++peer) {
            double theirs = figure(file, *peer);
            std::printf(" %12.*f (%5.2fx)", decimals, theirs, ours > 0 ? theirs / ours : 0.0);
        }
        std::printf("\n");
    }
}

void printTables(const RatioReporter& reporter, const std::map<std::string, std::string>& documents)
{
    std::printf("\nThroughput in MB/s of input document per CPU second, best of the repetitions;"
                " (x) = peer / vemo\n");
    for (std::string operation : {"parse", "write"}) {
        printRows(operation.c_str(), 1, [&](const std::string& file, const Peer& peer) {
            return reporter.mbPerSecond(operation + "/" + file + "/" + peer.name);
        });
    }
    std::printf("\nMemory held by a parsed document, in bytes per byte of its text; (x) = peer / vemo\n");
    printRows("held", 2, [&](const std::string& file, const Peer& peer) { return peer.held(documents.at(file)); });
}

} // namespace

int main(int argc, char** argv)
{
    // One allocation arena for every thread, so that heapInUse() sees the measuring threads.
    mallopt(M_ARENA_MAX, 1);
    // The documents must outlive the benchmarks that capture them.
    static std::map<std::string, std::string> documents;
    std::map<std::string, std::size_t> bytes;
    for (const std::string& file : kFiles) {
        const std::string& text = documents[file] = readFile(file);
        for (const char* operation : {"parse", "write"}) {
            for (const Peer& peer : kPeers) {
                std::string name = std::string(operation) + "/" + file + "/" + peer.name;
                Function function = std::string(operation) == "parse" ? peer.parse : peer.write;
                bytes[name] = text.size();
                benchmark::RegisterBenchmark(name.c_str(), [function, &text](benchmark::State& state) {
                    function(state, text);
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
    // Several repetitions unless asked otherwise: the table keeps the best of them.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    if (std::none_of(arguments.begin(), arguments.end(),
            [](const char* a) { return std::string_view(a).starts_with("--benchmark_repetitions"); }))
        arguments.insert(arguments.begin() + 1, repetitions.data());
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(std::move(bytes));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTables(reporter, documents);
    benchmark::Shutdown();
    return 0;
}
