// metrics: the state of every chosen device as Prometheus metrics, for
// node_exporter's textfile collector or any scraper of the text format. The
// text is made by prometheus-cpp's registry and text serializer.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "ctl/connect.h"
#include "ctl/exit_codes.h"
#include "ctl/file_replace.h"
#include "ctl/messages.h"
#include "ctl/metrics.h"
#include "ctl/profile_file.h"
#include "ctl/select.h"
#include "ctl/verbs.h"
#include "ops/param_io.h"
#include "ops/profile_ops.h"

namespace ctl {

namespace {

// Turns one pass over the chosen devices into a single metrics text. The entry point parses the
// options, loads the profile when there is one, registers the gauge families and then measures the
// devices one after another. Measuring fills the shared families, and the registry behind them is
// serialized once at the end, to standard output or to a replaced file. Trouble with a device's
// readings appears in its error gauge and not in the exit code, which reflects the options, the
// profile, the choice of devices and the output.
constexpr const char* METRICS_HELP =
    "\n"
    "  --profile FILE  count each device's differences from FILE (default\n"
    "                  /etc/afetune/profile; left out when that is missing)\n"
    "  -o FILE         replace FILE with the metrics (as store replaces a\n"
    "                  profile) instead of printing them\n"
    "\n"
    "Metrics: afetune_devices, afetune_device_info{device,type,firmware},\n"
    "afetune_value{device,name} of every readable value,\n"
    "afetune_profile_differences{device} and afetune_scrape_errors{device}.\n";

struct metrics_args {
  const char* profile_path = DEFAULT_PROFILE;
  // Tells a path named by the user from the default one: a missing default is skipped, while a
  // named file is always loaded, so its failure reaches the exit code.
  bool profile_given = false;
  const char* output = nullptr;
};

// The families, each registered once in one registry.
struct families {
  // These references point into the registry, so it has to outlive this struct.
  prometheus::Family<prometheus::Gauge>& devices;
  prometheus::Family<prometheus::Gauge>& info;
  prometheus::Family<prometheus::Gauge>& value;
  prometheus::Family<prometheus::Gauge>& differences;
  prometheus::Family<prometheus::Gauge>& errors;
};

families make_families(prometheus::Registry& r) {
  using prometheus::BuildGauge;
  // The initializers fill the struct by position and all have the same type, so a changed order
  // would still compile but put values under the wrong metric.
  return {
      BuildGauge()
          .Name("afetune_devices")
          .Help("Voice processors attached (those -s leaves)")
          .Register(r),
      BuildGauge()
          .Name("afetune_device_info")
          .Help("An identified voice processor, with its type and firmware")
          .Register(r),
      BuildGauge()
          .Name("afetune_value")
          .Help("Each readable parameter's value as the device holds it")
          .Register(r),
      BuildGauge()
          .Name("afetune_profile_differences")
          .Help("Values where the device differs from the kept profile")
          .Register(r),
      BuildGauge()
          .Name("afetune_scrape_errors")
          .Help("Failures while reading the device in this run")
          .Register(r),
  };
}

// One device's metrics. A device that cannot be connected or read counts an
// error and gives what it could.
void measure(transport::device_location where, const ops::profile* profile, families& f) {
  const std::string at = text_of(where).text;
  // Added before connecting, so a device without trouble still reports 0 errors instead of having
  // no series.
  prometheus::Gauge& errors = f.errors.Add({{"device", at}});
  connected_device d{};
  if (ctl_connect(where, false, d) != EXIT_OK) {
    errors.Increment();
    return;
  }
  char firmware[32];
  std::snprintf(firmware, sizeof firmware, "%d.%d.%d", ops::version_major_of(d.info),
                ops::version_minor_of(d.info), ops::version_patch_of(d.info));
  // The information is in the labels; the value is a constant 1.
  f.info.Add({{"device", at}, {"type", d.type->name}, {"firmware", firmware}}).Set(1);
  for (int i = 0; i < d.type->num_params; ++i) {
    const params::param_entry& e = d.type->catalogue[i];
    if (!params::readable(e) || e.type == params::PARAM_TUNING_CMD) continue;
    params::param_value v{};
    // The gauge is added only after a good read. Adding it earlier would leave a 0 that looks like
    // a real reading when the read fails.
    if (ops::read_param(d.conn, e, v) != transport::XFER_OK) {
      message("%s: reading %s failed", at.c_str(), e.name);
      errors.Increment();
      continue;
    }
    const double number = e.type == params::PARAM_INT ? static_cast<double>(params::as_int(v))
                                                      : static_cast<double>(params::as_float(v));
    f.value.Add({{"device", at}, {"name", e.name}}).Set(number);
  }
  if (profile != nullptr) {
    const ops::profile_section& s = ops::section_of(*profile, *d.type);
    // A profile without a section for this device type gives no differences series, which is
    // distinct from a 0 for a device that matches.
    if (s.present) {
      ops::value_difference differences[ops::PROFILE_MAX_VALUES];
      int count = 0;
      int failed = 0;
      if (ops::diff_section(d.conn, *d.type, s, differences, count, failed) == transport::XFER_OK) {
        f.differences.Add({{"device", at}}).Set(count);
      } else {
        // On failure `failed` indexes the section's values, whose slot leads to the catalogue
        // name: with failed = 2 the name is that of catalogue[s.values[2].slot]. The partial count
        // is not published.
        message("%s: reading %s failed; the comparison is incomplete", at.c_str(),
                d.type->catalogue[s.values[failed].slot].name);
        errors.Increment();
      }
    }
  }
  ctl_disconnect(d);
}

// Replaces `path` with `text` as store replaces a profile.
int write_output(const char* path, const std::string& text) {
  replacement r{};
  if (resolve_replacement(path, "nothing was written", r) != EXIT_OK) return EXIT_USAGE;
  if (make_temporary(r) != EXIT_OK) return EXIT_USAGE;
  if (!write_all(r.fd, text.data(), text.size())) {
    // The message comes before the cleanup, which could overwrite errno.
    message("%s: %s; nothing was written", path, std::strerror(errno));
    abandon_replacement(r);
    return EXIT_USAGE;
  }
  return commit_replacement(r);
}

}  // namespace

int run_metrics_here(const ctl_options& options, int argc, char** argv) {
  metrics_args args;
  const go_on end = verb_getopt(argc, argv, "o:", {{"profile", required_argument, nullptr, 'p'}},
                                METRICS_HELP, [&](int code, const char* arg) -> go_on {
                                  if (code == 'p') {
                                    args.profile_path = arg;
                                    args.profile_given = true;
                                  }
                                  if (code == 'o') args.output = arg;
                                  return std::nullopt;
                                });
  if (end) return *end;
  if (optind < argc) return usage_error("metrics: unexpected argument '%s'", argv[optind]);

  // The kept profile is optional: without one there is nothing to compare.
  int result = EXIT_OK;
  ops::profile profile;
  const ops::profile* compared = nullptr;
  if (args.profile_given || access(args.profile_path, F_OK) == 0) {
    const char* name = nullptr;
    const int loaded = load_profile(args.profile_path, profile, name);
    // After a failed load `compared` stays null, so the devices are still measured without a
    // comparison, while the exit code keeps the failure.
    if (loaded == EXIT_OK) compared = &profile;
    result = worst(result, loaded);
  }

  auto registry = std::make_shared<prometheus::Registry>();
  families f = make_families(*registry);
  device_list devices;
  int count = 0;
  const int chosen = choose_devices(options, options.all, devices, count);
  // With -a no device is a fact to report (0), not a failure.
  if (chosen != EXIT_OK && !options.all) result = worst(result, chosen);
  // Set even when choosing devices failed: with a count of 0 the loop below does nothing and the
  // output still carries afetune_devices 0.
  f.devices.Add({}).Set(count);
  for (int i = 0; i < count; ++i) measure(devices[i], compared, f);

  const std::string text = prometheus::TextSerializer().Serialize(registry->Collect());
  if (args.output != nullptr) return worst(result, write_output(args.output, text));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return worst(result, finish_standard_output());
}

}  // namespace ctl
