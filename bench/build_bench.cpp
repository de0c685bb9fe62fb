// Speed and memory of an image build: the build list reader, the layout and
// the writers on a machine whose drive C is a temporary host folder.
//
//   build/bench/bench_build [--benchmark_filter=...]
//
// Reports time per build, throughput of the written image and the peak
// resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "exports/exports.h"
#include "frame/frame.h"
#include "iso/builder.h"
#include "iso/model.h"
#include "platform/machine.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;

fs::path make_machine() {
  std::string pattern = (fs::temp_directory_path() / "pelcor-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  const fs::path root = pattern;
  fs::create_directories(root / "c" / "DR");
  std::ofstream(root / "machine.toml") << "home = 'C:\\DR'\n[drives]\nC = \"c\"\n";
  ::setenv("PELCOR_MACHINE", (root / "machine.toml").c_str(), 1);
  win::load_machine();
  reset_frame_state();
  return root;
}

void write_bytes(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(65536, 'x');
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A build list of `files` files of `size` bytes spread over `dirs` folders.
// The host names are in lower case, as in a setup tree copied from a CD, and
// the list names them in upper case: every name is matched ignoring case.
fs::path make_list(const fs::path& root, int files, int dirs, std::size_t size) {
  const fs::path home = root / "c" / "DR";
  write_bytes(home / "boot.img", 1474560);
  std::ofstream list(home / "list.txt", std::ios::binary);
  list << "outputfile=BENCH.ISO\r\nmode=create\r\nemulation_type=2\r\nsector_count=1\r\n"
          "boot_image=C:\\DR\\BOOT.IMG\r\n";
  for (int i = 0; i < files; ++i) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    write_bytes(home / ("f" + std::to_string(i) + ".bin"), size);
    list << "file=C:\\DR\\" << name << ",\\D" << (i % dirs) << "\\SUB\r\n";
  }
  return home / "list.txt";
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void build_once(const fs::path& list, const fs::path& image) {
  // As every build starts: the home asked, folder listings kept for the
  // build, the model emptied with its root entered.
  const export_call call(run_start::fresh_model);
  if (parse_cfg(list.c_str(), nullptr) != cfg_outcome::read) std::abort();
  if (!lay_out_image()) std::abort();
  bs.output_fd = win::_open(image.c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                            win::_S_IREAD | win::_S_IWRITE);
  const bool ok = write_image();
  win::_close(bs.output_fd);
  bs.output_fd = -1;
  if (!ok) std::abort();
}

void BM_Build(benchmark::State& state) {
  const fs::path root = make_machine();
  const int files = static_cast<int>(state.range(0));
  const std::size_t size = static_cast<std::size_t>(state.range(1));
  const int dirs = static_cast<int>(state.range(2));
  const fs::path list = make_list(root, files, dirs, size);
  const fs::path image = root / "c" / "DR" / "BENCH.ISO";
  // The log echoes every message: keep it off the terminal while measuring.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  for (auto _ : state) build_once(list, image);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(null);
  ::close(saved);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(image)));
  state.counters["image_MiB"] = static_cast<double>(fs::file_size(image)) / 1048576.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  fs::remove_all(root);
}

// Files, bytes per file, folders (each with one subfolder): the usual recovery
// set of many small files, a few large files, and a deep tree of folders.
BENCHMARK(BM_Build)
    ->Args({2000, 4096, 64})
    ->Args({8, 32 << 20, 4})
    ->Args({12000, 512, 6000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
