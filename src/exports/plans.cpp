#include "exports/plans.h"

#include "exports/exports.h"

update_plan ask_update_plan(const char* file) {
  const export_call call(run_start::in_home);
  return plan_update(file);
}
