// serve and metrics in afetunectl itself: the console and the metrics are
// programs of their own, so that the web server's and the exposition format's
// libraries are loaded only when they run.

#include "ctl/helper_exec.h"
#include "ctl/verbs.h"

namespace ctl {

int run_serve(const ctl_options& options, int argc, char** argv) {
  return exec_helper("afetunectl-serve", options, argc, argv);
}

int run_metrics(const ctl_options& options, int argc, char** argv) {
  return exec_helper("afetunectl-metrics", options, argc, argv);
}

}  // namespace ctl
