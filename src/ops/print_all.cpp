#include "ops/print_all.h"

#include <cstdio>

#include "ops/param_cmd.h"

namespace ops {

int print_all(const params::param_entry* catalogue) {
  for (int slot = 0; slot < params::num_params; ++slot) {
    run_param_command(catalogue[slot].name, catalogue, MODE_GET, "");
  }
  char name[NAME_BUF_SIZE];
  char mic_text[4];
  for (int mic = 0; mic <= MIC_INDEX_MAX; ++mic) {
    std::snprintf(name, sizeof name, "%s", "AECFILTER");
    std::snprintf(mic_text, sizeof mic_text, "%d", mic);
    std::printf("\n%s %s:\n", name, mic_text);
    run_param_command(name, catalogue, MODE_SET, mic_text);
  }
  std::snprintf(name, sizeof name, "%s", "NLMODEL");
  std::printf("\n%s:\n", name);
  run_param_command(name, catalogue, MODE_GET, "");
  return 0;
}

}  // namespace ops
