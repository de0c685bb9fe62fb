#include "exports/plans.h"

#include "exports/exports.h"
#include "iso/model.h"
#include "platform/machine.h"

update_plan machine_update_plan(const char* file) {
  win::load_machine();
  const export_call call(run_start::in_home);
  return plan_update(file);
}

build_plan machine_build_plan(const char* argument) {
  win::load_machine();
  const export_call call(run_start::fresh_model);
  build_plan plan;
  plan_build(argument, run_home(), plan);
  clear_image_model();
  return plan;
}
