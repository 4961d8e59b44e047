#include "ops/print_all.h"

#include <cstdio>

#include "ops/param_cmd.h"

namespace ops {

namespace {

// The dumps in the order PRINTALL shows them.
constexpr const coef_kind* PRINTALL_DUMPS[] = {&coef_kind_named("AECFILTER"),
                                               &coef_kind_named("NLMODEL")};

}  // namespace

command_result print_all(transport::connection& conn, const params::device_type& type) {
  for (int slot = 0; slot < type.num_params; ++slot) {
    run_param_command(conn, type, type.catalogue[slot].name, MODE_GET, "");
  }
  // Each dump goes through run_param_command as if typed, so it gets the same
  // checks, messages and transfers as on the command line.
  for (const coef_kind* dump : PRINTALL_DUMPS) {
    const coef_kind& kind = *dump;
    if (!kind.takes_mic) {
      std::printf("\n%s:\n", kind.name);
      run_param_command(conn, type, kind.name, MODE_GET, "");
      continue;
    }
    char mic_text[4];
    for (int mic = 0; mic <= MIC_INDEX_MAX; ++mic) {
      std::snprintf(mic_text, sizeof mic_text, "%d", mic);
      std::printf("\n%s %s:\n", kind.name, mic_text);
      run_param_command(conn, type, kind.name, MODE_SET, mic_text);
    }
  }
  return RESULT_OK;
}

}  // namespace ops
