// afetunectl-metrics: the metrics verb, started by afetunectl metrics with its
// arguments, "afetunectl [-s SELECTOR] [-a] metrics [ARGS]".

#include "ctl/helper_exec.h"
#include "ctl/metrics.h"
#include "ctl/signal_cleanup.h"

int main(int argc, char** argv) {
  ctl::ctl_options options{};
  int code = 0;
  const int verb = ctl::parse_helper_args(argc, argv, "metrics", options, code);
  if (verb < 0) return code;
  ctl::end_by_signal_with_cleanup();
  return ctl::run_metrics_here(options, argc - verb, argv + verb);
}
