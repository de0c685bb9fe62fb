/*
 * Both functions first obtain a complete plan and then only format it, as one JSON document or as
 * text lines, so the two forms report the same decision. The exit status comes from the plan and
 * not from the printing: 1 for a refused update, a build fault or a left-out line that needs
 * fixing, otherwise 0. No state is kept between calls.
 */
#include "dry_run.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "exports/plans.h"
#include "json_output.h"

int dry_run_update(const char* file, bool json) {
  const update_plan plan = machine_update_plan(file);
  const bool refused = plan.refused != update_plan::refusal::none;
  if (json) {
    json_document document;
    document["command"] = "update";
    document["dry_run"] = true;
    document["file"] = plan.source;
    document["image"] = plan.image;
    document["image_path"] = plan.image_path;
    // Null here means the update was accepted; a refusal puts its reason in the same key, so the
    // set of keys stays the same either way.
    document["refused"] = refused ? json_document(plan.why) : json_document();
    document["size"] = plan.new_size;
    document["old_size"] = refused ? json_document() : json_document(plan.old_size);
    // A growth of 0 alone does not mean in place, because a refused plan replaces nothing; hence
    // the test of both.
    document["in_place"] = !refused && plan.grows_by == 0;
    document["grows_by"] = plan.grows_by;
    print_json(document);
  } else if (refused) {
    std::printf("update: %s; nothing would change\n", plan.why.c_str());
  } else {
    // With a new size of 5000, an old size of 4000 and a growth of 1, this gives "5000 bytes for
    // 4000, 1 sector more, and everything behind it moves on".
    std::string what = std::to_string(plan.new_size) + " bytes for " + std::to_string(plan.old_size) + ", ";
    what += plan.grows_by == 0 ? std::string("in place")
                               : std::to_string(plan.grows_by) + " sector" + (plan.grows_by == 1 ? "" : "s") +
                                     " more, and everything behind it moves on";
    std::printf("update: %s would replace %s of %s: %s; nothing was written\n", plan.source.c_str(),
                plan.image_path.c_str(), plan.image.c_str(), what.c_str());
  }
  std::fflush(stdout);
  return refused ? 1 : 0;
}

namespace {

// Counts decimal megabytes, so 614400 bytes give "0.6 MB".
std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// A left-out line that a build fills itself (the signature, the snapshot)
// is no failure of the build.
bool fills_itself(const finding& f) { return f.needs != finding_needs::fix; }

}  // namespace

int dry_run_create(const char* setup_dir, bool json) {
  const build_plan plan = machine_build_plan(setup_dir);
  // A fault ends the report before the file lists are looked at. As JSON it goes to standard
  // output, as text to standard error; both return 1.
  if (plan.fault) {
    if (json) {
      print_json({{"command", "create"}, {"dry_run", true}, {"image", plan.image}, {"error", *plan.fault}});
    } else {
      std::fflush(stdout);
      std::fprintf(stderr, "pelcor: create: %s; nothing would be built\n", plan.fault->c_str());
    }
    return 1;
  }
  // Only findings that need a fix turn the status to 1; the others are still listed below as left
  // out.
  bool leaves_out = false;
  for (const finding& f : plan.left_out) leaves_out = leaves_out || !fills_itself(f);
  // Widened before multiplying: 2097152 sectors are 4 GiB, which a 32-bit product would wrap to 0.
  const std::uint64_t bytes = std::uint64_t{plan.sectors} * 2048;
  if (json) {
    json_document files = json_document::array();
    for (const listed_file& file : plan.files)
      files.push_back({{"path", file.image_path}, {"source", file.source}, {"size", file.size}});
    json_document left = json_document::array();
    for (const finding& f : plan.left_out) left.push_back({{"line", f.name}, {"reason", f.state}});
    print_json({{"command", "create"},
                {"dry_run", true},
                {"image", plan.image},
                {"size", bytes},
                {"files", std::move(files)},
                {"left_out", std::move(left)}});
    return leaves_out ? 1 : 0;
  }
  for (const listed_file& file : plan.files)
    std::printf("%-17s %s  %s  %lld bytes\n", "file", file.image_path.c_str(), file.source.c_str(),
                static_cast<long long>(file.size));
  for (const finding& f : plan.left_out) std::printf("%-17s %s: %s\n", "left out", f.name.c_str(), f.state.c_str());
  std::printf("%s: a build would write %u sectors (%s), %zu files; nothing was written\n", plan.image.c_str(),
              plan.sectors, megabytes(bytes).c_str(), plan.files.size());
  std::fflush(stdout);
  return leaves_out ? 1 : 0;
}
