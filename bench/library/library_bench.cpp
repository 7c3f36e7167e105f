// Figures for adding music: scan throughput over a folder of tagged files, and the cost of
// loading and fitting a 3000 x 3000 JPEG cover.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <QImage>

#include "engine/records.h"
#include "library/cover_loader.h"
#include "library/scan_worker.h"

namespace fs = std::filesystem;
using vesnel::engine::EngineCommand;

namespace {

// The folder holding the tagged fixtures and the JPEG cover file, taken from the VESNEL_FIXTURES
// macro.
const fs::path fixtures = VESNEL_FIXTURES;
// Used both to build the folder and to check the scan's entry count.
constexpr int scan_files = 2000;

// 2000 tagged files, the five tagged fixtures in turn, made once per run and removed at exit.
struct ScanFolder {
    ScanFolder() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a mutable buffer.
        std::string pattern = (fs::temp_directory_path() / "vesnel-bench-scan-XXXXXX").string();
        path = mkdtemp(pattern.data());
        const char* kinds[] = {"tagged.mp3", "tagged.flac", "tagged.ogg", "tagged.m4a", "tagged.wav"};
        for (int i = 0; i < scan_files; ++i) {
            // Cycles through the five fixtures: file 7 copies kinds[2], tagged.ogg, to
            // track-7.ogg, keeping its extension.
            const fs::path src = fixtures / kinds[i % 5];
            fs::copy_file(src, path / ("track-" + std::to_string(i) + src.extension().string()));
        }
    }
    ~ScanFolder() {
        // The error_code overload keeps a failed removal at exit from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

const fs::path& scan_folder() {
    // Function-local static: the 2000 copies are made on first use, once per process, and removed
    // by the destructor at exit.
    static const ScanFolder folder;
    return folder.path;
}

void BM_ScanFolder(benchmark::State& state) {
    const fs::path& folder = scan_folder();
    std::size_t entries = 0;
    for (auto _ : state) {
        // A fresh channel each iteration, so commands from earlier scans are never counted again.
        auto [tx, rx] = vesnel::engine::make_channel<EngineCommand>();
        vesnel::library::run_scan_worker({{folder}, true, tx});
        EngineCommand c;
        // Reset per iteration, so the check below looks at the last scan only.
        entries = 0;
        while (rx.try_recv(c) == vesnel::engine::RecvStatus::Value) {
            if (auto* add = std::get_if<vesnel::engine::cmd::AddTracks>(&c)) entries += add->entries.size();
        }
    }
    if (entries != scan_files) state.SkipWithError("not every file became an entry");
    state.SetItemsProcessed(state.iterations() * scan_files);  // items/s = files per second
}
BENCHMARK(BM_ScanFolder)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->UseRealTime();

void BM_LoadJpegCover3000(benchmark::State& state) {
    const fs::path path = fixtures / "cover-jpeg-3000.mp3";
    for (auto _ : state) {
        auto cover = vesnel::library::load_cover(path);
        if (!cover) state.SkipWithError("no cover");
        benchmark::DoNotOptimize(cover);
    }
}
BENCHMARK(BM_LoadJpegCover3000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resampling share of the above.
void BM_AreaAverage3000To256(benchmark::State& state) {
    // An in-memory image, so only the scaling is timed, not file reading or decoding.
    QImage src(3000, 3000, QImage::Format_RGB32);
    src.fill(0xFFC03030);
    for (auto _ : state) benchmark::DoNotOptimize(vesnel::library::area_average_scaled(src, 256, 256));
}
BENCHMARK(BM_AreaAverage3000To256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
