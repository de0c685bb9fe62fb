#include "dry_run.h"

#include <cstdio>
#include <string>

#include "exports/plans.h"
#include "json_output.h"
#include "platform/machine.h"

int dry_run_update(const char* file, bool json) {
  win::load_machine();
  const update_plan plan = ask_update_plan(file);
  const bool refused = plan.refused != update_plan::refusal::none;
  if (json) {
    json_document document;
    document["command"] = "update";
    document["dry_run"] = true;
    document["file"] = plan.source;
    document["image"] = plan.image;
    document["image_path"] = plan.image_path;
    document["refused"] = refused ? json_document(plan.why) : json_document();
    document["size"] = plan.new_size;
    document["old_size"] = refused ? json_document() : json_document(plan.old_size);
    document["in_place"] = !refused && plan.grows_by == 0;
    document["grows_by"] = plan.grows_by;
    print_json(document);
  } else if (refused) {
    std::printf("update: %s; nothing would change\n", plan.why.c_str());
  } else {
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
