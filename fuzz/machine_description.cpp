// The machine description loader and name resolution, fed any description
// and names: a description loads or is refused with a message, and no name
// on a drive resolves outside that drive's folder.
//
// The input is the description, then a NUL byte, then names, one a line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_machine.h"
#include "platform/layer.h"
#include "platform/machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::make_machine({{"c/DR/x.txt", "x"}, {"d/I386/y.txt", "y"}, {"disk0.img", ""}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view description = input.substr(0, split);
  const std::string_view names = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  fuzz::write_bytes(fuzz::root() / "fuzzed.toml", description);
  {
    // The loader's messages about refused descriptions are not wanted here.
    const int saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    win::load_machine_file((fuzz::root() / "fuzzed.toml").string());
    ::dup2(saved, 2);
    ::close(null);
    ::close(saved);
  }

  const win::layer::Machine& m = win::layer::machine();
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find('\n', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string name(names.substr(start, end - start));
    start = end + 1;
    const auto r = win::layer::resolve(name.c_str());
    if (!r || r->kind != win::layer::Kind::file || r->drive == 0) continue;
    const auto drive = m.drives.find(r->drive);
    fuzz::require(drive != m.drives.end(), name + " resolves on a drive the machine does not list");
    const std::string base = drive->second;
    const bool inside = r->host == base || (r->host.size() > base.size() && r->host.compare(0, base.size(), base) == 0 &&
                                            (base.back() == '/' || r->host[base.size()] == '/'));
    fuzz::require(inside, name + " resolves to " + r->host + ", outside drive folder " + base);
  }
  return 0;
}
