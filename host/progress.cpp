/*
 * A ticker calls update(), which finds the staged file once, then compares its size with the
 * announced one and redraws the line when its text differs. What one tick learns (path, total,
 * starting size and time) is kept for the next. The destructor ends the ticker before it wipes the
 * line.
 */
#include "progress.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "format/records.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned interval_ms = 100;
constexpr std::uint64_t sector = 2048;
constexpr const char* staged_names[] = {"KAVRY.ISO.new", "CDBOOT.ISO.new", "REWRITE.001"};

// The volume space size of the primary volume descriptor at sector 16, in
// bytes, or nothing while that sector is not written yet.
std::optional<std::uint64_t> announced_size(const fs::path& file) {
  std::FILE* in = std::fopen(file.string().c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  std::array<std::uint8_t, SECTOR_SIZE> descriptor{};
  const bool read = std::fseek(in, static_cast<long>(16 * sector), SEEK_SET) == 0 &&
                    std::fread(descriptor.data(), 1, descriptor.size(), in) == descriptor.size();
  std::fclose(in);
  if (!read) return std::nullopt;
  const std::optional<primary_descriptor> primary = decode_primary_descriptor(descriptor);
  // A size of zero counts as not known yet, which also keeps progress_text from dividing by zero.
  if (!primary || primary->volume_space_size == 0) return std::nullopt;
  return primary->volume_space_size * sector;
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

std::string progress_text(std::uint64_t written, std::optional<std::uint64_t> total,
                          std::optional<std::uint64_t> seconds_left) {
  if (!total) return "pelcor: " + megabytes(written) + " written";
  // 100% only once the run has ended: the last sectors are still to come.
  const std::uint64_t percent = written >= *total ? 99 : written * 100 / *total;
  std::string text = "pelcor: " + std::to_string(percent) + "% of " + megabytes(*total) + " written";
  // Minutes and two-digit seconds: 125 seconds left reads 2:05.
  if (seconds_left) {
    char left[32];
    std::snprintf(left, sizeof left, ", %llu:%02llu left", static_cast<unsigned long long>(*seconds_left / 60),
                  static_cast<unsigned long long>(*seconds_left % 60));
    text += left;
  }
  return text;
}

progress_line::progress_line(bool shown, std::string home) : home_(std::move(home)) {
  if (shown) ticker_.emplace([](void* self) { static_cast<progress_line*>(self)->update(); }, this, interval_ms);
}

progress_line::~progress_line() {
  if (!ticker_) return;
  // Must come before the wipe, since a later tick would draw the line again.
  ticker_.reset();
  if (width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
}

void progress_line::update() {
  std::error_code ec;
  if (staged_.empty()) {
    for (const char* name : staged_names) {
      const fs::path path = fs::path(home_) / name;
      if (fs::is_regular_file(path, ec)) {
        staged_ = path.string();
        first_seen_ = std::chrono::steady_clock::now();
        // Bytes already there at the first look are left out of the speed, as nobody timed them.
        first_bytes_ = fs::file_size(path, ec);
        break;
      }
    }
    if (staged_.empty()) return;
  }
  const std::uint64_t written = fs::file_size(staged_, ec);
  // A file that can no longer be measured leaves the last line standing.
  if (ec) return;
  if (!total_) total_ = announced_size(staged_);
  std::optional<std::uint64_t> left;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_seen_).count();
  // A full second steadies the speed, growth keeps it above zero, and written below the total
  // keeps the unsigned subtraction from wrapping. Grown from 10 to 30 MB in 4 seconds, the speed
  // is 5 MB a second, so 50 MB more take 10 seconds.
  if (total_ && seconds >= 1 && written > first_bytes_ && written < *total_) {
    const double rate = static_cast<double>(written - first_bytes_) / seconds;
    left = static_cast<std::uint64_t>(static_cast<double>(*total_ - written) / rate + 0.5);
  }
  const std::string text = progress_text(written, total_, left);
  if (text == shown_) return;
  shown_ = text;
  // Spaces wipe what a longer line before left.
  const std::size_t pad = width_ > text.size() ? width_ - text.size() : 0;
  std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
  std::fflush(stderr);
  // Holds the widest line drawn, never shrinking, so that the destructor's blanks cover
  // everything.
  if (text.size() > width_) width_ = text.size();
}
